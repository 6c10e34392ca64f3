// The drivers with real wires and a real stack side, in the test process's
// own network namespace: veth pairs play the cables; the tests stand at the
// far ends and on the stack's interface.
#include "kernel_fixture.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "net/drv/mux.h"
#include "net/drv/netlink.h"
#include "netns_support.h"
#include "os/kernel.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using nettest::Bytes;
using nettest::frame;
using nettest::waitFor;

namespace {

char g_empty[] = "";
constexpr const char* kHost = "00:e0:a6:66:46:a2";
constexpr const char* kFar = "02:00:00:00:00:01";

// Frames a port's far end sees.
struct Far {
  netdrv::PacketPort port;
  std::vector<Bytes> got;
  // Also waits until the kernel runs the interface: until then it drops what is sent.
  // A stack side that is a veth stand-in has the driver's end too ("esw3p"),
  // which must run as well, or the kernel drops what the driver sends.
  bool open(const char* name) {
    const std::string driverEnd = std::string(name) + "p";
    return port.open(name) == 0 && waitFor([&] { return running(port.ifIndex()); }) &&
           (netdrv::ifIndexOf(driverEnd.c_str()) <= 0 ||
            waitFor([&] { return running(netdrv::ifIndexOf(driverEnd.c_str())); }));
  }
  static bool running(int index) {
    netdrv::nl::Link l;
    return netdrv::nl::linkGet(index, &l) == 0 && (l.flags & 0x40U) != 0;
  }
  void drain() {
    uint8_t buf[2048];
    size_t n = 0;
    while (const uint8_t* f = port.recv(buf, sizeof buf, &n)) {
      got.emplace_back(f, f + n);
    }
  }
  bool sawType(uint16_t type) {
    drain();
    for (const Bytes& b : got) {
      if (b.size() >= 14 && (b[12] << 8 | b[13]) == type) {
        return true;
      }
    }
    return false;
  }
  const Bytes* findType(uint16_t type) {
    drain();
    for (const Bytes& b : got) {
      if (b.size() >= 18 && ((b[12] << 8 | b[13]) == type || (b[16] << 8 | b[17]) == type)) {
        return &b;
      }
    }
    return nullptr;
  }
  void send(const Bytes& f) { ASSERT_TRUE(port.send(f.data(), f.size())); }
};

// The stack's side as a TAP device, and as the veth pair that stands in for
// one where TAP devices cannot be had.
struct Wires : ::testing::TestWithParam<bool> {
  void SetUp() override {
    NEED_PRIVATE_NETNS();
    netdrv::hostSideForceVeth(GetParam());
    ASSERT_TRUE(nettest::wire("lanw", "lanp"));
    ASSERT_TRUE(nettest::wire("pcw", "pcp"));
    netDrvWiresSet("lanw", "pcw", true);
  }
  void TearDown() override {
    netDrvHostReset();
    netdrv::hostSideForceVeth(false);
    nettest::dropLink("lanw");
    nettest::dropLink("pcw");
  }
};

// What the receive path saw, recorded by the hook and the bound protocol.
struct Seen {
  std::vector<uint16_t> hook;
  std::vector<uint16_t> bound;
  bool hookAtTaskLevel = true;
  std::string hookTask;
} g_seen;

uint16_t typeOf(M_BLK_ID m) {
  const auto* d = reinterpret_cast<const uint8_t*>(m->mBlkHdr.mData);
  return static_cast<uint16_t>(d[12] << 8 | d[13]);
}

BOOL hook(END_OBJ*, M_BLK_ID m) {
  g_seen.hook.push_back(typeOf(m));
  g_seen.hookAtTaskLevel = g_seen.hookAtTaskLevel && intContext() == FALSE;
  g_seen.hookTask = taskName(0);
  return typeOf(m) == 0x88b6 ? TRUE : FALSE; // the hook drops this type
}

BOOL bound(void*, long type, M_BLK_ID m, LL_HDR_INFO* ll, void*) {
  g_seen.bound.push_back(static_cast<uint16_t>(type));
  EXPECT_EQ(ll->dataOffset, 14);
  netMblkClChainFree(m);
  return TRUE;
}

END_OBJ* loadSwitch() {
  auto* e = static_cast<END_OBJ*>(muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr));
  if (e != nullptr) {
    muxDevStart(e);
  }
  return e;
}

