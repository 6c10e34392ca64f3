// The module's lines in the Ethernet receive paths, on frames in the
// devices' own buffers: the DHCP reply rewrite and the ARP drop while the
// client has no lease, the end of an IP conflict, the PC-side list, and
// the ARP conflict check with the reply that defends the address.
#include "app/app_internal.h"
#include "app/app_mcb.h"
#include "app_fixture.h"
#include "board/board.h"
#include "dhcp/dhcpc.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "netattach/na_internal.h"
#include "netattach/netattach.h"
#include "os/bytes.h"
#include "pform/application/dhcp/dhcpc_internal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace app_test;

namespace {

using Bytes = std::vector<uint8_t>;

const std::pair<std::string, std::string> kStaticLine{"BLINE_ESWITCH",
                                                      "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"};
constexpr uint8_t SERVER_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x67};
constexpr uint8_t PC_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20};
// The conflict tests post this address as the text 00:1a:2b:3c:4d:5e and search the console for
// that text, so the bytes and the text have to change together.
constexpr uint8_t HOST_MAC[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
constexpr uint8_t BROADCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Gives the IPv4 header checksum: big-endian 16-bit words are added, carries are folded back and
// the result is inverted. The checksum field must be zero on entry. An odd last byte would be
// ignored, but header lengths here are multiples of four.
uint16_t sum16(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  }
  // One fold can be enough or can carry again, hence the loop. A sum of 0x10001 folds to 0x0002
  // and is returned as 0xFFFD.
  while (s > 0xFFFF) {
    s = (s & 0xFFFF) + (s >> 16);
  }
  return static_cast<uint16_t>(~s);
}

// Builds the 14-byte Ethernet header that udp() and arp() extend, which is why payload offsets in
// the tests start at 14.
Bytes eth(const uint8_t* dst, const uint8_t* src, uint16_t type) {
  Bytes f(dst, dst + 6);
  f.insert(f.end(), src, src + 6);
  f.push_back(static_cast<uint8_t>(type >> 8));
  f.push_back(static_cast<uint8_t>(type));
  return f;
}

// A UDP datagram from sport to dport in an IPv4 header whose first byte is vhl.
Bytes udp(const uint8_t* dst, const uint8_t* src, uint16_t sport, uint16_t dport, uint8_t vhl = 0x45) {
  Bytes f = eth(dst, src, 0x0800);
  // The low nibble of vhl counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24. The four extra
  // bytes stay zero and push the UDP header back.
  const size_t ipLen = static_cast<size_t>(vhl & 0xF) * 4;
  Bytes ip(ipLen, 0);
  ip[0] = vhl;
  // The total length covers the IP header, 8 bytes of UDP header and 20 bytes of payload, so 48
  // for the default header and a frame of 62 bytes.
  bytes::put_be16(ip.data() + 2, static_cast<uint16_t>(ipLen + 8 + 20));
  ip[8] = 64;
  ip[9] = 17;
  const uint32_t s = inet_addr("127.0.0.1");
  const uint32_t d = inet_addr("127.0.0.50");
  std::memcpy(ip.data() + 12, &s, 4);
  std::memcpy(ip.data() + 16, &d, 4);
  // This has to come after all other header fields are filled in, while the checksum bytes
  // themselves are still zero.
  bytes::put_be16(ip.data() + 10, sum16(ip.data(), ipLen));
  f.insert(f.end(), ip.begin(), ip.end());
  // The UDP length 28 is the 8-byte header plus the 20-byte payload. The checksum 0x1234 is not
  // computed; it only has to be nonzero, so that a test can see it being cleared.
  const uint8_t u[8] = {static_cast<uint8_t>(sport >> 8), static_cast<uint8_t>(sport),
                        static_cast<uint8_t>(dport >> 8), static_cast<uint8_t>(dport), 0, 28, 0x12, 0x34};
  f.insert(f.end(), u, u + 8);
  f.resize(f.size() + 20, 0xAB);
  return f;
}

