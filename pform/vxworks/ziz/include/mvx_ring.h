// Sender-owned message rings: an executive queue carries only the 32-bit
// address of a message, the message itself is a slot of its sender's static
// ring. Senders of every priority, interrupt level among them, may share a
// ring, so a slot is claimed, filled and posted with interrupts locked; the
// receiver copies its slot out (mvx_msg_copy) before the ring comes round.
#pragma once

#include "mvx.h"
#include "os/kernel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The queue word of a slot, and the slot of a queue word.
template <typename T> uint32_t mvx_msg_word(const T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
template <typename T> const T* mvx_msg_ptr(uint32_t word) {
  return reinterpret_cast<const T*>(static_cast<uintptr_t>(word));
}

// Copies what a queue word points at, with interrupts locked so that no
// sender rewrites the slot meanwhile.
template <typename T> T mvx_msg_copy(uint32_t word) {
  T copy{};
  const int key = intLock();
  std::memcpy(&copy, mvx_msg_ptr<T>(word), sizeof copy);
  intUnlock(key);
  return copy;
}

enum class mvx_ring_status { posted, full, failed };

struct mvx_ring_result {
  mvx_ring_status status;
  uint32_t rc;    // XqInquiry's code when full, XqPost's when failed
  uint32_t count; // messages waiting when full
};

template <typename T, size_t N> struct mvx_msg_ring {
  std::array<T, N> slot{};
  size_t next = 0;

  // When fewer than limit messages wait in queue (limit 0: no check), takes
  // the next slot, clears it, lets fill write it and posts its address. A
  // refused post gives the slot back. Callable at interrupt level.
  template <typename Fill> mvx_ring_result post(uint32_t queue, uint32_t limit, Fill fill) {
    const int key = intLock();
    uint32_t count = 0;
    if (limit != 0) {
      const uint32_t rc = XqInquiry(queue, &count);
      if (rc != MVX_OK || count >= limit) {
        intUnlock(key);
        return {mvx_ring_status::full, rc, count};
      }
    }
    const size_t at = next;
    T* s = &slot[at];
    next = (at + 1) % N;
    *s = T{};
    fill(*s);
    const uint32_t rc = XqPost(queue, mvx_msg_word(s));
    if (rc != MVX_OK) {
      next = at;
    }
    intUnlock(key);
    return {rc == MVX_OK ? mvx_ring_status::posted : mvx_ring_status::failed, rc, count};
  }
};
