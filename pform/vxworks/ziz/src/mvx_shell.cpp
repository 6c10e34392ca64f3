// The executive's entry points in the target shell, and those "exe" may call.
#include "mvx_dbg.h"
#include "mvx_spy.h"
#include "mvx_util.h"
#include "os/shell.h"

namespace {

// Makes executive and debug functions callable from the target shell and from the "exe" command.
// The small wrappers give functions the four-argument form that XdbgExeAdd takes, ignoring the
// arguments, and mvxShellRegister enters both sets.
uint32_t exeCheckEnv(uint32_t, uint32_t, uint32_t, uint32_t) {
  mvxCheckEnv();
  return 0;
}
uint32_t exeSpyTable(uint32_t, uint32_t, uint32_t, uint32_t) {
  ql_spy_table_display();
  return 0;
}
uint32_t exeIdleCreate(uint32_t, uint32_t, uint32_t, uint32_t) { return ql_idle_create(); }

} // namespace

// Pairs each shell name with a function and its help text. The function is a template argument, so
// it must be known at compile time.
void mvxShellRegister() {
  osShellAdd<&dbgcmd>("dbgcmd", "enter the ZIZ> debug shell (or run one line of it)");
  osShellAdd<&dbgexit>("dbgexit", "leave the ZIZ> debug shell");
  osShellAdd<&mvxCheckEnv>("mvxCheckEnv", "list the executive's tasks");
  osShellAdd<&mvxSuspendEnv>("mvxSuspendEnv", "suspend every executive task");
  osShellAdd<&mvxResumeEnv>("mvxResumeEnv", "resume every executive task");
  osShellAdd<&ql_idle_create>("ql_idle_create", "start the CPU idle measurement");
  osShellAdd<&vqe_panic>("vqe_panic", "suspend every executive task: vqe_panic \"reason\"");
  osShellAdd<&vqe_unpanic>("vqe_unpanic", "resume every executive task");
  osShellAdd<&ql_spy_table_display>("ql_spy_table_display", "list the trace keys");
  osShellAdd<&ShowTime>("ShowTime", "clock text: 1 print, 2 day, 3 time, 4 time with ms");
  osShellAdd<&ShowTimeOffsetSet>("ShowTimeOffsetSet", "seconds added to the clock text");

  // These names repeat shell names above, but here they lead to the wrappers.
  XdbgExeAdd("mvxCheckEnv", exeCheckEnv);
  XdbgExeAdd("ql_spy_table_display", exeSpyTable);
  XdbgExeAdd("ql_idle_create", exeIdleCreate);
}
