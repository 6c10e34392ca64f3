// The module executable: registers the subsystems' debug entry points in the
// target shell and starts the platform with the board's start-up hooks.
#include "mvx_dbg.h"
#include "os/host_main.h"

int main(int argc, char** argv) {
  mvxShellRegister();
  const OsBootHooks hooks{};
  return osHostMain(argc, argv, hooks);
}
