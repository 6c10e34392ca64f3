// Executive objects: environment limits, tasks, queues, handles and the
// fatal path.
#include "exec_fixture.h"
#include "mvx_internal.h"
#include "mvx_util.h"
#include "os/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using exec_test::console;
using exec_test::queueAttr;
using exec_test::runExec;
using exec_test::taskAttr;

namespace {

std::vector<std::string> g_notes;
void note(const std::string& s) { g_notes.push_back(s); }

// Task 0 stands for the caller. This body serves the tests that need a task to exist but do
// nothing.
void sleepForever(uint32_t /*unused*/) { XtSleep(0, MVX_WAIT_FOREVER); }

class ExecTask : public ::testing::Test {
protected:
  // The notes are shared by all tests of this file, so leftovers from an earlier test would spoil
  // the exact comparisons.
  void SetUp() override { g_notes.clear(); }
};

TEST_F(ExecTask, SlotsRunOutAtTheLimitsAndAFailedCreateGivesItsSlotBack) {
  runExec([] {
    // "XSPY" and "SPYQ" hold one slot each: 29 more tasks, 69 more queues
    uint32_t t = 0;
    XtAttr a = taskAttr("TASK", 200);
    // VxWorks priorities end at 255, so the sum of 300 makes the spawn fail after the executive
    // has already accepted the request.
    mvxSetAppPriorityBase(100); // 200 + 100 is no priority
    const uint32_t rc = XtCreate(&a, sleepForever, 0, &t);
    // Errors of the operating system come back as its own error number added to MVX_OS_ERROR.
    EXPECT_EQ(rc, MVX_OS_ERROR + static_cast<uint32_t>(S_taskLib_ILLEGAL_PRIORITY));
    EXPECT_EQ(t, 0U);
    mvxSetAppPriorityBase(0);
    // If the failed create had kept its slot, the last of these 29 would be refused.
    for (int n = 0; n < 29; ++n) {
      ASSERT_EQ(XtCreate(&a, sleepForever, 0, &t), MVX_OK) << "task " << n;
    }
    EXPECT_EQ(XtCreate(&a, sleepForever, 0, &t), MVX_NO_TASK_SLOT);

    uint32_t q = 0;
    const XqAttr qa = queueAttr("QUEU", 4);
    for (int n = 0; n < 69; ++n) {
      ASSERT_EQ(XqCreate(&qa, &q), MVX_OK) << "queue " << n;
    }
    EXPECT_EQ(XqCreate(&qa, &q), MVX_NO_QUEUE_SLOT);
    // q still held the handle of the last queue created, so the 0 shows that a failed create
    // clears the caller's variable.
    EXPECT_EQ(q, 0U);
  });
}

TEST_F(ExecTask, TaskCarriesItsNameSpareWordAndPriority) {
  runExec([] {
    uint32_t t = 0;
    const XtAttr a = taskAttr("ABCD", 150);
    ASSERT_EQ(XtCreate(&a, sleepForever, 0, &t), MVX_OK);
    // A handle converts to its control block with mvxBlock, and the block's vxTid is the id that
    // the VxWorks calls need.
    const MvxTcb* b = mvxBlock<MvxTcb>(t);
    EXPECT_STREQ(taskName(b->vxTid), "tMVX_ABCD");
    int prio = 0;
    taskPriorityGet(b->vxTid, &prio);
    EXPECT_EQ(prio, 150);
    EXPECT_EQ(mvxTaskVx2Ziz(b->vxTid), t);
    EXPECT_EQ(mvxTaskVx2Ziz(taskIdSelf()), 0U); // the root task is none

    // names are cut to four characters for the identify calls
    uint32_t found = 0;
    EXPECT_EQ(XtIdentify("ABCDEFG", &found), MVX_OK);
    EXPECT_EQ(found, t);
    // Cutting applies only to names that are too long: a shorter name must match in full and is
    // not taken as a prefix.
    EXPECT_EQ(XtIdentify("ABC", &found), MVX_NO_NAME);
    EXPECT_EQ(found, 0U);

    console();
    mvxCheckEnv();
    const std::string out = console();
    char line[160];
    // The handle t is expected twice, as the task id and as spareX, the spare word that links the
    // VxWorks task back to its executive block.
    std::snprintf(
        line, sizeof line,
        "name=ABCD ZIZ_TaskId=%8.8X  VxWorksId=%8.8X  VxWorksTCB=%8.8X  spareX=%8.8X  OK\n", t,
        static_cast<unsigned>(b->vxTid), mvxHandle(taskTcb(b->vxTid)), t);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("name=XSPY"), std::string::npos) << out;
  });
}

void noteAndSleep(uint32_t tag) {
  note("ran " + std::to_string(tag));
  XtSleep(0, MVX_WAIT_FOREVER);
  // This line is reached only when another task resumes this one, because the wait has no time
  // limit.
  note("resumed " + std::to_string(tag));
}

