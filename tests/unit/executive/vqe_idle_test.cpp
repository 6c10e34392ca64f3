// Idle measurement, panic and event-handler threads.
#include "exec_fixture.h"
#include "mvx_internal.h"
#include "mvx_spy.h"
#include "mvx_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using exec_test::console;
using exec_test::g_sysSpyLevel;
using exec_test::inZizTask;
using exec_test::runExec;
using exec_test::taskAttr;

namespace {

// Short intervals keep the busy loop's host time small.
void shortIntervals() {
  // These are globals of the executive, so each test that creates the idle tasks sets them inside
  // the kernel before it calls ql_idle_create.
  vqe_idle_measure_interval = 1000;
  vqe_idle_print_interval = 1000;
  vqe_idle_max_interval = 1000;
  vqe_taskbeat_interval = 125;
  vqe_heartbeat_enable = 0;
  vqe_idle_auto_max = 0;
}

// Finds the task by its executive name and asks the kernel for the priority through the vxTid in
// its control block. The start value -1 matches none of the priorities the tests expect.
int priorityOf(const char* name) {
  uint32_t t = 0;
  EXPECT_EQ(XtIdentify(name, &t), MVX_OK) << name;
  int prio = -1;
  taskPriorityGet(mvxBlock<MvxTcb>(t)->vxTid, &prio);
  return prio;
}

// Counts the wake-ups of lowTask, one for every 2 ticks it sleeps, as proof that the busy loop
// leaves it CPU time.
int g_rounds = 0;
int lowTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
            os_arg_t, os_arg_t) {
  for (;;) {
    taskDelay(2);
    ++g_rounds;
  }
}

TEST(ExecIdle, CreatedOnceWithTheBusyLoopAtTheLowestPriority) {
  runExec([] {
    shortIntervals();
    // console() hands over what was printed since its last call, so each comparison here covers
    // the ql_idle_create just before it.
    EXPECT_EQ(ql_idle_create(), MVX_OK);
    EXPECT_EQ(console(), "About to create Idle Task\n"
                         "About to create Measurement Task\n"
                         "Idle Measurement Tasks created\n");
    // A second call is no error: it returns MVX_OK again and just says that the tasks exist.
    EXPECT_EQ(ql_idle_create(), MVX_OK);
    EXPECT_EQ(console(), "Idle Measurement Tasks already created\n");
    // A larger number is a lower priority, so IDLE at 255 gives way to tLow at 200, while MEAS at
    // 1 can interrupt both.
    EXPECT_EQ(priorityOf("IDLE"), 255);
    EXPECT_EQ(priorityOf("MEAS"), 1);
    EXPECT_EQ(XspyGetLevel(SpyKeyFromName("IDLE")), MINOR);
    // a task of low priority still gets the CPU it asks for
    g_rounds = 0;
    taskSpawn("tLow", 200, 0, 8192, lowTask);
    taskDelay(250);
    // 250 ticks at 2 ticks a round make 125 rounds; one may be lost at the edge of the window.
    EXPECT_GE(g_rounds, 124);
    EXPECT_GT(vqe_idle_count, 0U);
  });
}

TEST(ExecIdle, ReportPassesTheDefaultLevelOnlyWhenTheCpuIsBusy) {
  struct Case {
    const char* what;
    int busyUs; // of each 40 ms the root task spends busy
    bool printed;
  };
  const Case cases[] = {{"idle", 0, false}, {"95 % busy", 38000, true}};
  for (const Case& c : cases) {
    runExec([&c] {
      shortIntervals();
      g_sysSpyLevel = 0;
      ql_idle_create();
      // Drops the creation messages, so that out holds just what the tasks print later.
      console();
      const ULONG t0 = tickGet();
      while (tickGet() - t0 < 600) { // past the first report
        if (c.busyUs > 0) {
          osBusyWait(static_cast<unsigned>(c.busyUs));
        }
        // A tick is 2 ms. Idle: 40000 / 2000 = 20 ticks of sleep. Busy: 38 ms of spinning, then
        // (40000 - 38000) / 2000 = 1 tick. Both rounds last 40 ms.
        taskDelay((40000 - c.busyUs) / 2000);
      }
      const std::string out = console();
      EXPECT_EQ(out.find(" : Idle/Max KIPS: ") != std::string::npos, c.printed)
          << c.what << ": " << out;
      // A measurement was made in the idle case too, so the missing line there means that the
      // report was held back by its level, not that none was due.
      EXPECT_GE(vqe_measure_count, 1U);
      // 5 % of 160812 is about 8040; the limits are 4824 (3 %) and 11256 (7 %).
      if (c.busyUs > 0) {
        // about 5 % of 160,812 KIPS left idle
        EXPECT_GT(vqe_idle_value, 160812U * 3 / 100) << c.what;
        EXPECT_LT(vqe_idle_value, 160812U * 7 / 100) << c.what;
      }
    });
  }
}

