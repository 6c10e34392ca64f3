// Stand-ins for the command line's boot-line writer and the upgrade sets
// while their owners are not part of the build; each says so in one line.
// Compiled only without mgmt/ and upgrade/ respectively.
#include "callserver/kp_internal.h"

#include "os/console.h"

#ifdef KP_ABSENT_MGMT
// The set-up order then puts its settings back and gets no answer: without
// the boot lines the module would restart on its old address.
int network_save_to_boot() {
  osPrintf("network_save_to_boot: command line absent, boot lines not rebuilt\n");
  return 0;
}
#endif

#ifdef KP_ABSENT_UPGRADE
int kp_upgrade_by_tftp(const char* server) {
  osPrintf("kp_upgrade_by_tftp(%s): firmware upgrade absent\n", server != nullptr ? server : "");
  return 0;
}
#endif
