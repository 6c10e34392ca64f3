// Kernel benchmarks:
//  1. hand-over latency from a post to a waiting higher-priority task,
//     against a plain condition-variable ping-pong between two threads;
//  2. CPU used by the idle platform in real time;
//  3. virtual seconds per host second with a 10 ms interrupt running;
//  4. the longest gap between runs of a priority-50 task that wakes every
//     tick while a lower task streams 32 MB from a socket that always has
//     data, against the same task alone (goal: within one tick);
//  5. host context switches for each device interrupt that readies a task,
//     besides the device thread's own, against the one wake-up of the task
//     (the floor).
// Usage: bench_kernel [idle-seconds]
#include "bench_rows.h"
#include "net/sock/sock.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/log.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// A round is two hand-overs, there and back, hence the division by 2 * kRounds.
constexpr int kRounds = 20000;

// User and system time of all the process's threads together, so host threads beside the measured
// task count too.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The two threads pass turn back and forth under one mutex. Waiting on its value rather than on
// the notification alone keeps a notify that comes before the wait from being lost.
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
  // Both semaphores must exist and be empty before tPong starts, as it outranks this task and
  // takes g_ping at once.
  g_ping = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  g_pong = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  taskSpawn("tPong", 10, 0, 4096, ponger);
  const auto t0 = Clock::now();
  for (int n = 0; n < kRounds; ++n) {
    semGive(g_ping); // switches to tPong before returning
    // tPong has already given g_pong and blocked again by now, so this take finds it full. The
    // round's two switches are the one into tPong and the one back.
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
  // Nothing is written to the pipe, so this task sleeps for the whole measurement. fds is static
  // because the entry function cannot capture a local.
  taskSpawn("tReader", 1, 0, 4096,
            [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t, os_arg_t) -> int { return osWaitFd(fds[0], OS_FD_READ, WAIT_FOREVER); });
  // Read after the set-up, so that starting the tasks is not charged to the idle time.
  const double c0 = cpuSeconds();
  // A tick is 2 ms, so 500 ticks make a second.
  taskDelay(500 * g_idleSeconds);
  g_idleCpu = cpuSeconds() - c0;
  osKernelStop();
}

double g_virtualSeconds = 0;
WDOG_ID g_tick10;
// The watchdog fires once per start, so the handler starts it again: 5 ticks of 2 ms give the 10
// ms period.
void scan(os_arg_t) { wdStart(g_tick10, 5, scan, 0); }
void virtualRoot(os_arg_t) {
  g_tick10 = wdCreate();
  wdStart(g_tick10, 5, scan, 0);
  const ULONG t0 = tickGet();
  // 600 delays of 500 ticks are 300000 ticks, or 600 emulated seconds, in which the watchdog fires
  // about 60000 times.
  for (int s = 0; s < 600; ++s) {
    taskDelay(500);
  }
  g_virtualSeconds = static_cast<double>(tickGet() - t0) / 500.0;
  osKernelStop();
}

// ---- 4: a periodic task against a stream that never waits ----------------------

constexpr size_t kStreamBytes = 32U << 20;
double g_longestGapMs = 0;
std::atomic<bool> g_periodicStop{false};
uint16_t g_streamPort = 0;

// Keeps the longest time between two wake-ups, the first counted from the task's start. An
// undisturbed gap is about one tick, 2 ms.
int periodic(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
             os_arg_t, os_arg_t) {
  auto last = Clock::now();
  while (!g_periodicStop) {
    taskDelay(1);
    const auto now = Clock::now();
    g_longestGapMs =
        std::max(g_longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  return 0;
}

// A host peer that sends 32 MB as fast as the module takes them.
int streamServer() {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left 0, so the host picks a free one and getsockname reads it back. Listening
  // already here lets the module's connect succeed even before the peer reaches accept.
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return -1;
  }
  g_streamPort = ntohs(a.sin_port);
  return l;
}

bool g_withStream = false;
// The stream run leaves its length here and the run without a stream reads it, so the stream run
// must come first.
double g_streamSeconds = 0;
void gapRoot(os_arg_t) {
  g_longestGapMs = 0;
  g_periodicStop = false;
  const int tid = taskSpawn("tPeriodic", 50, 0, 8192, periodic);
  const auto t0 = Clock::now();
  if (g_withStream) {
    const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    net::sockaddr_in to{};
    to.sin_family = NET_AF_INET;
    to.sin_port = NET_HTONS(g_streamPort);
    to.sin_addr.s_addr = net::inet_addr("127.0.0.1");
    size_t got = 0;
    if (net::connect(fd, reinterpret_cast<net::sockaddr*>(&to), sizeof to) == 0) {
      std::vector<char> buf(1024); // a firmware-sized buffer: the peer stays ahead
      int n;
      while (got < kStreamBytes && (n = net::recv(fd, buf.data(), static_cast<int>(buf.size()), 0)) > 0) {
        got += static_cast<size_t>(n);
      }
    }
    net::close(fd);
  } else {
    // Lasts as long as the stream did, plus a tick: 0.4 s gives 201 ticks. Equal lengths give both
    // runs the same chance of meeting a host hiccup.
    taskDelay(static_cast<int>(g_streamSeconds * 500) + 1);
  }
  g_streamSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  g_periodicStop = true;
  // Two ticks let tPeriodic finish its one-tick delay, see the stop flag and leave its loop before
  // it is deleted.
  taskDelay(2);
  taskDelete(tid);
  osKernelStop();
}

double longestGap(bool stream) {
  g_withStream = stream;
  OsConfig real;
  // A larger number is a lower priority, so the root task, which does the receiving, sits below
  // tPeriodic at 50.
  real.rootPriority = 100;
  osKernelRun(real, gapRoot, 0);
  return g_longestGapMs;
}

// ---- 5: a device interrupt that readies a task ------------------------------------

constexpr int kInterrupts = 5000;
SEM_ID g_frameSem;
std::atomic<int> g_frames{0};
double g_switchesPerInterrupt = 0;

// Context switches of the process's threads, the given one left out.
long switchesBut(long leftOut) {
  long total = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == leftOut) {
      continue;
    }
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string key;
    long v = 0;
    // Reads the status file word by word; only the word after one of the two keys is taken as a
    // number.
    while (f >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        f >> v;
        total += v;
      }
    }
  }
  if (d != nullptr) {
    closedir(d);
  }
  return total;
}