TEST_F(ExecTask, SleepForeverSuspendsUntilResume) {
  runExec([] {
    uint32_t t = 0;
    // A lower number is more urgent in VxWorks. At 50 the task preempts the root, so it has run up
    // to its sleep by the time XtCreate returns.
    const XtAttr a = taskAttr("SLEE", 50);
    ASSERT_EQ(XtCreate(&a, noteAndSleep, 1, &t), MVX_OK);
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(t)->vxTid));
    // A long stretch of ticks must not wake the task; "root" standing before "resumed 1" in the
    // notes proves that only XtResume does.
    taskDelay(1000);
    note("root");
    EXPECT_EQ(XtResume(t), MVX_OK);
  });
  EXPECT_EQ(g_notes, (std::vector<std::string>{"ran 1", "root", "resumed 1"}));
}

void deleteSelf(uint32_t /*unused*/) {
  note("before");
  XtDelete(0);
  note("after");
}

void justReturn(uint32_t /*unused*/) { note("returned"); }

TEST_F(ExecTask, DeletedAndEndedTasksFreeTheirSlotsAndTheirHandlesGiveCodes) {
  runExec([] {
    uint32_t a = 0;
    uint32_t b = 0;
    const XtAttr attr = taskAttr("DELA", 200);
    ASSERT_EQ(XtCreate(&attr, sleepForever, 0, &a), MVX_OK);
    ASSERT_EQ(XtCreate(&attr, sleepForever, 0, &b), MVX_OK);
    // The VxWorks id has to be read before the delete, since the handle no longer leads to a live
    // task afterwards.
    const int vxA = mvxBlock<MvxTcb>(a)->vxTid;
    EXPECT_EQ(XtDelete(a), MVX_OK);
    EXPECT_EQ(taskIdVerify(vxA), ERROR);
    // a stale handle is refused everywhere
    EXPECT_EQ(XtDelete(a), MVX_BAD_TASK);
    EXPECT_EQ(XtResume(a), MVX_BAD_TASK);
    EXPECT_EQ(XevPost(a, 1), MVX_BAD_TASK);
    EXPECT_EQ(XevClear(a, 1), MVX_BAD_TASK);
    // Starting from 7 makes it visible that a refused inquiry still writes 0 to the caller's
    // variable.
    uint32_t bits = 7;
    EXPECT_EQ(XevInquiry(a, &bits), MVX_BAD_TASK);
    EXPECT_EQ(bits, 0U);
    // never-created handles too
    for (const uint32_t bad : {0U, 1U, b + 1, mvxHandle(&bits)}) {
      // The handles tried are null, two odd values, one of them just inside a live block, and the
      // address of an ordinary variable. All must be refused with a code, not followed.
      EXPECT_EQ(XtResume(bad), MVX_BAD_TASK) << bad;
      EXPECT_EQ(XevPost(bad, 1), MVX_BAD_TASK) << bad;
    }
    // the slot freed last is taken first
    uint32_t c = 0;
    ASSERT_EQ(XtCreate(&attr, sleepForever, 0, &c), MVX_OK);
    // The new task gets the very handle that was stale a moment ago, so an old copy of a handle
    // can come to name a different task.
    EXPECT_EQ(c, a);

    // a task that deletes itself goes no further; one whose entry returns
    // gives its slot back as well
    uint32_t d = 0;
    const XtAttr self = taskAttr("SELF", 50);
    // At priority 50 both short-lived tasks run to their end inside XtCreate, so their slots can
    // be checked without a delay.
    ASSERT_EQ(XtCreate(&self, deleteSelf, 0, &d), MVX_OK);
    const XtAttr ret = taskAttr("RETN", 50);
    uint32_t e = 0;
    ASSERT_EQ(XtCreate(&ret, justReturn, 0, &e), MVX_OK);
    uint32_t found = 0;
    EXPECT_EQ(XtIdentify("SELF", &found), MVX_NO_NAME);
    EXPECT_EQ(XtIdentify("RETN", &found), MVX_NO_NAME);
    EXPECT_EQ(TCB_INVALID(d), 1U);
    EXPECT_EQ(TCB_INVALID(e), 1U);
  });
  EXPECT_EQ(g_notes, (std::vector<std::string>{"before", "returned"}));
}

// ---- fatal path -------------------------------------------------------------

int g_runs = 0;
// VxWorks task entries take ten arguments; this one is spawned directly and therefore has no
// executive control block.
int misuseTwiceThenReturn(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                          os_arg_t, os_arg_t, os_arg_t) {
  // Only the first run misuses the call. A restarted task comes through here again, counts 2 and
  // returns normally.
  if (++g_runs == 1) {
    XtDelete(0); // not an executive task: misuse
    note("went on");
  }
  return 0;
}

