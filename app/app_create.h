// The application's start: appCreate (called by the board start-up as its
// last step) brings the application up in a fixed order, configures the
// network once by NETWORK_MODE, and at the first completion in a normal
// boot starts "ROOT", which starts NAT, the call-server client and the
// link monitor. Also the reboot entries and the task-priority helpers.
#pragma once

#include "app/app.h"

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
void appCreateQL();
void app_create_task(uint32_t unused);
void appTask_create();


int sys_set_log_low();
int sys_set_log_high();
int sys_set_shell_low();
int sys_set_shell_high();
uint32_t sys_set_pri_called();
void sys_set_pri_not_called();
int vlan_cmd(int add, int vid, int priority);

