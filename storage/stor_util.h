// Small helpers of the flash formats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stor {

// CRC-32 (IEEE 802.3, reflected), as zlib computes it.
inline uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFU;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) {
      c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
    }
  }
  return ~c;
}

// Length of a NUL-terminated text within [p, p + max); -1 when no NUL.
inline long bounded_strlen(const uint8_t* p, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    if (p[i] == 0) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

} // namespace stor
