// Address helpers: which source answers in each mode, the gateway from the
// kept boot lines, the MAC address from HWA_0.
#include "absent_owners.h"
#include "netattach/netattach.h"
#include "kernel_fixture.h"
#include "net/sock/sock.h"
#include "storage/env.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace {

uint32_t ip(const char* text) { return net::inet_addr(text); }

class AddressHelpers : public ::testing::Test {
protected:
  void SetUp() override {
    // The knobs are global, so each test starts by dropping what the previous one set.
    absent::knobs() = absent::Knobs{};
    auto& k = absent::knobs();
    k.ifAddr = {{"esw3", "10.0.0.5"}, {"cpmac0", "10.1.0.5"}, {"cpmac1", "192.168.100.1"}};
    k.ifMask = {{"esw3", 0xFFFFFF00U}, {"cpmac0", 0xFFFF0000U}};
    k.pppLocal = "10.9.9.9";
    k.pppRemote = "10.9.9.1";
    absent::setBootLines({"esw(3,0)host:file e=10.0.0.5:ffffff00 g=10.0.0.1"});
  }
};

TEST_F(AddressHelpers, PppAddressesOnlyAfterAPppdConnectionCompleted) {
  struct Case {
    uint32_t natType;
    uint8_t mode; // 1 STATIC 2 DHCP 3 PPPD 4 PPPS
    uint32_t pppFlag;
    const char* addr;
    const char* mask;
    const char* gw;
    std::string console;
  };
  // The order of these lines follows the three calls made below: address, netmask, gateway. The
  // other cases expect no output, so the PPP code must not even be entered there.
  const std::string pppLines = "PPP: get_ip()\nPPP: Local Address : 10.9.9.9\nPPP: get_netmask()\n"
                               "PPP: get_gateway()\nPPP: Remote Address : 10.9.9.1\n";
  const Case cases[] = {
      {0, 1, 0, "10.0.0.5", "255.255.255.0", "10.0.0.1", ""},
      {0, 3, 0, "10.0.0.5", "255.255.255.0", "10.0.0.1", ""}, // PPPD before the connection
      {0, 4, 1, "10.0.0.5", "255.255.255.0", "10.0.0.1", ""}, // PPPS never
      {0, 3, 1, "10.9.9.9", "255.255.255.255", "10.9.9.1", pppLines},
      {1, 3, 1, "10.9.9.9", "255.255.255.255", "10.9.9.1", pppLines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.natType) + " " + std::to_string(c.mode) + " " +
                 std::to_string(c.pppFlag));
    absent::knobs().natType = c.natType;
    absent::knobs().networkMode = c.mode;
    absent::knobs().pppAddrFlag = c.pppFlag;
    // Static, because the lambda captures nothing and could not reach ordinary locals.
    static uint32_t a, m, g, result;
    static int ra, rm;
    runInKernel([] {
      ra = hwu_get_ip_address(&a);
      rm = hwu_get_netmask(&m);
      result = hwu_get_gateway_ip_address(&g);
    });
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rm, 0);
    EXPECT_EQ(a, ip(c.addr));
    EXPECT_EQ(m, ip(c.mask));
    EXPECT_EQ(g, ip(c.gw));
    // The gateway is delivered twice, through the pointer and as the return value, and both must
    // agree.
    EXPECT_EQ(result, g);
    EXPECT_EQ(takeConsole(), c.console);
  }
}

TEST_F(AddressHelpers, NatModeAsksTheWanSideInterface) {
  absent::knobs().natType = 1;
  // The PC-side line is put first and has no gateway, so taking the first slot blindly would not
  // give 10.1.0.1.
  absent::setBootLines({"cpmac(1,0)host:file e=192.168.100.1:ffffff00",
                        "cpmac(0,0)host:file e=10.1.0.5:ffff0000 g=10.1.0.1"});
  uint32_t a = 0, m = 0, g = 0;
  runInKernel([&] {
    EXPECT_EQ(hwu_get_ip_address(&a), 0);
    EXPECT_EQ(hwu_get_netmask(&m), 0);
    hwu_get_gateway_address(&g);
  });
  EXPECT_EQ(a, ip("10.1.0.5"));
  EXPECT_EQ(m, ip("255.255.0.0"));
  EXPECT_EQ(g, ip("10.1.0.1"));

  // an interface without an address: -1 and 0, which callers take as none
  absent::knobs().ifAddr.erase("cpmac0");
  absent::knobs().ifMask.erase("cpmac0");
  // A nonzero start value proves that the failing call itself writes the 0.
  a = 0x12345678;
  runInKernel([&] {
    EXPECT_EQ(hwu_get_ip_address(&a), -1);
    EXPECT_EQ(hwu_get_netmask(&m), -1);
  });
  EXPECT_EQ(a, 0U);
}