TEST_P(Wires, SwitchReceivePathRunsHooksThenProtocolsThenTheStack) {
  aom_test::runInKernel([] {
    g_seen = Seen{};
    END_OBJ* sw = loadSwitch();
    ASSERT_NE(sw, nullptr);
    ASSERT_TRUE(netdrv::ifSetUp("esw3", true) == 0);
    ASSERT_EQ(endRcvHookAdd(sw, hook), OK);
    ASSERT_NE(muxBind("esw", 3, bound, nullptr, nullptr, nullptr, 0x888E, "EAPOL", nullptr), nullptr);
    Far lan;
    Far pc;
    Far stack;
    ASSERT_TRUE(lan.open("lanp") && pc.open("pcp") && stack.open("esw3"));
    lan.send(frame("01:80:c2:00:00:03", kFar, 0x888E)); // to the host only
    lan.send(frame("ff:ff:ff:ff:ff:ff", kFar, 0x88b5)); // everywhere
    lan.send(frame("ff:ff:ff:ff:ff:ff", kFar, 0x88b6)); // the hook drops it
    ASSERT_TRUE(waitFor([] { return g_seen.hook.size() == 3; })) << g_seen.hook.size();
    EXPECT_EQ(g_seen.hook, (std::vector<uint16_t>{0x888E, 0x88b5, 0x88b6}));
    EXPECT_EQ(g_seen.bound, (std::vector<uint16_t>{0x888E}));
    EXPECT_TRUE(g_seen.hookAtTaskLevel);
    EXPECT_EQ(g_seen.hookTask, "tNetTask");
    EXPECT_TRUE(waitFor([&] { return stack.sawType(0x88b5); }));
    EXPECT_FALSE(stack.sawType(0x888E)) << "a bound protocol's frame does not reach the stack";
    EXPECT_FALSE(stack.sawType(0x88b6)) << "a frame the hook dropped does not reach the stack";
    EXPECT_TRUE(waitFor([&] { return pc.sawType(0x88b5) && pc.sawType(0x88b6); }));
    EXPECT_FALSE(pc.sawType(0x888E)) << "a reserved group frame stays off the PC port";
    EXPECT_EQ(sw->mib2Tbl.ifInNUcastPkts, 3U);
  });
}

TEST_P(Wires, StackAndRawSendsLeaveThroughTheTable) {
  aom_test::runInKernel([] {
    END_OBJ* sw = loadSwitch();
    ASSERT_NE(sw, nullptr);
    ASSERT_TRUE(netdrv::ifSetUp("esw3", true) == 0);
    ASSERT_EQ(bridgeVlanConfig(1, 100, 7, 4), 0); // the host's traffic tagged 100 priority 5
    ASSERT_EQ(bridgeConfig(4, 3, 100), 0);
    ASSERT_EQ(bridgePriorityMap(3, 0, 5), 0);
    Far lan;
    Far pc;
    Far stack;
    ASSERT_TRUE(lan.open("lanp") && pc.open("pcp") && stack.open("esw3"));
    stack.send(frame("ff:ff:ff:ff:ff:ff", kHost, 0x88b5)); // what the stack sends
    auto raw = [&](const char* dst, uint16_t type) {
      M_BLK_ID m = netTupleGet(sw->pNetPool, 62, 0, MT_DATA, TRUE);
      const Bytes f = frame(dst, kHost, type);
      std::memcpy(m->mBlkHdr.mData, f.data(), f.size());
      m->mBlkHdr.mLen = static_cast<int>(f.size());
      return eSwitch_p_END_send(sw, m);
    };
    EXPECT_EQ(raw("ff:ff:ff:ff:ff:ff", 0x88b7), OK);
    EXPECT_EQ(raw("01:80:c2:00:00:03", 0x888E), OK); // directed
    ASSERT_TRUE(waitFor([&] { return lan.findType(0x88b5) && lan.findType(0x88b7) &&
                                     lan.findType(0x888E); }));
    for (uint16_t type : {0x88b5, 0x88b7}) {
      const Bytes& f = *lan.findType(type);
      EXPECT_EQ(nettest::hex(Bytes(f.begin() + 12, f.begin() + 16)), "8100a064") << type;
    }
    const Bytes& directed = *lan.findType(0x888E);
    EXPECT_EQ(nettest::hex(Bytes(directed.begin(), directed.begin() + 14)),
              "0180c2000003" "00e0a66646a2" "888e")
        << "directed: untagged whatever the table";
    EXPECT_TRUE(waitFor([&] { return pc.findType(0x88b7) != nullptr; }));
    EXPECT_EQ(pc.findType(0x888E), nullptr);
  });
}

// Frames between the wires are forwarded by the wires' own threads: a burst
// crosses, complete and in order, while the CPU is held by a task that makes
// no kernel call at all.
TEST_P(Wires, WiresForwardABurstInOrderWhileTheCpuIsHeld) {
  aom_test::runInKernel([] {
    ASSERT_NE(loadSwitch(), nullptr);
    Far lan;
    Far pc;
    ASSERT_TRUE(lan.open("lanp") && pc.open("pcp"));
    constexpr int kBurst = 200;
    for (int n = 0; n < kBurst; ++n) {
      lan.send(frame("02:00:00:00:00:77", kFar, 0x88b5, -1, 0,
                     Bytes{static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}));
    }
    std::vector<int> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < kBurst && std::chrono::steady_clock::now() < until) {
      uint8_t buf[2048];
      size_t n = 0;
      while (const uint8_t* f = pc.port.recv(buf, sizeof buf, &n)) {
        if (n >= 16 && (f[12] << 8 | f[13]) == 0x88b5) {
          seen.push_back(f[14] << 8 | f[15]);
        }
      }
    }
    std::vector<int> want(kBurst);
    for (int n = 0; n < kBurst; ++n) {
      want[static_cast<size_t>(n)] = n;
    }
    EXPECT_EQ(seen, want);
  });
}