// The Ethernet source and the ARP sender address are separate parameters, so a case can make them
// disagree. The target hardware address stays zero.
Bytes arp(uint16_t op, const uint8_t* src, const uint8_t* sha, const char* spa, const char* tpa) {
  Bytes f = eth(BROADCAST, src, 0x0806);
  Bytes a(28, 0);
  bytes::put_be16(a.data(), 1);
  bytes::put_be16(a.data() + 2, 0x0800);
  a[4] = 6;
  a[5] = 4;
  bytes::put_be16(a.data() + 6, op);
  std::memcpy(a.data() + 8, sha, 6);
  const uint32_t s = inet_addr(spa);
  const uint32_t t = inet_addr(tpa);
  std::memcpy(a.data() + 14, &s, 4);
  std::memcpy(a.data() + 24, &t, 4);
  f.insert(f.end(), a.begin(), a.end());
  // Header and ARP body take 14 + 28 = 42 bytes; zeros pad the frame to the Ethernet minimum of 60
  // without the frame check sequence.
  f.resize(60, 0);
  return f;
}

Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A frame in a buffer of the device's pool, as the driver hands it to the hooks.
struct Frame {
  // Owned by this object, which is why copying is deleted: two copies would free the same buffer.
  // The constructor does not set mLen, so bytes() relies on dhcps_MBlkGet having set it to the
  // requested size.
  M_BLK_ID m;
  explicit Frame(END_OBJ* dev, const Bytes& b) : m(dhcps_MBlkGet(static_cast<int>(b.size()), dev)) {
    std::memcpy(m->mBlkHdr.mData, b.data(), b.size());
  }
  // Frees whatever hangs on mNext too. It also runs after a hook has answered TRUE, so the hooks
  // under test must leave the buffer to their caller.
  ~Frame() { netMblkClChainFree(m); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  Bytes bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(m->mBlkHdr.mData);
    return Bytes(p, p + m->mBlkHdr.mLen);
  }
};

// Points into the device's own table, not to a copy, so it is valid only as long as the device is.
const uint8_t* macOf(const END_OBJ* dev) { return dev->mib2Tbl.ifPhysAddress.phyAddress; }

// With nat set, a boot line for the WAN port cpmac0 is added to the switch line. The last call
// discards the boot output, so a later console() holds only what the test caused.
void bootStatic(bool nat = false) {
  std::vector<std::pair<std::string, std::string>> env = {{"NETWORK_MODE", "STATIC"}, kStaticLine};
  if (nat) {
    env.push_back({"NET_NAT_MODE", "TRUE"});
    env.push_back({"BLINE_MAC0", "cpmac(0,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"});
  }
  boot({env});
  console();
}

