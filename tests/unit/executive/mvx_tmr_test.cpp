// Executive timers: one-shot and periodic expiry, abort codes, full queues,
// event timers and misuse.
#include "exec_fixture.h"
#include "mvx_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using exec_test::console;
using exec_test::inZizTask;
using exec_test::queueAttr;
using exec_test::runExec;
using exec_test::taskAttr;

namespace {

constexpr uint32_t kMsg = 0xC0FFEE;

// Ticks (from t0) at which messages arrive before the window ends.
std::vector<ULONG> arrivals(uint32_t q, ULONG t0, int window) {
  std::vector<ULONG> at;
  for (;;) {
    // Each wait gets only what is left of the window, so early messages do not stretch it. The
    // unsigned subtraction also holds when the tick count wraps.
    const auto left = static_cast<int>(t0 + static_cast<ULONG>(window) - tickGet());
    uint32_t msg = 0;
    if (left <= 0 || XqWait(q, left, &msg) != MVX_OK) {
      return at;
    }
    EXPECT_EQ(msg, kMsg);
    // The window's last tick is excluded: with a first expiry at 5 and a reload of 1, the message
    // at tick 14 is dropped and 13 is the last one listed.
    if (tickGet() - t0 >= static_cast<ULONG>(window)) {
      return at;
    }
    at.push_back(tickGet() - t0);
  }
}

TEST(ExecTimer, OneShotAndPeriodicExpiry) {
  struct Case {
    uint32_t first;
    uint32_t reload;
    std::vector<ULONG> at; // within 14 ticks
    uint32_t state;        // afterwards
  };
  // A reload of 0 and one of 0xFFFFFFFF both mean one shot. With 3 and 4 the expiries fall at 3, 7
  // and 11, and the next, at 15, lies outside the window.
  const Case cases[] = {
      {10, 0, {10}, MVX_TMR_STATE_EXPIRED},
      {10, 0xFFFFFFFF, {10}, MVX_TMR_STATE_EXPIRED},
      {5, 1, {5, 6, 7, 8, 9, 10, 11, 12, 13}, MVX_TMR_RUNNING},
      {3, 4, {3, 7, 11}, MVX_TMR_RUNNING},
  };
  for (const Case& c : cases) {
    runExec([&c] {
      uint32_t q = 0;
      const XqAttr qa = queueAttr("TMRQ", 20);
      ASSERT_EQ(XqCreate(&qa, &q), MVX_OK);
      uint32_t t = 0;
      // A timer is given either event bits or a queue with a message. This one has no bits, so
      // each expiry posts kMsg to q.
      ASSERT_EQ(XtmrCreate(0, q, kMsg, &t), MVX_OK);
      uint32_t state = 0;
      XtmrInquiry(t, &state);
      EXPECT_EQ(state, MVX_TMR_STATE_IDLE);
      const ULONG t0 = tickGet();
      EXPECT_EQ(XtmrStart(t, c.first, c.reload), MVX_OK);
      EXPECT_EQ(arrivals(q, t0, 14), c.at) << "reload " << c.reload;
      XtmrInquiry(t, &state);
      EXPECT_EQ(state, c.state) << "reload " << c.reload;
      EXPECT_EQ(XtmrDelete(t), MVX_OK);
    });
  }
}

TEST(ExecTimer, AbortGivesTheStateItFoundAndStopsTheTimer) {
  runExec([] {
    uint32_t q = 0;
    const XqAttr qa = queueAttr("TMRQ", 20);
    ASSERT_EQ(XqCreate(&qa, &q), MVX_OK);
    uint32_t t = 0;
    ASSERT_EQ(XtmrCreate(0, q, kMsg, &t), MVX_OK);
    EXPECT_EQ(XtmrAbort(t), MVX_TMR_IDLE); // never started

    XtmrStart(t, 10, 0);
    taskDelay(5);
    EXPECT_EQ(XtmrAbort(t), MVX_OK); // running
    EXPECT_TRUE(arrivals(q, tickGet(), 50).empty());

    // The first delay and the reload are independent, so a delay of 55 ticks covers the three
    // expiries noted below.
    XtmrStart(t, 50, 2); // a start from any state; periodic abort too
    taskDelay(55);
    EXPECT_EQ(XtmrAbort(t), MVX_OK);
    uint32_t count = 0;
    XqInquiry(q, &count);
    EXPECT_EQ(count, 3U); // at 50, 52, 54
    // The messages already posted survive the abort and must be taken out, or the check for
    // silence would find them.
    XqWait(q, 0, &count);
    XqWait(q, 0, &count);
    XqWait(q, 0, &count);
    EXPECT_TRUE(arrivals(q, tickGet(), 20).empty());

    XtmrStart(t, 1, 0);
    taskDelay(2);
    // Aborting an expired timer reports the expiry but still moves it to idle, which is why the
    // second abort gives MVX_TMR_IDLE.
    EXPECT_EQ(XtmrAbort(t), MVX_TMR_EXPIRED);
    uint32_t state = 0;
    XtmrInquiry(t, &state);
    EXPECT_EQ(state, MVX_TMR_STATE_IDLE);
    EXPECT_EQ(XtmrAbort(t), MVX_TMR_IDLE);
  });
}

TEST(ExecTimer, FullQueueLosesThatExpiryOnlyAndDeletedTimersAreRefused) {
  runExec([] {
    uint32_t q = 0;
    const XqAttr qa = queueAttr("ONE", 1);
    ASSERT_EQ(XqCreate(&qa, &q), MVX_OK);
    uint32_t t = 0;
    ASSERT_EQ(XtmrCreate(0, q, kMsg, &t), MVX_OK);
    ASSERT_EQ(XqPost(q, 1), MVX_OK); // the queue is full at the first expiry
    const ULONG t0 = tickGet();
    XtmrStart(t, 10, 10);
    // Tick 15 lies between the expiries at 10 and 20, so the queue is still full at the first and
    // has been emptied before the second.
    taskDelay(15);
    uint32_t msg = 0;
    EXPECT_EQ(XqWait(q, 0, &msg), MVX_OK);
    EXPECT_EQ(msg, 1U);
    EXPECT_EQ(XqWait(q, 0, &msg), MVX_QUEUE_EMPTY); // the expiry at 10 is gone
    EXPECT_EQ(XqWait(q, MVX_WAIT_FOREVER, &msg), MVX_OK);
    EXPECT_EQ(msg, kMsg);
    // The lost expiry neither stops nor shifts the timer: the next message comes at 20, two full
    // periods after the start.
    EXPECT_EQ(tickGet() - t0, 20U);

    EXPECT_EQ(XtmrDelete(t), MVX_OK);
    const uint32_t bad = MVX_OS_ERROR + static_cast<uint32_t>(S_objLib_OBJ_ID_ERROR);
    uint32_t state = 9;
    // Stale, null, shifted and foreign handles all give the VxWorks object error. They are not
    // fatal, unlike the misuse of XtmrCreate below.
    for (const uint32_t h : {t, 0U, t + 1, q}) {
      EXPECT_EQ(XtmrStart(h, 1, 0), bad) << h;
      EXPECT_EQ(XtmrAbort(h), bad) << h;
      EXPECT_EQ(XtmrInquiry(h, &state), bad) << h;
      EXPECT_EQ(XtmrDelete(h), bad) << h;
    }
    // An inquiry that fails still writes a state, replacing the 9 with MVX_TMR_FREE.
    EXPECT_EQ(state, MVX_TMR_FREE);
    EXPECT_TRUE(arrivals(q, tickGet(), 30).empty());
  });
}

TEST(ExecTimer, EventTimerPostsItsBitsToItsCreator) {
  runExec([] {
    // The bits go to the creating task and XevWait is fatal outside an executive task, so the root
    // cannot run this body itself.
    ASSERT_TRUE(inZizTask([] {
      uint32_t t = 0;
      ASSERT_EQ(XtmrCreate(0x40, 0, 0, &t), MVX_OK);
      const ULONG t0 = tickGet();
      XtmrStart(t, 25, 0);
      uint32_t got = 0;
      EXPECT_EQ(XevWait(0x40, MVX_EV_ANY, 100, &got), MVX_OK);
      EXPECT_EQ(got, 0x40U);
      EXPECT_EQ(tickGet() - t0, 25U);
    }));
  });
}

TEST(ExecTimer, TicksCanBeSetAndTimersRunAcrossTheWrap) {
  runExec([] {
    uint32_t q = 0;
    const XqAttr qa = queueAttr("TMRQ", 4);
    ASSERT_EQ(XqCreate(&qa, &q), MVX_OK);
    uint32_t t = 0;
    ASSERT_EQ(XtmrCreate(0, q, kMsg, &t), MVX_OK);
    // The count starts 16 ticks before the wrap, so a timer of 32 ticks ends 16 ticks after it, at
    // 0x10.
    EXPECT_EQ(XsetTicks(0xFFFFFFF0), MVX_OK);
    uint32_t now = 0;
    XgetTicks(&now);
    EXPECT_EQ(now, 0xFFFFFFF0U);
    XtmrStart(t, 32, 0);
    uint32_t msg = 0;
    EXPECT_EQ(XqWait(q, 100, &msg), MVX_OK);
    XgetTicks(&now);
    EXPECT_EQ(now, 0x10U);
  });
}

// The task entry has one argument and the cases vary two values, so both are handed over in
// globals.
uint32_t g_q = 0;
uint32_t g_bits = 0;
void createTimer(uint32_t /*unused*/) {
  uint32_t t = 0;
  XtmrCreate(g_bits, g_q, 0, &t);
}
void createTooMany(uint32_t /*unused*/) {
  uint32_t t = 0;
  // The loop is not expected to end by its condition: 150 creates succeed and the next one
  // suspends the task inside XtmrCreate.
  while (XtmrCreate(0x1, 0, 0, &t) == MVX_OK) {
  }
}

TEST(ExecTimer, MisuseIsFatalForTheCaller) {
  struct Case {
    const char* what;
    uint32_t bits;
    bool queue; // a valid queue
    uint32_t badQueue;
    XtEntry body;
    const char* text;
  };
  // Exactly one of queue and bits must be given. Both or neither is illegal, and a queue handle
  // that is not null must also be valid.
  const Case cases[] = {
      {"queue and bits", 0x1, true, 0, createTimer,
       "msg=XtmrCreate illegal q & event, FILE=mvx_tmr"},
      {"neither", 0, false, 0, createTimer, "msg=XtmrCreate illegal q & event, FILE=mvx_tmr"},
      {"no such queue", 0, false, 0x1234, createTimer, "msg=XtmrCreate invalid q, FILE=mvx_tmr"},
      {"151st timer", 0, false, 0, createTooMany, "msg=XtmrCreate alloc failed, FILE=mvx_tmr"},
  };
  for (const Case& c : cases) {
    runExec([&c] {
      const XqAttr qa = queueAttr("TMRQ", 4);
      uint32_t q = 0;
      XqCreate(&qa, &q);
      g_q = c.queue ? q : c.badQueue;
      g_bits = c.bits;
      uint32_t t = 0;
      const XtAttr a = taskAttr("MISU", 50);
      ASSERT_EQ(XtCreate(&a, c.body, 0, &t), MVX_OK);
      // The task is more urgent than the root, so it has already failed when XtCreate returns.
      EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(t)->vxTid)) << c.what;
      const std::string out = console();
      EXPECT_NE(out.find(std::string("FATAL ERROR - TASK SUSPENDING (") + c.text),
                std::string::npos)
          << c.what << ": " << out;
    });
  }
}

} // namespace
