// IP-conflict handling. Not built yet: it says so in one line.
#include "app_internal.h"

#include "os/console.h"

void save_conflict_macaddress(const char* /*text*/) {
  osPrintf("save_conflict_macaddress: IP-conflict handling absent\n");
}
