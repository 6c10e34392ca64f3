// The deferred logger and its task.
#include "os/log.h"

#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/kernel_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace {

// Messages are formatted by the caller into a ring of fixed-size lines and printed later by a
// task, so the caller does not wait for the console. One mutex guards the ring and its counters in
// g_log, and it is released before a line is printed or the semaphore is given. logTaskStart()
// adds the printing task, logDrain() empties the ring on the calling thread instead, and
// logFlush() waits until the task has caught up.
constexpr size_t kRingSlots = 64;
constexpr size_t kLineBytes = 256;

struct LogRing {
  OsCountedMutex<std::mutex> m;
  std::array<std::array<char, kLineBytes>, kRingSlots> lines{};
  size_t head = 0;
  size_t count = 0;
  unsigned lost = 0;
  // Set while a line already taken from the ring may still be on its way to the console; count
  // alone would let logFlush() return too early.
  bool printing = false;
  SEM_ID wake = nullptr;
  int task = 0;
};
LogRing g_log;

int logTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
            os_arg_t, os_arg_t) {
  for (;;) {
    semTake(g_log.wake, WAIT_FOREVER);
    // The semaphore is binary, so several gives can merge into one; each wake therefore empties
    // the whole ring.
    for (;;) {
      std::array<char, kLineBytes> line{};
      unsigned lost = 0;
      {
        std::lock_guard<OsCountedMutex<std::mutex>> g(g_log.m);
        if (g_log.count == 0) {
          g_log.printing = false;
          break;
        }
        line = g_log.lines[g_log.head];
        g_log.head = (g_log.head + 1) % kRingSlots;
        --g_log.count;
        lost = g_log.lost;
        g_log.lost = 0;
        g_log.printing = true;
      }
      osPuts(line.data());
      if (lost != 0) {
        osPrintf("logMsg: %u messages lost\n", lost);
      }
    }
  }
}

} // namespace

namespace os_kernel {

void logInit() {
  std::lock_guard<OsCountedMutex<std::mutex>> g(g_log.m);
  g_log.head = g_log.count = 0;
  g_log.lost = 0;
  g_log.printing = false;
  g_log.wake = nullptr;
  g_log.task = 0;
}

void logShutdown() { logInit(); }

} // namespace os_kernel

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int logMsg(const char* fmt, os_arg_t a1, os_arg_t a2, os_arg_t a3, os_arg_t a4, os_arg_t a5,
           os_arg_t a6) {
  if (fmt == nullptr) {
    return ERROR;
  }
  std::array<char, kLineBytes> line{};
  int n;
  if (intContext()) {
    n = std::snprintf(line.data(), line.size(), "interrupt: ");
  } else {
    const char* name = taskName(0);
    n = std::snprintf(line.data(), line.size(), "0x%08x (%s): ", static_cast<unsigned>(taskIdSelf()),
                      name != nullptr ? name : "host");
  }
  // snprintf() returns the untruncated length, or a negative value on error. A 300-character
  // prefix is clamped to 255, which keeps the offset inside the line.
  n = std::min(std::max(n, 0), static_cast<int>(line.size()) - 1);
  // Words are pointer-sized on this target, so text arguments pass as words.
  const int m = std::snprintf(line.data() + n, line.size() - static_cast<size_t>(n), fmt, a1, a2,
                              a3, a4, a5, a6);
  SEM_ID wake;
  {
    std::lock_guard<OsCountedMutex<std::mutex>> g(g_log.m);
    if (g_log.count == kRingSlots) {
      ++g_log.lost;
      return ERROR;
    }
    // With head 62 and count 5 the line goes to slot 67 % 64 = 3.
    g_log.lines[(g_log.head + g_log.count) % kRingSlots] = line;
    ++g_log.count;
    wake = g_log.wake;
  }
  if (wake != nullptr) {
    semGive(wake);
  }
  return m < 0 ? 0 : n + m;
}
#pragma GCC diagnostic pop

STATUS logTaskStart() {
  SEM_ID s = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (s == nullptr) {
    return ERROR;
  }
  {
    // Stored before the spawn, because the new task waits on it at once.
    std::lock_guard<OsCountedMutex<std::mutex>> g(g_log.m);
    g_log.wake = s;
  }
  g_log.task = taskSpawn("tLogTask", 0, 0, 16384, logTask);
  if (g_log.task == ERROR) {
    return ERROR;
  }
  semGive(s); // anything logged before the task existed
  return OK;
}

void logDrain() {
  for (;;) {
    std::array<char, kLineBytes> line{};
    {
      std::lock_guard<OsCountedMutex<std::mutex>> g(g_log.m);
      if (g_log.count == 0) {
        return;
      }
      line = g_log.lines[g_log.head];
      g_log.head = (g_log.head + 1) % kRingSlots;
      --g_log.count;
    }
    osPuts(line.data());
  }
}

// Only waits and prints nothing itself, so queued lines need a running log task.
void logFlush() {
  for (;;) {
    {
      std::lock_guard<OsCountedMutex<std::mutex>> g(g_log.m);
      if (g_log.count == 0 && !g_log.printing) {
        return;
      }
    }
    taskDelay(1);
  }
}
