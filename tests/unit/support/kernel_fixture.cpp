/*
 * Runs a test body as the kernel's root task and collects the console text under a mutex. The body
 * and log switch pass through globals, so runs must not overlap.
 */
#include "kernel_fixture.h"

namespace aom_test {

namespace {
std::mutex g_m;
std::string g_console;
const std::function<void()>* g_body = nullptr;
bool g_log = true;

void capture(const char* text, size_t length) {
  std::lock_guard<std::mutex> g(g_m);
  g_console.append(text, length);
}

void root(os_arg_t /*unused*/) {
  if (g_log) {
    logTaskStart();
  }
  (*g_body)();
  if (g_log) {
    // Flushed before the stop, so that waiting log lines still reach the captured text.
    logFlush();
  }
  osKernelStop();
}
} // namespace

std::string takeConsole() {
  std::lock_guard<std::mutex> g(g_m);
  std::string s;
  s.swap(g_console);
  return s;
}

void runInKernel(const std::function<void()>& body, const RunOptions& opt) {
  takeConsole();
  osConsoleSetSink(capture);
  g_body = &body;
  g_log = opt.startLogTask;
  OsConfig cfg;
  cfg.clock = opt.clock;
  cfg.scale = opt.scale;
  cfg.rootPriority = opt.rootPriority;
  osKernelRun(cfg, root, 0);
  osConsoleSetSink(nullptr);
  g_body = nullptr;
}

} // namespace aom_test
