// The external watchdog resets the board unless pin 51 keeps changing: a
// 100 ms timer interrupt toggles it for the module's whole life. The chip's
// own watchdog and two further feeds are target-shell tools.
#include "watchdog.h"

#include "board_internal.h"
#include "chip/chip.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/log.h"

namespace {

// Pin 51 has several independent writers: the timer interrupt, watchdog_toggle, the tExtWDT task
// and the test timer. They do not coordinate, so one may write the level another has just set,
// which is no change on the pin.
constexpr int WD_PIN = 51;
constexpr int WD_FEED_LINE = 5;
constexpr int WD_FEED_RESET_LINE = 3;
constexpr uint32_t WD_FEED_TIMER = TIMER16_FEED_BASE;
// One level lasts 100 ms, so a full low and high cycle takes 200 ms.
constexpr uint32_t WD_FEED_PERIOD_US = 100000;

// Each register sits four bytes after the lock that guards it.
constexpr uint32_t WDT_KICK_LOCK = 0;
constexpr uint32_t WDT_KICK = 4;
constexpr uint32_t WDT_CHANGE_LOCK = 8;
constexpr uint32_t WDT_CHANGE = 12;
constexpr uint32_t WDT_DISABLE_LOCK = 16;
constexpr uint32_t WDT_DISABLE = 20;
constexpr uint32_t WDT_PRESCALE_LOCK = 24;
constexpr uint32_t WDT_PRESCALE = 28;

// Holds the level the next feed will write, not the one now on the pin.
uint32_t wd_feed_level = 0;
uint32_t wd_toggle_level = 0;
uint32_t wdt_base = 0;
// While this is 0, before wdtimer_init, wdtimer_set_period refuses every period with -2.
uint32_t wdt_clock = 0;
WDOG_ID test_wd = nullptr;
uint32_t test_level = 0;

void feedIsr(os_arg_t /*unused*/) { refresh_watchdog(); }

// Each value must move the lock on to the progress that follows it.
struct UnlockStep {
  uint32_t value;
  uint32_t progress;
};

// Writes each unlock value and reads the lock's low two bits back before going on. For a kick,
// 0x5555 must show 1 and 0xAAAA must show 3; only then is the value written. A mismatch returns -1
// with the register untouched.
int lockedWrite(uint32_t lockOffset, uint32_t regOffset, const UnlockStep* steps, int n, uint32_t value) {
  for (int i = 0; i < n; ++i) {
    chipRegWrite32(wdt_base + lockOffset, steps[i].value);
    if ((chipRegRead32(wdt_base + lockOffset) & 3U) != steps[i].progress) {
      return -1;
    }
  }
  chipRegWrite32(wdt_base + regOffset, value);
  return 0;
}

int wdtTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
            os_arg_t) {
  return wdtimer_task();
}

int extWdtTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t) {
  return ext_wdtimer_task();
}

void testTimerIsr(os_arg_t ticks) { test_timer_cb(static_cast<int>(ticks)); }

} // namespace

void watchdog_power_on() {
  wd_feed_level = 0;
  wd_toggle_level = 0;
  wdt_base = 0;
  wdt_clock = 0;
  test_wd = nullptr;
  test_level = 0;
}

void enable_refresh_watchdog() {
  tnetv1050_reset_ctrl(WD_FEED_RESET_LINE, 0);
  tnetv1050_reset_ctrl(WD_FEED_RESET_LINE, 1);
  // The handler is connected before the line is enabled, and the timer starts last, so the first
  // expiry already finds feedIsr in place.
  sysHwIntConnect(WD_FEED_LINE, feedIsr, 0);
  sysHwIntEnable(WD_FEED_LINE);
  const int ret = timer16_set_params(WD_FEED_TIMER, tnetv1050_vbus_freq, TIMER16_MODE_RELOAD, WD_FEED_PERIOD_US);
  if (ret == 0) {
    osPrintf("watchdog_timer create success[ret=%d]\n", 0);
  } else {
    osPrintf("watchdog_timer create fail[ret=%d]\n", ret);
  }
  timer16_ctrl(WD_FEED_TIMER, 1);
}

void refresh_watchdog() {
  tnetv1050_gpio_out(WD_PIN, static_cast<int>(wd_feed_level));
  wd_feed_level = 1 - wd_feed_level;
}

// The first call may repeat the level the feed left on the pin; from the second call in a row on,
// each one is a change.
void watchdog_toggle() {
  tnetv1050_gpio_out(WD_PIN, static_cast<int>(wd_toggle_level));
  wd_toggle_level = 1 - wd_toggle_level;
}

void Reset_by_EXWatchdog() {
  // The timer and its interrupt are stopped before the last pin write, so no late feed can move
  // the pin again.
  timer16_ctrl(WD_FEED_TIMER, 0);
  sysHwIntDisable(WD_FEED_LINE);
  tnetv1050_gpio_out(WD_PIN, 1);
  for (;;) {
    osBusyWait(10000); // the CPU spins until the board resets
  }
}

