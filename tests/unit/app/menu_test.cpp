// The boot-key menu: the start with a boot key held, keys pressed at the
// chip's key matrix. The self test and the factory reset end in a whole-chip
// reset, so they run as death tests; the parent then starts the storage
// again on the image the child left.
#include "app/app_mcb.h"
#include "app/boot_menu.h"
#include "app_fixture.h"
#include "chip/chip_host.h"
#include "net/if/net_if.h"
#include "os/host.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage/ffs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace app_test;
using ::testing::ExitedWithCode;

namespace {

const std::pair<std::string, std::string> kLine{"BLINE_ESWITCH",
                                                "esw(3,0)host:file e=127.0.0.5:ff000000"};

constexpr int KEY_SELF_TEST = 0x43;
constexpr int KEY_SETUP_MENU = 0x44;

// A key released after 100 ms, then time for the menu to act on it.
void tap(int id, int waitTicks = 500) {
  chipKeyTap((id - 0x40) % 8, (id - 0x40) / 8, 100);
  taskDelay(waitTicks);
}

// LED 3 blinks through the test (the menu's first event started it).
void reportLeds() {
  int lit = 0;
  for (int led = 0; led < 64; ++led) {
    lit += led != 3 && chipLedLit(led) == 1 ? 1 : 0;
  }
  std::fprintf(stderr, "%d other LEDs lit, LED 16 %d\n", lit, chipLedLit(16));
}

class MenuDeath : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MenuDeath, SelfTestStepsThroughItsTestsAndReboots) {
  FlashFile flash;
  EXPECT_EXIT(
      {
        flash.open();
        run([] {
          consoleToStderr();
          boot({{{"NETWORK_MODE", "STATIC"}, kLine}, KEY_SELF_TEST});
          tap(KEY_SELF_TEST, 2000); // the first event waits a second
          tap(KEY_SELF_TEST);       // all LEDs on
          tap(0x50);                // a released key switches its LED off
          reportLeds();
          tap(KEY_SELF_TEST); // link test
          taskDelay(1500);
          std::fprintf(stderr, "LED 0 %d\n", chipLedLit(0));
          tap(KEY_SELF_TEST);
          std::fprintf(stderr, "still running\n");
        });
      },
      ExitedWithCode(OS_EXIT_RESET),
      "### SELF TEST MODE: BOOT_DIAG ###\n(.|\n)*\\[BOOTMSG\\] BOOT MENU RUNNING !!!!!\n(.|\n)*"
      "Self Test Start!!!\n(.|\n)*### LED & KEYPAD TEST \n(.|\n)*menu_diag_keyup, keyid = 80\n"
      "(.|\n)*62 other LEDs lit, LED 16 0\n(.|\n)*### LINK TEST \n(.|\n)*LED 0 1\n(.|\n)*## REBOOT "
      "##\n"
      "\\[CHIP\\] board reset: chip reset\n");
}

TEST_F(MenuDeath, FactoryResetLeavesTheFactorySettingsAfterTheRestart) {
  FlashFile flash;
  EXPECT_EXIT(
      {
        flash.open();
        run([] {
          consoleToStderr();
          boot({{{"NETWORK_MODE", "STATIC"},
                 {"SYSTEM_IP", "127.0.0.9"},
                 {"PHONE_PASS", "secret"},
                 kLine},
                KEY_SETUP_MENU});
          std::snprintf(gw_config_record.web_user_id, sizeof gw_config_record.web_user_id,
                        "operator");
          appConfigStore();
          tap(0x50, 2500); // the first event: static mode, three waits
          std::fprintf(stderr, "NETWORK_MODE %s\n", env("NETWORK_MODE").c_str());
          tap(71);
        });
      },
      ExitedWithCode(OS_EXIT_RESET),
      "uiu_menu_api... aom setup menu\n(.|\n)*NETWORK_MODE STATIC\n(.|\n)*## FACTORY RESET ##\n"
      "(.|\n)*## AUTO REBOOT ##\n\\[CHIP\\] board reset: chip reset\n");
  // the restart: storage on the same image
  flash.open();
  run([] {
    sys_initenv();
    ffs_init();
    ASSERT_EQ(appConfigRestore(), 1);
    EXPECT_EQ(std::string(gw_config_record.web_user_id), "user");
    EXPECT_EQ(env("SYSTEM_IP"), "10.0.0.2");
    EXPECT_EQ(env("PHONE_PASS"), "0917");
    EXPECT_EQ(env("NETWORK_MODE"), "DHCP");
    EXPECT_EQ(env("VLAN_LAN_PORT"), "0 2 7");
    EXPECT_EQ(env("BLINE_ESWITCH"), "esw(3,0)host:file e=10.0.0.3:ffffff00 g=10.0.0.1");
  });
}

