// Boot keys, the 10 ms key-matrix scan and the hook-switch scan.
//
// The scans run at interrupt level from the 10 ms hardware timer: they
// never block or print directly, and deliver only presses and releases to
// the application's key handlers and hook changes to its hook report.
#pragma once

#include "board/board.h"
#include "chip/chip.h"

#include <cstdint>


// Sets BOOT_KEY; once, from the second hardware start, while pin-multiplex
// group 5 gives the matrix to the GPIO block.
void boot_key_detect();
// One GPIO probe: drives drivePin low and reads sensePin; 1 not pressed, 0 pressed.
int keypad_scan(int drivePin, int sensePin);

// Scan results: -1 nothing, else (event << 16) | (column << 8) | row.
inline constexpr int KPAD_EVENT_DETECT = 0;
inline constexpr int KPAD_EVENT_PRESS = 1;
inline constexpr int KPAD_EVENT_RELEASE = 2;
inline constexpr int KPAD_EVENT_LONG = 3;
inline constexpr int KPAD_EVENT_REPEAT = 4;
// The duration every release reports.
inline constexpr int KPAD_RELEASE_DURATION = 200;

// The 10 ms timer's interrupt routine: the key scan, every third tick the hook scan.
void timer_func_10ms();
// One scan step; gives a scan result.
int32_t tvr_kpad_poll(TI_KPAD_HAL* handle);
// One scan step with delivery: press to the key-down callback, release to
// the key-up callback with duration 200.
void tvr_keypad_scan();
// Ticks of the 10 ms timer since the scan started.
extern uint32_t timer1_count;

using KPAD_DOWN_FN = int (*)(int row, int column);
using KPAD_UP_FN = int (*)(int row, int column, int duration);
// The one callback slot: -1 when down is missing or the slot is taken.
int kpad_drv_open(KPAD_DOWN_FN down, KPAD_UP_FN up);
// -1 when slot `index` (only 0 exists) is free, else frees it and gives 0.
int kpad_drv_close(int index);
// Target-shell debug loop printing scan events every 100 ms; -1 (refused)
// while the 10 ms scan owns the matrix. Does not return otherwise.
int kpad_drv_task();
// Milliseconds of the time of day, 32 bits.
uint32_t currentTime();

// Memory hooks of the key-controller and display support code.
void* os_platform_malloc(uint32_t size);
void os_platform_free(void* p);
void* os_platform_memset(void* p, int value, uint32_t n);

// Hook switch on GPIO 0: states 1 on hook, 2 off hook.
extern int32_t hOn_cnt;  // equal samples of level 1 before "on hook"
extern int32_t hOff_cnt; // equal samples of level 0 before "off hook"
using HOOK_FN = void (*)(int state);
// Once: pin 0 as a GPIO input, its level taken as the previous one; -1 when repeated.
int titan_hookswitch_dev_init();
// Installs the callback; gives the level read at set-up.
int titan_hookswitch_callback_install(HOOK_FN callback);
// One sample, every 30 ms.
void new_titan_hookswitch_scan();
// The installed callback: hands the state to the application's hook_report.
void myHookSwitchHandler(int state);