TEST_P(Wires, PortStatusWordFollowsTheCarrier) {
  aom_test::runInKernel([] {
    ASSERT_NE(loadSwitch(), nullptr);
    EXPECT_EQ(DrvPhyStatus, 0xE0E0U);
    const struct {
      const char* far;
      bool up;
      uint32_t word;
    } steps[] = {{"lanp", false, 0xE000}, {"pcp", false, 0}, {"pcp", true, 0xE000},
                 {"lanp", true, 0xE0E0}};
    for (const auto& s : steps) {
      ASSERT_TRUE(nettest::setUp(s.far, s.up));
      EXPECT_TRUE(waitFor([&] { return DrvPhyStatus == s.word; }))
          << s.far << (s.up ? " up: " : " down: ") << std::hex << DrvPhyStatus;
    }
    // the module's own end pulled (the control socket's cable)
    ASSERT_EQ(netCablePlug(2, false), OK);
    EXPECT_TRUE(waitFor([] { return DrvPhyStatus == 0x00E0; }));
    ASSERT_EQ(netCablePlug(2, true), OK);
    EXPECT_TRUE(waitFor([] { return DrvPhyStatus == 0xE0E0; }));
  });
}

TEST_P(Wires, MacsTakeTheirOwnFramesAndFollowTheirLink) {
  aom_test::runInKernel([] {
    g_seen = Seen{};
    auto* m0 = static_cast<END_OBJ*>(muxDevLoad(0, cpmacEndLoad, g_empty, TRUE, nullptr));
    auto* m1 = static_cast<END_OBJ*>(muxDevLoad(1, cpmacEndLoad, g_empty, TRUE, nullptr));
    ASSERT_TRUE(m0 != nullptr && m1 != nullptr);
    muxDevStart(m0);
    muxDevStart(m1);
    // the switch loads too, but the MACs hold the wires: both its cables are out
    EXPECT_NE(muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr), nullptr);
    EXPECT_EQ(DrvPhyStatus, 0U);
    ASSERT_EQ(endRcvHookAdd(m0, hook), OK);
    Far lan;
    ASSERT_TRUE(lan.open("lanp"));
    lan.send(frame("02:00:00:00:00:99", kFar, 0x88b5));  // someone else's: filtered
    lan.send(frame("00:e0:a6:70:75:74", kFar, 0x88b7));  // unit 0's own MAC
    lan.send(frame("ff:ff:ff:ff:ff:ff", kFar, 0x88b8));  // broadcast
    EXPECT_TRUE(waitFor([] { return g_seen.hook.size() >= 2; }));
    EXPECT_EQ(g_seen.hook, (std::vector<uint16_t>{0x88b7, 0x88b8}));
    EXPECT_EQ(cpmacPhyStatus(0), 0xE0U);
    EXPECT_EQ(cpmacPhyStatus(1), 0xE0U);
    END_PRIV_FLAGS req{CPMAC_PHY_10_HALF, 0};
    ASSERT_EQ(muxIoctl(m0, EIOCPRIVFLAGS, reinterpret_cast<char*>(&req)), OK);
    EXPECT_EQ(cpmacPhyStatus(0), 0x80U);
    ASSERT_TRUE(nettest::setUp("lanp", false));
    EXPECT_TRUE(waitFor([] { return cpmacPhyStatus(0) == 0; }));
    M_BLK_ID m = netTupleGet(m0->pNetPool, 60, 0, MT_DATA, TRUE);
    m->mBlkHdr.mLen = 60;
    EXPECT_EQ(cpmacEndSend(m0, m), ERROR) << "no link: refused";
  });
}

INSTANTIATE_TEST_SUITE_P(StackSide, Wires, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Veth") : std::string("Tap");
                         });

TEST(HostSide, ReplacesAVethPairLeftBeforeAReset) {
  NEED_PRIVATE_NETNS();
  netdrv::hostSideForceVeth(true);
  ASSERT_TRUE(nettest::wire("esw9", "esw9p"));
  const uint8_t mac[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
  {
    netdrv::HostSide h;
    ASSERT_EQ(h.open("esw9", mac), 0);
    EXPECT_FALSE(h.isTap());
    EXPECT_EQ(h.stackIfIndex(), netdrv::ifIndexOf("esw9"));
  }
  EXPECT_EQ(netdrv::ifIndexOf("esw9"), 0) << "closed: the pair is gone";
  netdrv::hostSideForceVeth(false);
}

} // namespace
