// The application's start-up on the board, the chip models and storage,
// in virtual time: its console lines in order, the LED test, the address
// written back, the cable wait and the once-only steps.
#include "app/app_create.h"
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "app/app_mcb.h"
#include "app/appmain.h"
#include "app_fixture.h"
#include "chip/chip_host.h"
#include "os/host.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

using namespace app_test;
using ::testing::ExitedWithCode;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const std::pair<std::string, std::string> kStaticLine{
    "BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"};

TEST(StartUp, StaticBootPrintsItsMilestonesInOrderAndWritesTheAddressBack) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, kStaticLine}});
    taskDelay(1000); // "ROOT" starts the client half a second in
    const std::string c = console();
    const std::vector<std::string> wanted = {
        "######## VRA-m3817 ########",
        "   USER_APPLICATION: Start !! ",
        "[BOOTMSG] ZIZ environment is created.",
        "[BOOTMSG] Parameter empty : PNP_ENABLE",
        "[BOOTMSG] Parameter empty : VLAN_LAN_PORT",
        "[BOOTMSG] Parameter empty : VLAN_ENABLE_LAN2VIRT",
        "[BOOTMSG] Parameter empty : VLAN_PC_PORT",
        "[VLAN] (app_initialize_main) LAN2VIRT ==> ENABLE(0), ID(2), PRI(0)",
        "[VLAN] (app_initialize_main) LAN2PC    ==> ENABLE(0), ID(2), PRI(0)",
        "[BOOTMSG] Parameter empty : VLAN_ID_PHONE_PCPORT",
        "[BOOTMSG] Parameter empty : TOS_VALUE",
        "[BOOTMSG] Parameter empty : AOM_PORT_4",
        "[VLAN] VLAN_ENABLE ==> LAN2VIRT(0), LAN2PC(0)",
        "[VLAN] LAN2VIRT ==> ID(2), PRI(0)",
        "[VLAN] LAN2PC ==> ID(2), PRI(0)",
        "[all_port_vlan_off:855] ALL  port VLAN off case... Phone's PC port VLAN ID = 2",
        "[BOOTMSG] led_task: Success",
        "vxhttp: web server started",
        "[BOOTMSG] HTTP: Success initalized.",
        "[BOOTMSG] IPV6: Success initalized(SWTICH Mode).",
        "[BOOTMSG] Operation mode is Static",
        "### TRY: NETWORK CONNECT ###",
        "[BOOTMSG] Shell priority set to low !!!",
        "kp_Task_create: call-server client absent",
    };
    EXPECT_EQ(missingInOrder(c, wanted), "") << c;
    EXPECT_EQ(countLines(c, "[BOOTMSG] TM: TaskMonitoring Enabled and Initialized"), 1);
    EXPECT_EQ(countLines(c, "Check Lan Cable"), 0);
    EXPECT_EQ(env("IPA"), "127.0.0.5");
    EXPECT_EQ(env("SUBNET_MASK"), "255.0.0.0");
    EXPECT_EQ(env("IPA_GATEWAY"), "127.0.0.1");
    EXPECT_EQ(main_mcb.network_configured, 1U);
    EXPECT_EQ(main_mcb.switch_link, 1U);
  });
}

TEST(StartUp, DhcpAndPppoeWaitAMinuteForTheirClient) {
  struct Case {
    const char* mode;
    const char* failure;
    bool dhcpLeds;
  };
  const Case cases[] = {{"DHCP", "Network(DHCP) Error...", true},
                        {"PPPD", "Network(PPPoE) failure...", false},
                        {"PPPS", "Network(PPPoE) failure...", false}};
  for (const Case& c : cases) {
    FlashFile flash;
    flash.open();
    run([&c] {
      const ULONG start = tickGet();
      boot({{{"NETWORK_MODE", c.mode}, kStaticLine}});
      const std::string out = console();
      EXPECT_EQ(countLines(out, c.failure), 1) << c.mode << "\n" << out;
      // 0.5 s, the LED test, 2 s, 1 s before the client, 60 s, 3 s after the failure
      EXPECT_GE(tickGet() - start, 500U * 67) << c.mode;
      EXPECT_EQ(main_mcb.network_configured, 0U);
      EXPECT_EQ(chipLedLit(48), c.dhcpLeds ? 1 : 0) << c.mode;
      EXPECT_EQ(chipLedLit(51), c.dhcpLeds ? 1 : 0) << c.mode;
      // the DHCP client clears the address before each exchange
      EXPECT_EQ(env("IPA"), c.dhcpLeds ? "0.0.0.0" : "<absent>") << c.mode;
    });
  }
}

