// Interface and route calls, both on a device with a stack side (the kernel
// in the test's own namespace keeps the values) and on one without (the
// module started alone): the same results either way.
#include "kernel_fixture.h"
#include "net/drv/esw.h"
#include "net/drv/cpmac.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "net/drv/mux.h"
#include "net/drv/netlink.h"
#include "net/if/net_if.h"
#include "netns_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

char g_empty[] = "";

struct NetIf : ::testing::TestWithParam<bool> {
  bool host() const { return GetParam(); }
  // A skip returns from SetUp at once, so the wires are not set and the test body does not run;
  // TearDown still does.
  void SetUp() override {
    if (host()) {
      NEED_PRIVATE_NETNS();
    }
    netDrvWiresSet(nullptr, nullptr, host());
  }
  // Interfaces are reset before the devices they are attached to, the same order as in run().
  void TearDown() override {
    netIfHostReset();
    netDrvHostReset();
  }
  // A failed ASSERT leaves only the body, so both resets still happen inside the kernel.
  void run(const std::function<void()>& body) {
    aom_test::runInKernel([&] {
      body();
      netIfHostReset();
      netDrvHostReset();
    });
  }
};

// Brings esw3 to the state most tests start from. A failed ASSERT in here returns to the caller,
// which carries on.
void loadAndAttach() {
  void* e = muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(muxDevStart(e), OK);
  ASSERT_EQ(ipAttach(3, "esw"), OK);
}

std::string addrOf(const char* ifName) {
  // The "-" would show up if ifAddrGet returned OK without writing an address; "none" means that
  // the call failed.
  char buf[INET_ADDR_LEN] = "-";
  return ifAddrGet(ifName, buf) == OK ? buf : "none";
}

int maskOf(const char* ifName) {
  int m = 0;
  return ifMaskGet(ifName, &m) == OK ? m : -1;
}

// errno of a call that must fail.
template <typename F>
int failsWith(F f) {
  // Cleared first so that an old errno cannot pass for the expected one. A call that wrongly
  // succeeds gives -1, which matches no errno.
  errno = 0;
  return f() == ERROR ? errno : -1;
}

// Walks through the states of an interface: no device, device loaded, attached, with an address,
// and without one again. ENXIO covers the first two, EADDRNOTAVAIL an attached interface that has
// no address.
TEST_P(NetIf, AttachThenOneAddressAtATime) {
  run([this] {
    EXPECT_EQ(failsWith([] { return ifAddrSet("esw3", "127.5.0.3"); }), ENXIO);
    void* e = muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(failsWith([] { return ifAddrSet("esw3", "127.5.0.3"); }), ENXIO) << "not attached";
    EXPECT_EQ(failsWith([] { return ipAttach(5, "esw"); }), ENXIO);
    ASSERT_EQ(ipAttach(3, "esw"), OK);
    EXPECT_EQ(failsWith([] { return ipAttach(3, "esw"); }), EEXIST);
    char buf[INET_ADDR_LEN];
    EXPECT_EQ(failsWith([&] { return ifAddrGet("esw3", buf); }), EADDRNOTAVAIL);

    ASSERT_EQ(ifAddrSet("esw3", "127.5.0.3"), OK);
    EXPECT_EQ(addrOf("esw3"), "127.5.0.3");
    // 127 lies in class A, so without a mask of its own the address gets 255.0.0.0.
    EXPECT_EQ(maskOf("esw3"), static_cast<int>(0xFF000000)) << "the mask of its class";
    ASSERT_EQ(ifMaskSet("esw3", static_cast<int>(0xFFFFFF00)), OK);
    EXPECT_EQ(addrOf("esw3"), "127.5.0.3");
    EXPECT_EQ(maskOf("esw3"), static_cast<int>(0xFFFFFF00));
    ASSERT_EQ(ifAddrSet("esw3", "127.5.0.9"), OK);
    EXPECT_EQ(addrOf("esw3"), "127.5.0.9");
    EXPECT_EQ(maskOf("esw3"), static_cast<int>(0xFFFFFF00)) << "the mask set applies to later addresses";
    if (host()) {
      std::vector<netdrv::nl::Addr> list;
      ASSERT_EQ(netdrv::nl::addrList(netDrvHostIfIndex("esw3"), &list), 0);
      ASSERT_EQ(list.size(), 1U) << "the old address is gone";
      EXPECT_EQ(list[0].prefix, 24);
    }
    ASSERT_EQ(ifAddrSet("esw3", "0.0.0.0"), OK);
    EXPECT_EQ(failsWith([&] { return ifAddrGet("esw3", buf); }), EADDRNOTAVAIL);
    int m = 0;
    EXPECT_EQ(failsWith([&] { return ifMaskGet("esw3", &m); }), EADDRNOTAVAIL);
    ASSERT_EQ(ifAddrSet("esw3", "127.5.0.4"), OK);
    EXPECT_EQ(maskOf("esw3"), static_cast<int>(0xFFFFFF00));
  });
}