// Only stores the two values. It must run before the register writers, which add their offsets to
// wdt_base.
int wdtimer_init(uint32_t base, uint32_t clock) {
  wdt_base = base;
  wdt_clock = clock;
  return 0;
}

int write_kick_reg(uint32_t value) {
  constexpr UnlockStep steps[] = {{0x5555, 1}, {0xAAAA, 3}};
  return lockedWrite(WDT_KICK_LOCK, WDT_KICK, steps, 2, value);
}

int write_prescale_reg(uint32_t value) {
  constexpr UnlockStep steps[] = {{0x5A5A, 1}, {0xA5A5, 3}};
  return lockedWrite(WDT_PRESCALE_LOCK, WDT_PRESCALE, steps, 2, value);
}

int write_change_reg(uint32_t value) {
  constexpr UnlockStep steps[] = {{0x6666, 1}, {0xBBBB, 3}};
  return lockedWrite(WDT_CHANGE_LOCK, WDT_CHANGE, steps, 2, value);
}

int write_disable_reg(uint32_t value) {
  constexpr UnlockStep steps[] = {{0x7777, 1}, {0xCCCC, 2}, {0xDDDD, 3}};
  return lockedWrite(WDT_DISABLE_LOCK, WDT_DISABLE, steps, 3, value);
}

// Splits the count into a prescaler and a change value. With a 125 MHz clock and 3000 ms, k is
// 125000 and count 375000000; change becomes 5723 and prescale 65525, so the product falls just
// short of count. A count below 65536 goes into change as it is, with prescale 1.
int wdtimer_set_period(uint32_t ms) {
  const uint32_t k = wdt_clock / 1000U; // counts per ms
  // The limit also keeps k * ms within 32 bits. At k = 125000 the longest period is 34358 ms.
  if (ms == 0 || k == 0 || ms > (65535U * 65535U) / k) {
    return -2;
  }
  const uint32_t count = k * ms;
  uint32_t prescale = 1;
  uint32_t change = count;
  if (count >= 0x10000U) {
    change = count / 65535U + 1U;
    prescale = count / change;
  }
  // The prescaler is written as its value minus one, so no division is a 0. If that write is
  // refused, the change register is not written.
  if (write_prescale_reg(prescale - 1U) != 0 || write_change_reg(change) != 0) {
    return -1;
  }
  return 0;
}

int wdtimer_ctrl(int enable) { return write_disable_reg(enable != 0 ? 1U : 0U); }

int wdtimer_kick() { return write_kick_reg(1); }

int wdtimer_task() {
  for (;;) {
    // One second at 500 ticks per second, well inside the 3000 ms period set by
    // wdtimer_task_create.
    taskDelay(500);
    wdtimer_kick();
  }
}

// The base comes first, then the period, then the enable, so the watchdog does not start on an
// unset period.
int wdtimer_task_create() {
  wdtimer_init(CHIP_WDT_BASE, tnetv1050_vbus_freq);
  wdtimer_set_period(3000);
  wdtimer_ctrl(1);
  return taskSpawn("tWDT", 80, 0, 2048, wdtTask);
}

int ext_wdtimer_task() {
  for (;;) {
    tnetv1050_gpio_out(WD_PIN, 0);
    taskDelay(sysClkRateGet() / 20);
    tnetv1050_gpio_out(WD_PIN, 1);
    // Multiplied before dividing, since 150 / 1000 is 0 in integers. At 500 ticks per second this
    // is 75 ticks, and the low phase above is 25.
    taskDelay(sysClkRateGet() * 150 / 1000);
  }
}

int ext_wdtimer_task_create() { return taskSpawn("tExtWDT", 0, 0, 2048, extWdtTask); }

void test_timer(int ticks) {
  if (test_wd != nullptr) {
    wdDelete(test_wd); // one test timer at a time
  }
  test_wd = wdCreate();
  if (test_wd == nullptr) {
    osPrintf("FATAL: Failed to create a wd timer.\n");
    return;
  }
  wdStart(test_wd, ticks, testTimerIsr, ticks);
  osPrintf("Test Timer Start. Ticks = 100\n");
}

// The timer fires once per wdStart, so the callback arms it again to keep the pin changing. It
// runs at interrupt level, hence logMsg and not osPrintf.
void test_timer_cb(int ticks) {
  if (test_level == 1) {
    tnetv1050_gpio_out(WD_PIN, 0);
    logMsg("Time Out. GPIO51 Low\n");
  } else {
    tnetv1050_gpio_out(WD_PIN, 1);
    logMsg("Time Out. GPIO51 High\n");
  }
  test_level = 1 - test_level;
  wdStart(test_wd, ticks, testTimerIsr, ticks);
  logMsg("Test Timer Start. Ticks = 200\n");
}

void test_timer_stop() {
  if (test_wd != nullptr) {
    wdDelete(test_wd);
    // Cleared so that a second stop, or the next test_timer, does not delete the same timer again.
    test_wd = nullptr;
  }
}
