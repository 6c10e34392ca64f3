// NAT mode's set-up. Not built yet: it says so in one line.
#include "netattach/netattach.h"

#include "os/console.h"

void natModuleInit(uint32_t /*networkMode*/) { osPrintf("natModuleInit: NAT absent\n"); }

int natPortEnable(int /*port*/, int /*enable*/) {
  osPrintf("natPortEnable: NAT absent\n");
  return 0;
}
