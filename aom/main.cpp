// The module executable: registers the subsystems' debug entry points in the
// target shell and starts the platform with the board's start-up hooks.
#include "board/sys_hw.h"
#include "mvx_dbg.h"
#include "net/if/netlab.h"
#include "os/host_main.h"

int main(int argc, char** argv) {
  mvxShellRegister();
  netLabShellRegister();
  OsBootHooks hooks;
  hooks.hwInit = sysHwInit;
  hooks.hwInit2 = sysHwInit2;
  hooks.systemInit = usrSystemInit;
  return osHostMain(argc, argv, hooks);
}
