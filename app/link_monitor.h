// Watchers of the Ethernet link word (eimLinkConfigShow): the cable wait
// "tCheckeim" that starts the network configuration once the LAN cable is
// in, the self-test link display (LEDs 0 and 2), and the link monitor
// "LINK" that reports every change of the LAN link to the main task.
#pragma once

#include "netattach/netattach.h"

#include <cstdint>

extern uint32_t link_tid;

// 1 when the LAN port has a link.
int app_get_link_status();
// Spawns "tCheckeim" (priority 1) running EimStart: the task id or -1.
int EimMonitorTask_create();
void EimStart();
int SelfTest_EimMonitorTask_create();
void SelfTest_EimStart();
// Creates the executive task "LINK" (priority 50).
void link_monitor_task_create();
void link_monitor_task(uint32_t unused);
void eimshow();
