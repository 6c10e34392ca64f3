// The upload service on TCP port 7400. Not built yet: its calls say so in
// one line.
#include "upgrade_internal.h"

#include "os/console.h"

void UPLD_upgrading_status(int percent) {
  osPrintf("UPLD_upgrading_status(%d): upload service absent\n", percent);
}
