// The PC-side DHCP server. Not built yet: each entry says so in one line.
#include "netattach/netattach.h"

#include "os/console.h"

int gw_dhcpsInit(appmain_mcb* /*mcb*/) {
  osPrintf("gw_dhcpsInit: PC-side DHCP server absent\n");
  return 0;
}

int gw_dhcpsActivate() {
  osPrintf("gw_dhcpsActivate: PC-side DHCP server absent\n");
  return 0;
}
