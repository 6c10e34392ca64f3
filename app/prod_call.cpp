// The automatic call generator ("CALLTS"), its counters, and the automatic
// ring answerer ("LCS" with its queue "LCSQ").
#include "prod_test.h"

#include "app_internal.h"
#include "callserver/callserver.h"
#include "mvx.h"
#include "mvx_ring.h"
#include "os/console.h"
#include "os/kernel.h"

#include <climits>
#include <cstdint>

// Dials a stored number over and over from a task, and answers ring messages with a key press from
// another. qvp_call_start checks and stores the settings, then spawns qvp_autocall_test, which
// reports digits as key events until test_start is no longer 1. For rings, lcs_ready creates a
// task and queue once, lcs_send_message posts to the queue, and lcs_event_handler waits and
// reports the response key. Settings, counters and ids are globals shared between the tasks and
// their callers without a lock.
uint32_t test_start = 0;
uint32_t qvp_call_test_mode = 0;
uint32_t qvp_call_setup_time = 0;
uint32_t qvp_call_comm_time = 0;
uint32_t qvp_call_idle_time = 0;
char auto_call_number[AUTO_CALL_DIGITS + 1] = {};
int test_taskid = 0;
uint32_t tx_call_try_count = 0;
uint32_t call_try_count = 0;
uint32_t rtp_call_show = 0;

uint32_t lcs_start_flag = 0;
uint32_t lcs_response_key = 0;
uint32_t lcs_response_time = 0;
uint32_t lcs_qid = 0;
uint32_t lcs_tid = 0;

namespace {

constexpr int CALL_TASK_PRIORITY = 100;
constexpr int CALL_TASK_STACK = 32768;
// Counted in clock ticks, so the pause between digits depends on the clock rate.
constexpr int DIGIT_TICKS = 50;
// The set-up time is shortened by this many milliseconds per digit dialled.
constexpr int64_t DIGIT_SETUP_MS = 50;
constexpr uint8_t LCS_PRIORITY = 150;
constexpr uint32_t LCS_STACK = 32768;
constexpr uint32_t LCS_DEPTH = 20;
// Given to the queue at creation and waited on by lcs_task; the two must match for a post to wake
// the task.
constexpr uint32_t LCS_EVENTS = 0x30;
constexpr uint8_t LCS_RING = 1;
constexpr int LCS_KEY_DELAY_TICKS = 500;

constexpr const char* kHashes = "###################################\n";
constexpr const char* kStars = "**************************************\n";

// As many slots as LCSQ has entries; lcs_send_message passes the same depth when it posts.
mvx_msg_ring<uint8_t, LCS_DEPTH> g_lcs_ring;

// ms as ticks of the clock; a wait is never negative, and never longer
// than the kernel takes.
int ticks_of(int64_t ms) {
  if (ms <= 0) {
    return 0;
  }
  // The product is formed in 64 bits so a long time cannot overflow it. At 100 ticks a second 250
  // ms gives 25 ticks, and the division rounds down, so 9 ms gives 0.
  const int64_t t = ms * sysClkRateGet() / 1000;
  return t > INT_MAX ? INT_MAX : static_cast<int>(t);
}

// Empty text passes, since there is no character to refuse.
bool digits_only(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
  }
  return true;
}

} // namespace

// ---- call generator -----------------------------------------------------------------

int qvp_call_start(const char* number, int mode, int setup, int comm, int idle) {
  qvp_call_test_mode = static_cast<uint32_t>(mode);
  qvp_call_setup_time = static_cast<uint32_t>(setup);
  qvp_call_comm_time = static_cast<uint32_t>(comm);
  qvp_call_idle_time = static_cast<uint32_t>(idle);
  if (setup < 1 || comm < 1 || idle < 1) {
    osPrintf("setting time is short. must longer than 1 secs\n");
    return -1;
  }
  if (number == nullptr) {
    number = "";
  }
  if (!digits_only(number)) {
    osPrintf("Auto Call number must be digits\n");
    return -1;
  }
  // Both tests are needed: test_start stays 1 when the task ends by itself, as it does for an
  // empty number, and a dead task id must not block a new start.
  if (test_start == 1 && taskIdVerify(test_taskid) == OK) {
    osPrintf("Auto Call is running already\n");
    return -1;
  }
  app_copy_text(auto_call_number, sizeof auto_call_number, number);
  osPrintf("Auto Call Start => %s\n", auto_call_number);
  // The number and the flag must be in place before the spawn, because the new task may run at
  // once and its loop ends as soon as test_start is not 1.
  test_start = 1;
  test_taskid = taskSpawn("CALLTS", CALL_TASK_PRIORITY, 0, CALL_TASK_STACK,
                          app_task_entry<qvp_autocall_test>);
  if (test_taskid == ERROR) {
    osPrintf("Auto Call task can not be created\n");
    // Undoes the flag set above, so a failed spawn does not look like a running generator.
    test_start = 0;
    test_taskid = 0;
    return -1;
  }
  return 0;
}

