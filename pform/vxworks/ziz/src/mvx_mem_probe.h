// Whether a range of this program's memory may be read or written, so that
// the shell's dump and mod never fault on an operator's address. On the
// host the answer comes from the process's memory map (host probe).
#pragma once

#include <cstdint>

// false for an empty range that starts at 0, or one that wraps.
bool mvxMemReadable(uintptr_t address, uint32_t length);
bool mvxMemWritable(uintptr_t address, uint32_t length);