void deviceRoot(os_arg_t) {
  g_frameSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  taskSpawn("tNet", 50, 0, 8192,
            [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t, os_arg_t) -> int {
              for (;;) {
                semTake(g_frameSem, WAIT_FOREVER);
                ++g_frames;
              }
            });
  // Static so that the thread's lambda can use it without a capture, and cleared because it keeps
  // its value between calls.
  static std::atomic<bool> done{false};
  done = false;
  std::thread device([] {
    // The entries of /proc/self/task are kernel thread ids, so a std::thread id would not match
    // them.
    const long me = syscall(SYS_gettid);
    const long s0 = switchesBut(me);
    for (int n = 1; n <= kInterrupts; ++n) {
      osIntRaise([](os_arg_t) { semGive(g_frameSem); }, 0);
      // Waiting for each frame keeps the interrupts apart. Gives to a binary semaphore that is
      // already full merge into one, and g_frames would then fall short of the count.
      while (g_frames < n) {
        // a device that has more to do stays awake
      }
    }
    g_switchesPerInterrupt = static_cast<double>(switchesBut(me) - s0) / kInterrupts;
    done = true;
  });
  while (!done) {
    // Polls only every 100 ms, because this task's own wake-ups are counted as well.
    taskDelay(50); // the CPU is free meanwhile, as on an idle module
  }
  device.join();
  osKernelStop();
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    g_idleSeconds = std::atoi(argv[1]);
  }
  const double ref = condvarPingPong();
  OsConfig real;
  // Each osKernelRun returns once its root task has called osKernelStop; the results come back in
  // the globals.
  osKernelRun(real, handOverRoot, 0);
  std::printf("hand-over: kernel %.2f us, condition variable %.2f us, ratio %.2f\n",
              g_kernelPerHandOver * 1e6, ref * 1e6, g_kernelPerHandOver / ref);
  char a[64];
  char b[64];
  std::snprintf(a, sizeof a, "%.2f us", g_kernelPerHandOver * 1e6);
  std::snprintf(b, sizeof b, "condition variable %.2f us", ref * 1e6);
  bench_rows::row("kernel hand-over to a waiting task", a, b, g_kernelPerHandOver / ref);

  osKernelRun(real, idleRoot, 0);
  std::printf("idle platform, real time: %.3f s CPU over %d s = %.2f %% of one core (goal < 1 %%)\n",
              g_idleCpu, g_idleSeconds, 100.0 * g_idleCpu / g_idleSeconds);
  std::snprintf(a, sizeof a, "%.2f %% of a core", 100.0 * g_idleCpu / g_idleSeconds);
  // The goal is 1 %, so the percentage is itself the ratio.
  bench_rows::row("idle platform CPU", a, "1 % of a core", 100.0 * g_idleCpu / g_idleSeconds / 1.0,
                  "<= 1");

  OsConfig virt;
  virt.clock = OsClockMode::virt;
  const auto t0 = Clock::now();
  osKernelRun(virt, virtualRoot, 0);
  const double host = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("virtual time with a 10 ms interrupt: %.0f emulated s in %.3f host s = %.0f x\n",
              g_virtualSeconds, host, g_virtualSeconds / host);

  const int listener = streamServer();
  // The peer runs as a host thread outside the kernel and sleeps in accept until gapRoot connects.
  std::thread peer([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    std::vector<char> block(1 << 16, 's');
    size_t sent = 0;
    while (c >= 0 && sent < kStreamBytes) {
      // MSG_NOSIGNAL turns a connection closed by the receiver into an error return; otherwise
      // SIGPIPE would end the benchmark.
      const ssize_t n = ::send(c, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        break;
      }
      sent += static_cast<size_t>(n);
    }
    ::close(c);
  });
  const double streamed = longestGap(true);
  peer.join();
  ::close(listener);
  const double alone = longestGap(false); // as long as the stream took
  // The time alone already holds the normal tick and the host's jitter, so only the difference is
  // charged to the stream. Divided by 2 ms it is in ticks: 1 ms more gives 0.50.
  std::printf("priority-50 task every tick, longest gap: %.2f ms while a lower task streams 32 MB "
              "(%.2f s), %.2f ms alone; difference %.2f ms against one tick of 2 ms, ratio %.2f\n",
              streamed, g_streamSeconds, alone, streamed - alone, (streamed - alone) / 2.0);
  std::snprintf(a, sizeof a, "%.2f ms more than alone", streamed - alone);
  bench_rows::row("tick task's longest gap under a 32 MB stream", a, "one tick, 2 ms",
                  (streamed - alone) / 2.0, "<= 1");

  osKernelRun(real, deviceRoot, 0);
  std::printf("device interrupt readying a task: %.2f host context switches each besides the "
              "device's own, against 1 (the task's wake-up), ratio %.2f\n",
              g_switchesPerInterrupt, g_switchesPerInterrupt);
  std::snprintf(a, sizeof a, "%.2f switches", g_switchesPerInterrupt);
  bench_rows::row("host switches per device interrupt readying a task", a, "the task's 1 wake-up",
                  g_switchesPerInterrupt, "<= 1");
  return 0;
}