// The mode and the client state are written straight into the globals, so no DHCP exchange is
// needed. The hook returns FALSE even when it rewrites: it edits the frame in place and lets it go
// on to the stack.
TEST(ReplyRewrite, OnlyAServerReplyToTheModuleWhileTheClientHasNoLease) {
  FlashFile flash;
  flash.open();
  run([] {
    bootStatic();
    END_OBJ* esw = endFindByName("esw", 3);
    ASSERT_NE(esw, nullptr);
    const uint8_t* own = macOf(esw);
    // The 40-byte runt ends right before the UDP checksum, which starts at 14 + 20 + 6 = 40, so
    // the fields to be rewritten are not all there.
    struct Case {
      const char* what;
      uint8_t mode;
      uint32_t state;
      Bytes frame;
      bool rewritten;
    } cases[] = {
        {"a reply while selecting", APP_NET_DHCP, DHCP_STATE_SELECTING, udp(own, SERVER_MAC, 67, 68), true},
        {"a reply while requesting", APP_NET_DHCP, DHCP_STATE_REQUESTING, udp(own, SERVER_MAC, 67, 68), true},
        {"a reply once bound", APP_NET_DHCP, DHCP_STATE_BOUND, udp(own, SERVER_MAC, 67, 68), false},
        {"static mode", APP_NET_STATIC, DHCP_STATE_IDLE, udp(own, SERVER_MAC, 67, 68), false},
        {"an IP header with options", APP_NET_DHCP, DHCP_STATE_SELECTING, udp(own, SERVER_MAC, 67, 68, 0x46), false},
        {"to another MAC", APP_NET_DHCP, DHCP_STATE_SELECTING, udp(PC_MAC, SERVER_MAC, 67, 68), false},
        {"a client's request", APP_NET_DHCP, DHCP_STATE_SELECTING, udp(own, SERVER_MAC, 68, 67), false},
        {"a runt", APP_NET_DHCP, DHCP_STATE_SELECTING, cut(udp(own, SERVER_MAC, 67, 68), 40), false},
    };
    for (const Case& c : cases) {
      main_mcb.network_mode = c.mode;
      CurrState = c.state;
      // Each case gets a fresh buffer because the hook edits it; c.frame stays unchanged as the
      // reference.
      Frame f(esw, c.frame);
      EXPECT_EQ(eSwitch_hal_receive(esw, f.m), FALSE) << c.what;
      const Bytes after = f.bytes();
      if (!c.rewritten) {
        EXPECT_EQ(after, c.frame) << c.what;
        continue;
      }
      Bytes want = c.frame;
      std::memset(want.data(), 0xFF, 6);      // to every station
      // The destination address is at 14 + 16 = 30. These fixed offsets hold because the rewritten
      // cases all have a 20-byte IP header.
      std::memset(want.data() + 30, 0xFF, 4); // to 255.255.255.255
      want[24] = 0;
      want[25] = 0;
      // The destination is part of the header sum, so the checksum at 14 + 10 = 24 is computed
      // again, after its own bytes were zeroed.
      bytes::put_be16(want.data() + 24, sum16(want.data() + 14, 20));
      // The UDP checksum also covers the destination address, so the old one would no longer
      // match; zero means "not used" in UDP over IPv4.
      want[40] = 0; // no UDP checksum
      want[41] = 0;
      EXPECT_EQ(after, want) << c.what;
      EXPECT_NE(f.m->mBlkHdr.mFlags & M_BCAST, 0) << c.what;
    }
    // a frame in two buffers is left alone
    main_mcb.network_mode = APP_NET_DHCP;
    CurrState = DHCP_STATE_SELECTING;
    const Bytes reply = udp(own, SERVER_MAC, 67, 68);
    // The cut at 20 falls six bytes into the IP header, so the first buffer alone does not hold
    // the fields to be checked.
    Frame head(esw, Bytes(reply.begin(), reply.begin() + 20));
    Frame tail(esw, Bytes(reply.begin() + 20, reply.end()));
    head.m->mBlkHdr.mNext = tail.m;
    EXPECT_FALSE(esw_chk_and_change_destination_address(esw, head.m));
    // Unlink before the destructors run: tail goes first, and head would otherwise free the same
    // buffer again through the chain.
    head.m->mBlkHdr.mNext = nullptr;
  });
}

// Each mode needs its own flash file and boot, because the interfaces are set up from the boot
// environment.
TEST(ArpDrop, ArpReachesTheStackOnlyOnceTheClientHasALease) {
  for (bool nat : {false, true}) {
    FlashFile flash;
    flash.open();
    run([nat] {
      bootStatic(nat);
      END_OBJ* dev = nat ? getEndObj(0) : endFindByName("esw", 3);
      ASSERT_NE(dev, nullptr);
      const auto hook = nat ? cpmac_wan_receive : eSwitch_hal_receive;
      const Bytes request = arp(1, SERVER_MAC, SERVER_MAC, "127.0.0.1", "127.0.0.5");
      struct Case {
        uint8_t mode;
        uint32_t state;
        // Renewing still counts as having a lease, and static mode lets ARP through although the
        // client state is idle.
        BOOL dropped;
      } cases[] = {{APP_NET_DHCP, DHCP_STATE_INIT, TRUE},
                   {APP_NET_DHCP, DHCP_STATE_REQUESTING, TRUE},
                   {APP_NET_DHCP, DHCP_STATE_BOUND, FALSE},
                   {APP_NET_DHCP, DHCP_STATE_RENEWING, FALSE},
                   {APP_NET_STATIC, DHCP_STATE_IDLE, FALSE}};
      for (const Case& c : cases) {
        main_mcb.network_mode = c.mode;
        CurrState = c.state;
        Frame f(dev, request);
        EXPECT_EQ(hook(dev, f.m), c.dropped) << (nat ? "NAT " : "switch ") << c.state;
      }
    });
  }
}

