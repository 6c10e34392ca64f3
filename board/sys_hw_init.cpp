// The operating system's board hooks: hardware start, second hardware start
// and the last start-up step, which validates the network settings,
// chooses the network type, restores the configuration record and starts
// the application.
#include "board_internal.h"
#include "app/app.h"
#include "keypad.h"
#include "board/board.h"
#include "watchdog.h"

#include "chip/chip.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/telnet.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/settings_keys.h"

#include <cstring>

// Start-up runs in three stages that depend on each other's order. sysHwInit brings up the chip
// and the environment store, sysHwInit2 fills in missing keys before it sets pins, starts the
// watchdog feed and mounts the file system, and usrSystemInit checks the stored settings and hands
// over to the application. Settings travel through the environment store: a bad value is rewritten
// there as well as replaced for this start. Static flags keep the second stage from running twice
// until board_power_on_reset clears them.
uint32_t env_initialized = 0;

namespace {

struct env_default {
  const char* key;
  const char* value;
};

// Board-stage defaults of the start-up keys, in the order they are created.
constexpr env_default board_env_defaults[] = {
    {"SYSTEM_IP", "0.0.0.0"},   {"PHONE_ID", "0"},      {"PHONE_PASS", ""},
    {"NETWORK_MODE", "STATIC"}, {"NET_NAT_MODE", "FALSE"}, {"ADSL_ID", "Anonymous"},
    {"ADSL_PASS", "brindle"},   {"DNS1", "0.0.0.0"},    {"DNS2", "0.0.0.0"},
    {"VLAN_ENABLE", "FALSE"},   {"VLAN_ID", "0"},       {"VLAN_PRI", "0"},
    {"TOS_ENABLE", "FALSE"},    {"TOS_ID", "0"},        {"TRAP_IP", "0.0.0.0"},
};

// The comparison with these is exact and case-sensitive, so a stored "dhcp" counts as invalid and
// is replaced by STATIC.
constexpr const char* network_modes[] = {"STATIC", "DHCP", "PPPD", "PPPS"};

constexpr int GPIO_RESET_LINE = 6;
constexpr int STARTUP_RESET_LINE = 25;
constexpr int MATRIX_PINMUX_GROUP = 5;

// The two flags guard separate halves of sysHwInit2. Each is set before its work begins, so it
// records the attempt and not the success.
bool hw_init2_done = false;
bool ffs_mounted = false;

// Pins 0-7 and 32-51 are GPIO; all but the hook switch (pin 0) are outputs
// driven high, which leaves LEDs 52-63 dark and pin 51 where the feed starts.
void gpioSetup() {
  for (int pin = 0; pin < 52; ++pin) {
    if (pin > 7 && pin < 32) {
      continue;
    }
    const int input = pin == 0 ? 1 : 0;
    tnetv1050_gpio_ctrl(pin, 1, input);
    // Pin 51 is left at 1 here and the watchdog feed writes 0 first, so the first feed interrupt
    // is already a change of level.
    if (input == 0) {
      tnetv1050_gpio_out(pin, 1);
    }
  }
}

// A setting's value copied out of the flash; false when the key is missing.
bool envText(const char* key, char* out, size_t size) { return sys_getenv_copy(key, out, size) >= 0; }

void checkNetworkMode() {
  char mode[16] = {};
  if (!envText("NETWORK_MODE", mode, sizeof mode)) {
    osPrintf("[BOOTMSG] Parameter empty : %s\n", "NETWORK_MODE");
    sys_setenv("NETWORK_MODE", "STATIC");
    return;
  }
  for (const char* m : network_modes) {
    if (std::strcmp(mode, m) == 0) {
      return;
    }
  }
  osPrintf("[BOOTMSG] Invalid Parameter : %s\n", "NETWORK_MODE");
  sys_setenv("NETWORK_MODE", "STATIC");
}

// Gives the network type: 1 for exactly "TRUE", otherwise 0. A stored "true" matches neither word,
// so it is reported, rewritten as "FALSE" and gives 0.
uint32_t checkNatMode() {
  char nat[16] = {};
  if (!envText("NET_NAT_MODE", nat, sizeof nat)) {
    osPrintf("[BOOTMSG] Parameter empty : %s\n", "NET_NAT_MODE");
    sys_setenv("NET_NAT_MODE", "FALSE");
    return 0;
  }
  if (std::strcmp(nat, "TRUE") == 0) {
    return 1;
  }
  if (std::strcmp(nat, "FALSE") != 0) {
    osPrintf("[BOOTMSG] Invalid Parameter : %s\n", "NET_NAT_MODE");
    sys_setenv("NET_NAT_MODE", "FALSE");
  }
  return 0;
}

} // namespace

void sys_hw_init_power_on() {
  env_initialized = 0;
  hw_init2_done = false;
  ffs_mounted = false;
}

