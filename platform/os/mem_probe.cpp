// The memory probe answers from the memory map of the Linux process that
// plays the module (/proc/self/maps).
#include "os/mem_probe.h"

#include <cstdio>

namespace {

bool covered(uintptr_t address, uint32_t length, char perm, int column) {
  if (address == 0) {
    return false;
  }
  const uint64_t end = static_cast<uint64_t>(address) + (length > 0 ? length : 1);
  if (end > static_cast<uint64_t>(UINTPTR_MAX) + 1) {
    return false;
  }
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (f == nullptr) {
    return false;
  }
  // the map is sorted by address: walk it once, moving the covered edge
  uint64_t at = address;
  char line[512];
  while (at < end && std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long lo = 0;
    unsigned long hi = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) {
      continue;
    }
    if (hi <= at) {
      continue;
    }
    if (lo > at || perms[column] != perm) {
      break;
    }
    at = hi;
  }
  std::fclose(f);
  return at >= end;
}

} // namespace

bool osMemReadable(uintptr_t address, uint32_t length) { return covered(address, length, 'r', 0); }

bool osMemWritable(uintptr_t address, uint32_t length) { return covered(address, length, 'w', 1); }
