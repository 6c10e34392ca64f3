// Flash file system compaction.
#include "ffs_defrag.h"

#include "os/console.h"
#include "storage/env.h"
#include "flash_stage.h"
#include "storage/fwb.h"

#include <cstring>

namespace {

// The one RAM image (handle 1): the new list as it will sit at `section`.
struct RFSInfo {
  bool used = false;
  uint32_t section = 0;
  std::vector<uint8_t> image;
};
RFSInfo g_rfs;

// Steps by e.length only after fn returns, starting just past the file system header, and ends
// when ffs_WalkEntry finds no further entry below limit.
template <typename Fn>
void walk(uint32_t base, uint32_t limit, Fn&& fn) {
  uint32_t addr = base + FFS_HEADER;
  ffs_entry_info e{};
  while (ffs_WalkEntry(&addr, limit, &e, nullptr)) {
    fn(e);
    addr += e.length;
  }
}

// A rewrite keeps only what it can read: a damaged list is never compacted.
bool damaged(int mount) {
  std::vector<uint32_t> damage;
  ffs_ListEnd(ffs_sFlashFileSystemsMounts[mount].address, ffs_MountLimit(mount), &damage);
  if (!damage.empty()) {
    osPrintf("ERROR: the file system holds damaged entries; not compacted\n");
  }
  return !damage.empty();
}

// Appends an entry (header and name from head, then data) to the image,
// its data on a block boundary at its new place when it asks for one.
void appendToImage(std::vector<uint8_t>& image, uint32_t section, const uint8_t* head, const uint8_t* data,
                   uint32_t dataLength) {
  const uint8_t nlen = head[10];
  const bool aligned = (_ffs_GetBit16Value(head + 2) & FFS_MODE_ALIGNED) != 0;
  const size_t at = image.size();
  // The pad follows from where the data will sit in flash, not from its place in the buffer, so it
  // depends on everything appended before. With 0x10000-byte blocks, data that would start at
  // offset 0x1FFF0 gets 0x10 bytes of pad and starts at 0x20000.
  const uint32_t pad =
      aligned ? CalcBlockAlignedPadBytes(section + static_cast<uint32_t>(at) + FFS_ENTRY_HEADER + nlen) : 0;
  image.insert(image.end(), head, head + FFS_ENTRY_HEADER + nlen);
  // The stored size counts pad and data together; copyEntry relies on this when it takes the old
  // pad off again. The field is reached through the index because the insert above may have moved
  // the buffer.
  _ffs_PutBit24Value(&image[at + 11], dataLength + pad);
  image.insert(image.end(), pad, 0xFF); // the pad stays erased
  image.insert(image.end(), data, data + dataLength);
}

// Entries that stay: live, with a valid name, not replaced, not an older
// copy of a file that has a newer one.
bool keeps(const ffs_entry_info& e, uint32_t base, uint32_t limit, const ffs_name* drop) {
  if (!ffs_Live(e) || !ffs_NameValid(FWBPtr(e.name), e.nameLength)) {
    return false;
  }
  // Directories are kept before drop is looked at, so drop removes files only.
  if (ffs_IsDir(e)) {
    return true;
  }
  const ffs_name place{e.parent, FWBPtr(e.name), e.nameLength};
  if (drop != nullptr && ffs_SameName(e, *drop)) {
    return false;
  }
  // A higher address means a later copy. With live copies of one file at 0x100, 0x200 and 0x300,
  // only the one at 0x300 stays. Each file walks the whole list again, so the cost grows with the
  // square of the entry count.
  bool newer = false;
  walk(base, limit, [&](const ffs_entry_info& o) {
    newer = newer || (o.addr > e.addr && ffs_Live(o) && !ffs_IsDir(o) && ffs_SameName(o, place));
  });
  return !newer;
}

// Copies a flash entry to the image, dropping its old pad.
bool copyEntry(std::vector<uint8_t>& image, uint32_t section, uint32_t entry, uint32_t length) {
  ffs_entry_info e{};
  if (!ffs_ParseEntry(entry, entry + length, &e)) {
    return false;
  }
  // The old pad is measured at the entry's present address; appendToImage works out a new one for
  // the new address. A pad larger than the entry's size can't be part of it and counts as 0, which
  // also keeps e.size - pad from wrapping.
  uint32_t pad = CalcBlockFileAlignedPadBytes(entry);
  if (pad > e.size) {
    pad = 0;
  }
  appendToImage(image, section, FWBPtr(entry), FWBPtr(e.data + pad), e.size - pad);
  return true;
}

// Fills image with the header and the entries that keeps accepts, in their flash order, and counts
// usage in the same pass. Flash is only read here.
void buildImage(std::vector<uint8_t>& image, uint32_t base, uint32_t limit, const ffs_name* drop,
                FSUsageInfo* usage) {
  image.assign(FWBPtr(base), FWBPtr(base) + FFS_HEADER);
  image[3] = 0;
  usage->size = limit - base;
  usage->used = FFS_HEADER;
  usage->deleted = 0;
  walk(base, limit, [&](const ffs_entry_info& e) {
    usage->used += e.length;
    if (!keeps(e, base, limit, drop)) {
      // Whatever is left out counts as deleted, so older copies and dropped files add to it as
      // well. This sum is what makes defragffs and SaveRamFilesToFlash go on to a rewrite.
      usage->deleted += e.length;
      return;
    }
    copyEntry(image, base, e.addr, e.length);
  });
}

// Rewrites [base, dataLimit) with the image, erasing as far as the old
// contents reach.
int rewrite(uint32_t base, uint32_t dataLimit, const std::vector<uint8_t>& image) {
  // Finds the end of the old contents by skipping trailing erased bytes. If they reach 0x5000
  // bytes and the image has 0x3000, 0x5000 bytes are erased; a shorter erase could leave old
  // entries behind the new list.
  uint32_t top = dataLimit;
  while (top > base && FWBPtr(top - 1)[0] == 0xFF) {
    --top;
  }
  const uint32_t eraseLength =
      top - base > image.size() ? top - base : static_cast<uint32_t>(image.size());
  if (flash_stage_rewrite(STAGE_KIND_FFS, base, eraseLength, 0, image) != 0) {
    osPrintf("ERROR: Flash write aborted\n");
    return -1;
  }
  return 0;
}

// Two bytes must stay free behind the last entry, so a data area of 0x1000 bytes takes an image of
// at most 0xFFE. The staged form must fit the spare block as well.
bool fits(int mount, uint32_t base, const std::vector<uint8_t>& image) {
  return image.size() + 2 <= ffs_MountDataLimit(mount) - base && flash_stage_fits(image);
}

} // namespace

