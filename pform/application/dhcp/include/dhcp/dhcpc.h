// The DHCP client's interface for the other subsystems.
#pragma once

#include <cstdint>

// Starts the client in DHCP mode; level is the trace level of its key
// "DHCPC". 1 when it runs.
int dhcpc_init(uint32_t level);
// 1 once the first lease was applied (the start-up waits on it).
extern uint32_t dhcp_success;

// The client's statics as at power-on, for a kernel started again in the
// same process (tests).
void dhcpc_power_on_reset();
