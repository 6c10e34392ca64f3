// PPPoE set-up and the PPP address hand-over. Not built yet: each entry
// says so in one line, and the start-up's wait for the connection runs out.
#include "na_internal.h"
#include "netattach/netattach.h"

#include "os/console.h"

uint32_t pppoe_success = 0;

void close_old_pppoe_connection() { osPrintf("close_old_pppoe_connection: PPPoE absent\n"); }
void windnetPPPDemoStartup() { osPrintf("windnetPPPDemoStartup: PPPoE absent\n"); }

void pppoe_power_on() { pppoe_success = 0; }
