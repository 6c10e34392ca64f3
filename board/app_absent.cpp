// Stand-ins for the application core's entry points while it is not part
// of the build; each says so in one line. Compiled only without app/.
#include "board/keypad.h"
#include "board/sys_hw.h"

#include "os/console.h"
#include "os/log.h"

int KeypadDownHandler(int row, int column) {
  logMsg("[KEYPAD] down (row %d, col %d): application core absent\n", row, column);
  return 0;
}

int KeypadUpHandler(int row, int column, int duration) {
  logMsg("[KEYPAD] up (row %d, col %d, duration %d): application core absent\n", row, column, duration);
  return 0;
}

void hook_report(int state) { logMsg("[KEYPAD] hook %d: application core absent\n", state); }

void set_key_mapping() { osPrintf("set_key_mapping: application core absent\n"); }

int appCreate() {
  osPrintf("appCreate: application core absent\n");
  return 0;
}
