// The simulated CPU: scheduling, semaphores, queues, watchdogs, interrupts
// and the clock, in virtual time.
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using aom_test::runInKernel;

namespace {

// Drives the simulated CPU through its task, semaphore, queue, watchdog, interrupt and clock
// calls, and judges scheduling by the order in which things happen. Most tests run a root task
// inside runInKernel that spawns helper tasks; each side adds a line to g_trace when it gets the
// CPU, and the test compares the whole list once the kernel has ended. The expected lists rest on
// the root having priority 100, a smaller number being more urgent: a helper at 50 runs inside the
// very call that readies it, one at 150 only when the root blocks. Helpers reach their semaphore,
// queue, watchdog or pipe through globals, so a test must set these before it spawns.
std::vector<std::string> g_trace;
void note(const std::string& s) { g_trace.push_back(s); }

// Nine unnamed arguments which, with the one an entry names itself, make up the ten that a task
// entry takes.
#define TASK_ARGS                                                                                  \
  os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

SEM_ID g_sem;
MSG_Q_ID g_q;

// Leaves no trace before it blocks, so its line marks the moment a give has handed it the CPU.
int semWaiter(os_arg_t tag, TASK_ARGS) {
  semTake(g_sem, WAIT_FOREVER);
  note("woke " + std::to_string(tag));
  return 0;
}

// The received bytes carry no terminator, so the string is built from the length that msgQReceive
// returns.
int qWaiter(os_arg_t tag, TASK_ARGS) {
  char buf[8] = {};
  const int n = msgQReceive(g_q, buf, sizeof buf, WAIT_FOREVER);
  note("got " + std::to_string(tag) + " " + std::string(buf, static_cast<size_t>(n)));
  return 0;
}

int runner(os_arg_t tag, TASK_ARGS) {
  note("ran " + std::to_string(tag));
  return 0;
}

// Empties the trace before each test; a test that loops over cases has to clear it again for every
// case.
class KernelTest : public ::testing::Test {
protected:
  void SetUp() override { g_trace.clear(); }
};

// Both waiters are above the root, so each has already run and blocked by the time its taskSpawn
// returns. That is why "spawned" comes first, and why "woke 1" must stand before "given": the
// switch happens inside semGive, not at some later call.
TEST_F(KernelTest, PostToHigherPriorityWaiterSwitchesBeforeTheCallReturns) {
  runInKernel([] {
    g_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    g_q = msgQCreate(4, 8, MSG_Q_FIFO);
    taskSpawn("tSem", 50, 0, 4096, semWaiter, 1);
    taskSpawn("tQ", 50, 0, 4096, qWaiter, 2);
    note("spawned");
    semGive(g_sem);
    note("given");
    msgQSend(g_q, "abc", 3, NO_WAIT, MSG_PRI_NORMAL);
    note("sent");
  });
  EXPECT_EQ(g_trace,
            (std::vector<std::string>{"spawned", "woke 1", "given", "got 2 abc", "sent"}));
}

TEST_F(KernelTest, SpawnOfHigherPriorityTaskRunsItFirstAndEqualOnesInOrder) {
  runInKernel([] {
    taskSpawn("tA", 150, 0, 4096, runner, 1);
    taskSpawn("tB", 150, 0, 4096, runner, 2);
    taskSpawn("tC", 50, 0, 4096, runner, 3);
    note("root");
    // tC at 50 ran during its own spawn, but tA and tB at 150 get the CPU only when the root
    // sleeps here, and then in spawn order.
    taskDelay(1);
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"ran 3", "root", "ran 1", "ran 2"}));
}

// Each task blocks during its spawn, so they queue as 1, 2, 3. With SEM_Q_PRIORITY the task at 40
// overtakes the two at 60, which keep their order of arrival between them: 3, 1, 2.
TEST_F(KernelTest, WaitersWakeFifoOrByPriority) {
  struct Case {
    int options;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {SEM_Q_FIFO, {"woke 1", "woke 2", "woke 3"}},
      {SEM_Q_PRIORITY, {"woke 3", "woke 1", "woke 2"}},
  };
  for (const Case& c : cases) {
    g_trace.clear();
    runInKernel([&c] {
      g_sem = semBCreate(c.options, SEM_EMPTY);
      taskSpawn("t1", 60, 0, 4096, semWaiter, 1);
      taskSpawn("t2", 60, 0, 4096, semWaiter, 2);
      taskSpawn("t3", 40, 0, 4096, semWaiter, 3);
      // Each give wakes one waiter, which runs to its end before the next give.
      for (int n = 0; n < 3; ++n) {
        semGive(g_sem);
      }
    });
    EXPECT_EQ(g_trace, c.expected) << "options " << c.options;
  }
}

