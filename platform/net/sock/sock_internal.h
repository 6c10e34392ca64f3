// Shared by the socket layer's own files: waiting on host descriptors
// against a deadline on the emulated clock.
#pragma once

#include "os/host.h"
#include "os/kernel.h"

#include <cstdint>

namespace net_detail {

// A time budget in ticks started now; WAIT_FOREVER never runs out.
class Deadline {
public:
  explicit Deadline(int ticks) : start_(tickGet()), ticks_(ticks) {}
  bool forever() const { return ticks_ == WAIT_FOREVER; }
  // Ticks left (WAIT_FOREVER when unbounded), 0 when spent.
  int remaining() const {
    if (forever()) {
      return WAIT_FOREVER;
    }
    const uint32_t spent = static_cast<uint32_t>(tickGet() - start_);
    return spent >= static_cast<uint32_t>(ticks_) ? 0 : ticks_ - static_cast<int>(spent);
  }

private:
  ULONG start_;
  int ticks_;
};

// Waits until fd is ready for events (OS_FD_READ / OS_FD_WRITE) or the
// deadline passes, giving up the CPU. 1 ready, 0 time-out, -1 with errno.
int waitFd(int fd, int events, const Deadline& d);

// Marks a host descriptor made by the platform (non-blocking at the host)
// so that net::read/net::write/net::close know it.
void adoptFd(int fd);

// Big-endian fields of the clients' wire formats.
inline uint16_t getBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Ticks for a time-out of seconds and microseconds, rounded up; 0 and
// below give 0.
int ticksFor(long seconds, long microseconds);

} // namespace net_detail