TEST_F(ExecTask, FatalErrorRestartsTheShellTaskAndSuspendsAnyOtherForGood) {
  struct Case {
    const char* name;
    int runs;
    const char* text;
  };
  const Case cases[] = {
      {"tShell", 2,
       "FATAL ERROR - shell task (msg=XtDelete(NULL) called for non-ziz task, "
       "FILE=mvx_task LINE="},
      {"tOther", 1,
       "FATAL ERROR - TASK SUSPENDING (msg=XtDelete(NULL) called for non-ziz task, "
       "FILE=mvx_task LINE="},
  };
  for (const Case& c : cases) {
    g_runs = 0;
    g_notes.clear();
    std::string out;
    bool suspended = false;
    runExec([&] {
      // The task name alone decides between the two outcomes, since everything else about the
      // spawn is the same in both cases.
      const int tid = taskSpawn(c.name, 50, 0, 8192, misuseTwiceThenReturn);
      taskDelay(10);
      suspended = taskIsSuspended(tid) != FALSE;
      // a resume (an unpanic, say) does not let a failed task go on
      taskResume(tid);
      taskDelay(10);
      out = console();
    });
    EXPECT_EQ(g_runs, c.runs) << c.name;
    EXPECT_EQ(suspended, c.runs == 1) << c.name;
    // Neither the restart nor the resume may continue behind the failed XtDelete, so "went on"
    // must not appear.
    EXPECT_TRUE(g_notes.empty()) << c.name;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
  }
}

// A task entry receives a single word, which already carries the other task's handle, so the call
// to make is passed through this global.
uint32_t (*g_misuse)(uint32_t) = nullptr;
void misuseOther(uint32_t other) {
  g_misuse(other);
  note("went on");
}

TEST_F(ExecTask, MisuseIsFatalForTheCaller) {
  struct Case {
    const char* what;
    uint32_t (*call)(uint32_t other);
    const char* text;
  };
  // The expected texts stop at "LINE=" so that moving code in the executive does not break them.
  const Case cases[] = {
      {"sleep of another task", [](uint32_t o) { return XtSleep(o, 1); },
       "msg=XtSleep for non current task, FILE=mvx_task LINE="},
      {"lock for another task", [](uint32_t o) { return XtLock(o); },
       "msg=XtLock for non current task, FILE=mvx_task LINE="},
      {"unlock for another task", [](uint32_t o) { return XtUnlock(o); },
       "msg=XtUnlock for non current task, FILE=mvx_task LINE="},
      {"bad wait mode",
       [](uint32_t) {
         uint32_t got = 0;
         return XevWait(1, 2, 0, &got);
       },
       "msg=XevWait condition illegal, FILE=mvx_ev LINE="},
      {"unsupported limits",
       [](uint32_t) {
         const mvxEnvAttr limits{30, 70, 150, 16, 1, 0};
         return mvxCreateEnv(&limits);
       },
       "msg=Sorted Queue & Semaphore not supported, FILE=mvx_init LINE="},
  };
  for (const Case& c : cases) {
    g_notes.clear();
    runExec([&c] {
      // The victim is a live task, so the calls fail because it is not the caller and not because
      // its handle is bad.
      uint32_t victim = 0;
      const XtAttr a = taskAttr("VICT", 200);
      ASSERT_EQ(XtCreate(&a, sleepForever, 0, &victim), MVX_OK);
      g_misuse = c.call;
      uint32_t t = 0;
      const XtAttr m = taskAttr("MISU", 50);
      ASSERT_EQ(XtCreate(&m, misuseOther, victim, &t), MVX_OK);
      // The misusing task is more urgent than the root and is suspended before XtCreate returns,
      // so its message is already there.
      const std::string out = console();
      EXPECT_NE(out.find(std::string("FATAL ERROR - TASK SUSPENDING (") + c.text),
                std::string::npos)
          << c.what << ": " << out;
    });
    EXPECT_TRUE(g_notes.empty()) << c.what;
  }
  // XevWait from a task that is no executive task
  g_notes.clear();
  runExec([] {
    // The wait mode is valid this time, which leaves the missing control block of a plainly
    // spawned task as the only reason to fail.
    const int tid = taskSpawn("tPlain", 50, 0, 8192,
                              [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                                 os_arg_t, os_arg_t, os_arg_t, os_arg_t) {
                                uint32_t got = 0;
                                XevWait(1, MVX_EV_ANY, 0, &got);
                                note("went on");
                                return 0;
                              });
    EXPECT_TRUE(taskIsSuspended(tid));
    EXPECT_NE(console().find("FATAL ERROR - TASK SUSPENDING (msg=XevWait called by non-ziz task, "
                             "FILE=mvx_ev LINE="),
              std::string::npos);
  });
  EXPECT_TRUE(g_notes.empty());
}

