// Loading the devices of the network type and attaching the interfaces from
// their boot lines (the drivers run without a host side here: nothing is
// created in this process's namespace, and only 127.0.0.0/8 addresses are used).
#include "board/board.h"
#include "board_fixture.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "os/host.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>

using aom_test::runInKernel;
using aom_test::takeConsole;
using board_test::FlashImage;
using board_test::startBoard;
using ::testing::ExitedWithCode;

namespace {

// A failed lookup gives "none", so a test can compare a missing address the same way as a set one.
std::string ifAddr(const char* name) {
  char a[INET_ADDR_LEN] = {};
  return ifAddrGet(name, a) == OK ? std::string(a) : std::string("none");
}

// Starts the board with these settings and runs the last start-up step.
void boot(const std::vector<std::pair<const char*, const char*>>& settings) {
  // The order matters: the settings are stored after sysHwInit and before usrSystemInit, which
  // acts on them. sysHwInit2 is not called, so a key left out of the list is still missing when
  // the last step starts.
  startBoard();
  sysHwInit();
  for (const auto& [key, value] : settings) {
    // A fatal assertion returns from this helper alone: usrSystemInit is skipped, but the calling
    // test carries on with its own checks.
    ASSERT_EQ(sys_setenv(key, value), 0) << key;
  }
  // Drops the output of the earlier steps, so the text a test takes after boot() comes from
  // usrSystemInit.
  takeConsole();
  usrSystemInit();
}

TEST(NetInit, SwitchModeStaticAttachesWithTheBootLineAddress) {
  FlashImage flash;
  runInKernel([] {
    boot({{"NETWORK_MODE", "STATIC"}, {"NET_NAT_MODE", "FALSE"}, {"HWA_0", "02:00:00:00:00:33"},
          {"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"}});
    const std::string console = takeConsole();
    // One unbroken string, so the order of the lines is checked as well as their text.
    EXPECT_NE(console.find("ESWITCH\n[BOOTMSG] ESWITCH Bootline found\n"
                           "[BOOTMSG] Found esw3 interface. Attaching IP stack to it.\n"
                           "[BOOTMSG] Setting IP address 127.0.0.5 for esw3 interface.\n"
                           "bring esw3 inet add 127.0.0.5 netmask 0xff000000 up.\n"
                           "[BOOTMSG] Attached TCP/IP interface to esw unit 3\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(ifAddr("esw3"), "127.0.0.5");
    int mask = 0;
    EXPECT_EQ(ifMaskGet("esw3", &mask), OK);
    // The mask comes back in a signed int, where ff000000 would be negative, hence the cast before
    // comparing.
    EXPECT_EQ(static_cast<uint32_t>(mask), 0xff000000U);
    EXPECT_EQ(routeDelete("0.0.0.0", "127.0.0.1"), OK); // the default route was there

    // the switch got its MAC from the board
    END_OBJ* esw = endFindByName("esw", 3);
    // Fatal, because the pointer is handed to muxIoctl next.
    ASSERT_NE(esw, nullptr);
    uint8_t mac[6] = {};
    EXPECT_EQ(muxIoctl(esw, EIOCGADDR, reinterpret_cast<char*>(mac)), OK);
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x33}));

    // the line is kept, found by interface name and rewritten in place
    ASSERT_NE(p_bootline[0], nullptr);
    // One attached interface takes one slot, starting from the first.
    EXPECT_EQ(p_bootline[1], nullptr);
    BOOT_PARAMS p{};
    // These two calls return 1 for a line found and 0 for none, not a STATUS. No line was stored
    // for cpmac0, so the lookup gives 0.
    EXPECT_EQ(VqebootStringToSturct("cpmac0", &p), 0);
    ASSERT_EQ(VqebootStringToSturct("esw3", &p), 1);
    EXPECT_STREQ(p.ead, "127.0.0.5:ff000000");
    EXPECT_STREQ(p.gad, "127.0.0.1");
    // The other fields of p still hold what was read, so writing it back changes the address and
    // mask alone.
    std::snprintf(p.ead, sizeof p.ead, "%s", "127.0.0.9:ffffff00");
    EXPECT_EQ(VqebootSturctToString("esw3", &p), 1);
    // A fresh structure makes the check read the stored line instead of the edited copy.
    BOOT_PARAMS again{};
    ASSERT_EQ(VqebootStringToSturct("esw3", &again), 1);
    EXPECT_STREQ(again.ead, "127.0.0.9:ffffff00");
    // Writing does not add a line for an interface that has none.
    EXPECT_EQ(VqebootSturctToString("cpmac1", &p), 0);
  });
}