TEST(StartUp, CompletionByTheClientsTakesThePppAddressesOnlyInPppd) {
  struct Case {
    const char* mode;
    uint32_t pppFlag;
    const char* ipa; // written back, or left as the client left it
  };
  for (const Case c : {Case{"PPPD", 1, "127.0.0.30"}, Case{"PPPS", 0, "<absent>"}, Case{"DHCP", 0, "0.0.0.0"}}) {
    FlashFile flash;
    flash.open();
    run([&c] {
      boot({{{"NETWORK_MODE", c.mode}, kStaticLine}});
      // what the PPPoE route task or the DHCP callback do at their end
      pppoe_success = 1;
      dhcp_success = 1;
      ppp_set_localAddr("127.0.0.30");
      ppp_set_remoteAddr("127.0.0.31");
      app_completed_network_config();
      taskDelay(1000);
      EXPECT_EQ(main_mcb.ppp_addr_flag, c.pppFlag) << c.mode;
      EXPECT_EQ(main_mcb.network_configured, 1U);
      // outside static mode the boot line gives the interface no address:
      // without one the keys keep what they held
      EXPECT_EQ(env("IPA"), c.ipa) << c.mode;
      EXPECT_EQ(env("IPA_GATEWAY"), c.pppFlag != 0 ? "127.0.0.31" : "127.0.0.1")
          << c.mode; // the boot line's g=
      EXPECT_EQ(chipLedLit(48), 0);
      // a later completion neither writes the address again nor starts "ROOT"
      sys_setenv("IPA", "127.0.0.40");
      app_completed_network_config();
      taskDelay(1000);
      if (std::string(c.mode) != "DHCP") { // the DHCP client clears it before each exchange
        EXPECT_EQ(env("IPA"), "127.0.0.40") << c.mode;
      }
      EXPECT_EQ(countLines(console(), "kp_Task_create: call-server client absent"), 1) << c.mode;
    });
  }
}

TEST(StartUp, VlanSetUpByTheEnabledGroupsAndTheirIds) {
  struct Case {
    Settings env;
    std::string call; // the set-up made, "" for none
  };
  const Case cases[] = {
      {{}, "all_port_vlan_off"},
      {{{"VLAN_LAN_PORT", "1 100 5"}}, "trunk_lan2virt"},
      {{{"VLAN_LAN_PORT", "1 100 5"}, {"VLAN_PC_PORT", "1 200 3"}}, "trunk_lan2virt_n_lan2pc"},
      {{{"VLAN_PC_PORT", "1 200 3"}}, "trunk_lan2pc"},
      {{{"VLAN_LAN_PORT", "1 1 5"}}, ""},   // id 1 is not usable
      {{{"VLAN_PC_PORT", "1 4095 5"}}, ""}, // nor 4095
      {{{"VLAN_LAN_PORT", "1 4094 0"}, {"VLAN_PC_PORT", "1 1 0"}}, "trunk_lan2virt"},
  };
  for (const Case& c : cases) {
    FlashFile flash;
    flash.open();
    run([&c] {
      Boot b{{{"NETWORK_MODE", "STATIC"}, kStaticLine}};
      b.env.insert(b.env.end(), c.env.begin(), c.env.end());
      boot(b);
      const std::string out = console();
      int calls = 0;
      // a line each set-up prints
      const std::pair<const char*, const char*> marks[] = {
          {"all_port_vlan_off", "[all_port_vlan_off:855] ALL  port VLAN off case"},
          {"trunk_lan2virt", "[trunk_lan2virt:732] PC port VLAN off case"},
          {"trunk_lan2virt_n_lan2pc", "(trunk_lan2virt_n_lan2pc) L2V & L2P VID Not-Equal Case"},
          {"trunk_lan2pc", "(trunk_lan2pc) is executed successfully"}};
      for (const auto& [f, mark] : marks) {
        const int n = countLines(out, mark);
        EXPECT_EQ(n, c.call == f ? 1 : 0) << f << " for " << c.call;
        calls += n;
      }
      EXPECT_EQ(calls, c.call.empty() ? 0 : 1);
    });
  }
}

TEST(StartUp, Dot1xStartsWithItsIdentity) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, {"8021X_ENABLE", "1"}, {"8021X_ID", "desk7"}, kStaticLine}});
    EXPECT_EQ(missingInOrder(console(), {"Hello", "Hello",
                                         "802.1x initialized......  [user_id:desk7]"}),
              "");
  });
}

void printTick() { std::fprintf(stderr, "reset at tick %lu\n", tickGet()); }

class RebootDeath : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RebootDeath, DelayedReboots) {
  struct Case {
    const char* name;
    void (*order)();
    ULONG after;
  };
  // the PPP layer's reboot flag: the main task waits 5 s; the reset task 1 s
  const Case cases[] = {{"ip changed", [] { ppp_set_reboot_flag(1); }, 2500},
                        {"reset task", [] { reset_task_init(); }, 500}};
  for (const Case& c : cases) {
    FlashFile flash;
    EXPECT_EXIT(
        {
          flash.open();
          run([&c] {
            boot({{{"NETWORK_MODE", "STATIC"}, kStaticLine}});
            consoleToStderr();
            osAtExit(printTick);
            const ULONG at = tickGet();
            std::fprintf(stderr, "ordered at tick %lu\n", at);
            c.order();
            taskDelay(10000);
          });
        },
        ExitedWithCode(OS_EXIT_RESET),
        "ordered at tick 1750\n(.|\n)*reset at tick " + std::to_string(1750 + c.after) + "\n")
        << c.name;
  }
}

} // namespace