TEST_F(KernelTest, DelayZeroYieldsOnlyToEqualPriority) {
  runInKernel([] {
    // The lock keeps the CPU with the root until both tasks are ready, so that the zero delay
    // alone decides who runs.
    taskLock();
    taskSpawn("tEq", 100, 0, 4096, runner, 1);
    taskSpawn("tLow", 120, 0, 4096, runner, 2);
    taskUnlock();
    note("before");
    // tEq at 100 shares the root's priority and runs to its end here; tLow at 120 stays ready and
    // has to wait for the real sleep below.
    taskDelay(0);
    note("after");
    taskDelay(1);
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"before", "ran 1", "after", "ran 2"}));
}

TEST_F(KernelTest, TaskLockHoldsOffHigherPriorityUntilUnlockAndLapsesWhileBlocked) {
  runInKernel([] {
    g_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    SEM_ID other = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    taskLock();
    taskSpawn("tHi", 50, 0, 4096, runner, 1);
    note("locked");
    // blocking lets the higher task run although the lock is held
    semTake(other, 2);
    // The take timed out after 2 ticks, as nobody gives that semaphore. The lock is in force again
    // now that the root is back, so tHi2 cannot run until taskUnlock.
    note("back");
    taskSpawn("tHi2", 50, 0, 4096, runner, 2);
    note("still locked");
    taskUnlock();
    note("unlocked");
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"locked", "ran 1", "back", "still locked", "ran 2",
                                               "unlocked"}));
}

void isrNote(os_arg_t tag) { note("isr " + std::to_string(tag)); }

TEST_F(KernelTest, InterruptRaisedUnderIntLockRunsAtIntUnlock) {
  runInKernel([] {
    const int key = intLock();
    // The join makes sure the interrupt is already pending when the preemption point is reached;
    // otherwise the test could pass merely because the interrupt came late.
    std::thread device([] { osIntRaise(isrNote, 7); });
    device.join();
    osPreemptPoint(); // a scheduling point does not run it while locked
    note("locked");
    intUnlock(key);
    note("unlocked");
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"locked", "isr 7", "unlocked"}));
}

WDOG_ID g_wd;
std::vector<ULONG> g_fires;
// Runs as the watchdog routine and starts the same watchdog again until it has fired five times.
// The period travels as the routine's argument, so each run can pass it on.
void rearm(os_arg_t period) {
  g_fires.push_back(tickGet());
  if (g_fires.size() < 5) {
    wdStart(g_wd, static_cast<int>(period), rearm, period);
  }
}

TEST_F(KernelTest, WatchdogRoutineRearmsItselfEveryNTicksExactly) {
  g_fires.clear();
  runInKernel([] {
    g_wd = wdCreate();
    const ULONG start = tickGet();
    wdStart(g_wd, 7, rearm, 7);
    // Far longer than the 35 ticks that five periods of 7 need. The firings must fall at 7, 14,
    // 21, 28 and 35 after the start: any delay in restarting would add up and show in the later
    // ones.
    taskDelay(100);
    ASSERT_EQ(g_fires.size(), 5U);
    for (size_t n = 0; n < g_fires.size(); ++n) {
      EXPECT_EQ(g_fires[n] - start, 7 * (n + 1));
    }
    EXPECT_EQ(wdDelete(g_wd), OK);
  });
}

TEST_F(KernelTest, WatchdogCancelAndRestart) {
  g_fires.clear();
  runInKernel([] {
    g_wd = wdCreate();
    wdStart(g_wd, 5, [](os_arg_t) { g_fires.push_back(tickGet()); }, 0);
    // Cancelled before it is due at tick 5; the sleep of 10 ticks goes past that point to show
    // that nothing fires.
    wdCancel(g_wd);
    taskDelay(10);
    EXPECT_TRUE(g_fires.empty());
    const ULONG start = tickGet();
    wdStart(g_wd, 50, [](os_arg_t) { g_fires.push_back(tickGet()); }, 0);
    // A second start replaces the first. The sleep of 100 ticks also covers the old due time of
    // 50, so a single firing at 3 proves that the earlier start is gone.
    wdStart(g_wd, 3, [](os_arg_t) { g_fires.push_back(tickGet()); }, 0); // restart
    taskDelay(100);
    ASSERT_EQ(g_fires.size(), 1U);
    EXPECT_EQ(g_fires[0] - start, 3U);
  });
}

