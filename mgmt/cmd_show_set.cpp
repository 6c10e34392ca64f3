// The "show" and "set" commands and the boot-line writer. Not built yet:
// each says so in one line.
#include "mgmt/mgmt.h"

#include "os/console.h"

int show_cmd_proc(int /*argc*/, char** /*argv*/) {
  osPrintf("show: command line absent\n");
  return 0;
}

int set_cmd_proc(int /*argc*/, char** /*argv*/) {
  osPrintf("set: command line absent\n");
  return 0;
}

// The set-up order then puts its settings back and gets no answer: without
// the boot lines the module would restart on its old address.
int network_save_to_boot() {
  osPrintf("network_save_to_boot: command line absent, boot lines not rebuilt\n");
  return 0;
}
