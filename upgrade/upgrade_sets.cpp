// The upgrade sets driven by the ini files, and the "dl" command. Not built
// yet: each says so in one line.
#include "upgrade/upgrade.h"

#include "os/console.h"

int kp_upgrade_by_tftp(const char* server) {
  osPrintf("kp_upgrade_by_tftp(%s): firmware upgrade absent\n", server != nullptr ? server : "");
  return 0;
}

void sw_upgrade_init() { osPrintf("sw_upgrade_init: firmware upgrade absent\n"); }

int kp_upgrade_by_tftp_2(const char* server, const char* dir) {
  osPrintf("kp_upgrade_by_tftp_2(%s, %s): firmware upgrade absent\n", server != nullptr ? server : "",
           dir != nullptr ? dir : "");
  return 0;
}

// The busy word alone answers; the status lines stay as they are.
int check_upgrade_process() { return upgrade_param.busy == 0 ? 1 : 0; }
