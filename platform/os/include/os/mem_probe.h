// Whether a range of the program's memory may be read or written: the debug
// shells' dump and modify commands ask first, so that an operator's typo
// prints an error instead of faulting the module.
#pragma once

#include <cstdint>

// True when every byte of [address, address + length) is mapped readable
// (writable). An empty range asks about its first byte. False for address 0
// and for a range that wraps. Any task may call them; they do not block.
bool osMemReadable(uintptr_t address, uint32_t length);
bool osMemWritable(uintptr_t address, uint32_t length);