// Any value but 1 ends the generator's loop, though only at its next check: the current round
// still dials, waits and is counted.
void qvp_test_start(uint32_t value) { test_start = value; }

void qvp_autocall_test() {
  // An empty number ends the task before the counters are cleared.
  if (auto_call_number[0] == '\0') {
    return;
  }
  clear_tx_call();
  clear_total_call();
  osPrintf("%s", kStars);
  osPrintf("%s", qvp_call_test_mode != 0 ? "* Call Test : QVP to Test Device\t  \n"
                                         : "* Call Test : QVP to QVP\t\t\t  \n");
  osPrintf("%s", kStars);
  osPrintf("* setup time : %d(msec)                \n", static_cast<int>(qvp_call_setup_time));
  osPrintf("* comm  time : %d(msec)                \n", static_cast<int>(qvp_call_comm_time));
  osPrintf("* idle  time : %d(msec)                \n", static_cast<int>(qvp_call_idle_time));
  osPrintf("%s", kStars);
  while (test_start == 1) {
    int64_t digits = 0;
    for (const char* p = auto_call_number; *p != '\0'; ++p, ++digits) {
      // qvp_call_start let only digits through, so the subtraction gives 0 to 9: '7' is reported
      // as 7.
      kp_report_message(KP_EVENT_DIGIT, static_cast<uint32_t>(*p - '0'), 0, nullptr, nullptr);
      taskDelay(DIGIT_TICKS);
    }
    // a number longer than the set-up time allows dials on at once
    taskDelay(ticks_of(static_cast<int64_t>(qvp_call_setup_time) - DIGIT_SETUP_MS * digits));
    taskDelay(ticks_of(qvp_call_comm_time));
    // Counted once per round, after the communication time has passed, and printed with both
    // counters.
    increse_tx_call(1);
  }
  osPrintf("\n\n");
}

void clear_tx_call() { tx_call_try_count = 0; }
void set_tx_call(uint32_t n) { tx_call_try_count = n; }
void clear_total_call() { call_try_count = 0; }
void set_total_call(uint32_t n) { call_try_count = n; }

// Only the signal count goes up here; the RTP count is printed as it stands.
void increse_tx_call(int print) {
  ++tx_call_try_count;
  if (print != 0) {
    osPrintf("%s", kHashes);
    osPrintf("# Signal count = %04d  \n", static_cast<int>(tx_call_try_count));
    osPrintf("# RTP    count = %04d  \n", static_cast<int>(call_try_count));
    osPrintf("%s", kHashes);
  }
}

void show_tx_call() {
  osPrintf("%s", kHashes);
  osPrintf("# Signal count = %04d         \n", static_cast<int>(tx_call_try_count));
  osPrintf("%s", kHashes);
}

void show_total_call() {
  osPrintf("%s", kHashes);
  osPrintf("# RTP count = %04d            \n", static_cast<int>(call_try_count));
  osPrintf("%s", kHashes);
}

int autocall_ready() {
  call_try_count = 0;
  rtp_call_show = 1;
  show_total_call();
  return 1;
}

// ---- ring answerer ------------------------------------------------------------------

