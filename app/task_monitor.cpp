// The task monitor's state machine: idle (60 s), check (5 s, or 1 s while
// positive), reset.
#include "task_monitor.h"

#include "app_create.h"
#include "app_internal.h"
#include "mvx.h"
#include "mvx_dbg.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "os/log.h"

// Scans stop at END_OF_TASK, so a further task goes before it. The slots after it stay zeroed and
// are not looked at.
task_info_record TaskInfo_Data[TM_TASKS] = {
    {"tNetTask", 0}, {"tMVX_KPRX", 0}, {"tMVX_MAIN", 0}, {"tMVX_KPTX", 0}, {"END_OF_TASK", 0},
};

namespace {

uint16_t tm_spy_key = 0;
uint32_t tm_tid = 0;
uint32_t TmMsgQ = 0;
uint32_t TmGeneralTimer = 0;
uint32_t TmTimerMsg = 0;
int TmCurrState = TM_STATE_IDLE;
int TmPrevState = TM_STATE_IDLE;
// Only a check that finds nothing suspended clears this count; going idle does not.
uint32_t positive_checks = 0;

constexpr uint32_t TM_EVENTS = 0x21;
constexpr uint32_t IDLE_SECONDS = 60;
constexpr uint32_t CHECK_SECONDS = 5;
constexpr uint32_t SUSPENDED_CHECK_SECONDS = 1;
constexpr uint32_t RESET_AFTER = 12; // positive checks in a row

using tm_state_fn = int (*)();
// Indexed by tm_state, so the order must follow the enum's values 0, 1 and 2.
constexpr tm_state_fn Fsm[] = {TM_idle, TM_check, TM_reset_task};
constexpr int TM_STATES = sizeof Fsm / sizeof Fsm[0];

bool end_of_list(const task_info_record& r) { return stricmp(r.name, "END_OF_TASK") == 0; }

// One-shot for seconds, then the wait for its message.
int wait_seconds(uint32_t seconds) {
  XtmrStart(TmGeneralTimer, seconds * static_cast<uint32_t>(sysClkRateGet()), 0);
  // The code 0 is the word TmTimerMsg gives the timer to post; the two must stay equal.
  return TmWaitForQueMsg(TM_STATE_CHECK, 0);
}

} // namespace

int taskMonitor_init(uint32_t level) {
  if (tm_tid != 0 && TCB_INVALID(tm_tid) == 0) {
    return 1; // already watching; a second monitor would only double the checks
  }
  tm_spy_key = ql_spy_table_add_entry("TM", level, 0);
  // "TM" must not run before its queue and timer exist.
  taskLock();
  const XtAttr attr = app_task_attr("TM", 210, 16384);
  // On failure tm_tid goes back to 0, so that a later call may try again.
  if (XtCreate(&attr, TM_task, 0, &tm_tid) != MVX_OK) {
    taskUnlock();
    tm_tid = 0;
    Xspy(tm_spy_key, MINOR, "TM: Error creating TM Task");
    return 0;
  }
  const XqAttr q = app_queue_attr("TMQ", 80, tm_tid, TM_EVENTS);
  if (XqCreate(&q, &TmMsgQ) != MVX_OK) {
    Xspy(tm_spy_key, MINOR, "TM: Error creating TM MSG Queue");
  }
  TmTimerMsg = 0;
  if (XtmrCreate(0, TmMsgQ, TmTimerMsg, &TmGeneralTimer) != MVX_OK) {
    taskUnlock();
    Xspy(tm_spy_key, MINOR, "TM: Error creating timer for Task Monitoring");
    return 0;
  }
  taskUnlock();
  logMsg("[BOOTMSG] TM: TaskMonitoring Enabled and Initialized\n");
  return 1;
}

void TM_task(uint32_t /*unused*/) {
  for (;;) {
    TmCurrState = TM_STATE_IDLE;
    TmPrevState = TM_STATE_IDLE;
    for (;;) {
      // A state function returns the next state. 1 and 2 stay in this loop, while 0 or an
      // out-of-range value leaves it and starts again from idle with its full minute. A normal run
      // is idle, check, check and so on, and a restart goes check, reset.
      const int next = Fsm[TmCurrState]();
      if (next <= 0 || next >= TM_STATES) {
        Xspy(tm_spy_key, EVENT, "TM: Going Idle");
        break;
      }
      TmPrevState = TmCurrState;
      TmCurrState = next;
    }
  }
}

int TM_idle() { return wait_seconds(IDLE_SECONDS); }

int TM_check() {
  const int n = get_task_status();
  if (n > 0) {
    // Eleven positive checks raise the count from 0 to 11, each followed by a one-second wait. The
    // twelfth finds 11 and goes to the reset without waiting, about 11 s after the first.
    if (positive_checks >= RESET_AFTER - 1) {
      return TM_STATE_RESET;
    }
    ++positive_checks;
  } else {
    positive_checks = 0;
  }
  return wait_seconds(n > 0 ? SUSPENDED_CHECK_SECONDS : CHECK_SECONDS);
}

int TM_reset_task() {
  for (task_info_record& r : TaskInfo_Data) {
    if (end_of_list(r)) {
      break;
    }
    if (r.suspended != 0) {
      osPrintf("################ SUSPEND TASK : %s\n", r.name);
      // The stack trace must come before reset_reason, while the suspended task still exists. The
      // flags are those left by the last get_task_status.
      tt(taskNameToId(r.name));
    }
  }
  osPrintf("## TM_reset_task()\n");
  reset_reason("Task Monitor");
  return TM_STATE_IDLE;
}

int get_task_status() {
  int n = 0;
  for (task_info_record& r : TaskInfo_Data) {
    if (end_of_list(r)) {
      break;
    }
    const int tid = taskNameToId(r.name);
    // A name with no task behind it counts as not suspended, so a watched task that was never
    // created causes no restart. The id is looked up at each check, which also finds a task
    // created later.
    r.suspended = (tid != ERROR && taskIsSuspended(tid) != 0) ? 1 : 0;
    n += r.suspended;
  }
  return n;
}

int TmWaitForQueMsg(int result, uint32_t code) {
  for (;;) {
    uint32_t got = 0;
    XevWait(0xFFFFFFFFU, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    uint32_t word = 0;
    const uint32_t rc = XqWait(TmMsgQ, MVX_WAIT_FOREVER, &word);
    // The event brought no word, so wait for the next one.
    if (rc == MVX_QUEUE_EMPTY) {
      continue;
    }
    // Any non-zero word ends the wait with 0, which sends TM_task back to idle. Callers must
    // therefore pass 0 as code, since no other value could match.
    if (rc != MVX_OK || word != 0) {
      return 0;
    }
    if (word == code) {
      return result;
    }
  }
}

int get_current_tm_status() { return TmCurrState; }

// Nothing is deleted here, only forgotten. The zero tm_tid lets the next taskMonitor_init create a
// new monitor.
void task_monitor_power_on() {
  for (task_info_record& r : TaskInfo_Data) {
    r.suspended = 0;
  }
  tm_spy_key = 0;
  tm_tid = 0;
  TmMsgQ = 0;
  TmGeneralTimer = 0;
  TmTimerMsg = 0;
  TmCurrState = TM_STATE_IDLE;
  TmPrevState = TM_STATE_IDLE;
  positive_checks = 0;
}