// The lock is held from reading the list to writing it back, so the image can't go stale against
// other holders of the lock. A mount that fails sets the result to 0 but doesn't stop the ones
// after it.
int defragffs() {
  FlashLockGuard lock;
  int ok = 1;
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i) {
    FSUsageInfo usage{};
    const uint32_t base = ffs_sFlashFileSystemsMounts[i].address;
    const int h = ProcessFS(base, 1, &usage);
    if (h == 0) {
      ok = 0;
      continue;
    }
    if (usage.deleted != 0 && SaveRamFilesToFlash(h, base, &usage) == 0) {
      ok = 0;
    }
    // There is a single image, so it must be freed before the next mount or ProcessFS would find
    // no handle.
    FreeRFS(h);
  }
  return ok;
}

int ProcessFS(uint32_t section, int copy, FSUsageInfo* usage) {
  const int m = ffs_MountOf(section);
  if (m < 0 || usage == nullptr || std::memcmp(FWBPtr(section), "FFS", 3) != 0) {
    osPrintf("ERROR: Not a valid FFS!\n");
    return 0;
  }
  // Counting alone builds a throwaway image. The 1 returned here is no handle and must not go to
  // FreeRFS.
  if (copy == 0) {
    std::vector<uint8_t> scratch;
    buildImage(scratch, section, ffs_MountLimit(m), nullptr, usage);
    return 1;
  }
  if (NewRFS(0) == 0) {
    return 0;
  }
  g_rfs.section = section;
  buildImage(g_rfs.image, section, ffs_MountLimit(m), nullptr, usage);
  return 1;
}

// The size only reserves memory, and the image can grow past it. The section is left as it was;
// the caller must set it before entries are appended, since pads are worked out from it.
int NewRFS(uint32_t size) {
  if (g_rfs.used) {
    osPrintf("ERROR: Cannot create new RFS (out of handles).\n");
    return 0;
  }
  g_rfs.used = true;
  g_rfs.image.clear();
  g_rfs.image.reserve(size);
  return 1;
}

int FreeRFS(int handle) {
  if (handle != 1 || !g_rfs.used) {
    osPrintf("ERROR: Invalid handle passed to FreeRFS().\n");
    return 0;
  }
  g_rfs.used = false;
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(g_rfs.image);
  return 1;
}

