// Power-on state of the board's own statics, one reset per file. Not for
// use outside board/.
#pragma once

#include <cstdint>

void boot_key_power_on();
void kpad_drv_power_on();
void hookswitch_power_on();
void watchdog_power_on();
void ssp_drv_power_on();
void dsp_power_on();
void net_type_power_on();
void sys_hw_init_power_on();
void net_init_power_on();

// Loads the devices of the network type and attaches their interfaces.
void board_net_init(uint32_t type);

// Starts the telnet server when a telnet login is configured; a no-op without one.
void board_telnet_start();
