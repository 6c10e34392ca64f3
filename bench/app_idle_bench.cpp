// CPU of the idle running application in real time, against the board's
// own periodic work alone (the 10 ms key scan and the 100 ms watchdog
// feed), and the peak resident memory.
// Usage: bench_app_idle [seconds]
#include "app_bench.h"
#include "bench_rows.h"
#include "board/keypad.h"
#include "chip/chip.h"
#include "os/host.h"

#include <cstdlib>

namespace {

int g_seconds = 30;
double g_cpu = 0;

// The reference: only the scan and the feed run.
void boardOnly(os_arg_t) {
  netDrvWiresSet(nullptr, nullptr, false);
  sysHwInit();
  sysHwInit2(); // the watchdog feed
  kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq, 37, 3);
  taskDelay(500);
  const double c0 = app_bench::cpuSeconds();
  taskDelay(500 * g_seconds);
  g_cpu = app_bench::cpuSeconds() - c0;
  osKernelStop();
}

void module(os_arg_t) {
  app_bench::bootModule();
  taskDelay(15 * 500); // past "ROOT"'s 10 s
  const double c0 = app_bench::cpuSeconds();
  taskDelay(500 * g_seconds);
  g_cpu = app_bench::cpuSeconds() - c0;
  osKernelStop();
}

double run(void (*root)(os_arg_t)) {
  board_power_on_reset();
  OsConfig real;
  osKernelRun(real, root, 0);
  netDrvHostReset();
  return g_cpu;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    g_seconds = std::max(1, std::atoi(argv[1]));
  }
  osConsoleSetSink([](const char*, size_t) {});
  app_bench::Flash flash;
  const double ref = run(boardOnly);
  const long refRss = app_bench::peakRssKb();
  const double app = run(module);
  const long appRss = app_bench::peakRssKb();
  osConsoleSetSink(nullptr);
  const double pct = 100.0 * app / g_seconds;
  std::printf("scan and feed alone: %.3f s CPU over %d s = %.2f %% of one core\n", ref, g_seconds,
              100.0 * ref / g_seconds);
  std::printf(
      "idle application:    %.3f s CPU over %d s = %.2f %% of one core (goal < 2 %%), ratio %.2f\n",
      app, g_seconds, pct, ref > 0 ? app / ref : 0.0);
  char a[64];
  char b[64];
  std::snprintf(a, sizeof a, "%.2f %% of a core", pct);
  std::snprintf(b, sizeof b, "scan and feed alone %.2f %%", 100.0 * ref / g_seconds);
  bench_rows::row("idle application CPU (in-process)", a, b, ref > 0 ? app / ref : 0.0);
  std::printf("peak resident memory: %ld KB (%ld KB with the board alone)\n", appRss, refRss);
  return 0;
}
