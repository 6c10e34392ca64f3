// The DHCP client task "DHCT" and its state machine. Not built yet: the
// start says so in one line and the start-up's wait for a lease runs out.
#include "dhcp/dhcpc.h"

#include "os/console.h"

uint32_t dhcp_success = 0;

int dhcpc_init(uint32_t /*level*/) {
  osPrintf("dhcpc_init: DHCP client absent\n");
  return 0;
}

void dhcpc_power_on_reset() { dhcp_success = 0; }