TEST_P(NetIf, BadTextsAndMasksAreRefused) {
  run([] {
    loadAndAttach();
    // Besides malformed texts this refuses multicast, broadcast and addresses in network 0. A
    // leading blank is an error too; nothing is trimmed.
    for (const char* bad : {"", "127.5.0", "127.5.0.256", "224.0.0.1", "255.255.255.255",
                            "0.1.2.3", "abc", " 127.5.0.3", static_cast<const char*>(nullptr)}) {
      EXPECT_EQ(failsWith([&] { return ifAddrSet("esw3", bad); }), EINVAL) << (bad ? bad : "NULL");
    }
    // The ones of a mask must run without a gap from the top bit: these are no ones at all, a hole
    // in the middle, and a top byte missing.
    for (unsigned bad : {0U, 0xFF00FF00U, 0x00FFFFFFU}) {
      EXPECT_EQ(failsWith([&] { return ifMaskSet("esw3", static_cast<int>(bad)); }), EINVAL) << bad;
    }
    EXPECT_EQ(failsWith([] { return ifAddrGet("esw3", nullptr); }), EINVAL);
    EXPECT_EQ(failsWith([] { return ifMaskGet("esw3", nullptr); }), EINVAL);
    // A null name counts as an unknown interface, hence ENXIO and not the EINVAL of a bad address.
    EXPECT_EQ(failsWith([] { return ifAddrSet(nullptr, "127.5.0.3"); }), ENXIO);
  });
}

TEST_P(NetIf, Routes) {
  run([this] {
    loadAndAttach();
    ASSERT_EQ(ifMaskSet("esw3", static_cast<int>(0xFFFFFF00)), OK);
    ASSERT_EQ(ifAddrSet("esw3", "127.5.0.3"), OK);
    EXPECT_EQ(routeAdd("0.0.0.0", "127.5.0.1"), OK);
    EXPECT_EQ(failsWith([] { return routeAdd("0.0.0.0", "127.5.0.1"); }), EEXIST);
    EXPECT_EQ(failsWith([] { return routeAdd("0.0.0.0", "0.0.0.0"); }), EINVAL);
    EXPECT_EQ(failsWith([] { return routeAdd("0.0.0.x", "127.5.0.1"); }), EINVAL);
    EXPECT_EQ(routeAdd("127.6.0.7", "127.5.0.1"), OK);
    EXPECT_EQ(mRouteAdd("127.7.0.0", "127.5.0.1", static_cast<long>(0xFFFF0000), 0, 0), OK);
    EXPECT_EQ(failsWith([] { return mRouteAdd("127.7.0.0", "127.5.0.1", 0x0F0F0000, 0, 0); }), EINVAL);
    if (host()) {
      EXPECT_EQ(failsWith([] { return routeAdd("127.8.0.9", "127.9.0.1"); }), ENETUNREACH)
          << "no interface reaches that gateway";
    }
    // a new address on the interface keeps its routes
    ASSERT_EQ(ifAddrSet("esw3", "127.5.0.4"), OK);
    // Succeeds only if the route outlived the change of address above.
    EXPECT_EQ(routeDelete("0.0.0.0", "127.5.0.1"), OK);
    EXPECT_EQ(failsWith([] { return routeDelete("0.0.0.0", "127.5.0.1"); }), ESRCH);
    EXPECT_EQ(mRouteDelete("127.7.0.0", static_cast<long>(0xFFFF0000), 0, 0), OK);
    EXPECT_EQ(routeAdd("0.0.0.0", "127.5.0.1"), OK);
    // every route through the interface: the default and the host route (and,
    // on the kernel's side, the interface's own subnet)
    const int n = ifRouteDelete("esw", 3);
    EXPECT_EQ(n, host() ? 3 : 2);
    EXPECT_EQ(failsWith([] { return routeDelete("0.0.0.0", "127.5.0.1"); }), ESRCH);
    EXPECT_EQ(failsWith([] { return routeDelete("127.6.0.7", "127.5.0.1"); }), ESRCH);
    EXPECT_EQ(failsWith([] { return ifRouteDelete("esw", 4); }), ENXIO);
  });
}

