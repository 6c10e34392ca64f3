// The external-watchdog feed on GPIO 51, the chip's own watchdog and the
// target-shell feeds.
#pragma once

#include <cstdint>

// Starts the 100 ms feed: once, from the second hardware start.
void enable_refresh_watchdog();
// The feed's interrupt routine: pin 51 to the feed level, then the level flips.
void refresh_watchdog();
// One toggle of pin 51 with its own level, for code that keeps interrupts
// locked for long.
void watchdog_toggle();
// Stops the feed and waits for the external watchdog's reset; does not return.
[[noreturn]] void Reset_by_EXWatchdog();

// The on-chip watchdog (target shell only).
int wdtimer_task_create();
int wdtimer_init(uint32_t base, uint32_t clock);
// 0, -1 a register write was refused, -2 a period of 0 or too long.
int wdtimer_set_period(uint32_t ms);
int wdtimer_ctrl(int enable);
int wdtimer_kick();
int wdtimer_task();
// One register write behind its unlock sequence: 0, or -1 when the lock
// did not show the expected progress.
int write_kick_reg(uint32_t value);
int write_prescale_reg(uint32_t value);
int write_change_reg(uint32_t value);
int write_disable_reg(uint32_t value);

// A task feed of pin 51: 50 ms low, 150 ms high.
int ext_wdtimer_task_create();
int ext_wdtimer_task();
// A timer feed of pin 51 with trace lines.
void test_timer(int ticks);
void test_timer_cb(int ticks);
void test_timer_stop();
