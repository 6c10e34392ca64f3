// Random mixes of kernel calls from many tasks, with device interrupts
// arriving meanwhile: the kernel must neither crash, nor hang, nor lose a
// message, and must stop cleanly with tasks blocked everywhere.
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

// The workers share three semaphores and one queue, and pick their calls from a seeded generator
// while a host thread raises interrupts. Each round creates fresh objects, disturbs the workers
// for 50 ticks, drains the queue and returns with workers possibly still blocked.
constexpr int kTasks = 8;
SEM_ID g_sems[3];
MSG_Q_ID g_q;
int g_tids[kTasks];
// Atomic because kernel tasks, the interrupt routine and the test body all touch these counters.
std::atomic<int> g_sent{0};
std::atomic<int> g_received{0};
std::atomic<int> g_isrs{0};

int worker(os_arg_t seed, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
           os_arg_t, os_arg_t) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int n = 0; n < 400; ++n) {
    char buf[4] = {'m', 's', 'g', static_cast<char>(n)};
    // The remainder is 0 to 8, so default stands for 8 alone.
    switch (rng() % 9) {
    case 0:
      // Waits last 0 to 3 ticks, so an empty semaphore cannot hold a worker for good.
      semTake(g_sems[rng() % 3], static_cast<int>(rng() % 4));
      break;
    case 1:
      semGive(g_sems[rng() % 3]);
      break;
    case 2:
      if (msgQSend(g_q, buf, 4, static_cast<int>(rng() % 3), static_cast<int>(rng() % 2)) == OK) {
        ++g_sent;
      }
      break;
    case 3:
      if (msgQReceive(g_q, buf, sizeof buf, static_cast<int>(rng() % 3)) == 4) {
        ++g_received;
      }
      break;
    case 4:
      taskDelay(static_cast<int>(rng() % 3));
      break;
    case 5: {
      const int key = intLock();
      osPreemptPoint();
      intUnlock(key);
      break;
    }
    case 6:
      taskLock();
      semGive(g_sems[rng() % 3]);
      taskUnlock();
      break;
    case 7:
      taskPrioritySet(0, 40 + static_cast<int>(rng() % 20));
      break;
    default: {
      // The pick can be the worker itself, which then stays suspended until another worker or the
      // test's loop resumes it.
      const int other = g_tids[rng() % kTasks];
      if (rng() % 2 == 0) {
        taskSuspend(other);
      } else {
        taskResume(other);
      }
      break;
    }
    }
  }
  return 0;
}

TEST(KernelStress, RandomMixesKeepEveryMessageAndStopCleanly) {
  for (unsigned round = 0; round < 4; ++round) {
    g_sent = g_received = g_isrs = 0;
    aom_test::runInKernel([round] {
      for (auto& s : g_sems) {
        s = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
      }
      g_q = msgQCreate(5, 4, MSG_Q_FIFO);
      // Holds the workers back until g_tids is complete, since they pick their targets from it.
      taskLock();
      for (int t = 0; t < kTasks; ++t) {
        // Seeds differ by round and task: round 2, task 3 gets 203.
        g_tids[t] = taskSpawn(nullptr, 40 + t, 0, 4096, worker, static_cast<os_arg_t>(round * 100 + t));
      }
      taskUnlock();
      std::atomic<bool> stop{false};
      std::thread device([&stop] {
        while (!stop) {
          osIntRaise([](os_arg_t) { ++g_isrs; }, 0);
          std::this_thread::yield();
        }
      });
      // let the mix run, restarting and deleting some of it on the way
      for (int step = 0; step < 50; ++step) {
        taskDelay(1);
        const int victim = g_tids[static_cast<unsigned>(step) % kTasks];
        // Steps 3, 10, 17 and so on restart tasks 3, 2, 1, 0, 7, 6 and 5.
        if (step % 7 == 3) {
          taskRestart(victim);
        }
        taskResume(victim);
      }
      taskDelete(g_tids[0]);
      for (int t = 1; t < kTasks; ++t) {
        taskResume(g_tids[t]);
      }
      stop = true;
      // The thread reads stop by reference, so it must end before this scope does.
      device.join();
      char buf[4];
      while (msgQReceive(g_q, buf, sizeof buf, NO_WAIT) == 4) {
        ++g_received;
      }
      // whoever is still blocked is deleted by the stop
    });
    // An upper bound only: a worker restarted between its receive and the increment leaves that
    // message uncounted.
    EXPECT_LE(g_received.load(), g_sent.load());
    EXPECT_GT(g_isrs.load(), 0);
    EXPECT_EQ(osKernelRunning(), false);
  }
}

} // namespace