// The cases run in order on one semaphore and a queue with room for one message: the receives need
// it empty, "fill" then fills it, and the sends after that need it full. An err of 0 marks the one
// call that should succeed.
TEST_F(KernelTest, TimeoutsAndUnavailableGiveTheirErrno) {
  runInKernel([] {
    SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    MSG_Q_ID q = msgQCreate(1, 4, MSG_Q_FIFO);
    char b[4] = {};
    struct Case {
      const char* what;
      std::function<int()> call;
      int ticks;
      int err;
    };
    const Case cases[] = {
        {"semTake no wait", [&] { return semTake(s, NO_WAIT); }, 0, S_objLib_OBJ_UNAVAILABLE},
        {"semTake 5", [&] { return semTake(s, 5); }, 5, S_objLib_OBJ_TIMEOUT},
        {"receive empty", [&] { return msgQReceive(q, b, 4, NO_WAIT); }, 0,
         S_objLib_OBJ_UNAVAILABLE},
        {"receive 9", [&] { return msgQReceive(q, b, 4, 9); }, 9, S_objLib_OBJ_TIMEOUT},
        {"fill", [&] { return msgQSend(q, "x", 1, NO_WAIT, 0); }, 0, 0},
        {"send full", [&] { return msgQSend(q, "y", 1, NO_WAIT, 0); }, 0,
         S_objLib_OBJ_UNAVAILABLE},
        {"send 3", [&] { return msgQSend(q, "y", 1, 3, 0); }, 3, S_objLib_OBJ_TIMEOUT},
        {"too long", [&] { return msgQSend(q, "12345", 5, NO_WAIT, 0); }, 0,
         S_msgQLib_INVALID_MSG_LENGTH},
    };
    for (const Case& c : cases) {
      // Cleared so that the error of an earlier case cannot pass for this one's.
      errno = 0;
      const ULONG t0 = tickGet();
      const int rc = c.call();
      const ULONG spent = tickGet() - t0;
      if (c.err == 0) {
        EXPECT_EQ(rc, OK) << c.what;
        continue;
      }
      EXPECT_EQ(rc, ERROR) << c.what;
      EXPECT_EQ(errno, c.err) << c.what;
      // A wait may take one tick more than asked, but never less; a call that does not wait has
      // the same one tick of slack.
      EXPECT_GE(spent, static_cast<ULONG>(c.ticks)) << c.what;
      EXPECT_LE(spent, static_cast<ULONG>(c.ticks) + 1) << c.what;
    }
    // Only the message from "fill" is there: the sends that were refused or timed out left nothing
    // behind.
    EXPECT_EQ(msgQNumMsgs(q), 1);
  });
}

TEST_F(KernelTest, MessagesKeepOrderUrgentFirstAndAreCutToTheBuffer) {
  runInKernel([] {
    MSG_Q_ID q = msgQCreate(4, 8, MSG_Q_FIFO);
    msgQSend(q, "one", 3, NO_WAIT, MSG_PRI_NORMAL);
    msgQSend(q, "two", 3, NO_WAIT, MSG_PRI_NORMAL);
    msgQSend(q, "now", 3, NO_WAIT, MSG_PRI_URGENT);
    char b[8];
    std::vector<std::string> got;
    for (int n = 0; n < 3; ++n) {
      // Takes 2 bytes of each 3-byte message. The cut-off byte is lost and does not start the next
      // receive: "now" gives "no", and the following call gives "on" from "one". The urgent
      // message was sent last but stands at the head.
      const int len = msgQReceive(q, b, 2, NO_WAIT);
      got.emplace_back(b, static_cast<size_t>(len));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"no", "on", "tw"}));
    EXPECT_EQ(msgQDelete(q), OK);
  });
}

int fullSender(os_arg_t, TASK_ARGS) {
  const STATUS rc = msgQSend(g_q, "late", 4, WAIT_FOREVER, MSG_PRI_NORMAL);
  note(rc == OK ? "sent late" : "send failed");
  return 0;
}

