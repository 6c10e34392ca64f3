// The console: output to a reader that stalls or has gone never holds the
// CPU nor ends the module; the target shell refuses an over-long line,
// survives Ctrl-D and prints its help without a lock; a task that blocks
// holding a platform lock is stopped with its name.
#include "kernel_fixture.h"
#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace {

#define TASK_ARGS                                                                                  \
  os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

// The standard output on a pipe for one test, put back however it ends.
class StdoutOnPipe {
public:
  StdoutOnPipe() {
    saved_ = dup(STDOUT_FILENO);
    if (pipe(p_) == 0) {
      fcntl(p_[1], F_SETPIPE_SZ, 4096);
      dup2(p_[1], STDOUT_FILENO);
    }
  }
  ~StdoutOnPipe() {
    osConsoleFlush(2000);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(p_[1]);
    if (drainer_.joinable()) {
      drainer_.join();
    }
    close(p_[0]);
  }
  StdoutOnPipe(const StdoutOnPipe&) = delete;
  StdoutOnPipe& operator=(const StdoutOnPipe&) = delete;
  // A reader starts reading everything.
  void drain() {
    drainer_ = std::thread([this] {
      char b[4096];
      while (read(p_[0], b, sizeof b) > 0) {
      }
    });
  }
  void closeReader() {
    close(p_[0]);
    p_[0] = -1;
  }

private:
  int saved_ = -1;
  int p_[2] = {-1, -1};
  std::thread drainer_;
};

std::atomic<bool> g_printed{false};
std::atomic<bool> g_lowRan{false};

int bigPrinter(TASK_ARGS, os_arg_t) {
  const std::string block(1024, 'x');
  for (int n = 0; n < 256; ++n) {
    osPuts(block.c_str());
  }
  g_printed = true;
  return 0;
}

TEST(Console, AReaderThatStallsDoesNotStopTheCpu) {
  g_printed = g_lowRan = false;
  bool lowRanWhileStalled = false;
  {
    StdoutOnPipe out;
    runInKernel([&out, &lowRanWhileStalled] {
      osConsoleSetSink(nullptr);
      taskSpawn("tPrint", 60, 0, 8192, bigPrinter);
      taskSpawn("tLow", 150, 0, 4096, [](TASK_ARGS, os_arg_t) -> int {
        g_lowRan = true;
        return 0;
      });
      taskDelay(10);
      lowRanWhileStalled = g_lowRan && !g_printed;
      out.drain();
      while (!g_printed) {
        taskDelay(10);
      }
    });
  }
  EXPECT_TRUE(lowRanWhileStalled);
  EXPECT_TRUE(g_printed);
}

TEST(Console, AReaderThatHasGoneIsAWriteErrorNotTheEnd) {
  {
    StdoutOnPipe out;
    out.closeReader();
    runInKernel([] {
      osConsoleSetSink(nullptr);
      for (int n = 0; n < 100; ++n) {
        osPuts("nobody reads this\n");
      }
      osConsoleFlush(1000);
    });
  }
  SUCCEED() << "still here";
}

std::atomic<int> g_calls{0};
int noteCall(int n) { return g_calls += n; }

// Feeds text to the shell loop on a pipe, as its console.
void shellOn(const std::string& input) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(p[1]);
  runInKernel([&p] { osShellLoop(p[0]); });
  close(p[0]);
}

TEST(TargetShellInput, AnOverLongLineIsRefusedWhole) {
  osShellAdd<&noteCall>("noteCall");
  g_calls = 0;
  const std::string fits = "noteCall" + std::string(246, ' ') + "1"; // 255 characters
  const std::string cut = "noteCall" + std::string(250, ' ') + "junk";
  shellOn(fits + "\n" + cut + "\n");
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_NE(takeConsole().find("line too long (at most 255 characters), ignored\n"),
            std::string::npos);
}

TEST(TargetShellInput, CtrlDOnTheConsoleDoesNotEndTheShell) {
  osShellAdd<&noteCall>("noteCall");
  g_calls = 0;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  aom_test::RunOptions real; // the pty is an outside peer: real time
  real.clock = OsClockMode::real;
  runInKernel(
      [master, slave] {
        static int console;
        console = slave;
        const int t = taskSpawn("tShell", 1, 0, 20000, [](TASK_ARGS, os_arg_t) -> int {
          osShellLoop(console);
          return 0;
        });
        ASSERT_EQ(write(master, "\x04", 1), 1); // Ctrl-D at the start of a line
        taskDelay(2);
        ASSERT_EQ(write(master, "noteCall 1\n", 11), 11);
        for (int n = 0; n < 50 && g_calls == 0; ++n) {
          taskDelay(2);
        }
        EXPECT_EQ(taskIdVerify(t), OK);
        taskDelete(t);
      },
      real);
  EXPECT_EQ(g_calls.load(), 1) << takeConsole();
  close(slave);
  close(master);
}

// A console sink that waits (as a full telnet socket does) while help prints.
std::atomic<bool> g_stall{false};
void stallingSink(const char* /*text*/, size_t /*length*/) {
  if (g_stall.exchange(false)) {
    taskDelay(5);
  }
}

TEST(TargetShellInput, HelpWaitsOnItsOutputWithoutHoldingTheRegistry) {
  osShellAdd<&noteCall>("noteCall");
  g_calls = 0;
  runInKernel([] {
    osShellStart(); // registers help; its own shell is not wanted here
    taskDelete(taskNameToId("tShell"));
    osConsoleSetSink(stallingSink);
    g_stall = true;
    // another console command comes while help's output waits
    taskSpawn("tOther", 50, 0, 8192, [](TASK_ARGS, os_arg_t) -> int {
      taskDelay(1);
      return osShellExecute("noteCall 1");
    });
    EXPECT_EQ(osShellExecute("help"), 0);
    taskDelay(10);
  });
  EXPECT_EQ(g_calls.load(), 1);
}

TEST(HostLockCheck, ATaskThatBlocksHoldingAPlatformLockIsStoppedWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(runInKernel([] {
                 OsCountedMutex<std::mutex> m;
                 const std::lock_guard<OsCountedMutex<std::mutex>> g(m);
                 taskDelay(1);
               }),
               "task tUsrRoot blocks or switches holding 1 platform host lock");
}

} // namespace