int lcs_ready(int start, uint32_t key, uint32_t time) {
  if (start == 0) {
    lcs_start_flag = 0;
    return 0;
  }
  lcs_start_flag = 1;
  lcs_response_key = key;
  if (time != 0) {
    lcs_response_time = time;
  }
  // created once; a creation that failed is tried again at the next start
  if (lcs_tid == 0) {
    const XtAttr t = app_task_attr("LCS", LCS_PRIORITY, LCS_STACK);
    const uint32_t rc = XtCreate(&t, lcs_task, 0, &lcs_tid);
    if (rc != MVX_OK) {
      lcs_tid = 0;
      osPrintf("LCS Task: Failed. rc = %d\n", static_cast<int>(rc));
    }
  }
  // The queue's attributes need the task's id, so it is created second. If only the queue failed,
  // the next start skips the task and tries the queue alone.
  if (lcs_tid != 0 && lcs_qid == 0) {
    const XqAttr q = app_queue_attr("LCSQ", LCS_DEPTH, lcs_tid, LCS_EVENTS);
    const uint32_t rc = XqCreate(&q, &lcs_qid);
    if (rc != MVX_OK) {
      lcs_qid = 0;
      osPrintf("LCS Queue Task: Failed. rc = %d", static_cast<int>(rc));
    }
  }
  return 0;
}

int lcs_send_message(uint32_t value) {
  // While the answerer is off the ring is dropped and 1 returned, so callers see no error; 0 means
  // it is on but the message could not be queued.
  if (lcs_start_flag == 0) {
    return 1;
  }
  if (lcs_qid == 0) {
    return 0;
  }
  const mvx_ring_result r =
      g_lcs_ring.post(lcs_qid, LCS_DEPTH, [&](uint8_t& m) { m = static_cast<uint8_t>(value); });
  if (r.status == mvx_ring_status::full) {
    osPrintf("[%s]Queue error(rc=%d, count=%d)\n", "lcs_send_message", static_cast<int>(r.rc),
             static_cast<int>(r.count));
    return 0;
  }
  if (r.status == mvx_ring_status::failed) {
    osPrintf("lcs_send_message(): XqPost Error!\n");
    return 0;
  }
  return 1;
}

void lcs_task(uint32_t /*unused*/) {
  // Runs once when the task is created, not at each lcs_ready, so later starts keep the RTP count.
  call_try_count = 0;
  rtp_call_show = 1;
  show_total_call();
  for (;;) {
    uint32_t got = 0;
    if (XevWait(LCS_EVENTS, MVX_EV_ANY, MVX_WAIT_FOREVER, &got) == MVX_OK) {
      lcs_event_handler(got);
    }
  }
}

void lcs_event_handler(uint32_t /*bits*/) {
  uint32_t word = 0;
  // Takes messages until the queue is empty, as one wake-up may stand for several posts.
  // MVX_NO_WAIT returns to lcs_task for the next event instead of blocking here.
  while (lcs_qid != 0 && XqWait(lcs_qid, MVX_NO_WAIT, &word) == MVX_OK) {
    if (mvx_msg_copy<uint8_t>(word) != LCS_RING) {
      continue;
    }
    if (lcs_response_key == 0) {
      osPrintf("incomming AutoCall_RING!\n");
      // With key 0 the ring is only reported and the delay kept; no key press follows.
      taskDelay(ticks_of(lcs_response_time));
      continue;
    }
    osPrintf("incomming LCS_RING!\n");
    taskDelay(ticks_of(lcs_response_time));
    // Comes on top of the response time, so the key follows a ring by at least these 500 ticks.
    // Rings that arrive during the delays stay queued and are handled one after another.
    taskDelay(LCS_KEY_DELAY_TICKS);
    kp_report_message(KP_EVENT_DIGIT, lcs_response_key, 0, nullptr, nullptr);
  }
}

// Only forgets the task and queue ids; it deletes neither, so it belongs before the tasks are
// started.
void prod_call_power_on() {
  test_start = 0;
  qvp_call_test_mode = 0;
  qvp_call_setup_time = 0;
  qvp_call_comm_time = 0;
  qvp_call_idle_time = 0;
  auto_call_number[0] = '\0';
  test_taskid = 0;
  tx_call_try_count = 0;
  call_try_count = 0;
  rtp_call_show = 0;
  lcs_start_flag = 0;
  lcs_response_key = 0;
  lcs_response_time = 0;
  lcs_qid = 0;
  lcs_tid = 0;
  g_lcs_ring = {};
}
