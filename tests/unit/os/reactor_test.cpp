// Waits on host descriptors: each wait is its own, so a close and a reuse of
// a number, a second waiter, a close by another task or a delete of the
// waiter touch no other wait and leave nothing behind.
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using aom_test::runInKernel;

namespace {

#define TASK_ARGS                                                                                  \
  os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) {
      ++n;
    }
    closedir(d);
  }
  return n;
}

struct Wait {
  int fd;
  int ticks;
  int rc = 0;
  int err = 0;
  ULONG at = 0; // tick it ended
};

int waiter(os_arg_t w, TASK_ARGS) {
  auto* wait = reinterpret_cast<Wait*>(w);
  wait->rc = osWaitFd(wait->fd, OS_FD_READ, wait->ticks);
  wait->err = errno;
  wait->at = tickGet();
  return 0;
}

TEST(HostWaits, ATimeOutAfterACloseAndAReuseOfTheNumberLeavesTheNewWaiterAlone) {
  runInKernel([] {
    int old[2];
    ASSERT_EQ(pipe(old), 0);
    static Wait first;
    first = Wait{old[0], 50};
    taskSpawn("tFirst", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&first));
    // the number goes back and is handed out again at once
    const int number = old[0];
    close(old[0]);
    int fresh[2];
    ASSERT_EQ(pipe(fresh), 0);
    ASSERT_EQ(fresh[0], number);
    static Wait second;
    second = Wait{fresh[0], 1000};
    taskSpawn("tSecond", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&second));
    const ULONG t0 = tickGet();
    taskDelay(60); // the first one times out at 50
    ASSERT_EQ(write(fresh[1], "x", 1), 1);
    taskDelay(5);
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.at - t0, 50UL);
    EXPECT_EQ(second.rc, 1);
    EXPECT_EQ(second.at - t0, 60UL) << "the input at tick 60 woke it";
    close(old[1]);
    close(fresh[0]);
    close(fresh[1]);
  });
}

TEST(HostWaits, WaitersOfOneDescriptorAllWakeAndACloseWakesThemWithAnError) {
  runInKernel([] {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    static Wait w[3];
    for (Wait& x : w) {
      x = Wait{p[0], WAIT_FOREVER};
      taskSpawn(nullptr, 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&x));
    }
    ASSERT_EQ(write(p[1], "x", 1), 1);
    taskDelay(1);
    for (const Wait& x : w) {
      EXPECT_EQ(x.rc, 1);
    }
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    // the next waiter's descriptor is closed by another task
    static Wait closed;
    closed = Wait{p[0], WAIT_FOREVER};
    taskSpawn("tClosed", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&closed));
    EXPECT_EQ(osFdClose(p[0]), 0);
    taskDelay(1);
    EXPECT_EQ(closed.rc, ERROR);
    EXPECT_EQ(closed.err, EBADF);
    close(p[1]);
  });
}

TEST(HostWaits, SeveralDescriptorsInOneWaitSayWhichAreReady) {
  runInKernel([] {
    int a[2];
    int b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    OsFdWait w[] = {{a[0], OS_FD_READ, 0}, {b[0], OS_FD_READ, 0}, {b[1], OS_FD_WRITE, 0}};
    EXPECT_EQ(osWaitFds(w, 2, 5), 0); // nothing to read: the time-out
    EXPECT_EQ(osWaitFds(w, 3, 5), 1); // a pipe has room at once
    EXPECT_EQ(w[2].ready, OS_FD_WRITE);
    ASSERT_EQ(write(b[1], "x", 1), 1);
    EXPECT_EQ(osWaitFds(w, 2, WAIT_FOREVER), 1);
    EXPECT_EQ(w[0].ready, 0);
    EXPECT_EQ(w[1].ready, OS_FD_READ);
    for (int fd : {a[0], a[1], b[0], b[1]}) {
      close(fd);
    }
  });
}

int waitsOnTwo(os_arg_t fds, TASK_ARGS) {
  const int* p = reinterpret_cast<const int*>(fds);
  OsFdWait w[] = {{p[0], OS_FD_READ, 0}, {p[1], OS_FD_READ, 0}};
  return osWaitFds(w, 2, WAIT_FOREVER);
}

TEST(HostWaits, ADeletedOrRestartedWaiterLeavesNoDescriptorBehind) {
  runInKernel([] {
    static int fds[2][2];
    ASSERT_EQ(pipe(fds[0]), 0);
    ASSERT_EQ(pipe(fds[1]), 0);
    static int reads[2];
    reads[0] = fds[0][0];
    reads[1] = fds[1][0];
    const int before = openDescriptors();
    for (int n = 0; n < 20; ++n) {
      const int t = taskSpawn(nullptr, 50, 0, 4096, waitsOnTwo, reinterpret_cast<os_arg_t>(reads));
      if (n % 2 == 0) {
        taskRestart(t);
      }
      ASSERT_EQ(taskDelete(t), OK);
    }
    EXPECT_EQ(openDescriptors(), before);
    for (auto& p : fds) {
      close(p[0]);
      close(p[1]);
    }
  });
}

} // namespace

// In real time the waiting task's own thread watches its descriptors: input
// from outside the kernel, a close by another task, a time-out and a delete
// each end the wait as in virtual time, and leave no descriptor behind.
TEST(HostWaits, InRealTimeTheWaitersOwnThreadEndsEveryKindOfWait) {
  aom_test::RunOptions real;
  real.clock = OsClockMode::real;
  runInKernel(
      [] {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const int before = openDescriptors();
        static Wait w;
        w = Wait{p[0], WAIT_FOREVER};
        const int t = taskSpawn("tInput", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&w));
        std::thread outside([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          ASSERT_EQ(write(p[1], "x", 1), 1);
        });
        while (taskIdVerify(t) == OK) {
          taskDelay(1);
        }
        outside.join();
        EXPECT_EQ(w.rc, 1) << "input from a host thread";
        char c;
        ASSERT_EQ(read(p[0], &c, 1), 1);

        w = Wait{p[0], 5};
        const ULONG t0 = tickGet();
        taskSpawn("tTimeOut", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&w));
        taskDelay(20);
        EXPECT_EQ(w.rc, 0);
        EXPECT_GE(w.at - t0, 5UL);

        w = Wait{p[0], WAIT_FOREVER}; // still waiting when it is deleted, however slow the host
        const int gone = taskSpawn("tDeleted", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&w));
        taskDelay(2);
        ASSERT_EQ(taskDelete(gone), OK);
        EXPECT_EQ(openDescriptors(), before);

        w = Wait{p[0], WAIT_FOREVER};
        taskSpawn("tClosed", 50, 0, 4096, waiter, reinterpret_cast<os_arg_t>(&w));
        taskDelay(2);
        EXPECT_EQ(osFdClose(p[0]), 0);
        taskDelay(2);
        EXPECT_EQ(w.rc, ERROR);
        EXPECT_EQ(w.err, EBADF);
        close(p[1]);
      },
      real);
}