// The line naming the active interface is preferred, cpmac0 with natType 1 and esw with 0. If none
// names it, the last kept line is used, and there g= stands before e=, so the order of the items
// does not matter.
TEST_F(AddressHelpers, TheGatewayComesFromTheWanInterfacesBootLine) {
  struct Case {
    uint32_t natType;
    std::initializer_list<const char*> lines;
    const char* gw; // nullptr: 0xFFFFFFFF
  };
  const Case cases[] = {
      // the cpmac0 line wins whatever the slot order
      {1,
       {"cpmac(0,0)host:file e=10.1.0.5:ffff0000 g=10.1.0.1",
        "cpmac(1,0)host:file e=192.168.100.1:ffffff00 g=192.168.100.254"},
       "10.1.0.1"},
      {1,
       {"cpmac(1,0)host:file e=192.168.100.1:ffffff00 g=192.168.100.254",
        "cpmac(0,0)host:file e=10.1.0.5:ffff0000 g=10.1.0.1"},
       "10.1.0.1"},
      // no line names the interface: the last kept line's
      {0,
       {"cpmac(0,0)host:file e=10.1.0.5:ffff0000 g=10.1.0.1",
        "cpmac(1,0)host:file g=10.2.0.1 e=1.2.3.4"},
       "10.2.0.1"},
      // an empty slot ends the list
      {0,
       {"esw(3,0)host:file e=10.0.0.5:ffffff00 g=10.0.0.1", "", "esw(3,0)host:file g=10.3.0.1"},
       "10.0.0.1"},
      {0, {"esw(3,0)host:file e=10.0.0.5:ffffff00"}, nullptr}, // no g= item
      {0, {}, nullptr},                                        // nothing kept
  };
  for (const auto& c : cases) {
    absent::knobs().natType = c.natType;
    absent::setBootLines(c.lines);
    uint32_t g = 0;
    uint32_t r = 0;
    runInKernel([&] { r = hwu_get_gateway_ip_address(&g); });
    // A missing gateway is all ones, not 0, in both the output and the return value, so a caller
    // testing for 0 would miss it.
    const uint32_t want = c.gw != nullptr ? ip(c.gw) : 0xFFFFFFFFU;
    EXPECT_EQ(g, want) << (c.gw != nullptr ? c.gw : "none");
    EXPECT_EQ(r, want);
  }
}

TEST_F(AddressHelpers, TheMacAddressIsHwa0) {
  // Created before the storage is started inside the kernel run, and kept until that run is over.
  const stor_test::TempImage image;
  runInKernel([] {
    stor_test::startStorage();
    // Recognisable values, to show that a failed read leaves the caller's buffer as it was.
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    sys_unsetenv("HWA_0");
    EXPECT_EQ(hwu_get_mac_address(mac), -1);
    EXPECT_EQ(mac[0], 1); // untouched
    EXPECT_EQ(mac[5], 6);
    EXPECT_EQ(hwu_set_mac_address("00:11:22:aa:bb:cc"), 0);
    // The setter stores the text under HWA_0 unchanged; the getter then parses that same text into
    // six bytes.
    EXPECT_STREQ(sys_getenv("HWA_0"), "00:11:22:aa:bb:cc");
    EXPECT_EQ(hwu_get_mac_address(mac), 0);
    const uint8_t want[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    // These setters take no value, and only their success result is checked.
    EXPECT_EQ(hwu_set_ip_address(), 0);
    EXPECT_EQ(hwu_set_netmask(), 0);
    EXPECT_EQ(hwu_set_gateway_ip_address(), 0);
  });
}

} // namespace
