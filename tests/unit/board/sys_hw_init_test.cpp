// The board's start-up hooks: missing keys, boot keys, pins and feed after
// the second hardware start; settings checks and the network type in the
// last start-up step.
#include "board/keypad.h"
#include "board/board.h"
#include "board_fixture.h"
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using aom_test::runInKernel;
using aom_test::takeConsole;
using board_test::FlashImage;
using board_test::startBoard;

namespace {

// Keeps a missing key (nullopt) apart from a key that is present with an empty value. Values are
// read into 64 bytes, which is enough for those used here.
std::optional<std::string> env(const char* key) {
  char b[64] = {};
  if (sys_getenv_copy(key, b, sizeof b) < 0) {
    return std::nullopt;
  }
  return std::string(b);
}

// Two keys are stored beforehand and the rest left out, to show that the second start fills gaps
// without touching what is there.
TEST(SysHwInit, SecondStartCreatesMissingKeysReadsBootKeysStartsTheFeed) {
  FlashImage flash;
  runInKernel([] {
    startBoard();
    sysHwInit();
    EXPECT_EQ(env_initialized, 1U);
    // This key and ADSL_PASS are therefore absent from the "No Parameter" lines below, and keep
    // their values.
    ASSERT_EQ(sys_setenv("NETWORK_MODE", "DHCP"), 0);
    ASSERT_EQ(sys_setenv("ADSL_PASS", ""), 0); // present, though empty
    // Pressed before sysHwInit2, because that is the step that reads the boot keys.
    chipKeySet(4, 0, 1);                         // the set-up key through power-on
    takeConsole();
    sysHwInit2();
    const std::string console = takeConsole();
    // the flash file system's own lines follow
    EXPECT_EQ(console.substr(0, console.find("watchdog_timer") + 37), "[BOOTMSG] No Parameter : SYSTEM_IP\n"
                             "[BOOTMSG] No Parameter : PHONE_ID\n"
                             "[BOOTMSG] No Parameter : PHONE_PASS\n"
                             "[BOOTMSG] No Parameter : NET_NAT_MODE\n"
                             "[BOOTMSG] No Parameter : ADSL_ID\n"
                             "[BOOTMSG] No Parameter : DNS1\n"
                             "[BOOTMSG] No Parameter : DNS2\n"
                             "[BOOTMSG] No Parameter : VLAN_ENABLE\n"
                             "[BOOTMSG] No Parameter : VLAN_ID\n"
                             "[BOOTMSG] No Parameter : VLAN_PRI\n"
                             "[BOOTMSG] No Parameter : TOS_ENABLE\n"
                             "[BOOTMSG] No Parameter : TOS_ID\n"
                             "[BOOTMSG] No Parameter : TRAP_IP\n"
                             "keypad_scan_TRUE\n"
                             "watchdog_timer create success[ret=0]\n");
    EXPECT_NE(console.find("Flash Disk Mounted\n"), std::string::npos) << console;
    struct Want {
      const char* key;
      const char* value;
    };
    // Both kinds are checked here: defaults for the keys that were missing, and the unchanged DHCP
    // and empty ADSL_PASS.
    for (const Want w : {Want{"SYSTEM_IP", "0.0.0.0"}, Want{"PHONE_ID", "0"}, Want{"PHONE_PASS", ""},
                         Want{"NETWORK_MODE", "DHCP"}, Want{"NET_NAT_MODE", "FALSE"}, Want{"ADSL_ID", "Anonymous"},
                         Want{"ADSL_PASS", ""}, Want{"VLAN_ENABLE", "FALSE"}, Want{"TRAP_IP", "0.0.0.0"}}) {
      EXPECT_EQ(env(w.key), std::optional<std::string>(w.value)) << w.key;
    }
    // The key at (4,0) gives mode 2; the one at (3,0), used in a later test, gives mode 1.
    EXPECT_EQ(BOOT_KEY, 2);
    EXPECT_EQ(board_test::keyMappingCalls, 1);

    // pins 0-7 and 32-51 GPIO, outputs high but the hook switch
    for (int pin = 0; pin < 52; ++pin) {
      ChipPinInfo p{};
      chipPinInfo(pin, &p);
      // Pins 8 to 31 must stay with their other function. Pin 0 is GPIO too, but it is the hook
      // switch, so its direction and level are left out of the checks below.
      const bool gpio = pin <= 7 || pin >= 32;
      EXPECT_EQ(p.gpio, gpio ? 1 : 0) << pin;
      if (gpio && pin != 0) {
        EXPECT_EQ(p.input, 0) << pin;
        EXPECT_EQ(p.level, 1) << pin;
      }
    }
    // Bits 0, 2 and 3 make 0xD; bit 5 has to be clear.
    EXPECT_EQ(chipPinmuxGroups(), (1U << 0) | (1U << 2) | (1U << 3)); // group 5 given back
    EXPECT_EQ(chipResetLine(25), 1);
    for (int led = 52; led < 64; ++led) {
      EXPECT_EQ(chipLedLit(led), 0) << led;
    }

    taskDelay(100);
    EXPECT_EQ(tnetv1050_gpio_in(51), 1); // fed: low at 50 ticks, high at 100
    sysHwInit2();                        // runs once
    // Silence and an unchanged call count show that the second call did no work, even with the
    // keys now present.
    EXPECT_EQ(takeConsole(), "");
    EXPECT_EQ(board_test::keyMappingCalls, 1);
  });
}

// One start of the board: the two settings going in, the message they cause, and the settings and
// network type that must result.
struct ModeCase {
  const char* networkMode; // NULL: missing
  const char* natMode;
  const char* lines;      // printed before the banner
  const char* networkAfter;
  const char* natAfter;
  uint32_t type;
};

TEST(UsrSystemInit, SettingsChecksAndNetworkType) {
  // Names are matched by case: "pppd" is invalid and becomes STATIC, while "true" becomes FALSE.
  // Missing and invalid values get different messages but the same replacement. The type follows
  // the NAT setting alone, so it is 1 only in the row that ends with TRUE.
  const ModeCase cases[] = {
      {"STATIC", "FALSE", "", "STATIC", "FALSE", 0},
      {"PPPD", "TRUE", "", "PPPD", "TRUE", 1},
      {"pppd", "FALSE", "[BOOTMSG] Invalid Parameter : NETWORK_MODE\n", "STATIC", "FALSE", 0},
      {nullptr, "FALSE", "[BOOTMSG] Parameter empty : NETWORK_MODE\n", "STATIC", "FALSE", 0},
      {"DHCP", "true", "[BOOTMSG] Invalid Parameter : NET_NAT_MODE\n", "DHCP", "FALSE", 0},
      {"PPPS", nullptr, "[BOOTMSG] Parameter empty : NET_NAT_MODE\n", "PPPS", "FALSE", 0},
  };
  for (const ModeCase& c : cases) {
    FlashImage flash;
    runInKernel([&c] {
      startBoard();
      sysHwInit();
      // A null leaves the key unset, which is a different case from storing a bad value.
      if (c.networkMode != nullptr) {
        sys_setenv("NETWORK_MODE", c.networkMode);
      }
      if (c.natMode != nullptr) {
        sys_setenv("NET_NAT_MODE", c.natMode);
      }
      // A distinctive number, to show that usrSystemInit passes on the result of the application's
      // create call.
      board_test::appCreateResult = 7;
      takeConsole();
      EXPECT_EQ(usrSystemInit(), 7);
      EXPECT_EQ(board_test::appCreateCalls, 1);
      const std::string console = takeConsole();
      // Compares just as many characters as the expected message has, so the message must be the
      // first thing printed.
      EXPECT_EQ(console.substr(0, std::string(c.lines).size()), c.lines) << console;
      EXPECT_NE(console.find("######## VRA-m3817 ########\n"), std::string::npos);
      const std::string banner = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n"
                                 "   USER_APPLICATION: Start !! \n"
                                 "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n";
      // The banner must end the output. The minimum keeps the unsigned subtraction from wrapping
      // when the console holds less text than the banner.
      EXPECT_EQ(console.substr(console.size() - std::min(console.size(), banner.size())), banner);
      EXPECT_EQ(env("NETWORK_MODE"), std::optional<std::string>(c.networkAfter));
      EXPECT_EQ(env("NET_NAT_MODE"), std::optional<std::string>(c.natAfter));
      EXPECT_EQ(QVP70XX_get_network_type(), c.type);
      EXPECT_EQ(QVP_TNETV1050_CPMAC0, c.type);
      EXPECT_EQ(QVP_TNETV1050_CPMAC1, c.type);
      // The switch flag is the opposite of the two MAC flags: type 0 gives 1 here and 0 for both
      // CPMAC units, type 1 the reverse.
      EXPECT_EQ(QVP_TNETV1050_ESWITCH, 1 - c.type);
      // NAT mode takes the MAC units out of reset and the switch out of the path
      EXPECT_EQ(chipResetLine(17), static_cast<int>(c.type));
      EXPECT_EQ(chipResetLine(21), static_cast<int>(c.type));
      // For type 0 the path register must still read 0, meaning that the start leaves it alone.
      EXPECT_EQ(chipRegRead32(CHIP_SWITCH_PATH_REG), c.type == 1 ? 0x010000CEU : 0U);
    });
  }
}

// Starts the board twice, without and then with sysHwInit2, the step that mounts the flash disk.
// Only the first start may complain about the record.
TEST(UsrSystemInit, ConfigurationRecordThatDoesNotRestoreIsReplaced) {
  FlashImage flash;
  runInKernel([] {
    startBoard();
    sysHwInit(); // no file system mounted: the record cannot be read or stored
    takeConsole();
    usrSystemInit();
    EXPECT_NE(takeConsole().find("[BOOTMSG] Configuration Record not good\n"), std::string::npos);
    EXPECT_EQ(board_test::appCreateCalls, 1); // the start goes on
  });
  FlashImage again;
  runInKernel([] {
    startBoard();
    sysHwInit();
    sysHwInit2();
    takeConsole();
    usrSystemInit();
    EXPECT_EQ(takeConsole().find("not good"), std::string::npos);
  });
}

// The key is set between the two hardware starts, so that sysHwInit2 sees it held down.
TEST(UsrSystemInit, BootKeyModeLeavesTheBuildLineOut) {
  FlashImage flash;
  runInKernel([] {
    startBoard();
    sysHwInit();
    chipKeySet(3, 0, 1);
    sysHwInit2();
    // Fatal, since the missing build line below means something only if the boot-key mode was
    // really entered.
    ASSERT_EQ(BOOT_KEY, 1);
    takeConsole();
    usrSystemInit();
    EXPECT_EQ(takeConsole().find("VRA-m3817"), std::string::npos);
  });
}

TEST(SysHwInit, BuildPrint) {
  runInKernel([] {
    startBoard();
    // Set before printing because the module list depends on it: with type 1 both CPMAC units are
    // expected.
    QVP70XX_set_network_type(1);
    psp_build_info();
  });
  // Taken after the kernel run has ended; the console text outlives it.
  const std::string out = takeConsole();
  EXPECT_NE(out.find("\tMIPS Running at 150.0 MHz.\n\tVBUS Running at 75.0 MHz.\n"
                     "\tThe following modules are included in this build : \n"
                     "\t\t- CPMAC(Unit 0)\n\t\t- CPMAC(Unit 1)\n\t\t- Keypad Driver\n\n\n"),
            std::string::npos)
      << out;
}

} // namespace
