// The board's entry points in the target shell's registry.
#include "board/keypad.h"
#include "board/ssp_drv.h"
#include "board/sys_hw.h"
#include "board/watchdog.h"

#include "chip/chip.h"
#include "os/shell.h"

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
}
