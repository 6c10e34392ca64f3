// Task listing and the return to the boot loader.
#include "os/console.h"
#include "os/host.h"
#include "os/kernel_internal.h"
#include "os/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace os_kernel;

namespace {

// Prints the state of the kernel's tasks and ends the process. Both listings first copy what they
// need under k.m and print afterwards, so slow output does not hold the kernel lock. osExit runs
// the hooks that osAtExit collected, and sysToMonitor is the same exit with the boot loader's
// code.
struct Row {
  std::string name;
  int tid;
  int prio;
  std::string state;
  std::string wait;
};

// Call with k.m held. The running task shows as READY with no wait, even if its wait fields are
// set; a suspended task adds +S, as in PEND+T+S.
Row rowOf(const Tcb* t) {
  std::string st;
  const bool pending = t != k.running && (t->pendOn != nullptr || !t->watches.empty());
  if (pending) {
    st = t->tmo.armed ? "PEND+T" : "PEND";
  } else if (t != k.running && t->delayed) {
    st = "DELAY";
  } else if (t == k.running || t->inReady) {
    st = "READY";
  }
  if (t->suspended) {
    st = st.empty() ? "SUSPEND" : st + "+S";
  }
  std::string wait;
  if (t->waitWhat != nullptr && t != k.running) {
    char b[64];
    std::snprintf(b, sizeof b, "%s 0x%x", t->waitWhat, static_cast<unsigned>(t->waitObj));
    wait = b;
  }
  return {t->name, t->tid, t->prio, st, wait};
}

std::vector<Row> snapshot(int tid) {
  Lock lk(k.m);
  std::vector<Row> rows;
  for (const Tcb* t : k.tasks) {
    if (tid == 0 || t->tid == tid) {
      rows.push_back(rowOf(t));
    }
  }
  return rows;
}

std::vector<void (*)()>& exitHooks() {
  static std::vector<void (*)()> h;
  return h;
}

} // namespace

void i() {
  const std::vector<Row> rows = snapshot(0);
  osPrintf("  NAME          TID        PRI  STATUS   WAITS ON\n");
  osPrintf("------------ ---------- --- -------- ------------------\n");
  for (const Row& r : rows) {
    osPrintf("%-12.12s 0x%08x %3d %-8s %s\n", r.name.c_str(), static_cast<unsigned>(r.tid), r.prio,
             r.state.c_str(), r.wait.c_str());
  }
}

STATUS tt(int tid) {
  const int id = tid == 0 ? taskIdSelf() : tid;
  const std::vector<Row> rows = snapshot(id);
  // An id of 0 would make snapshot return every task, so it is refused when the caller has no task
  // id.
  if (id == 0 || rows.empty()) {
    osPrintf("tt: no such task 0x%x\n", static_cast<unsigned>(tid));
    return ERROR;
  }
  const Row& r = rows.front();
  osPrintf("%s (0x%08x) priority %d %s\n", r.name.c_str(), static_cast<unsigned>(r.tid), r.prio,
           r.state.c_str());
  if (!r.wait.empty()) {
    osPrintf("  blocked in %s\n", r.wait.c_str());
  }
  return OK;
}

void osAtExit(void (*hook)()) {
  if (hook != nullptr) {
    exitHooks().push_back(hook);
  }
}

void osExit(int code) {
  logDrain();
  for (auto h : exitHooks()) {
    h();
  }
  // Catches what the hooks logged.
  logDrain();
  osConsoleFlush(2000);
  // _Exit runs no destructors and does not flush stdio buffers, so stdout is flushed by hand.
  std::fflush(stdout);
  std::_Exit(code);
}

void sysToMonitor(int /*startType*/) { osExit(OS_EXIT_BOOTLOADER); }
