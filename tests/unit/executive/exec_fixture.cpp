/*
 * Wraps a test body in a newly created executive inside the virtual-time kernel, after resetting
 * the trace tables and taking away the console text of the start. A body that needs an executive
 * task is handed over through two file-level variables and waited for on a semaphore, so only one
 * can run at a time. The rest fills attribute records.
 */
#include "exec_fixture.h"

#include "mvx_internal.h"
#include "mvx_spy.h"
#include "os/log.h"

#include <cstring>

namespace exec_test {

uint8_t g_sysSpyLevel = 6;

namespace {
const std::function<void()>* g_taskBody = nullptr;
SEM_ID g_done = nullptr;

void taskBody(uint32_t /*unused*/) {
  (*g_taskBody)();
  semGive(g_done);
}
} // namespace

void runExec(const std::function<void()>& body, int rootPriority) {
  aom_test::RunOptions opt;
  opt.rootPriority = rootPriority;
  aom_test::runInKernel(
      [&body] {
        mvxSpyTableReset();
        mvxDbgTablesReset();
        g_sysSpyLevel = 6;
        mvxSpySetSysLevelSource([] { return g_sysSpyLevel; });
        mvxCreate();
        aom_test::takeConsole();
        body();
        mvxDeleteEnv();
        mvxSpySetSysLevelSource(nullptr);
      },
      opt);
}

bool inZizTask(const std::function<void()>& body, uint8_t priority) {
  g_taskBody = &body;
  g_done = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  const XtAttr attr = taskAttr("TEST", priority);
  uint32_t task = 0;
  if (XtCreate(&attr, taskBody, 0, &task) != MVX_OK) {
    return false;
  }
  // The wait is bounded in ticks, so a body that never returns gives false instead of hanging the
  // test.
  const bool ok = semTake(g_done, 10000000) == OK;
  semDelete(g_done);
  g_done = nullptr;
  return ok;
}

std::string console() {
  logFlush();
  return aom_test::takeConsole();
}

XtAttr taskAttr(const char* name, uint8_t priority, uint32_t stack) {
  XtAttr a{};
  // Copies at most four bytes without a terminator; a shorter name stays zero-filled.
  std::memcpy(a.name, name, strnlen(name, 4));
  a.priority = priority;
  a.stackSize = stack;
  return a;
}

XqAttr queueAttr(const char* name, uint32_t depth, uint32_t owner, uint32_t events) {
  XqAttr a{};
  std::memcpy(a.name, name, strnlen(name, 4));
  a.depth = depth;
  a.owner = owner;
  a.events = events;
  return a;
}

} // namespace exec_test