// The queue holds one message, so tSend blocks during its spawn. The first receive makes room, the
// blocked message goes in, and the sender at 50 runs before that receive returns; hence "sent
// late" precedes "root got first".
TEST_F(KernelTest, SenderBlockedOnFullQueueGoesInWhenRoomIsMade) {
  runInKernel([] {
    g_q = msgQCreate(1, 8, MSG_Q_FIFO);
    msgQSend(g_q, "first", 5, NO_WAIT, MSG_PRI_NORMAL);
    taskSpawn("tSend", 50, 0, 4096, fullSender);
    char b[8];
    const int n = msgQReceive(g_q, b, sizeof b, NO_WAIT);
    note("root got " + std::string(b, static_cast<size_t>(n)));
    const int m = msgQReceive(g_q, b, sizeof b, NO_WAIT);
    note("root got " + std::string(b, static_cast<size_t>(m)));
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"sent late", "root got first", "root got late"}));
}

TEST_F(KernelTest, StaleAndForeignHandlesAreRefused) {
  runInKernel([] {
    SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_FULL);
    MSG_Q_ID q = msgQCreate(2, 4, MSG_Q_FIFO);
    ASSERT_EQ(semDelete(s), OK);
    SEM_ID again = semBCreate(SEM_Q_FIFO, SEM_EMPTY); // may reuse the slot
    errno = 0;
    EXPECT_EQ(semGive(s), ERROR);
    EXPECT_EQ(errno, S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(semTake(again, NO_WAIT), ERROR); // the stale give did not fill it
    // A live handle of another kind is refused just as a deleted one is. The lines below do the
    // same with null, a made-up number and task IDs that belong to no task.
    EXPECT_EQ(semTake(reinterpret_cast<SEM_ID>(q), NO_WAIT), ERROR);
    EXPECT_EQ(errno, S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(semGive(nullptr), ERROR);
    EXPECT_EQ(msgQNumMsgs(reinterpret_cast<MSG_Q_ID>(again)), ERROR);
    EXPECT_EQ(wdStart(reinterpret_cast<WDOG_ID>(0x12345678), 1, [](os_arg_t) {}, 0), ERROR);
    EXPECT_EQ(taskResume(0x7FFFFFF0), ERROR);
    EXPECT_EQ(taskTcb(0x7FFFFFF0), nullptr);
  });
}

// Notes its start before it blocks, so that a restart shows up as a second "start" line.
int pendForever(os_arg_t tag, TASK_ARGS) {
  note("start " + std::to_string(tag));
  semTake(g_sem, WAIT_FOREVER);
  note("woke " + std::to_string(tag));
  return 0;
}

int g_pipe[2];
int ioWaiter(os_arg_t tag, TASK_ARGS) {
  note("start " + std::to_string(tag));
  const int rc = osWaitFd(g_pipe[0], OS_FD_READ, WAIT_FOREVER);
  note("io " + std::to_string(rc));
  return 0;
}

// Every spawn and restart runs the task up to its wait before the call returns, which gives the
// two pairs of "start" lines. No "woke" or "io" line may appear, because the waits were ended from
// outside and never completed.
TEST_F(KernelTest, DeleteAndRestartWorkOnTasksBlockedAnywhere) {
  ASSERT_EQ(pipe(g_pipe), 0);
  runInKernel([] {
    g_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    const int a = taskSpawn("tSem", 50, 0, 4096, pendForever, 1);
    const int b = taskSpawn("tIo", 50, 0, 4096, ioWaiter, 2);
    EXPECT_EQ(taskRestart(a), OK);
    EXPECT_EQ(taskRestart(b), OK);
    // A restarted task keeps its ID and its name.
    EXPECT_EQ(taskNameToId("tSem"), a);
    EXPECT_EQ(taskDelete(a), OK);
    EXPECT_EQ(taskDelete(b), OK);
    EXPECT_EQ(taskIdVerify(a), ERROR);
    EXPECT_EQ(taskNameToId("tIo"), ERROR);
    EXPECT_EQ(errno, S_taskLib_NAME_NOT_FOUND);
    // nothing is left waiting: a give fills the semaphore, the pipe is unwatched
    semGive(g_sem);
    // Had the deleted task still been queued, the give would have gone to it and this take would
    // fail.
    EXPECT_EQ(semTake(g_sem, NO_WAIT), OK);
    EXPECT_EQ(write(g_pipe[1], "x", 1), 1);
    // Gives a leftover wait on the pipe time to wake and add an "io" line.
    taskDelay(5);
  });
  close(g_pipe[0]);
  close(g_pipe[1]);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"start 1", "start 2", "start 1", "start 2"}));
}