// Without this, a second start in the same process would find hw_init2_done still set and skip the
// pins, the key detection and the watchdog feed.
void board_power_on_reset() {
  boot_key_power_on();
  kpad_drv_power_on();
  hookswitch_power_on();
  watchdog_power_on();
  ssp_drv_power_on();
  dsp_power_on();
  net_type_power_on();
  net_init_power_on();
  sys_hw_init_power_on();
}

// Creates only keys that are missing; an existing value stays, whatever it holds. A NETWORK_MODE
// of "ABC" passes here and is corrected later by checkNetworkMode.
void sys_check_env_variables() {
  for (const env_default& d : board_env_defaults) {
    if (sys_getenv(d.key) == nullptr) {
      osPrintf("[BOOTMSG] No Parameter : %s\n", d.key);
      sys_setenv(d.key, d.value);
    }
  }
}

void sysHwInit() {
  tnetv1050_init(); // chip, interrupt masks, clocks and serial port of the platform
  env_initialized = sys_initenv() == 1 ? 1U : 0U;
  board_shell_register();
}

void sysHwInit2() {
  if (!hw_init2_done) {
    hw_init2_done = true;
    sys_check_env_variables();
    // Pin group 5 is switched over just for the key detection and put back at once.
    tnetv1050_pinmux_ctrl(MATRIX_PINMUX_GROUP, 1);
    boot_key_detect();
    tnetv1050_pinmux_ctrl(MATRIX_PINMUX_GROUP, 0);
    tnetv1050_reset_ctrl(GPIO_RESET_LINE, 0);
    tnetv1050_reset_ctrl(STARTUP_RESET_LINE, 0);
    tnetv1050_pinmux_ctrl(0, 1);
    // Must come before the feed starts, because the feed's interrupt writes pin 51 and needs it to
    // be an output.
    gpioSetup();
    enable_refresh_watchdog();
    set_key_mapping();
    tnetv1050_reset_ctrl(STARTUP_RESET_LINE, 1);
    tnetv1050_pinmux_ctrl(2, 1);
    tnetv1050_pinmux_ctrl(3, 1); // the system clock's interrupt is the kernel's own
  }
  if (!ffs_mounted) {
    ffs_mounted = true;
    ffs_init();
  }
}

int usrSystemInit() {
  // 500 ticks per second make a tick 2 ms. This comes first because later tick counts depend on
  // it: the taskDelay(500) in wdtimer_task is one second only at this rate.
  sysClkRateSet(500);
  checkNetworkMode();
  QVP70XX_set_network_type(checkNatMode());
  if (QVP70XX_get_network_type() == 1) {
    sysDisableESwitchEnableCPMAC();
  }
  if (BOOT_KEY == 0) {
    osPrintf("######## VRA-m3817 ########\n");
  }
  // A result of 0 means the record could not be used. The factory set then replaces it, and the
  // second restore loads the result.
  if (appConfigRestore() == 0) {
    osPrintf("[BOOTMSG] Configuration Record not good\n");
    appConfig_FactorySet();
    appConfigRestore();
  }
  // Needs the network type and the restored configuration, and the telnet server in turn needs the
  // network.
  board_net_init(QVP70XX_get_network_type());
  board_telnet_start();
  osPrintf("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n");
  osPrintf("   USER_APPLICATION: Start !! \n");
  osPrintf("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n");
  return appCreate();
}

// Starts no server when either key is missing or the user name is empty. The stored password is
// handed on as a hash, and a login that telnetdStart refuses only prints a line, so start-up goes
// on.
void board_telnet_start() {
  char user[64] = {};
  char hash[OS_TELNET_HASH_LEN] = {};
  if (!envText(KEY_TELNET_USER, user, sizeof user) ||
      !envText(KEY_TELNET_PASS, hash, sizeof hash) || user[0] == '\0') {
    return;
  }
  if (telnetdStart(user, hash, OS_TELNET_PORT) != OK) {
    osPrintf("[BOOTMSG] Telnet login not usable, no telnet server\n");
  }
}

void psp_build_info() {
  osPrintf("\n\tPlatform support package for the TNETV1050\n");
  // The frequencies are held in Hz: 125000000 prints as 125.0.
  osPrintf("\tMIPS Running at %.1f MHz.\n", static_cast<double>(tnetv1050_mips_freq) / 1000000.0);
  osPrintf("\tVBUS Running at %.1f MHz.\n", static_cast<double>(tnetv1050_vbus_freq) / 1000000.0);
  osPrintf("\tThe following modules are included in this build : \n");
  if (QVP_TNETV1050_CPMAC0 != 0) {
    osPrintf("\t\t- CPMAC(Unit 0)\n");
  }
  if (QVP_TNETV1050_CPMAC1 != 0) {
    osPrintf("\t\t- CPMAC(Unit 1)\n");
  }
  osPrintf("\t\t- Keypad Driver\n");
  if (QVP_TNETV1050_ESWITCH != 0) {
    osPrintf("\t\t- Ethernet Switch Driver\n");
  }
  if (env_initialized == 1) {
    osPrintf("\n\tPSP VxWorks image built with bootloader env support\n");
  }
  osPrintf("\n\n");
}
