// The chip as the firmware sees it: clocks, device registers, GPIO pins,
// pin multiplexing, reset lines, the two 16-bit timers with their interrupt
// lines, the key-matrix controller, the serial-port controller and the
// whole-chip reset.
//
// Results are 0 for success and negative for failure unless said otherwise.
// Every call may be made at task or interrupt level; none blocks. Register
// accesses and pin reads and writes are scheduling points at task level, as
// kernel calls are (the firmware polls them): pending interrupts run and a
// higher-priority ready task may take the CPU. So are calls that start or
// stop a timer.
#pragma once

#include "os/os_types.h"

#include <cstdint>

// ---- Start and clocks ---------------------------------------------------------

// The platform's chip set-up, first thing in the hardware start: every
// device back to its power-on state, the clocks set, the flash image mapped
// (module options --flash, --psbl-size), the boot keys held (--boot-keys
// and the control socket's state file), the hardware control socket opened
// (--control). Task level.
void tnetv1050_init();

// Core clock and its half, the reference clock of the timers and the key
// controller (Hz). Set by tnetv1050_init.
extern uint32_t tnetv1050_mips_freq;
extern uint32_t tnetv1050_vbus_freq;

// ---- Device registers --------------------------------------------------------

// One bus access to a device register at its target address. Addresses of
// no modelled device read back what was last written (0 at power-on).
uint16_t chipRegRead16(uint32_t address);
void chipRegWrite16(uint32_t address, uint16_t value);
uint32_t chipRegRead32(uint32_t address);
void chipRegWrite32(uint32_t address, uint32_t value);

// Key LEDs 0-51: one 16-bit register each; 0x8000 off, 0x0000 on.
inline constexpr uint32_t CHIP_LED_REG_BASE = 0xBE000000U;
inline constexpr uint32_t chipLedReg(unsigned led) { return CHIP_LED_REG_BASE + 8U * (led + 1U); }
inline constexpr unsigned CHIP_LED_REGS = 52;
// Reset-control register: bit n set = line n out of reset.
inline constexpr uint32_t CHIP_RESET_CTRL_REG = 0xA8611600U;
// Pin-multiplex register whose bit 24 gives pin 0 to the GPIO block.
inline constexpr uint32_t CHIP_PINMUX_GPIO0_REG = 0xA8611618U;
// Switch register that takes the switch out of the Ethernet path in NAT mode.
inline constexpr uint32_t CHIP_SWITCH_PATH_REG = 0xA8642884U;
// On-chip watchdog register block (offsets: 0 kick lock, 4 kick, 8 change
// lock, 12 change, 16 disable lock, 20 disable, 24 prescale lock,
// 28 prescale). The low 2 bits of a lock register read the unlock progress.
inline constexpr uint32_t CHIP_WDT_BASE = 0xA8610B00U;

// ---- GPIO ------------------------------------------------------------------------

inline constexpr int CHIP_GPIO_PINS = 52; // pins 0-51
inline constexpr int TNETV1050_GPIO_ERR_NOT_GPIO = -41;
inline constexpr int TNETV1050_GPIO_ERR_INPUT = -42;

// on: 1 GPIO function, 0 the pin's other function; dir: 1 input, 0 output.
// -1 for a pin outside 0-51 or a bad argument.
int tnetv1050_gpio_ctrl(int pin, int on, int dir);
// Drives an output: -41 when the pin is not a GPIO pin (or outside 0-51),
// -42 when it is an input.
int tnetv1050_gpio_out(int pin, int level);
// The pin's level, 1 or 0 (an output reads what it drives); -41 outside 0-51.
int tnetv1050_gpio_in(int pin);

// Pin-multiplex groups 0-7 on (1) or off (0). Group 5 gives the key-matrix
// pins to the GPIO block: rows 0-7 on pins 8-15, columns 0-7 on pins 16-23.
int tnetv1050_pinmux_ctrl(int group, int on);

// ---- Reset lines ---------------------------------------------------------------

