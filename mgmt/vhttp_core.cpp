// The web configuration server "GW_HTTPD". Not built yet: its start says so
// in one line.
#include "mgmt/mgmt.h"

#include "os/console.h"

int vxhttp() {
  osPrintf("vxhttp: web server absent\n");
  return -1;
}