TEST(PcSide, EachPcAskingForAnAddressIsListedOnceAndServerRepliesStop) {
  FlashFile flash;
  flash.open();
  run([] {
    bootStatic(true);
    END_OBJ* pc = getEndObj(1);
    END_OBJ* wan = getEndObj(0);
    ASSERT_NE(pc, nullptr);
    // The list is global, so it is emptied to make the count below start from zero.
    mac_list_alldelete();
    for (int i = 0; i < 10; ++i) {
      Frame f(pc, udp(BROADCAST, PC_MAC, 68, 67));
      EXPECT_EQ(chk_and_save_cpmac1_broadcast(pc, f.m), FALSE);
    }
    // Room for twelve hex digits without separators and the terminator.
    char first[13] = "";
    EXPECT_EQ(get_first_maclist(first), 1);
    EXPECT_STREQ(first, "020000000020");
    // One address serves both frames that must not be recorded, so a single lookup afterwards
    // covers the two.
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x21};
    Frame unicast(pc, udp(macOf(pc), other, 68, 67));
    chk_and_save_cpmac1_broadcast(pc, unicast.m);
    Frame onWan(wan, udp(BROADCAST, other, 68, 67));
    chk_and_save_cpmac1_broadcast(wan, onWan.m);
    EXPECT_EQ(mac_list_is_exist(other), 0) << "a unicast, and the WAN side, are not recorded";
    Frame rogue(pc, udp(BROADCAST, other, 67, 68));
    EXPECT_EQ(chk_and_save_cpmac1_broadcast(pc, rogue.m), TRUE) << "a DHCP server on the PC side";
  });
}

TEST(ConflictEnd, TheConflictingHostAskingFromAnotherAddressEndsTheDefence) {
  FlashFile flash;
  flash.open();
  run([] {
    bootStatic();
    END_OBJ* esw = endFindByName("esw", 3);
    cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:1a:2b:3c:4d:5e");
    // The event is handled by another task; the delay lets it run and start IpCflt before the
    // checks.
    taskDelay(500);
    ASSERT_NE(taskNameToId("IpCflt"), ERROR);
    EXPECT_EQ(get_conflict_flag(), 1U);
    // In DHCP mode without a lease the hook would drop these ARP frames and return TRUE, which
    // would hide the conflict handling.
    main_mcb.network_mode = APP_NET_STATIC;
    struct Case {
      const char* what;
      Bytes frame;
      bool ends;
    } cases[] = {
        {"another host", arp(1, PC_MAC, PC_MAC, "127.0.0.7", "127.0.0.5"), false},
        {"the host, for our address", arp(1, HOST_MAC, HOST_MAC, "127.0.0.5", "127.0.0.5"), false},
        {"the host, a reply", arp(2, HOST_MAC, HOST_MAC, "127.0.0.7", "127.0.0.5"), false},
        {"the host, from another address", arp(1, HOST_MAC, HOST_MAC, "127.0.0.7", "127.0.0.5"), true},
    };
    for (const Case& c : cases) {
      Frame f(esw, c.frame);
      const ULONG before = tickGet();
      EXPECT_EQ(eSwitch_hal_receive(esw, f.m), FALSE) << c.what;
      EXPECT_EQ(tickGet(), before) << c.what << ": the receive path never waits";
      EXPECT_EQ(get_conflict_flag(), c.ends ? 0U : 1U) << c.what;
    }
    // No delay comes before this check: the task must already be gone when the hook returns.
    EXPECT_EQ(taskNameToId("IpCflt"), ERROR);
    const std::string out = console();
    EXPECT_EQ(countLines(out, "### IP CONFLICT RELEASE"), 1) << out;
    EXPECT_EQ(countLines(out, "IP conflict clear!!!"), 1) << out;
  });
}

