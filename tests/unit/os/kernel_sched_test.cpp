// The one-CPU contract at every kernel call: an interrupt that readies a
// higher-priority task hands it the CPU at the next call whatever the call
// does; a preemption point hears host input in virtual time; a read of the
// tick from outside the CPU moves nothing; a stale handle stays stale.
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using aom_test::runInKernel;

namespace {

#define TASK_ARGS                                                                                  \
  os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

std::vector<std::string> g_trace;
SEM_ID g_hiSem;

int highWaiter(TASK_ARGS, os_arg_t) {
  for (;;) {
    semTake(g_hiSem, WAIT_FOREVER);
    g_trace.emplace_back("high");
  }
}

void readyHigh(os_arg_t) { semGive(g_hiSem); }

TEST(KernelHandOver, AnInterruptThatReadiesAHigherTaskSwitchesAtEveryCall) {
  runInKernel([] {
    g_hiSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    taskSpawn("tHigh", 50, 0, 4096, highWaiter);
    SEM_ID full = semBCreate(SEM_Q_FIFO, SEM_FULL);
    SEM_ID empty = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    SEM_ID idle = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    MSG_Q_ID q = msgQCreate(4, 4, MSG_Q_FIFO);
    WDOG_ID wd = wdCreate();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    char b[4];
    struct Case {
      const char* call;
      std::function<void()> run;
    };
    const Case cases[] = {
        {"semTake of a full semaphore", [&] { semTake(full, WAIT_FOREVER); }},
        {"semTake with NO_WAIT", [&] { semTake(empty, NO_WAIT); }},
        {"semGive with no waiter", [&] { semGive(idle); }},
        {"msgQSend that only queues", [&] { msgQSend(q, "m", 1, NO_WAIT, MSG_PRI_NORMAL); }},
        {"msgQReceive of a queued message", [&] { msgQReceive(q, b, sizeof b, NO_WAIT); }},
        {"msgQReceive with NO_WAIT", [&] { msgQReceive(q, b, sizeof b, NO_WAIT); }},
        {"wdStart",
         [&] {
           wdStart(
               wd, 100, [](os_arg_t) {}, 0);
         }},
        {"wdCancel", [&] { wdCancel(wd); }},
        {"osWaitFd on a ready descriptor", [&] { osWaitFd(fds[0], OS_FD_READ, 10); }},
        {"taskLock",
         [&] {
           taskLock();
           taskUnlock();
         }},
    };
    for (const Case& c : cases) {
      g_trace.clear();
      osIntRaise(readyHigh, 0); // due at the next scheduling point
      c.run();
      g_trace.emplace_back("after");
      EXPECT_EQ(g_trace, (std::vector<std::string>{"high", "after"})) << c.call;
    }
    close(fds[0]);
    close(fds[1]);
  });
}

TEST(KernelHandOver, APreemptionPointInVirtualTimeHearsHostInput) {
  static int fds[2];
  static std::atomic<bool> heard{false};
  heard = false;
  ASSERT_EQ(pipe(fds), 0);
  runInKernel([] {
    taskSpawn("tReader", 50, 0, 4096, [](TASK_ARGS, os_arg_t) -> int {
      heard = osWaitFd(fds[0], OS_FD_READ, WAIT_FOREVER) == 1;
      return 0;
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // a CPU that never idles, as a long flash walk does
    for (int n = 0; n < 100000 && !heard; ++n) {
      osPreemptPoint();
    }
    EXPECT_TRUE(heard);
  });
  close(fds[0]);
  close(fds[1]);
}

// The routine lets a host thread read the tick while it runs, a few
// milliseconds past its due tick, then starts itself again.
std::vector<ULONG> g_fires;
WDOG_ID g_period;
std::atomic<bool> g_hostMayRead{false};
std::atomic<bool> g_hostRead{false};
void periodic(os_arg_t) {
  g_fires.push_back(tickGet());
  if (g_fires.size() < 4) {
    g_hostRead = false;
    g_hostMayRead = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!g_hostRead && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    wdStart(g_period, 5, periodic, 0);
  }
}

TEST(KernelClock, AReadOfTheTickFromOutsideTheCpuMovesNoRoutine) {
  g_fires.clear();
  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    while (!stop) {
      if (g_hostMayRead.exchange(false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // 2.5 ticks late
        (void)tickGet();                                           // as the control socket's "tick"
        g_hostRead = true;
      }
      std::this_thread::yield();
    }
  });
  aom_test::RunOptions real;
  real.clock = OsClockMode::real;
  runInKernel(
      [] {
        g_period = wdCreate();
        wdStart(g_period, 5, periodic, 0);
        taskDelay(100);
      },
      real);
  stop = true;
  reader.join();
  ASSERT_EQ(g_fires.size(), 4U);
  for (size_t n = 1; n < g_fires.size(); ++n) {
    EXPECT_EQ(g_fires[n] - g_fires[n - 1], 5UL) << "period " << n;
  }
}

TEST(KernelHandles, AHandleStaysStaleThroughManyReusesOfItsSlot) {
  runInKernel([] {
    SEM_ID first = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    ASSERT_EQ(semDelete(first), OK);
    // far more than 4,096 reuses of every free slot of the kind
    for (int n = 0; n < 200000; ++n) {
      SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
      ASSERT_NE(s, first) << "after " << n << " creates";
      semDelete(s);
    }
    SEM_ID live = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    EXPECT_EQ(semGive(first), ERROR);
    EXPECT_EQ(errno, S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(semTake(live, NO_WAIT), ERROR) << "the stale give reached a new semaphore";
  });
}

} // namespace
