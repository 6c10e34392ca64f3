// How a task ends: return from its entry, delete or restart (by itself,
// another task or a host thread), the kernel stop. Every way leaves the CPU
// whole, runs no two clean-ups at once and never ends the process.
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using aom_test::runInKernel;

namespace {

#define TASK_ARGS                                                                                  \
  os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

std::vector<std::string> g_trace;
void note(const std::string& s) { g_trace.push_back(s); }

class TaskLife : public ::testing::Test {
protected:
  void SetUp() override { g_trace.clear(); }
};

// Ends with interrupts locked, in the way given.
int g_lockedRuns = 0;
int endsLocked(os_arg_t how, TASK_ARGS) {
  ++g_lockedRuns;
  intLock();
  if (how == 1) {
    taskDelete(0);
  }
  if (how == 2 && g_lockedRuns == 1) {
    taskRestart(0);
  }
  return 0;
}

TEST_F(TaskLife, ATaskEndingWithInterruptsLockedLeavesTheClockRunning) {
  const char* const ways[] = {"returns", "deletes itself", "restarts itself"};
  for (os_arg_t how = 0; how < 3; ++how) {
    g_lockedRuns = 0;
    runInKernel([how] {
      static int fired;
      fired = 0;
      WDOG_ID wd = wdCreate();
      wdStart(
          wd, 3, [](os_arg_t) { ++fired; }, 0);
      // it runs while this task sleeps, and ends with nothing else ready
      taskSpawn("tLocked", 150, 0, 4096, endsLocked, how);
      const ULONG t0 = tickGet();
      taskDelay(5);
      EXPECT_EQ(tickGet() - t0, 5UL);
      EXPECT_EQ(fired, 1);
      EXPECT_EQ(intContext(), FALSE);
    });
    EXPECT_EQ(g_lockedRuns, how == 2 ? 2 : 1) << ways[how];
  }
}

std::atomic<bool> g_spinning{false};
std::atomic<bool> g_release{false};
// Holds the CPU without a kernel call until released, then returns.
int spinThenReturn(TASK_ARGS, os_arg_t) {
  g_spinning = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_release && std::chrono::steady_clock::now() < until) {
  }
  return 0;
}

// waits (a while at most) until cond holds
template <typename C> void awaitHost(C cond, int ms) {
  for (int i = 0; i < ms && !cond(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(TaskLife, StopFromAHostThreadWhileATaskReturnsFromItsEntry) {
  g_spinning = false;
  g_release = false;
  std::thread stopper;
  runInKernel([&stopper] {
    stopper = std::thread([] {
      awaitHost([] { return g_spinning.load(); }, 5000);
      osKernelStop();
      // give a stop that does not wait for the CPU the time to free everything
      awaitHost([] { return osTaskCount() == 0; }, 200);
      g_release = true;
    });
    taskSpawn("tSpin", 50, 0, 4096, spinThenReturn);
    note("root went on"); // never: the stop came first
  });
  stopper.join();
  EXPECT_FALSE(osKernelRunning());
  EXPECT_TRUE(g_trace.empty());
}

TEST_F(TaskLife, AHostThreadThatDeletesARunningTaskWaitsOnlyUntilItEnds) {
  g_spinning = false;
  g_release = false;
  static std::atomic<int> deleted{0};
  deleted = 0;
  std::thread killer;
  runInKernel([&killer] {
    static int tid;
    killer = std::thread([] {
      awaitHost([] { return g_spinning.load(); }, 5000);
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        g_release = true; // returns with the delete under way
      }).detach();
      deleted = taskDelete(tid) == OK ? 1 : 2;
    });
    tid = taskSpawn("tSpin", 150, 0, 4096, spinThenReturn);
    taskDelay(1); // the spinner takes the CPU
    killer.join();
    EXPECT_NE(deleted.load(), 0);
    EXPECT_EQ(taskIdVerify(tid), ERROR);
  });
}

// A task switched away from inside a noexcept destructor, then deleted or
// restarted there: the unwinding cannot pass the destructor.
SEM_ID g_wake;
int g_victim;
int g_victimRuns;
struct GivesOnExit {
  GivesOnExit() = default;
  GivesOnExit(const GivesOnExit&) = delete;
  GivesOnExit& operator=(const GivesOnExit&) = delete;
  ~GivesOnExit() { semGive(g_wake); } // a switch to the waiter happens here
};
int victim(TASK_ARGS, os_arg_t) {
  if (++g_victimRuns == 1) {
    const GivesOnExit guard;
  }
  note("victim run " + std::to_string(g_victimRuns));
  return 0;
}
int ender(os_arg_t restart, TASK_ARGS) {
  semTake(g_wake, WAIT_FOREVER);
  const int victimTid = taskNameToId("tVictim");
  const STATUS rc = restart != 0 ? taskRestart(victimTid) : taskDelete(victimTid);
  note(rc == OK ? "ended it" : "could not end it");
  return 0;
}

TEST_F(TaskLife, AnEndInsideANoexceptDestructorEndsTheTaskNotTheProcess) {
  struct Case {
    os_arg_t restart;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {0, {"ended it", "root"}},
      {1, {"ended it", "victim run 2", "root"}},
  };
  for (const Case& c : cases) {
    g_trace.clear();
    g_victimRuns = 0;
    runInKernel([&c] {
      g_wake = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
      taskSpawn("tEnder", 50, 0, 4096, ender, c.restart);
      g_victim = taskSpawn("tVictim", 60, 0, 4096, victim);
      taskDelay(1);
      note("root");
      EXPECT_EQ(taskIdVerify(g_victim), ERROR);
    });
    EXPECT_EQ(g_trace, c.trace) << "restart " << c.restart;
  }
}

int thrower(TASK_ARGS, os_arg_t) {
  note("throwing");
  throw std::runtime_error("boom");
}

TEST_F(TaskLife, AnExceptionLeavingATaskSuspendsItAndTheRestRunOn) {
  runInKernel([] {
    const int t = taskSpawn("tThrow", 50, 0, 4096, thrower);
    note("root");
    EXPECT_EQ(taskIdVerify(t), OK);
    EXPECT_TRUE(taskIsSuspended(t));
    EXPECT_EQ(taskResume(t), OK);
    taskDelay(3);
    EXPECT_TRUE(taskIsSuspended(t)) << "there is nothing to resume";
    EXPECT_EQ(taskDelete(t), OK);
    EXPECT_EQ(taskIdVerify(t), ERROR);
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"throwing", "root"}));
}

std::atomic<int> g_inside{0};
std::atomic<int> g_most{0};
std::atomic<int> g_cleaned{0};
struct SlowCleanUp {
  SlowCleanUp() = default;
  SlowCleanUp(const SlowCleanUp&) = delete;
  SlowCleanUp& operator=(const SlowCleanUp&) = delete;
  ~SlowCleanUp() {
    const int now = ++g_inside;
    g_most = std::max(g_most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --g_inside;
    ++g_cleaned;
  }
};
int blocksWithCleanUp(TASK_ARGS, os_arg_t) {
  const SlowCleanUp c;
  semTake(g_wake, WAIT_FOREVER);
  return 0;
}

TEST_F(TaskLife, TheStopRunsTheCleanUpsOfTheTasksOneAtATime) {
  g_inside = g_most = g_cleaned = 0;
  runInKernel([] {
    g_wake = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    for (int n = 0; n < 4; ++n) {
      taskSpawn(nullptr, 50, 0, 4096, blocksWithCleanUp);
    }
  });
  EXPECT_EQ(g_cleaned.load(), 4);
  EXPECT_EQ(g_most.load(), 1);
}

} // namespace