// Lives outside the task, so it keeps counting across restarts; the second task carries on from it
// as "run 4".
int g_runs = 0;
// Task 0 means the caller, and neither call returns to it. "after" is therefore reached only by a
// run that ends neither way: in mode 0 the third, in mode 1 none.
int selfEnder(os_arg_t mode, TASK_ARGS) {
  int& runs = g_runs;
  note("run " + std::to_string(++runs));
  if (mode == 0 && runs < 3) {
    taskRestart(0);
  }
  if (mode == 1) {
    taskDelete(0);
  }
  note("after");
  return 0;
}

TEST_F(KernelTest, TaskRestartsAndDeletesItself) {
  g_runs = 0;
  runInKernel([] {
    taskSpawn("tSelf", 50, 0, 4096, selfEnder, 0);
    taskDelay(2);
    taskSpawn("tDel", 50, 0, 4096, selfEnder, 1);
    taskDelay(2);
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"run 1", "run 2", "run 3", "after", "run 4"}));
}

// The give goes to the waiter although it is suspended, so the root's own take finds the semaphore
// empty. The task then runs inside taskResume, and "woke 1" comes before "resumed".
TEST_F(KernelTest, SuspendHoldsATaskEvenWhenItsWaitEnds) {
  runInKernel([] {
    g_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    const int t = taskSpawn("tSus", 50, 0, 4096, pendForever, 1);
    EXPECT_EQ(taskSuspend(t), OK);
    EXPECT_TRUE(taskIsSuspended(t));
    semGive(g_sem); // taken by the suspended waiter, which cannot run yet
    note("given");
    EXPECT_EQ(semTake(g_sem, NO_WAIT), ERROR);
    EXPECT_EQ(taskResume(t), OK);
    note("resumed");
    // The task has already run to its end by now.
    EXPECT_FALSE(taskIsSuspended(t));
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"start 1", "given", "woke 1", "resumed"}));
}

TEST_F(KernelTest, RaisingAnotherTasksPriorityPreempts) {
  runInKernel([] {
    const int t = taskSpawn("tLow", 150, 0, 4096, runner, 1);
    note("spawned");
    int p = 0;
    EXPECT_EQ(taskPriorityGet(t, &p), OK);
    EXPECT_EQ(p, 150);
    // From 150 to 10 lifts the task above the root, so it runs to its end before this call
    // returns. The checks of its old priority have to come first, while it still exists.
    taskPrioritySet(t, 10);
    note("raised");
    // Priorities go from 0 to 255, so 256 is the first value out of range.
    EXPECT_EQ(taskPrioritySet(0, 256), ERROR);
    EXPECT_EQ(errno, S_taskLib_ILLEGAL_PRIORITY);
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"spawned", "ran 1", "raised"}));
}

TEST_F(KernelTest, SpareWordsAndNames) {
  runInKernel([] {
    // At 200 the task cannot run while the root keeps the CPU, so its control block stays in place
    // for the checks.
    const int t = taskSpawn("tSpare", 200, 0, 4096, runner, 1);
    WIND_TCB* tcb = taskTcb(t);
    ASSERT_NE(tcb, nullptr);
    EXPECT_EQ(tcb->spare1, 0);
    tcb->spare1 = 0x1234;
    EXPECT_EQ(taskTcb(t)->spare1, 0x1234);
    EXPECT_STREQ(taskName(t), "tSpare");
    EXPECT_STREQ(taskName(0), "tUsrRoot");
    EXPECT_EQ(taskName(0x7FFFFFF0), nullptr);
    EXPECT_EQ(taskIdSelf(), taskNameToId("tUsrRoot"));
  });
}