TEST(ArpConflict, ASenderClaimingOurAddressIsReportedAndAnswered) {
  FlashFile flash;
  flash.open();
  run([] {
    bootStatic();
    END_OBJ* esw = endFindByName("esw", 3);
    const uint8_t multicast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    struct Case {
      const char* what;
      Bytes frame;
      // The three results are independent. A gratuitous reply is reported but not answered, and a
      // group address as sender is taken without either. The runt has 41 bytes, one fewer than the
      // 42 of a full ARP packet.
      BOOL taken;
      bool reported;
      bool answered;
    } cases[] = {
        {"a gratuitous request", arp(1, HOST_MAC, HOST_MAC, "127.0.0.5", "127.0.0.5"), TRUE, true, true},
        {"a gratuitous reply", arp(2, HOST_MAC, HOST_MAC, "127.0.0.5", "127.0.0.5"), TRUE, true, false},
        {"our own packet back", arp(1, macOf(esw), macOf(esw), "127.0.0.5", "127.0.0.5"), FALSE, false, false},
        {"a broadcast sender", arp(1, HOST_MAC, BROADCAST, "127.0.0.5", "127.0.0.5"), TRUE, false, false},
        {"a multicast sender", arp(1, HOST_MAC, multicast, "127.0.0.5", "127.0.0.5"), TRUE, false, false},
        {"another address", arp(1, HOST_MAC, HOST_MAC, "127.0.0.6", "127.0.0.5"), FALSE, false, false},
        {"a runt", cut(arp(1, HOST_MAC, HOST_MAC, "127.0.0.5", "127.0.0.5"), 41), FALSE, false, false},
    };
    for (const Case& c : cases) {
      // The defence is a unicast to the requester, so it shows as a step of one in this counter;
      // the difference keeps earlier packets out.
      const uint32_t sent = esw->mib2Tbl.ifOutUcastPkts;
      Frame f(esw, c.frame);
      EXPECT_EQ(arp_conflict_receive(esw, f.m), c.taken) << c.what;
      // The report is printed on handling the posted event, so other tasks get a tick before the
      // console is read.
      taskDelay(1);
      const std::string out = console();
      EXPECT_EQ(countLines(out, "IP Conflict : 00:1a:2b:3c:4d:5e") > 0, c.reported) << c.what << "\n" << out;
      EXPECT_EQ(esw->mib2Tbl.ifOutUcastPkts - sent, c.answered ? 1U : 0U) << c.what;
    }
    // one event per packet, as far as the ring has room
    for (int i = 0; i < 10; ++i) {
      // Replies are used here because they are reported without being answered.
      Frame f(esw, arp(2, HOST_MAC, HOST_MAC, "127.0.0.5", "127.0.0.5"));
      arp_conflict_receive(esw, f.m);
    }
    const std::string out = console();
    EXPECT_EQ(countLines(out, "arp: 00:1a:2b:3c:4d:5e is using my IP address 127.0.0.5!"), 10) << out;
    EXPECT_EQ(countLines(out, "IP Conflict : 00:1a:2b:3c:4d:5e"), 20) << out; // two lines per event
  });
}

TEST(ArpConflict, TheDefenceGivesOurMacForTheAddress) {
  const Bytes request = arp(1, HOST_MAC, HOST_MAC, "127.0.0.5", "127.0.0.5");
  const uint8_t own[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
  // Left uninitialised on purpose of the check below: the function has to write all 60 bytes, the
  // 18 of padding after the 42-byte packet included.
  uint8_t f[60];
  arp_defence_frame(own, request.data(), inet_addr("127.0.0.5"), f);
  const Bytes want = {
      0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, // to the requester
      0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2, // from us
      0x08, 0x06,                         // ARP
      0x00, 0x01, 0x08, 0x00, 6, 4,       // Ethernet, IPv4
      0x00, 0x02,                         // reply
      0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2, // sender: our MAC
      127, 0, 0, 5,                       // for our address
      0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, // target: the requester
      127, 0, 0, 5,
  };
  EXPECT_EQ(Bytes(f, f + want.size()), want);
  EXPECT_EQ(Bytes(f + want.size(), f + 60), Bytes(60 - want.size(), 0));
}

} // namespace
