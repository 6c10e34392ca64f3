// Compaction of the flash file system: the live entries are gathered in
// one RAM image and written back in place of the old list, staged through
// the spare block so that a power cut leaves the old or the new list.
#pragma once

#include "storage/ffs.h"

#include <cstdint>
#include <vector>

struct FSUsageInfo {
  uint32_t size;    // section bytes
  uint32_t used;    // header and every entry, live or deleted
  uint32_t deleted; // deleted entries and entries with invalid names
};

// Compacts every mounted file system that has deleted entries. Gives 1, or
// 0 when one could not be compacted.
int defragffs();
// Checks the header, counts usage and, with copy set, builds the RAM image.
// Gives the image handle (1) or 0.
int ProcessFS(uint32_t section, int copy, FSUsageInfo* usage);
int NewRFS(uint32_t size);
int FreeRFS(int handle);
int CopyFileFromFlashToRam(int handle, uint32_t entry, uint32_t length);
int SaveRamFilesToFlash(int handle, uint32_t section, FSUsageInfo* usage);
// Programs length bytes: 1 on success.
int WriteToFlash(uint32_t destination, const uint8_t* source, uint32_t length);
// Bytes from the address to the next erase-block boundary (0 on one).
uint32_t CalcBlockAlignedPadBytes(uint32_t address);
// The pad before an aligned entry's data, else 0.
uint32_t CalcBlockFileAlignedPadBytes(uint32_t entry);
uint32_t GetFfsBase(int i);
uint32_t GetEnvBase(uint32_t* size);

// ---- helpers of the storage code ------------------------------------------------

// Compacts mount i and, in the same rewrite, replaces the files named
// drop by the entry newEntry (either may be absent).
// 0, -1 flash failure, -2 the result does not fit.
int ffs_Compact(int mount, const ffs_name* drop, const std::vector<uint8_t>* newEntry);