TEST_F(KernelTest, TickWrapsPastTheTopOfItsWord) {
  runInKernel([] {
    tickSet(0xFFFFFFF0UL);
    const ULONG t0 = tickGet();
    // Nobody can give this semaphore, so the take lasts its full 40 ticks. The first 16 bring the
    // counter from 0xFFFFFFF0 round to 0 and the other 24 to 0x18; the unsigned difference still
    // comes to 40.
    EXPECT_EQ(semTake(semBCreate(SEM_Q_FIFO, SEM_EMPTY), 40), ERROR);
    const ULONG t1 = tickGet();
    EXPECT_EQ(t0, 0xFFFFFFF0UL);
    EXPECT_EQ(t1, 0x18UL);
    EXPECT_EQ(t1 - t0, 40UL);
  });
}

TEST_F(KernelTest, ClockRateAndTimeOfDayFollowTheEmulatedClock) {
  runInKernel([] {
    EXPECT_EQ(sysClkRateSet(500), OK);
    EXPECT_EQ(sysClkRateGet(), 500);
    EXPECT_EQ(sysClkRateSet(0), ERROR);
    timespec a{};
    timespec b{};
    osTimeOfDay(&a);
    // 45,000 ticks at 500 a second are 90 seconds. This also shows that the refused rate of 0 left
    // 500 in force.
    taskDelay(500 * 90);
    osTimeOfDay(&b);
    EXPECT_EQ(b.tv_sec - a.tv_sec, 90);
  });
}

TEST_F(KernelTest, AnHourOfModuleTimeInVirtualMode) {
  runInKernel([] {
    sysClkRateSet(500);
    g_wd = wdCreate();
    static int beats = 0;
    beats = 0;
    // Static, so that the lambda can name itself without a capture, which it could not have as a
    // plain function pointer.
    static void (*beat)(os_arg_t) = [](os_arg_t) {
      ++beats;
      wdStart(g_wd, 5, beat, 0); // a 10 ms interrupt
    };
    wdStart(g_wd, 5, beat, 0);
    const ULONG t0 = tickGet();
    for (int s = 0; s < 3600; ++s) {
      taskDelay(500);
    }
    EXPECT_EQ(tickGet() - t0, 3600UL * 500UL);
    // 100 beats a second for 3,600 seconds. The last one is due at tick 1,800,000, the very tick
    // at which the root's last sleep ends, so it must run before the root goes on.
    EXPECT_EQ(beats, 3600 * 100);
  });
}

TEST_F(KernelTest, HostIoWaitGivesUpTheCpuAndTimesOut) {
  ASSERT_EQ(pipe(g_pipe), 0);
  runInKernel([] {
    const ULONG t0 = tickGet();
    // A time-out is reported as 0 descriptors ready, not as ERROR.
    EXPECT_EQ(osWaitFd(g_pipe[0], OS_FD_READ, 25), 0);
    EXPECT_EQ(tickGet() - t0, 25UL);
    EXPECT_EQ(osWaitFd(g_pipe[0], OS_FD_READ, NO_WAIT), 0);
    // With every task waiting, virtual time could otherwise jump to the time-out at 1,000 ticks
    // before the host thread has written.
    osClockHold(); // the writer is outside: keep the clock still meanwhile
    std::thread writer([] { EXPECT_EQ(write(g_pipe[1], "z", 1), 1); });
    EXPECT_EQ(osWaitFd(g_pipe[0], OS_FD_READ, 1000), 1);
    osClockRelease();
    writer.join();
    // Still 25: neither the poll nor the wait under the held clock used a tick.
    EXPECT_EQ(tickGet() - t0, 25UL);
  });
  close(g_pipe[0]);
  close(g_pipe[1]);
}

// The results go into statics because the interrupt routine is a lambda without captures, and they
// are checked after the kernel has ended.
TEST_F(KernelTest, BlockingCallsAreRefusedAtInterruptLevel) {
  static int rc = 0;
  static int err = 0;
  runInKernel([] {
    g_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    osIntRaise(
        [](os_arg_t) {
          rc = semTake(g_sem, 10);
          // Read at once, before semGive can change it.
          err = errno;
          semGive(g_sem); // allowed
        },
        0);
    taskDelay(1);
    // Succeeds only if the give made at interrupt level reached the semaphore.
    EXPECT_EQ(semTake(g_sem, NO_WAIT), OK);
  });
  EXPECT_EQ(rc, ERROR);
  EXPECT_EQ(err, S_intLib_NOT_ISR_CALLABLE);
}

} // namespace