// The boot line is the one from the STATIC test, so the differences come from the mode: the
// interface is attached, but e= and g= are not applied.
TEST(NetInit, DhcpModeLeavesAddressAndRouteToTheLease) {
  FlashImage flash;
  runInKernel([] {
    boot({{"NETWORK_MODE", "DHCP"}, {"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"}});
    const std::string console = takeConsole();
    EXPECT_EQ(console.find("bring esw3"), std::string::npos) << console;
    EXPECT_NE(console.find("[BOOTMSG] Attached TCP/IP interface to esw unit 3\n"), std::string::npos);
    EXPECT_EQ(ifAddr("esw3"), "none");
    // Deleting the default route must fail here, which shows that none was added for the gateway
    // in the boot line.
    EXPECT_NE(routeDelete("0.0.0.0", "127.0.0.1"), OK);
  });
}

// Only BLINE_MAC0 is set, yet both units attach and both names have a stored line afterwards. The
// route for g= is added in this mode even though the address is not.
TEST(NetInit, NatModeAttachesBothMacs) {
  FlashImage flash;
  runInKernel([] {
    boot({{"NETWORK_MODE", "PPPD"}, {"NET_NAT_MODE", "TRUE"},
          {"BLINE_MAC0", "cpmac(0,0)host:file e=127.0.0.6:ffffff00 g=127.0.0.1"}});
    const std::string console = takeConsole();
    EXPECT_NE(console.find("CPMAC0\nCPMAC1\n[BOOTMSG] CPMAC0 Bootline found\n"), std::string::npos) << console;
    EXPECT_NE(console.find("CPMAC1 Bootline is NULL\n"), std::string::npos);
    EXPECT_NE(console.find("[BOOTMSG] Attached TCP/IP interface to cpmac unit 1\n"), std::string::npos);
    EXPECT_EQ(ifAddr("cpmac0"), "none"); // only STATIC sets the address
    EXPECT_EQ(routeDelete("0.0.0.0", "127.0.0.1"), OK);
    EXPECT_EQ(endFindByName("esw", 3), nullptr);
    BOOT_PARAMS p{};
    EXPECT_EQ(VqebootStringToSturct("cpmac0", &p), 1);
    EXPECT_EQ(VqebootStringToSturct("cpmac1", &p), 1);
  });
}

// Console output to stderr, where a death test can read it.
void consoleToStderr(const char* text, size_t length) { (void)!write(STDERR_FILENO, text, length); }

// Runs as an exit hook, so it reports the setting as it stands once the failed start has ended.
void reportBootCfg() { std::fprintf(stderr, "BOOTCFG %s\n", sys_getenv("BOOTCFG") != nullptr ? "kept" : "removed"); }

class NetInitDeath : public ::testing::Test {
protected:
  // In this style the child process runs the test program afresh instead of going on from a fork
  // of a process that may have threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(NetInitDeath, SwitchThatCannotBeAttachedReturnsToTheBootLoader) {
  struct Case {
    const char* line;
    const char* cause;
  };
  // An octet of 300 and a trailing letter both fail when the address is set; without a mask part
  // the message shows 0x0. Unit 4 fails earlier, as no esw4 is found. The causes become part of a
  // regular expression, so their dots match any character.
  const Case cases[] = {
      {"esw(3,0)host:file e=127.0.0.300:ff000000", "Failed to bring esw3 inet add 127.0.0.300 netmask 0xff000000 up.\n"},
      {"esw(3,0)host:file e=127.0.0.5x", "Failed to bring esw3 inet add 127.0.0.5x netmask 0x0 up.\n"},
      {"esw(4,0)host:file e=127.0.0.5", "Interface esw4 Not Found. Could not attach to IP stack.\n"},
  };
  for (const Case& c : cases) {
    FlashImage flash;
    EXPECT_EXIT(runInKernel([&c] {
                  // EXPECT_EXIT matches what the child writes to stderr, so the console has to be
                  // redirected before boot() prints anything.
                  osConsoleSetSink(consoleToStderr);
                  osAtExit(reportBootCfg);
                  boot({{"NETWORK_MODE", "STATIC"}, {"BOOTCFG", "1"}, {"BLINE_ESWITCH", c.line}});
                }),
                ExitedWithCode(OS_EXIT_BOOTLOADER),
                std::string(c.cause) + ".*\\[BOOTMSG\\] sysNetInit\\(\\) Error !+\n\n\n\n\n\n\n.*BOOTCFG removed\n")
        << c.line;
  }
}

} // namespace