int CopyFileFromFlashToRam(int handle, uint32_t entry, uint32_t length) {
  if (handle != 1 || !g_rfs.used) {
    osPrintf("ERROR: Invalid RFS handle passed to CopyFileFromFlashToRam().\n");
    return 0;
  }
  return copyEntry(g_rfs.image, g_rfs.section, entry, length) ? 1 : 0;
}

// Leaves the image in place on success and failure alike, so the caller still has to free the
// handle.
int SaveRamFilesToFlash(int handle, uint32_t section, FSUsageInfo* usage) {
  if (handle != 1 || !g_rfs.used || usage == nullptr) {
    osPrintf("ERROR: Invalid handle passed to FreeRFS().\n");
    return 0;
  }
  const int m = ffs_MountOf(section);
  if (usage->deleted == 0) {
    return 1; // nothing to give back: the flash is not touched
  }
  if (m < 0 || damaged(m)) {
    return 0;
  }
  // Entries change address in a rewrite, so it is refused while readers are open. Both tests come
  // before the erase, and a refusal leaves the old list as it was.
  if (ffs_ReadersOpen() || !fits(m, section, g_rfs.image)) {
    osPrintf("ERROR: Flash write aborted\n");
    return 0;
  }
  return rewrite(section, ffs_MountDataLimit(m), g_rfs.image) == 0 ? 1 : 0;
}

// Doesn't erase: the destination must already be erased, because programming can only turn 1 bits
// into 0. After a failure the bytes programmed so far remain.
int WriteToFlash(uint32_t destination, const uint8_t* source, uint32_t length) {
  if (FWBOpen(destination) == 0) {
    osPrintf("ERROR: Could not open flash for write\n");
    return 0;
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (FWBWriteByte(destination + i, source[i]) == 0) {
      FWBClose();
      osPrintf("ERROR: Flash write aborted\n");
      return 0;
    }
  }
  if (FWBClose() == 0) {
    osPrintf("ERROR: Could not close flash block\n");
    return 0;
  }
  return 1;
}

// Gives 0 on a block boundary and also for an address outside the flash window, where
// FWBBlockStart gives 0.
uint32_t CalcBlockAlignedPadBytes(uint32_t address) {
  const uint32_t start = FWBBlockStart(address);
  return (start == 0 || start == FWBUncached(address)) ? 0 : FWBGetNextBlock(address) - FWBUncached(address);
}

uint32_t CalcBlockFileAlignedPadBytes(uint32_t entry) {
  const uint8_t* p = FWBPtr(entry);
  if ((_ffs_GetBit16Value(p + 2) & FFS_MODE_ALIGNED) == 0) {
    return 0;
  }
  return CalcBlockAlignedPadBytes(entry + FFS_ENTRY_HEADER + p[10]);
}

uint32_t GetFfsBase(int i) {
  return (i >= 0 && i < ffs_iNumOfFlashMounts) ? ffs_sFlashFileSystemsMounts[i].address : 0;
}

uint32_t GetEnvBase(uint32_t* size) { return GetEnvBaseAndSize(size); }

// Dropping the old file and adding the new one share one rewrite, so no list is written that has
// neither. A RAM image already in use also gives -1.
int ffs_Compact(int mount, const ffs_name* drop, const std::vector<uint8_t>* newEntry) {
  if (mount < 0 || mount >= ffs_iNumOfFlashMounts || g_rfs.used) {
    return -1;
  }
  FlashLockGuard lock;
  if (damaged(mount)) {
    return -1;
  }
  const uint32_t base = ffs_sFlashFileSystemsMounts[mount].address;
  FSUsageInfo usage{};
  NewRFS(0);
  g_rfs.section = base;
  buildImage(g_rfs.image, base, ffs_MountLimit(mount), drop, &usage);
  if (newEntry != nullptr) {
    // newEntry holds header, name and data without a pad, and must be at least as long as header
    // and name, or the data length below wraps.
    const uint8_t* head = newEntry->data();
    const uint32_t at = FFS_ENTRY_HEADER + head[10];
    appendToImage(g_rfs.image, base, head, head + at, static_cast<uint32_t>(newEntry->size() - at));
  }
  // Stays -2 when the image doesn't fit, in which case flash has not been touched.
  int rc = -2;
  if (fits(mount, base, g_rfs.image)) {
    rc = rewrite(base, ffs_MountDataLimit(mount), g_rfs.image);
  }
  FreeRFS(1);
  return rc;
}