// ---- queues -----------------------------------------------------------------------

TEST_F(ExecTask, QueuePostWaitAndTheirCodes) {
  runExec([] {
    uint32_t owner = 0;
    const XtAttr a = taskAttr("OWNR", 200);
    ASSERT_EQ(XtCreate(&a, sleepForever, 0, &owner), MVX_OK);
    uint32_t q = 0;
    // The queue holds two messages, and a successful post also raises bit 0x4 in its owner task.
    const XqAttr qa = queueAttr("QTST", 2, owner, 0x4);
    ASSERT_EQ(XqCreate(&qa, &q), MVX_OK);
    uint32_t found = 0;
    EXPECT_EQ(XqIdentify("QTSTX", &found), MVX_OK);
    EXPECT_EQ(found, q);

    // The 99 shows that an unsuccessful wait overwrites the caller's variable with 0.
    uint32_t msg = 99;
    EXPECT_EQ(XqWait(q, MVX_NO_WAIT, &msg), MVX_QUEUE_EMPTY);
    EXPECT_EQ(msg, 0U);
    const ULONG t0 = tickGet();
    EXPECT_EQ(XqWait(q, 25, &msg), MVX_TIMEOUT);
    EXPECT_EQ(tickGet() - t0, 25U);

    EXPECT_EQ(XqPost(q, 0x11), MVX_OK);
    EXPECT_EQ(XqPost(q, 0x22), MVX_OK);
    uint32_t bits = 0;
    XevInquiry(owner, &bits);
    EXPECT_EQ(bits, 0x4U);
    // The bits must be cleared first, or the 0x4 left by the good posts would hide whether the
    // refused one signals the owner.
    XevClear(owner, 0x4);
    // full: refused, and the owner hears nothing
    EXPECT_EQ(XqPost(q, 0x33), MVX_QUEUE_FULL);
    XevInquiry(owner, &bits);
    EXPECT_EQ(bits, 0U);
    uint32_t count = 0;
    EXPECT_EQ(XqInquiry(q, &count), MVX_OK);
    EXPECT_EQ(count, 2U);
    // Messages leave in the order they came, and the refused 0x33 is not among them.
    EXPECT_EQ(XqWait(q, MVX_WAIT_FOREVER, &msg), MVX_OK);
    EXPECT_EQ(msg, 0x11U);
    EXPECT_EQ(XqWait(q, MVX_NO_WAIT, &msg), MVX_OK);
    EXPECT_EQ(msg, 0x22U);

    EXPECT_EQ(XqDelete(q), MVX_OK);
    // A deleted queue, null, a handle off by four and the handle of a live task must all be told
    // apart from a real queue.
    for (const uint32_t bad : {q, 0U, q + 4, owner}) {
      EXPECT_EQ(XqPost(bad, 1), MVX_BAD_QUEUE) << bad;
      EXPECT_EQ(XqWait(bad, MVX_NO_WAIT, &msg), MVX_BAD_QUEUE) << bad;
      EXPECT_EQ(XqInquiry(bad, &count), MVX_BAD_QUEUE) << bad;
      EXPECT_EQ(XqDelete(bad), MVX_BAD_QUEUE) << bad;
    }
    EXPECT_EQ(XqIdentify("QTST", &found), MVX_NO_NAME);
  });
}

// The system's task pattern: wait for the queue's bits, then drain it.
uint32_t g_patternQ = 0;
void drainer(uint32_t /*unused*/) {
  for (;;) {
    uint32_t got = 0;
    XevWait(0x8, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    uint32_t msg = 0;
    // Event bits do not count posts: three posts may leave a single set bit. Taking one message
    // per wake-up would strand the rest, so the loop empties the queue.
    while (XqWait(g_patternQ, MVX_NO_WAIT, &msg) == MVX_OK) {
      note("got " + std::to_string(msg));
    }
  }
}

TEST_F(ExecTask, OwnerTaskDrainsItsQueueOnItsBits) {
  runExec([] {
    uint32_t t = 0;
    const XtAttr a = taskAttr("DRAI", 150); // below the root: posts pile up
    ASSERT_EQ(XtCreate(&a, drainer, 0, &t), MVX_OK);
    const XqAttr qa = queueAttr("DRQ", 10, t, 0x8);
    // The queue needs its owner's handle, so the task is created first. It does not run until the
    // root delays, by which time g_patternQ is set.
    ASSERT_EQ(XqCreate(&qa, &g_patternQ), MVX_OK);
    for (uint32_t m = 1; m <= 3; ++m) {
      XqPost(g_patternQ, m);
    }
    note("posted");
    taskDelay(1);
  });
  EXPECT_EQ(g_notes, (std::vector<std::string>{"posted", "got 1", "got 2", "got 3"}));
}

} // namespace
