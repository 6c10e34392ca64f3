// Flash section map.
#include "storage/fmm.h"

#include "flash/flash.h"
#include "os/console.h"
#include "storage/fwb.h"

#include <cstring>

// Divides the flash window into named sections kept in a fixed table. freeSpaceStart and
// freeSpaceEnd enclose what is still unallocated, and each new section moves one of them to an
// erase-block boundary, so sections don't share a block. FMMInit must run first, as it empties the
// table and opens the whole window; FMMConfigSections then lays out the sections in a fixed order,
// and lookups read the table by name.
fmm_section fmm_data[FMM_SLOTS];
uint32_t freeSpaceStart = 0;
uint32_t freeSpaceEnd = 0;
// 0 makes FMMAllocateSection take space from the bottom of the free range, other values from the
// top.
int tinyBlockPos = 0;

namespace {

fmm_section* freeSlot() {
  for (fmm_section& s : fmm_data) {
    if (s.name[0] == '\0') {
      return &s;
    }
  }
  return nullptr;
}

// A name that fills the whole field is cut to leave a final zero, and FMMGetSectionInfo then won't
// find it under its full name.
void record(fmm_section* s, const char* name, uint32_t base, uint32_t size) {
  std::memset(s->name, 0, sizeof s->name);
  std::strncpy(s->name, name, sizeof s->name - 1);
  s->base = base;
  s->size = size;
}

// Start of the block after the one holding address, kept inside the free space.
uint32_t nextStart(uint32_t address) {
  // An address already on a boundary moves on a whole block, and one at the window's end gives 0,
  // which becomes freeSpaceEnd.
  const uint32_t next = FWBGetNextBlock(address);
  return (next == 0 || next > freeSpaceEnd) ? freeSpaceEnd : next;
}

// Start of the block holding address, kept inside the free space.
uint32_t blockFloor(uint32_t address) {
  const uint32_t start = FWBGetNextBlock(address) - FWBGetBlockSize(address);
  return (FWBGetBlockSize(address) == 0 || start < freeSpaceStart) ? freeSpaceStart : start;
}

} // namespace

int FMMInit() {
  std::memset(fmm_data, 0, sizeof fmm_data);
  tinyBlockPos = 1;
  if (FWBGetBlockSize(FLASH_WINDOW_BASE + 1) < FWBGetBlockSize(FLASH_WINDOW_BASE + FLASH_WINDOW_SIZE - 1)) {
    tinyBlockPos = 0;
  }
  freeSpaceStart = FLASH_WINDOW_BASE;
  freeSpaceEnd = FLASH_WINDOW_BASE + FLASH_WINDOW_SIZE;
  return 0;
}

// A section can only be set at an edge of the free space (-9 otherwise), which keeps that space in
// one piece. The size is recorded as given or cut to the free space, not rounded to blocks.
int FMMSetSectionInfo(const char* name, uint32_t base, uint32_t size) {
  fmm_section* s = freeSlot();
  if (s == nullptr || name == nullptr || *name == '\0' || freeSpaceStart >= freeSpaceEnd) {
    return -2;
  }
  if (base != freeSpaceStart && base != freeSpaceEnd) {
    return -9;
  }
  if (size > freeSpaceEnd - freeSpaceStart) {
    size = freeSpaceEnd - freeSpaceStart;
  }
  if (base == freeSpaceStart) {
    freeSpaceStart = nextStart(base + size);
  } else {
    freeSpaceEnd = blockFloor(base - size);
  }
  record(s, name, base, size);
  return 0;
}

int FMMAllocateSection(const char* name, uint32_t size) {
  fmm_section* s = freeSlot();
  if (s == nullptr || name == nullptr || *name == '\0' || freeSpaceStart >= freeSpaceEnd) {
    return -2;
  }
  const uint32_t space = freeSpaceEnd - freeSpaceStart;
  if (size > space) {
    // One less than the space still ends inside the last block, so rounding hands out all that is
    // left.
    size = space - 1;
  }
  uint32_t base = 0;
  if (tinyBlockPos == 0) {
    base = freeSpaceStart;
    freeSpaceStart = nextStart(base + size);
    // The recorded size is the rounded one: a request for 1 byte gets a whole block.
    size = freeSpaceStart - base;
  } else {
    const uint32_t end = freeSpaceEnd;
    freeSpaceEnd = blockFloor(end - size);
    base = freeSpaceEnd;
    size = end - freeSpaceEnd;
  }
  record(s, name, base, size);
  return 0;
}

// Order decides the layout, as each call takes the next piece of free space. Sizes are one short
// of a block multiple because of the rounding: with 0x10000-byte blocks, 0x1AFFFF becomes
// 0x1B0000, while a full 0x1B0000 taken from the bottom would cost one more block.
int FMMConfigSections() {
  FMMSetSectionInfo("PSBL", FLASH_WINDOW_BASE, sysBoardWordRead(BOARD_BOOTLOADER_SIZE_ADDR));
  FMMAllocateSection("IMG1", 0x1AFFFF);
  FMMAllocateSection("IMG2", 0x1AFFFF);
  FMMAllocateSection("DSP", 0x4FFFF);
  FMMAllocateSection("ENV", 1);
  FMMAllocateSection("FFS", 0x400000);
  return 0;
}

int FMMGetSectionInfo(const char* name, uint32_t* base, uint32_t* size) {
  if (name == nullptr) {
    return -9;
  }
  for (const fmm_section& s : fmm_data) {
    // Compares the whole field, so "IMG" doesn't match "IMG1".
    if (s.name[0] != '\0' && std::strncmp(s.name, name, sizeof s.name) == 0) {
      if (base != nullptr) {
        *base = s.base;
      }
      if (size != nullptr) {
        *size = s.size;
      }
      return 0;
    }
  }
  return -9;
}

void FMMDumpAllSections() {
  osPrintf("Current Flash Allocation:\n\n");
  for (const fmm_section& s : fmm_data) {
    if (s.name[0] != '\0') {
      osPrintf("section : %6s, ", s.name);
      osPrintf("base : 0x%08x, ", s.base);
      osPrintf("size : %10u bytes\n", s.size);
    }
  }
  if (freeSpaceStart < freeSpaceEnd) {
    osPrintf("\nunallocated Space Start: 0x%08x\n", freeSpaceStart);
    osPrintf("unallocated Space End  : 0x%08x\n", freeSpaceEnd);
  } else {
    osPrintf("\nno unallocated space left on flash\n");
  }
}