TEST_P(NetIf, IfconfigAndAddifInit) {
  run([] {
    loadAndAttach();
    struct Case {
      const char* command;
      STATUS result;
      const char* address;
      unsigned mask;
    };
    const Case cases[] = {
        {"esw3 inet add 127.5.0.3 netmask 0xffffff00", OK, "127.5.0.3", 0xFFFFFF00},
        {"esw3 127.5.0.8 netmask 255.255.0.0 up", OK, "127.5.0.8", 0xFFFF0000},
        {"esw3 netmask", ERROR, "127.5.0.8", 0xFFFF0000},
        {"esw3 127.5.0.1 127.5.0.2", ERROR, "127.5.0.8", 0xFFFF0000},
        {"esw3 inet add 127.5.0.9 netmask 0xff00ff00", ERROR, "127.5.0.8", 0xFFFF0000},
        {"nosuch0 inet add 127.5.0.3", ERROR, "127.5.0.8", 0xFFFF0000},
        {"", ERROR, "127.5.0.8", 0xFFFF0000},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ifconfig(c.command), c.result) << c.command;
      EXPECT_EQ(addrOf("esw3"), c.address) << c.command;
      EXPECT_EQ(maskOf("esw3"), static_cast<int>(c.mask)) << c.command;
    }
    ASSERT_NE(muxDevLoad(1, cpmacEndLoad, g_empty, TRUE, nullptr), nullptr);
    // addifInit attaches the interface and sets its mask and address in one call, so the device
    // needs only to be loaded.
    EXPECT_EQ(addifInit(1, "cpmac", "127.7.0.1", static_cast<int>(0xFFFFFF00)), OK);
    EXPECT_EQ(addrOf("cpmac1"), "127.7.0.1");
    EXPECT_EQ(addifInit(1, "cpmac", "127.7.0.2", static_cast<int>(0xFFFFFF00)), OK) << "attached already";
    EXPECT_EQ(addrOf("cpmac1"), "127.7.0.2");
    EXPECT_EQ(addifInit(0, "cpmac", "127.7.0.3", static_cast<int>(0xFFFFFF00)), ERROR) << "not loaded";
  });
}

TEST_P(NetIf, DetachAndIpv6) {
  run([this] {
    loadAndAttach();
    ASSERT_EQ(ifAddrSet("esw3", "127.5.0.3"), OK);
    EXPECT_EQ(usrNetIpv6Attach("esw", 3), OK);
    if (host()) {
      FILE* f = std::fopen("/proc/sys/net/ipv6/conf/esw3/disable_ipv6", "r");
      ASSERT_NE(f, nullptr);
      // The file says "disabled", so 0 means that IPv6 is on for the interface.
      EXPECT_EQ(std::fgetc(f), '0');
      std::fclose(f);
    }
    // Fetched while still attached, so the checks after the detach can ask the kernel about the
    // same link by number.
    const int index = netDrvHostIfIndex("esw3");
    ASSERT_EQ(ipDetach(3, "esw"), OK);
    EXPECT_EQ(addrOf("esw3"), "none");
    EXPECT_EQ(failsWith([] { return usrNetIpv6Attach("esw", 3); }), ENXIO);
    if (host()) {
      std::vector<netdrv::nl::Addr> list;
      ASSERT_EQ(netdrv::nl::addrList(index, &list), 0);
      EXPECT_TRUE(list.empty());
      netdrv::nl::Link l;
      ASSERT_EQ(netdrv::nl::linkGet(index, &l), 0);
      // Bit 0 of the link flags is IFF_UP.
      EXPECT_EQ(l.flags & 1U, 0U) << "down again";
    }
    // Detaching leaves the device loaded, so no new muxDevLoad is needed.
    EXPECT_EQ(ipAttach(3, "esw"), OK) << "attachable again";
  });
}

// Runs each test twice, and the names show which side failed, as in HostSide/NetIf.Routes/Kernel.
INSTANTIATE_TEST_SUITE_P(HostSide, NetIf, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Kernel") : std::string("NoHostSide");
                         });

} // namespace
