// Power-on state of the board's own statics, one reset per file. Not for
// use outside board/.
#pragma once

void boot_key_power_on();
void kpad_drv_power_on();
void hookswitch_power_on();
void watchdog_power_on();
void ssp_drv_power_on();
void dsp_power_on();
void net_type_power_on();
void sys_hw_init_power_on();