TEST(ExecIdle, ReportTextOfAnIdleCpu) {
  runExec([] {
    shortIntervals();
    g_sysSpyLevel = 0;
    ql_idle_create();
    // At its default level the report of an idle CPU is not printed, as the test above shows;
    // EVENT lets it through.
    XspySetLevel(SpyKeyFromName("IDLE"), EVENT);
    console();
    taskDelay(600);
    const std::string out = console();
    const size_t at = out.find(" : Idle/Max KIPS: ");
    ASSERT_NE(at, std::string::npos) << out;
    // The + 2 keeps the line ending in the piece, since the comparison below includes it.
    const std::string line = out.substr(at, out.find("\r\n", at) + 2 - at);
    // all of the CPU was idle: the whole platform rate
    EXPECT_EQ(line.substr(0, 21), " : Idle/Max KIPS: 160") << line;
    // The prefix with "160" fills characters 0 to 20. Characters 21 to 23, the last three digits
    // of the measured rate, are skipped, so any 160xxx passes while the rest must match exactly.
    EXPECT_EQ(line.substr(24), " / 160812 --- MIPs avail: 160.81  CPU Idle: 100.00%\r\n") << line;

    // With a maximum of zero there is nothing to take a percentage of: the report still gives the
    // MIPs but prints N/A for the idle share.
    vqe_idle_max = 0;
    taskDelay(500);
    EXPECT_NE(console().find(" --- MIPs avail: 160.81  CPU Idle: N/A\r\n"), std::string::npos);
  });
}

// ---- panic -----------------------------------------------------------------------

int g_ticks = 0;
// Adds one each tick for as long as it may run, so a counter that stands still shows that the task
// is suspended.
void ticker(uint32_t /*unused*/) {
  for (;;) {
    ++g_ticks;
    XtSleep(0, 1);
  }
}

TEST(ExecPanic, PanicFreezesEveryExecutiveTaskAndUnpanicThawsThem) {
  runExec([] {
    uint32_t a = 0;
    const XtAttr attr = taskAttr("TICK", 60);
    ASSERT_EQ(XtCreate(&attr, ticker, 0, &a), MVX_OK);
    taskDelay(10);
    vqe_panic("test");
    EXPECT_EQ(vqe_ziz_running, 0U);
    const int frozen = g_ticks;
    // The root task is no executive task, so the panic leaves it running; that is why it can wait
    // here and call vqe_unpanic later.
    taskDelay(10);
    EXPECT_EQ(g_ticks, frozen);
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(a)->vxTid));
    // The executive's own XSPY task must be frozen as well, not just the task made by this test.
    uint32_t spy = 0;
    XtIdentify("XSPY", &spy);
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(spy)->vxTid));
    vqe_unpanic();
    EXPECT_EQ(vqe_ziz_running, 1U);
    taskDelay(10);
    EXPECT_GT(g_ticks, frozen);
    const std::string out = console();
    EXPECT_NE(out.find("PANIC - test, all ZIZ tasks suspended\n"), std::string::npos) << out;
    EXPECT_NE(out.find("UNPANIC - all ZIZ tasks resumed\n"), std::string::npos) << out;
  });
}

