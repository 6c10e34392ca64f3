// The 802.1X supplicant. Not built yet: its start says so in one line.
#include "netattach/netattach.h"

#include "os/console.h"

int usrDot1xSuppInit(const char* /*identity*/, const char* /*password*/) {
  osPrintf("usrDot1xSuppInit: 802.1X supplicant absent\n");
  return -1;
}