TEST_F(MenuDeath, RebootKeyOfTheSetUpMenu) {
  FlashFile flash;
  EXPECT_EXIT(
      {
        flash.open();
        run([] {
          consoleToStderr();
          boot({{{"NETWORK_MODE", "DHCP"}, kLine}, KEY_SETUP_MENU, false});
          tap(127, 2500);
        });
      },
      ExitedWithCode(OS_EXIT_RESET),
      "Pressed reboot key by user\n\\[CHIP\\] board reset: chip reset\n");
}

TEST(Menu, SetUpKeyStartsTheClientOnceWithTheFixedAddress) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, kLine}, KEY_SETUP_MENU});
    // in the menu the completion neither writes the address nor starts "ROOT"
    std::string c = console();
    EXPECT_EQ(countLines(c, "kp_Task_create"), 0) << c;
    EXPECT_EQ(env("IPA"), "<absent>");
    EXPECT_EQ(countLines(c, "TM: TaskMonitoring"), 0) << c;
    tap(0x50, 2500);
    LedLog log;
    tap(75, 1000);
    tap(75, 1000);
    c = console();
    EXPECT_EQ(countLines(c, "AOM Setup Process started!!!"), 2) << c;
    EXPECT_EQ(countLines(c, "kp_Task_create: call-server client absent"), 1) << c;
    EXPECT_EQ(main_mcb.setup_started, 1U);
    EXPECT_EQ(chipLedLit(11), 1);
    int lit11 = 0;
    for (const LedChange& ch : log.of(11)) {
      lit11 += ch.lit;
    }
    EXPECT_EQ(lit11, 1); // on once, and it stays on
    char addr[INET_ADDR_LEN];
    ASSERT_EQ(ifAddrGet("esw3", addr), OK);
    EXPECT_STREQ(addr, MENU_SETUP_ADDRESS);
    EXPECT_EQ(env("NETWORK_MODE"), "STATIC");
  });
}

TEST(Menu, HeldKeyCancelsAndKeyRestGuardsTheHelpers) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, kLine}, KEY_SELF_TEST});
    traceOn();
    tap(0x50, 2500);
    console();
    // held for 1.5 s: the short-key timer runs out first
    chipKeyTap(1, 2, 1500);
    taskDelay(2000);
    std::string c = console();
    EXPECT_EQ(countLines(c, "Long Cancel"), 1) << c;
    EXPECT_EQ(countLines(c, "menu_diag_keydown, keyid = 81"), 1) << c;
    EXPECT_EQ(countLines(c, "menu_diag_keyup, keyid = 81"), 1) << c;
    // pressed again within 100 ms of a handled release: no helpers, but
    // the self-test key still acts
    tap(0x51, 60);
    tap(KEY_SELF_TEST, 500);
    c = console();
    EXPECT_EQ(countLines(c, "menu_diag_keyup, keyid = 81"), 1) << c;
    EXPECT_EQ(countLines(c, "menu_diag_keyup, keyid = 67"), 0) << c;
    EXPECT_EQ(countLines(c, "Self Test Start!!!"), 1) << c;
    EXPECT_EQ(countLines(c, "kpi_uiu"), 0) << c;
    // hook events have no menu meaning
    chipHookSet(0);
    taskDelay(100);
    EXPECT_EQ(countLines(console(), "uiu menu: unknown message(eventid: 2)"), 1);
  });
}

} // namespace