// state 1 out of reset, 0 into reset (lines 0-31). Putting a block into
// reset returns it to its power-on state: 0 serial port, 3 feed timer,
// 4 key controller, 6 GPIO, 20 DSP.
int tnetv1050_reset_ctrl(int line, int state);
// Whole-chip reset, mode 1: the exit hooks run (the flash file is synced)
// and the process ends with the reset exit code. Other modes: -1.
int tnetv1050_sys_reset(int mode);

// ---- Timers and interrupt lines ---------------------------------------------------

inline constexpr uint32_t TIMER16_FEED_BASE = 0xA8610C00U; // interrupt line 5
inline constexpr uint32_t TIMER16_KEYS_BASE = 0xA8610D00U; // interrupt line 6
inline constexpr int TIMER16_MODE_ONESHOT = 1;
inline constexpr int TIMER16_MODE_RELOAD = 2;

// Period in microseconds on a reference clock; the count (clock / 1 MHz x
// period) must fit the 16-bit counter and its 16-bit prescaler. -1 for an
// unknown base, a zero clock or period, an unknown mode or a count too large.
// Expiries follow the emulated clock; a period shorter than one clock tick
// expires once per tick.
int timer16_set_params(uint32_t base, uint32_t clock_hz, int mode, uint32_t period_us);
// run 1 starts (or restarts) the configured timer, 0 stops it; -1 for an
// unknown or unconfigured timer.
int timer16_ctrl(uint32_t base, int run);

// Interrupt lines 0-31. The routine runs at interrupt level for each event
// of the line while it is enabled; events of a disabled line are lost.
using HWINT_ROUTINE = void (*)(os_arg_t arg);
int sysHwIntConnect(int line, HWINT_ROUTINE routine, os_arg_t arg);
int sysHwIntEnable(int line);
int sysHwIntDisable(int line);

// ---- Key-matrix controller ---------------------------------------------------------

inline constexpr uint32_t TI_KPAD_BASE = 0xA8612200U;

struct TI_KPAD_HAL_PARAMS {
  uint32_t base;
  uint32_t debounce;
  uint32_t ref_clock;
  uint16_t col_map; // port bits of the columns (inputs, held high)
  uint16_t row_map; // port bits of the rows (outputs)
};

// The controller's handle. A column bit reads 0 while a held key of that
// column has its row driven low (output bit 0); two held keys of one column
// keep it low whichever of their rows is driven high.
struct TI_KPAD_HAL {
  uint32_t base;
  uint8_t col_bit[16]; // port bit of column c, c from 0
  uint8_t row_bit[16]; // port bit of row r
  uint32_t num_cols;
  uint32_t num_rows;
  uint16_t col_mask;
  uint16_t row_mask;
  uint32_t reg_ctrl;    // control word: the start arms its upper half
  uint32_t reg_input;   // input word: column and row levels
  uint32_t reg_output;  // output word: row drive
  uint32_t last_input;  // written back by the scan
  uint32_t det_col_bit; // written back by the scan
};

// NULL for another base, a zero clock or empty or overlapping masks. There
// is one controller: a second call sets it up again and gives the same handle.
TI_KPAD_HAL* ti_kpad_hal_init(const TI_KPAD_HAL_PARAMS* params);
// Arms the controller; -1 for a handle not given by ti_kpad_hal_init.
int ti_kpad_hal_start(TI_KPAD_HAL* handle);

// ---- Serial-port controller (I2C, SPI, display controller) ---------------------------

inline constexpr uint32_t CHIP_SSP_BASE = 0xA8610E00U;
// Completion callback: status 0 or less means success.
using SSP_COMPLETE_FN = int (*)(int status);

// -1 for another base, a zero clock or no callback.
int tnetv1050_ssp_init(uint32_t base, uint32_t clock_hz, SSP_COMPLETE_FN done);
// One transfer on a channel's four settings: writes writeLen bytes, then
// reads readLen bytes. 0 when the controller took it (the callback has then
// run with the transfer's status), -1 when it refused (no callback).
int tnetv1050_ssp_transfer(const uint32_t settings[4], uint8_t* readBuf, uint32_t readLen,
                           const uint8_t* writeBuf, uint32_t writeLen, uint32_t flag);
// One value to the display controller; results as for a transfer.
int tnetv1050_ssp_lcd_send(const uint32_t settings[4], uint32_t value);
