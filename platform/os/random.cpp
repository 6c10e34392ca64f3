// The random source is the host kernel's getrandom().
#include "os/random.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

// Fills the buffer from getrandom(), continuing after short reads and EINTR; any other error
// returns -1, possibly with the buffer partly filled.
int osRandomBytes(void* buffer, size_t length) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = getrandom(at, length, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    at += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}
