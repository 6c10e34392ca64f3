// The application's start-up on the board, the chip models and storage,
// in virtual time: its console lines in order, the LED test, the address
// written back, the cable wait and the once-only steps.
#include "app/app_create.h"
#include "app/app_mcb.h"
#include "app_fixture.h"
#include "chip/chip_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace app_test;

namespace {

const std::pair<std::string, std::string> kStaticLine{"BLINE_ESWITCH",
                                                      "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"};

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
        "sw_upgrade_init: firmware upgrade absent",
        "[BOOTMSG] Parameter empty : PNP_ENABLE",
        "[BOOTMSG] Parameter empty : VLAN_LAN_PORT",
        "[BOOTMSG] Parameter empty : VLAN_ENABLE_LAN2VIRT",
        "[BOOTMSG] Parameter empty : VLAN_PC_PORT",
        "[VLAN] (app_initialize_main) LAN2VIRT ==> ENABLE(0), ID(2), PRI(0)",
        "[VLAN] (app_initialize_main) LAN2PC    ==> ENABLE(0), ID(2), PRI(0)",
        "[BOOTMSG] Parameter empty : VLAN_ID_PHONE_PCPORT",
        "[BOOTMSG] Parameter empty : TOS_VALUE",
        "[BOOTMSG] Parameter empty : AOM_PORT_4",
        "hwu_vlan_init: VLAN set-up absent",
        "[VLAN] VLAN_ENABLE ==> LAN2VIRT(0), LAN2PC(0)",
        "[VLAN] LAN2VIRT ==> ID(2), PRI(0)",
        "[VLAN] LAN2PC ==> ID(2), PRI(0)",
        "all_port_vlan_off: VLAN set-up absent",
        "[BOOTMSG] led_task: Success",
        "vxhttp: web server absent",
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

} // namespace