TEST(ExecPanic, ExecutiveTaskThatPanicsIsSuspendedLastAfterItsLine) {
  runExec([] {
    uint32_t a = 0;
    const XtAttr attr = taskAttr("TICK", 60);
    ASSERT_EQ(XtCreate(&attr, ticker, 0, &a), MVX_OK);
    uint32_t p = 0;
    const XtAttr pa = taskAttr("PANC", 50);
    ASSERT_EQ(XtCreate(
                  &pa, [](uint32_t) { vqe_panic("from a task"); }, 0, &p),
              MVX_OK);
    // There is no delay before this check: PANC must have run as far as its panic by the time
    // XtCreate returns.
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(p)->vxTid));
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(a)->vxTid));
    // The line is on the console although its writer is now suspended, so it was printed before
    // the task stopped itself.
    EXPECT_NE(console().find("PANIC - from a task, all ZIZ tasks suspended\n"), std::string::npos);
    vqe_unpanic();
  });
}

// ---- event-handler threads ---------------------------------------------------------------

std::vector<std::string> g_seen;
void thInit(uint32_t arg) { g_seen.push_back("init " + std::to_string(arg)); }
void thEvent(uint32_t arg, uint32_t bits) {
  g_seen.push_back("event " + std::to_string(arg) + " " + std::to_string(bits));
}

TEST(ExecThread, InitOnceThenEveryEventWithItsBits) {
  g_seen.clear();
  runExec([] {
    uint32_t t = 0;
    const XtAttr a = taskAttr("THRD", 50);
    ASSERT_EQ(XthCreate(&a, thInit, thEvent, 7, &t), MVX_OK);
    // Each post is delivered by itself with its own bits; 0x80000000 appears in g_seen as
    // 2147483648.
    XevPost(t, 0x1);
    XevPost(t, 0x80000000);
    // a stored condition holds the thread until it is met
    EXPECT_EQ(XthSetEventMask(t, 0x6, MVX_EV_ALL), MVX_OK);
    // 0x2 meets just part of the mask 0x6, so it stays pending. The marker therefore comes before
    // the event, and 0x4 then completes the condition: 2 + 4 gives one call with 6.
    XevPost(t, 0x2);
    g_seen.emplace_back("posted 2");
    XevPost(t, 0x4);
    EXPECT_EQ(XthSetEventMask(0x1234, 1, 0), MVX_BAD_TASK);
    EXPECT_EQ(XthSetEventMask(0, 1, 0), MVX_BAD_TASK); // the root task is none
  });
  EXPECT_EQ(g_seen, (std::vector<std::string>{"init 7", "event 7 1", "event 7 2147483648",
                                              "posted 2", "event 7 6"}));
}

void later(uint32_t arg) {
  g_seen.push_back("later " + std::to_string(arg) + " at " + std::to_string(tickGet()));
}

TEST(ExecThread, SleepThenCallAndThreadsWithoutFunctionsAreFatal) {
  g_seen.clear();
  runExec([] {
    // Starting the tick count at zero makes the expected "at 10" exact.
    XsetTicks(0);
    // Task 0 means the caller, which must be an executive task. The same call from the root task
    // is refused below.
    ASSERT_TRUE(inZizTask([] { EXPECT_EQ(XthSleep(0, 10, later, 3), MVX_OK); }));
    EXPECT_EQ(XthSleep(0, 10, later, 4), MVX_BAD_TASK);
    EXPECT_EQ(XthSleep(0x1234, 10, later, 5), MVX_BAD_TASK);

    uint32_t t = 0;
    const XtAttr a = taskAttr("NOFN", 50);
    // Creation itself succeeds; the new task finds the missing event function and suspends with a
    // fatal error.
    ASSERT_EQ(XthCreate(&a, thInit, nullptr, 0, &t), MVX_OK);
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(t)->vxTid));
    EXPECT_NE(console().find("FATAL ERROR - TASK SUSPENDING (msg=XfatalError Called"),
              std::string::npos);
  });
  // There is no "init 0" from NOFN, so thInit was not run, and nothing from the two refused
  // sleeps.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"later 3 at 10"}));
}

} // namespace
