// The operating system's random source, for key material: the host
// kernel's generator, which is seeded from the hardware and never repeats
// with the boot, unlike the C library's rand().
#pragma once

#include <cstddef>

// Fills length bytes of buffer. Gives 0, or -1 (errno set) when the source
// cannot be read; the buffer's content is then not to be used. Task level;
// it waits only while the source is not yet seeded at the host's boot.
int osRandomBytes(void* buffer, size_t length);
