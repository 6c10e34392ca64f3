// Console output sink and line input.
//
// Output to the standard output goes through a bounded buffer that a host
// thread writes out, so a slow or stopped reader of the console (a terminal,
// a pty, a supervisor's pipe) never holds the CPU: a task that finds the
// buffer full waits on a kernel semaphore, giving the CPU up.
#include "os/console.h"

#include "os/host.h"
#include "os/kernel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<OsConsoleSink> g_sink{nullptr};

constexpr size_t kOutBytes = 64 * 1024;

using OutMutex = OsCountedMutex<std::mutex>;

struct Out {
  OutMutex m;
  std::condition_variable_any cv; // the writer waits for text, host threads for room
  std::array<char, kOutBytes> buf{};
  size_t head = 0;
  size_t count = 0;
  int taskWaiters = 0;
  std::atomic<SEM_ID> room{nullptr};
};

// Never destroyed: the writer thread outlives the statics.
Out& out() {
  static Out* o = new Out;
  return *o;
}

void roomIsr(os_arg_t /*unused*/) {
  if (SEM_ID s = out().room.load()) {
    semGive(s);
  }
}

// Writes everything, waiting for a reader that is slow; false when the
// reader has gone.
bool writeFully(const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{STDOUT_FILENO, POLLOUT, 0};
      (void)::poll(&pf, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

void writerThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  Out& o = out();
  std::unique_lock<OutMutex> lk(o.m);
  for (;;) {
    o.cv.wait(lk, [&o] { return o.count > 0; });
    // the taken part stays counted, so nothing overwrites it meanwhile
    const size_t n = std::min(o.count, kOutBytes - o.head);
    const char* p = &o.buf[o.head];
    lk.unlock();
    const bool ok = writeFully(p, n);
    lk.lock();
    o.head = (o.head + n) % kOutBytes;
    o.count -= n;
    if (!ok) {
      o.count = 0; // the reader has gone: what waits is lost, as on a cut line
    }
    const bool wake = o.taskWaiters > 0;
    o.cv.notify_all();
    if (wake) {
      lk.unlock();
      osIntRaise(roomIsr, 0);
      lk.lock();
    }
  }
}

void startWriter() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread(writerThread).detach();
    std::atexit([] { osConsoleFlush(2000); });
  });
}

// The buffer is full: wait for room as the caller may. false: drop the rest.
bool waitForRoom(std::unique_lock<OutMutex>& lk) {
  Out& o = out();
  if (osTaskLevel()) {
    ++o.taskWaiters;
    lk.unlock(); // never a host lock across a kernel call
    SEM_ID s = o.room.load();
    if (s == nullptr || (semTake(s, NO_WAIT) == ERROR && errno == S_objLib_OBJ_ID_ERROR)) {
      s = semBCreate(SEM_Q_FIFO, SEM_EMPTY); // first use in this kernel run
      o.room.store(s);
    }
    // the writer gives after each part written; a second is long enough for
    // a stalled reader and short enough that no give is missed for good
    semTake(s, sysClkRateGet());
    lk.lock();
    --o.taskWaiters;
    const bool more = o.taskWaiters > 0 && o.count < kOutBytes;
    if (more) {
      lk.unlock();
      semGive(s); // room for the next one too
      lk.lock();
    }
    return true;
  }
  if (intContext() || taskIdSelf() != 0) {
    return false; // an interrupt routine or a task leaving its stack cannot wait
  }
  o.cv.wait(lk, [&o] { return o.count < kOutBytes; });
  return true;
}

void writeStdout(const char* text, size_t length) {
  startWriter();
  Out& o = out();
  std::unique_lock<OutMutex> lk(o.m);
  while (length > 0) {
    if (o.count == kOutBytes) {
      if (!waitForRoom(lk)) {
        return;
      }
      continue;
    }
    const size_t tail = (o.head + o.count) % kOutBytes;
    const size_t n = std::min({length, kOutBytes - o.count, kOutBytes - tail});
    std::memcpy(&o.buf[tail], text, n);
    o.count += n;
    text += n;
    length -= n;
    o.cv.notify_all();
  }
}

} // namespace

void osConsoleSetSink(OsConsoleSink sink) { g_sink.store(sink); }

OsConsoleSink osConsoleGetSink() { return g_sink.load(); }

void osConsoleWrite(const char* text, size_t length) {
  osPreemptPoint(); // console output is I/O: a scheduling point
  OsConsoleSink s = g_sink.load();
  if (s != nullptr) {
    s(text, length);
  } else {
    writeStdout(text, length);
  }
}

void osConsoleFlush(unsigned ms) {
  Out& o = out();
  std::unique_lock<OutMutex> lk(o.m);
  o.cv.wait_for(lk, std::chrono::milliseconds(ms), [&o] { return o.count == 0; });
}

void osPuts(const char* text) { osConsoleWrite(text, std::strlen(text)); }

int osPrintf(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    return n;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    osConsoleWrite(small, static_cast<size_t>(n));
    return n;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  osConsoleWrite(big.data(), static_cast<size_t>(n));
  return n;
}

int osReadLine(int fd, char* line, size_t size) {
  if (line == nullptr || size == 0) {
    return -1;
  }
  size_t len = 0;
  for (;;) {
    if (osWaitFd(fd, OS_FD_READ, WAIT_FOREVER) != 1) {
      return -1;
    }
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n <= 0) {
      if (len > 0) {
        break; // a last line without its end
      }
      return -1;
    }
    if (c == '\n') {
      break;
    }
    if (c == '\r' || c == '\0') {
      continue;
    }
    if (len + 1 < size) {
      line[len++] = c;
    }
  }
  line[len] = '\0';
  return static_cast<int>(len);
}
