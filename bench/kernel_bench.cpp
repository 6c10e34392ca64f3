// Kernel benchmarks:
//  1. hand-over latency from a post to a waiting higher-priority task,
//     against a plain condition-variable ping-pong between two threads;
//  2. CPU used by the idle platform in real time;
//  3. virtual seconds per host second with a 10 ms interrupt running.
// Usage: bench_kernel [idle-seconds]
#include "os/host.h"
#include "os/kernel.h"
#include "os/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double condvarPingPong() {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  const auto t0 = Clock::now();
  std::thread peer([&] {
    for (int n = 0; n < kRounds; ++n) {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return turn == 1; });
      turn = 0;
      cv.notify_one();
    }
  });
  for (int n = 0; n < kRounds; ++n) {
    std::unique_lock<std::mutex> lk(m);
    turn = 1;
    cv.notify_one();
    cv.wait(lk, [&] { return turn == 0; });
  }
  peer.join();
  return std::chrono::duration<double>(Clock::now() - t0).count() / (2.0 * kRounds);
}

SEM_ID g_ping;
SEM_ID g_pong;
double g_kernelPerHandOver = 0;

int ponger(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
           os_arg_t, os_arg_t) {
  for (;;) {
    semTake(g_ping, WAIT_FOREVER);
    semGive(g_pong);
  }
}

void handOverRoot(os_arg_t) {
  g_ping = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  g_pong = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  taskSpawn("tPong", 10, 0, 4096, ponger);
  const auto t0 = Clock::now();
  for (int n = 0; n < kRounds; ++n) {
    semGive(g_ping); // switches to tPong before returning
    semTake(g_pong, WAIT_FOREVER);
  }
  g_kernelPerHandOver = std::chrono::duration<double>(Clock::now() - t0).count() / (2.0 * kRounds);
  osKernelStop();
}

int g_idleSeconds = 10;
double g_idleCpu = 0;
void idleRoot(os_arg_t) {
  logTaskStart();
  // a task waiting on input, as the shell does
  static int fds[2];
  if (pipe(fds) != 0) {
    osKernelStop();
  }
  taskSpawn("tReader", 1, 0, 4096,
            [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t, os_arg_t) -> int { return osWaitFd(fds[0], OS_FD_READ, WAIT_FOREVER); });
  const double c0 = cpuSeconds();
  taskDelay(500 * g_idleSeconds);
  g_idleCpu = cpuSeconds() - c0;
  osKernelStop();
}

double g_virtualSeconds = 0;
WDOG_ID g_tick10;
void scan(os_arg_t) { wdStart(g_tick10, 5, scan, 0); }
void virtualRoot(os_arg_t) {
  g_tick10 = wdCreate();
  wdStart(g_tick10, 5, scan, 0);
  const ULONG t0 = tickGet();
  for (int s = 0; s < 600; ++s) {
    taskDelay(500);
  }
  g_virtualSeconds = static_cast<double>(tickGet() - t0) / 500.0;
  osKernelStop();
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    g_idleSeconds = std::atoi(argv[1]);
  }
  const double ref = condvarPingPong();
  OsConfig real;
  osKernelRun(real, handOverRoot, 0);
  std::printf("hand-over: kernel %.2f us, condition variable %.2f us, ratio %.2f\n",
              g_kernelPerHandOver * 1e6, ref * 1e6, g_kernelPerHandOver / ref);

  osKernelRun(real, idleRoot, 0);
  std::printf("idle platform, real time: %.3f s CPU over %d s = %.2f %% of one core (goal < 1 %%)\n",
              g_idleCpu, g_idleSeconds, 100.0 * g_idleCpu / g_idleSeconds);

  OsConfig virt;
  virt.clock = OsClockMode::virt;
  const auto t0 = Clock::now();
  osKernelRun(virt, virtualRoot, 0);
  const double host = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("virtual time with a 10 ms interrupt: %.0f emulated s in %.3f host s = %.0f x\n",
              g_virtualSeconds, host, g_virtualSeconds / host);
  return 0;
}
