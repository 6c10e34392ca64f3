// Console output sink and line input.
#include "os/console.h"

#include "os/host.h"
#include "os/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<OsConsoleSink> g_sink{nullptr};

void writeStdout(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN && osWaitFd(STDOUT_FILENO, OS_FD_WRITE, WAIT_FOREVER) == 1) {
        continue;
      }
      return; // nobody is listening: output is lost, as on a cut serial line
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

} // namespace

void osConsoleSetSink(OsConsoleSink sink) { g_sink.store(sink); }

OsConsoleSink osConsoleGetSink() { return g_sink.load(); }

void osConsoleWrite(const char* text, size_t length) {
  OsConsoleSink s = g_sink.load();
  if (s != nullptr) {
    s(text, length);
  } else {
    writeStdout(text, length);
  }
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
