// The board's entry points in the target shell's registry.
#include "board_internal.h"
#include "keypad.h"
#include "ssp_drv.h"
#include "board/board.h"
#include "watchdog.h"

#include "chip/chip.h"
#include "net/sock/sock_shell.h"
#include "os/console.h"
#include "os/shell.h"
#include "os/telnet.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstring>

namespace {

// Counts characters without the terminating zero.
constexpr size_t TELNET_USER_MAX = 32;

// A null pointer counts as length 0, so it is refused together with the empty name.
bool telnetUserValid(const char* user) {
  const size_t n = user != nullptr ? std::strlen(user) : 0;
  if (n == 0 || n > TELNET_USER_MAX) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(user[i]);
    // Accepts 0x21 to 0x7E only: spaces, control characters, DEL and bytes of multi-byte
    // characters are refused. The unsigned cast makes a byte such as 0xC3 count as 195, so the
    // upper limit catches it.
    if (c <= ' ' || c >= 0x7F) {
      return false;
    }
  }
  return true;
}

// Only the salted hash reaches the settings; the server restarts with the
// new login at once.
int telnetLoginSet(const char* user, const char* password) {
  // Both arguments are checked before anything is hashed or stored, so a mistyped command changes
  // nothing.
  if (!telnetUserValid(user) || password == nullptr || password[0] == '\0') {
    osPrintf("telnetLoginSet: \"user\" (1-%u printable characters), \"password\" (not empty)\n",
             static_cast<unsigned>(TELNET_USER_MAX));
    return -1;
  }
  char hash[OS_TELNET_HASH_LEN] = {};
  // The hash is made before the first settings write; a failure here leaves the stored login and
  // the running server as they were.
  if (telnetPasswordHash(password, nullptr, 0, hash, sizeof hash) != OK) {
    osPrintf("telnetLoginSet: cannot make the password's stored form\n");
    return -1;
  }
  // A failed write keeps the old login whole: the old hash goes back when
  // the user cannot be written.
  char oldHash[OS_TELNET_HASH_LEN] = {};
  // A negative length means that no hash was stored, which the rollback below must tell apart from
  // an old value to put back.
  const int oldLen = sys_getenv_copy(KEY_TELNET_PASS, oldHash, sizeof oldHash);
  bool written = sys_setenv(KEY_TELNET_PASS, hash) == 0;
  // The hash goes in first and the user second. If the hash write fails, the user write is not
  // tried and nothing needs undoing; if only the user write fails, the new hash would sit beside
  // the old user name, so it is taken back.
  if (written && sys_setenv(KEY_TELNET_USER, user) != 0) {
    written = false;
    // Without an earlier hash the key is removed again, so a first login that fails halfway leaves
    // no password entry behind.
    if (oldLen < 0) {
      sys_unsetenv(KEY_TELNET_PASS);
    } else {
      sys_setenv(KEY_TELNET_PASS, oldHash);
    }
  }
  // Returns before the server is touched, so sessions under the old login are not cut off by a
  // failed change.
  if (!written) {
    osPrintf("telnetLoginSet: settings not written, the old login stays\n");
    return -1;
  }
  // The stop comes first so that the start that follows works from the login just stored.
  telnetdStop();
  board_telnet_start();
  return 0;
}

// Removes both halves of the login, then stops the server without starting it again. The results
// of the removals are not looked at, and the return value is 0 in every case.
int telnetLoginClear() {
  sys_unsetenv(KEY_TELNET_USER);
  sys_unsetenv(KEY_TELNET_PASS);
  telnetdStop();
  return 0;
}

} // namespace

// Each entry gives the function as a template argument, then the name typed in the shell and a
// help text that lists the arguments in call order. A changed signature therefore needs its help
// text changed here too.
void board_shell_register() {
  osShellAdd<psp_build_info>("psp_build_info", "clocks and modules of this build");
  osShellAdd<QVP70XX_get_network_type>("QVP70XX_get_network_type", "0 switch mode, 1 NAT mode");
  osShellAdd<sysEnetAddrGet>("sysEnetAddrGet", "unit, buffer: the unit's MAC address");
  osShellAdd<kpad_drv_init>("kpad_drv_init", "base, clock: start the key and hook scan");
  osShellAdd<kpad_drv_task>("kpad_drv_task", "print key-matrix events (only without the scan)");
  osShellAdd<currentTime>("currentTime", "milliseconds of the time of day");
  osShellAdd<Reset_by_EXWatchdog>("Reset_by_EXWatchdog", "stop the feed: the external watchdog resets");
  osShellAdd<watchdog_toggle>("watchdog_toggle", "toggle the external watchdog's pin once");
  osShellAdd<wdtimer_task_create>("wdtimer_task_create", "start the on-chip watchdog and its kick task");
  osShellAdd<wdtimer_set_period>("wdtimer_set_period", "ms: on-chip watchdog period");
  osShellAdd<wdtimer_ctrl>("wdtimer_ctrl", "1 enable, 0 disable the on-chip watchdog");
  osShellAdd<wdtimer_kick>("wdtimer_kick", "kick the on-chip watchdog");
  osShellAdd<ext_wdtimer_task_create>("ext_wdtimer_task_create", "feed pin 51 from a task");
  osShellAdd<test_timer>("test_timer", "ticks: feed pin 51 from a timer");
  osShellAdd<test_timer_stop>("test_timer_stop", "stop the timer feed");
  osShellAdd<ssp_drv_init>("ssp_drv_init", "base, 0, clock, line: serial-port layer");
  osShellAdd<i2c_open>("i2c_open", "address: I2C channel");
  osShellAdd<spi_open>("spi_open", "id: SPI channel");
  osShellAdd<lcdctrl_open>("lcdctrl_open", "display channel");
  osShellAdd<lcdctrl_send>("lcdctrl_send", "channel, value");
  osShellAdd<hwu_dsp_init>("hwu_dsp_init", "DSP reset pulse");
  osShellAdd<hwu_query_dsp_type>("hwu_query_dsp_type", "DSP type");
  osShellAdd<tnetv1050_gpio_ctrl>("tnetv1050_gpio_ctrl", "pin, on, dir (1 input)");
  osShellAdd<tnetv1050_gpio_out>("tnetv1050_gpio_out", "pin, level");
  osShellAdd<tnetv1050_gpio_in>("tnetv1050_gpio_in", "pin");
  osShellAdd<tnetv1050_sys_reset>("tnetv1050_sys_reset", "1: whole-chip reset");
  // The two login functions are local to this file, so this registry is how they are reached from
  // outside it.
  osShellAdd<telnetLoginSet>(
      "telnetLoginSet", "\"user\", \"password\": store the telnet login (hashed), start telnet");
  osShellAdd<telnetLoginClear>("telnetLoginClear", "remove the telnet login, stop telnet");
  // The socket commands have their own registration function, called here so that one call to
  // board_shell_register adds them as well.
  sockShellRegister();
}
