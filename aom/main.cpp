// The module executable: registers the subsystems' debug entry points in the
// target shell and starts the platform with the board's start-up hooks.
#include "board/board.h"
#include "chip/chip_host.h"
#include "mvx_dbg.h"
#include "net/drv/host.h"
#include "net/if/netlab.h"
#include "nat/nat_host.h"
#include "os/host_main.h"

namespace {
// A cable pulled at the control socket goes down on the module's wire too.
void cableToWire(int port, int plugged) {
  netCablePlug(port == CHIP_PORT_LAN ? 1 : 2, plugged != 0);
}

// A reset ends the translation as a power cut would: nothing of the run
// before stays in the namespace until NAT is set up again.
void hwInit() {
  natHostPowerOn();
  sysHwInit();
}
} // namespace

int main(int argc, char** argv) {
  chipCableHookAdd(cableToWire);
  mvxShellRegister();
  netLabShellRegister();
  OsBootHooks hooks;
  hooks.hwInit = hwInit;
  hooks.hwInit2 = sysHwInit2;
  hooks.systemInit = usrSystemInit;
  return osHostMain(argc, argv, hooks);
}
