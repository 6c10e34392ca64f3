// The operating system's own DHCP client, which never runs here.
#include "net/if/dhcpc_os.h"

void dhcpcShutdown() {}
