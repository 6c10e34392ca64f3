// The simulated CPU: scheduling, semaphores, queues, watchdogs, interrupts
// and the clock, in virtual time.
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using aom_test::runInKernel;

namespace {

std::vector<std::string> g_trace;
void note(const std::string& s) { g_trace.push_back(s); }

#define TASK_ARGS os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

SEM_ID g_sem;
int waiter(os_arg_t tag, TASK_ARGS) {
  semTake(g_sem, WAIT_FOREVER);
  note("woke " + std::to_string(tag));
  return 0;
}

TEST(Kernel, SemGiveToHigherPriorityWaiterSwitchesBeforeReturn) {
  g_trace.clear();
  runInKernel([] {
    g_sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    taskSpawn("tHi", 50, 0, 4096, waiter, 1);
    note("spawned");
    semGive(g_sem);
    note("given");
  });
  EXPECT_EQ(g_trace, (std::vector<std::string>{"spawned", "woke 1", "given"}));
}

} // namespace
