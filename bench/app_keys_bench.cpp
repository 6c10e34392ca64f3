// Key release to key-up handled by "MAIN": from letting a key go at the
// chip's key matrix to the main task's key-up line, in real time, against
// the scan's own floor of 30 ms: three 10 ms scans without the key, the
// first of them 0 to 10 ms after the release, so the scan alone takes 20
// to 30 ms.
// Usage: bench_app_keys [releases]
#include "app_bench.h"
#include "bench_rows.h"
#include "chip/chip_host.h"
#include "os/host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using app_bench::Clock;

std::atomic<bool> g_seen{false};
Clock::time_point g_seenAt;
int g_releases = 20;
std::vector<double> g_ms;

void sink(const char* text, size_t length) {
  if (!g_seen.load() &&
      std::string(text, length).find("[UIU_EVENT_KEY_UP] keyid") != std::string::npos) {
    g_seenAt = Clock::now();
    g_seen.store(true);
  }
}

void root(os_arg_t) {
  app_bench::bootModule();
  osConsoleSetSink(sink);
  taskDelay(1000);
  for (int n = 0; n < g_releases; ++n) {
    const int row = n % 8;
    const int col = (n / 8) % 8;
    chipKeySet(row, col, 1);
    taskDelay(100 + n % 5); // held 200 ms, the release at another phase of the scan each time
    g_seen.store(false);
    const Clock::time_point released = Clock::now();
    chipKeySet(row, col, 0);
    for (int t = 0; t < 250 && !g_seen.load(); ++t) {
      taskDelay(1);
    }
    if (g_seen.load()) {
      g_ms.push_back(std::chrono::duration<double, std::milli>(g_seenAt - released).count());
    }
    taskDelay(50);
  }
  osConsoleSetSink(nullptr);
  osKernelStop();
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    g_releases = std::max(1, std::atoi(argv[1]));
  }
  app_bench::Flash flash;
  osConsoleSetSink([](const char*, size_t) {});
  OsConfig real;
  osKernelRun(real, root, 0);
  osConsoleSetSink(nullptr);
  netDrvHostReset();
  if (g_ms.empty()) {
    std::printf("no key-up reached MAIN\n");
    return 1;
  }
  std::sort(g_ms.begin(), g_ms.end());
  const double median = g_ms[g_ms.size() / 2];
  const double worst = g_ms.back();
  constexpr double floorMs = 30.0;
  std::printf("key release to key-up in MAIN (%zu of %d releases): median %.1f ms, worst %.1f ms\n",
              g_ms.size(), g_releases, median, worst);
  std::printf("against the scan's floor of %.0f ms: median ratio %.2f, worst ratio %.2f\n", floorMs,
              median / floorMs, worst / floorMs);
  char a[64];
  std::snprintf(a, sizeof a, "worst %.1f ms", worst);
  bench_rows::row("key release -> key-up in MAIN (in-process)", a, "scan floor 30 ms", worst / floorMs);
  return 0;
}
