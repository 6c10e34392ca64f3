// The application's start: appCreate (called by the board start-up as its
// last step) brings the application up in a fixed order, configures the
// network once by NETWORK_MODE, and at the first completion in a normal
// boot starts "ROOT", which starts NAT, the call-server client and the
// link monitor. Also the reboot entries and the task-priority helpers.
#pragma once

#include "board/sys_hw.h" // appCreate, the board's call into the application

#include <cstdint>

struct appmain_mcb;

// 1 done, 0 stopped (its line printed).
int application_create();
int appCreateZiz();
int app_initialize_hardware();
int app_initialize_cpmac1();
// The boot-key mode 1-3, or 0.
int app_check_and_verity_boot_menu(appmain_mcb* mcb);
// 1 when the LAN (WAN) port has a link; sets the mode's link flags.
int app_check_and_verity_network_link(appmain_mcb* mcb);
// Once per boot: 1; every later call prints its line and gives 0.
int app_start_network_config(appmain_mcb* mcb);
// Called by whoever completes the configuration (static start, DHCP
// callback, PPPoE route task).
void app_completed_network_config();
void appCreateQL();
void app_create_task(uint32_t unused);
void appTask_create();

// Locks interrupts, stops the external-watchdog feed and resets the chip.
// Any task may call it. The reason is neither printed nor stored.
[[noreturn]] void reset_reason(const char* reason);
void app_hw_reset();
// A reboot one second from now, from "reset_task": 0, or -1.
int reset_task_init();

int sys_set_log_low();
int sys_set_log_high();
int sys_set_shell_low();
int sys_set_shell_high();
uint32_t sys_set_pri_called();
void sys_set_pri_not_called();
int vlan_cmd(int add, int vid, int priority);

// The application's statics as at power-on, for a kernel started again in
// the same process (tests). The chip and the board have their own.
void app_power_on_reset();
