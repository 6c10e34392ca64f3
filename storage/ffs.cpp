// Flash file system: mounts, path resolution, files and listings.
#include "storage/ffs.h"

#include "flash/flash.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/shell.h"
#include "os/bytes.h"
#include "ffs_defrag.h"
#include "flash_stage.h"
#include "storage/fmm.h"
#include "storage/fwb.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Stores files in flash as a chain of entries, each a header, a name and data, that runs from just
// after the mount's header to the first erased parent field. An entry names its directory by
// number, so a path is resolved one component at a time by walking the chain. Reading copies
// straight out of mapped flash, while writing builds a complete entry in RAM that ffs_fclose
// appends before it clears the live bit of older copies. Dead entries keep their space until
// ffs_Compact rewrites the section. ffs_init has to run first, because it resets the shared mount
// table, file blocks and cwd, and then mounts and tidies the section.
ffs_mount_entry ffs_sFlashFileSystemsMounts[FFS_MAX_MOUNTS];
int ffs_iNumOfFlashMounts = 0;
// A fixed pool: callers get pointers into this array, and flags == 0 marks a block as free.
FFS_FILE _FileArray[FFS_MAX_FILES];
// An empty string stands for the root. ffs_cwd keeps the text and its NUL within FFS_MAX_PATH.
char cwd[FFS_MAX_PATH];

namespace {

constexpr uint16_t kFileMode = 0x81FF;
// Differs from kFileMode by 0x0200, the bit the listing prints as 'd' (0x2000 >> 4 in
// _ffs_DumpFlashFileSystemEntry).
constexpr uint16_t kDirMode = 0x83FF;
constexpr uint16_t kTemplateDate = 0x3ADA; // 27 July 1999
constexpr uint16_t kTemplateTime = 0x1234; // 2:17:40

// Visits the entries of [base + 8, limit) until fn gives true; gives the end.
template <typename Fn>
uint32_t walkEntries(uint32_t base, uint32_t limit, Fn&& fn) {
  // The address returned is that of the entry fn stopped on, or, when fn gave false throughout,
  // the place where ffs_WalkEntry gave up. That place is the end of the list or an entry that
  // can't be stepped over.
  uint32_t addr = base + FFS_HEADER;
  ffs_entry_info e{};
  while (ffs_WalkEntry(&addr, limit, &e, nullptr)) {
    if (fn(e)) {
      break;
    }
    addr += e.length;
  }
  return addr;
}

bool hasHeader(uint32_t base) {
  const uint8_t* p = FWBPtr(base);
  return p[0] == 'F' && p[1] == 'F' && p[2] == 'S';
}

bool ffsSection(uint32_t* base, uint32_t* size) {
  return FMMGetSectionInfo("FFS", base, size) == 0 && *size >= 64 && FWBInFlash(*base, *size);
}

// Slots are the caller's numbers, while the result is an index into the mount table; the two need
// not agree.
int mountOfSlot(uint32_t slot) {
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i) {
    if (ffs_sFlashFileSystemsMounts[i].slot == slot) {
      return i;
    }
  }
  return -1;
}

bool live(const ffs_entry_info& e) { return ffs_Live(e); }
bool isDir(const ffs_entry_info& e) { return ffs_IsDir(e); }
bool sameName(const ffs_entry_info& e, const ffs_name& n) { return ffs_SameName(e, n); }

// The live entry with that place, first in flash order.
bool lookup(int mount, const ffs_name& n, ffs_entry_info* out) {
  const uint32_t base = ffs_sFlashFileSystemsMounts[mount].address;
  bool found = false;
  walkEntries(base, ffs_MountLimit(mount), [&](const ffs_entry_info& e) {
    if (live(e) && sameName(e, n)) {
      *out = e;
      found = true;
    }
    return found;
  });
  return found;
}

// A resolved path: the mount, the last component's place and, when it
// exists, its entry.
struct Resolved {
  int mount = -1;
  // place.name points into this string, so full must stay unchanged, and the Resolved must stay
  // where it is, for as long as place is used.
  std::string full;
  ffs_name place{};
  bool found = false;
  ffs_entry_info entry{};
};

// Gives true when the directories leading to the last component exist; the last component itself
// may be missing, which shows in found. Callers that create files depend on that difference. For
// "/etc/passwd" the first lookup is {0, "etc"}; if that directory's data holds 1, the second is
// {1, "passwd"}.
bool resolve(const char* path, Resolved* r) {
  if (path == nullptr || *path == '\0' || ffs_iNumOfFlashMounts == 0 || !sysFlashPresent()) {
    return false;
  }
  if (path[0] == '/') {
    r->full = path;
  } else {
    r->full = std::string(cwd) + "/" + path;
  }
  // The limit applies to the joined path, so a short relative path can still fail under a long
  // cwd.
  if (r->full.size() >= FFS_MAX_PATH) {
    return false;
  }
  const char* p = r->full.c_str();
  r->mount = 0;
  // "/slot1/etc" selects the mount with slot 1 and goes on from "/etc". If no such slot is
  // mounted, or the digits run into other text as in "/slot1x", the component is looked up as an
  // ordinary name on mount 0.
  if (std::strncmp(p, "/slot", 5) == 0 && p[5] >= '0' && p[5] <= '9') {
    char* after = nullptr;
    const unsigned long slot = std::strtoul(p + 5, &after, 10);
    const int m = (*after == '/' || *after == '\0') ? mountOfSlot(static_cast<uint32_t>(slot)) : -1;
    if (m >= 0) {
      r->mount = m;
      p = after;
    }
  }
  if (*p == '/') {
    ++p;
  }
  uint16_t dir = 0;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    const size_t len = slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
    // The name length is a single byte in the entry, so a longer component could not be stored or
    // matched.
    if (len > 255) {
      return false;
    }
    r->place = ffs_name{dir, reinterpret_cast<const uint8_t*>(p), static_cast<uint8_t>(len)};
    r->found = lookup(r->mount, r->place, &r->entry);
    // A path ending in '/' arrives here with a zero-length last component, which openWrite turns
    // down.
    if (slash == nullptr) {
      return true;
    }
    if (!r->found || !isDir(r->entry) || r->entry.size != 2) {
      return false; // a missing directory, or a path through a file
    }
    // A directory's two data bytes are its own number, which its children carry as their parent
    // field.
    dir = _ffs_GetBit16Value(FWBPtr(r->entry.data));
    p = slash + 1;
  }
}

FFS_FILE* freeBlock() {
  for (FFS_FILE& f : _FileArray) {
    if (f.flags == 0) {
      return &f;
    }
  }
  return nullptr;
}

// Swapping with an empty vector gives the buffer's memory back, where clear() could keep the
// capacity. Setting flags to 0 returns the block to freeBlock.
void release(FFS_FILE* f) {
  std::vector<uint8_t>().swap(f->buffer);
  f->count = 0;
  f->fs = 0;
  f->pos = 0;
  f->entry = 0;
  f->error = 0;
  f->flags = 0;
  f->mount = -1;
  f->start = 0;
  f->size = 0;
  f->dataSize = 0;
}

// Checks the range before it reads flags, so a null pointer or one outside the pool is refused
// without being dereferenced.
bool isOpen(const FFS_FILE* f) {
  return f != nullptr && f >= &_FileArray[0] && f < &_FileArray[FFS_MAX_FILES] && (f->flags & FFS_F_OPEN) != 0;
}

// Starts a new file purely in RAM. An existing file is refused unless replace is set, and a
// directory is refused either way. Since nothing reaches flash here, the old copy stays readable
// until ffs_fclose, and ffs_fdiscard can drop the new one without a trace.
FFS_FILE* openWrite(const char* path, bool replace, bool attr, int8_t attribute) {
  Resolved r;
  if (!resolve(path, &r) || (r.found && !replace) || (r.found && isDir(r.entry)) || r.place.length == 0 ||
      !ffs_NameValid(r.place.name, r.place.length)) {
    return nullptr;
  }
  FFS_FILE* f = freeBlock();
  if (f == nullptr) {
    return nullptr;
  }
  release(f);
  // The buffer is the future flash entry byte for byte: header, then name, then the data that
  // ffs_fwrite adds. Zero filling leaves the date, time and size fields at 0.
  f->buffer.assign(FFS_ENTRY_HEADER + r.place.length, 0);
  uint8_t* h = f->buffer.data();
  _ffs_PutBit16Value(h, r.place.parent);
  _ffs_PutBit16Value(h + 2, attr ? kFileMode | FFS_MODE_ATTR : kFileMode);
  h[10] = r.place.length;
  h[14] = static_cast<uint8_t>(attr ? attribute : -1);
  std::memcpy(h + FFS_ENTRY_HEADER, r.place.name, r.place.length);
  f->mount = r.mount;
  f->fs = ffs_sFlashFileSystemsMounts[r.mount].address + FFS_HEADER;
  f->flags = FFS_F_OPEN | FFS_F_USED | FFS_F_WRITE;
  return f;
}

// Largest data a new file may hold: what an empty data area takes.
uint32_t maxFileData(const FFS_FILE* f) {
  const uint32_t base = ffs_sFlashFileSystemsMounts[f->mount].address;
  // The 2 bytes taken off leave room for the erased parent field that ends the list.
  const uint32_t room = ffs_MountDataLimit(f->mount) - base - FFS_HEADER - 2;
  const uint32_t over = static_cast<uint32_t>(f->buffer.size());
  return room > over ? room - over : 0;
}

// Appends a finished entry; the older copies of its file go after it.
int appendEntry(int mount, const std::vector<uint8_t>& entry) {
  const uint32_t base = ffs_sFlashFileSystemsMounts[mount].address;
  const uint32_t dataLimit = ffs_MountDataLimit(mount);
  const uint32_t end = ffs_ChainEnd(base, ffs_MountLimit(mount) - base);
  const auto len = static_cast<uint32_t>(entry.size());
  const ffs_name place{_ffs_GetBit16Value(entry.data()), entry.data() + FFS_ENTRY_HEADER, entry[10]};
  // The first test keeps the subtraction in the second from wrapping below zero. The whole rest of
  // the data area has to be erased, not just the part needed, so that leftovers can't be taken for
  // entries after the new one. If a test fails, the entry goes through compaction instead.
  if (end + 2 <= dataLimit && len <= dataLimit - end - 2 && FWBIsErased(end, dataLimit - end)) {
    // Everything but the parent field first: until it is programmed the
    // erased 0xFFFF there still ends the list.
    if (FWBWriteBytes(end + 2, entry.data() + 2, len - 2) == 0 || FWBWriteBytes(end, entry.data(), 2) == 0) {
      return -1;
    }
    int rc = 0;
    // The walk stops at the old end, so the entry just written is not retired with its
    // predecessors. Retiring comes second: a power cut in between leaves two live copies, which
    // tidy settles, rather than none.
    walkEntries(base, end, [&](const ffs_entry_info& e) {
      if (live(e) && !isDir(e) && sameName(e, place) &&
          _ffs_UpdateBit16Value(e.addr + 2, e.mode & ~FFS_MODE_LIVE) == 0) {
        rc = -1;
      }
      return false;
    });
    return rc;
  }
  // Compaction moves entries, and open readers hold raw flash addresses, so it is not started
  // while one is open. That case shares the -2 result and its message with a lack of space.
  const int rc = ffs_ReadersOpen() ? -2 : ffs_Compact(mount, &place, &entry);
  if (rc == -2) {
    osPrintf("\nInsufficient Flash Disk Space!\nCompression may be in order.\n");
  }
  return rc == 0 ? 0 : -1;
}

void formatRoot(uint32_t base, uint32_t size) {
  osPrintf("\nFormating Flash Disk...\n");
  uint32_t flash = total_flash;
  // A chip smaller than total_flash shows up again at higher addresses. Each time the first 16 KB
  // equal the 16 KB at the halfway point, the size is halved: a 4 MB chip seen through 8 MB
  // matches at 4 MB, then differs at 2 MB and is reported as 4 MB. The result is just printed; the
  // erase uses the section's own size.
  while (flash / 2 >= 0x4000 &&
         std::memcmp(FWBPtr(FWBUncached(0xB0000000U)), FWBPtr(FWBUncached(0xB0000000U) + flash / 2), 0x4000) == 0) {
    flash /= 2;
  }
  osPrintf("Calculated Flash size: %d MB\n", static_cast<int>(flash >> 20));
  if (FWBErase(base, size, 1) == 0) {
    osPrintf("\nFormatting Flash disk Failed!");
    return;
  }
  osPrintf("\n");
  // Byte 3 stays 0, a version value that ffs_AddFileSystem accepts.
  std::vector<uint8_t> t(FFS_HEADER, 0);
  t[0] = 'F';
  t[1] = 'F';
  t[2] = 'S';
  bytes::put_le32(&t[4], size);
  const char* names[] = {"etc", "bin", "ttyS"};
  for (uint16_t n = 1; n <= 3; ++n) {
    const size_t nlen = std::strlen(names[n - 1]);
    const size_t at = t.size();
    // resize may move the storage, so the entry pointer is taken afresh afterwards. The parent
    // field stays 0, which places the three directories in the root.
    t.resize(at + FFS_ENTRY_HEADER + nlen + 2, 0);
    uint8_t* e = &t[at];
    _ffs_PutBit16Value(e + 2, kDirMode);
    _ffs_PutBit16Value(e + 4, kTemplateDate);
    _ffs_PutBit16Value(e + 6, kTemplateTime);
    e[10] = static_cast<uint8_t>(nlen);
    _ffs_PutBit24Value(e + 11, 2);
    std::memcpy(e + FFS_ENTRY_HEADER, names[n - 1], nlen);
    // The directory numbers are 1, 2 and 3, since 0 already means the root.
    _ffs_PutBit16Value(e + FFS_ENTRY_HEADER + nlen, n);
  }
  // The header last: a cut before it leaves a section that is formatted again.
  if (FWBWriteBytes(base + FFS_HEADER, t.data() + FFS_HEADER, static_cast<uint32_t>(t.size() - FFS_HEADER)) == 0 ||
      FWBWriteBytes(base, t.data(), FFS_HEADER) == 0) {
    osPrintf("\nFormatting Flash disk Failed!");
    return;
  }
  osPrintf("Flash Disk Mounted\n");
}

// TRUE when a live directory has that number (0 is the root).
bool dirExists(uint32_t base, uint32_t limit, uint16_t number) {
  bool found = number == 0;
  walkEntries(base, limit, [&](const ffs_entry_info& e) {
    found = found || (live(e) && isDir(e) && e.size == 2 && _ffs_GetBit16Value(FWBPtr(e.data)) == number);
    return found;
  });
  return found;
}

// After a power cut: an append cut between the two bytes of its parent
// field leaves a last entry under no directory, which is dropped (the old
// copy is still live); the newest copy of a file wins; and the remains of
// one interrupted append (erased bytes after one partial entry) are
// compacted away. Damage is reported and left where it is: with a damaged
// list nothing is dropped or compacted.
void tidy(int mount) {
  const uint32_t base = ffs_sFlashFileSystemsMounts[mount].address;
  const uint32_t limit = ffs_MountLimit(mount);
  const uint32_t claimed = _ffs_GetBit32Value(FWBPtr(base + 4));
  if (claimed != limit - base) {
    osPrintf("FFS: the header gives a size of 0x%x, the section has 0x%x; the section's is used\n",
             static_cast<unsigned>(claimed), static_cast<unsigned>(limit - base));
  }
  std::vector<uint32_t> damage;
  const uint32_t end = ffs_ListEnd(base, limit, &damage);
  for (uint32_t at : damage) {
    osPrintf("FFS: damaged entry at offset 0x%x left in place\n", static_cast<unsigned>(at - base));
  }
  // The steps below clear live bits and may compact, which needs a list that could be walked in
  // full.
  if (!damage.empty()) {
    return;
  }
  ffs_entry_info last{};
  bool any = false;
  walkEntries(base, limit, [&](const ffs_entry_info& e) {
    last = e;
    any = true;
    return false;
  });
  // With one of the two parent bytes still erased, parent 1 reads as 0xFF01, for instance, a
  // number no live directory is expected to have. Only the last entry can be in this state, as
  // appends go to the end.
  if (any && live(last) && !isDir(last) && !dirExists(base, limit, last.parent)) {
    _ffs_UpdateBit16Value(last.addr + 2, last.mode & ~FFS_MODE_LIVE);
  }
  // Of live copies at addresses A < B < C, A and B each find a newer one and are retired, and C
  // stays. This repeats the step that appendEntry may not have reached.
  walkEntries(base, limit, [&](const ffs_entry_info& e) {
    if (live(e) && !isDir(e)) {
      const ffs_name place{e.parent, FWBPtr(e.name), e.nameLength};
      bool newer = false;
      walkEntries(base, limit, [&](const ffs_entry_info& o) {
        newer = o.addr > e.addr && live(o) && !isDir(o) && sameName(o, place);
        return newer;
      });
      if (newer) {
        _ffs_UpdateBit16Value(e.addr + 2, e.mode & ~FFS_MODE_LIVE);
      }
    }
    return false;
  });
  const uint32_t dataLimit = ffs_MountDataLimit(mount);
  uint32_t spare = 0;
  uint32_t spareSize = 0;
  // Without a spare block to stage in, the leftovers stay; appendEntry then finds the area not
  // erased and turns to ffs_Compact itself.
  if (end < dataLimit && !FWBIsErased(end, dataLimit - end) && flash_stage_block(&spare, &spareSize)) {
    ffs_Compact(mount, nullptr, nullptr);
  }
}

// Returns bytes, not items, and may stop partway through an item. While reading, pos is an
// absolute flash address and count is what remains, so the two have to move together.
size_t readBytes(void* buffer, size_t size, size_t count, FFS_FILE* f) {
  if (!isOpen(f) || (f->flags & FFS_F_READ) == 0 || f->error != 0 || buffer == nullptr || size == 0) {
    return 0;
  }
  // The product is taken in 64 bits so that a large size times count can't wrap to a small number.
  const uint64_t want = static_cast<uint64_t>(size) * count;
  const uint32_t n = want < f->count ? static_cast<uint32_t>(want) : f->count;
  if (n == 0) {
    f->flags |= FFS_F_EOF;
    return 0;
  }
  std::memcpy(buffer, FWBPtr(f->pos), n);
  f->pos += n;
  f->count -= n;
  return n;
}

} // namespace

// ---- helpers -----------------------------------------------------------------------

uint16_t _ffs_GetBit16Value(const uint8_t* p) { return bytes::get_le16(p); }
void _ffs_PutBit16Value(uint8_t* p, uint16_t value) { bytes::put_le16(p, value); }
uint32_t _ffs_GetBit24Value(const uint8_t* p) { return bytes::get_le24(p); }
void _ffs_PutBit24Value(uint8_t* p, uint32_t value) { bytes::put_le24(p, value); }
uint32_t _ffs_GetBit32Value(const uint8_t* p) { return bytes::get_le32(p); }

// Programs the two bytes in place. The callers here do no more than clear a bit of the current
// value, which flash allows without an erase. They treat 0 as failure.
int _ffs_UpdateBit16Value(uint32_t address, uint16_t value) {
  std::array<uint8_t, 2> b{};
  bytes::put_le16(b.data(), value);
  return FWBWriteBytes(address, b.data(), 2);
}

bool ffs_SameName(const ffs_entry_info& e, const ffs_name& n) {
  return e.parent == n.parent && e.nameLength == n.length && std::memcmp(FWBPtr(e.name), n.name, n.length) == 0;
}

int ffs_MountOf(uint32_t section) {
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i) {
    if (ffs_sFlashFileSystemsMounts[i].address == section) {
      return i;
    }
  }
  return -1;
}

bool ffs_ParseEntry(uint32_t addr, uint32_t limit, ffs_entry_info* e) {
  // Distances are compared by subtraction after addr < limit is known, so an address near the top
  // of the range can't overflow the check.
  if (addr >= limit || limit - addr < 2) {
    return false;
  }
  const uint8_t* p = FWBPtr(addr);
  const uint16_t parent = _ffs_GetBit16Value(p);
  if (parent == 0xFFFF || limit - addr < FFS_ENTRY_HEADER) {
    return false;
  }
  // The fields are filled in before the length is checked, so after a false result *e may hold
  // values from an entry that doesn't fit and must not be used.
  e->addr = addr;
  e->parent = parent;
  e->mode = _ffs_GetBit16Value(p + 2);
  e->nameLength = p[10];
  e->size = _ffs_GetBit24Value(p + 11);
  e->length = FFS_ENTRY_HEADER + e->nameLength + e->size;
  e->name = addr + FFS_ENTRY_HEADER;
  e->data = e->name + e->nameLength;
  return e->length <= limit - addr; // one that claims to run past the end ends the walk
}

namespace {

// The bytes from an entry that starts with an erased parent field, where
// the next one would follow: its stated length when that fits, else its
// header alone (a length not yet programmed reads as 0xFF).
uint32_t partialLength(uint32_t addr, uint32_t limit) {
  if (limit - addr < FFS_ENTRY_HEADER) {
    return limit - addr;
  }
  const uint8_t* p = FWBPtr(addr);
  const uint32_t length = FFS_ENTRY_HEADER + p[10] + _ffs_GetBit24Value(p + 11);
  return length <= limit - addr ? length : FFS_ENTRY_HEADER;
}

// The list ends at addr: an erased parent field, and what a cut append may
// have left there is followed by erased bytes (a whole entry would follow
// with its parent field programmed).
bool endAt(uint32_t addr, uint32_t limit) {
  if (addr >= limit || limit - addr < 2) {
    return true;
  }
  if (_ffs_GetBit16Value(FWBPtr(addr)) != 0xFFFF) {
    return false;
  }
  // On untouched flash in a section under 16 MB, the length fields read as all ones and can't fit,
  // so the header's size is skipped and the next header's worth must be erased too. After a cut
  // append whose lengths were programmed, the check starts behind its name and data.
  const uint32_t after = addr + partialLength(addr, limit);
  return FWBIsErased(after, std::min<uint32_t>(FFS_ENTRY_HEADER, limit - after));
}

} // namespace

// On true, *addr is the address of the entry in *e, and the caller must add e.length to go on. On
// false it is where the walk stopped. *damaged is set but not cleared here, so the caller
// initialises it.
bool ffs_WalkEntry(uint32_t* addr, uint32_t limit, ffs_entry_info* e, bool* damaged) {
  for (;;) {
    if (ffs_ParseEntry(*addr, limit, e)) {
      return true;
    }
    if (endAt(*addr, limit)) {
      return false;
    }
    if (damaged != nullptr) {
      *damaged = true;
    }
    // An erased parent field with entries after it: step over that one
    // entry when its length fits and a whole entry or the end follows it.
    if (limit - *addr < FFS_ENTRY_HEADER || _ffs_GetBit16Value(FWBPtr(*addr)) != 0xFFFF) {
      return false; // an entry that cannot be walked ends the walk
    }
    const uint8_t* p = FWBPtr(*addr);
    const uint32_t length = FFS_ENTRY_HEADER + p[10] + _ffs_GetBit24Value(p + 11);
    ffs_entry_info following{};
    if (length > limit - *addr ||
        (!ffs_ParseEntry(*addr + length, limit, &following) && !endAt(*addr + length, limit))) {
      return false;
    }
    *addr += length;
  }
}

uint32_t ffs_ListEnd(uint32_t base, uint32_t limit, std::vector<uint32_t>* damage) {
  uint32_t addr = base + FFS_HEADER;
  ffs_entry_info e{};
  for (;;) {
    // Taken before the call because ffs_WalkEntry moves addr past an entry it skips, and the
    // report needs the damaged entry's own address.
    const uint32_t at = addr;
    bool damaged = false;
    const bool more = ffs_WalkEntry(&addr, limit, &e, &damaged);
    if (damaged && damage != nullptr) {
      damage->push_back(at);
    }
    if (!more) {
      return addr;
    }
    addr += e.length;
  }
}

// A result equal to base means there is no usable file system there; a real end lies at base +
// FFS_HEADER or beyond.
uint32_t ffs_ChainEnd(uint32_t base, uint32_t length) {
  if (!FWBInFlash(base, length) || length < FFS_HEADER || !hasHeader(base)) {
    return base;
  }
  return walkEntries(base, base + length, [](const ffs_entry_info&) { return false; });
}

// Gives an end address, not a size, and 0 for an index that isn't mounted.
uint32_t ffs_MountLimit(int i) {
  if (i < 0 || i >= ffs_iNumOfFlashMounts) {
    return 0;
  }
  const uint32_t base = ffs_sFlashFileSystemsMounts[i].address;
  uint32_t sb = 0;
  uint32_t ss = 0;
  if (ffsSection(&sb, &ss) && sb == base) {
    return base + ss; // the section map knows its size; a damaged header word must not shrink it
  }
  // For a mount the section map doesn't describe, the header's size is used if it is plausible;
  // otherwise the limit is the end of the flash window.
  const uint32_t bound = FLASH_WINDOW_BASE + FLASH_WINDOW_SIZE - base;
  const uint32_t claimed = _ffs_GetBit32Value(FWBPtr(base + 4));
  return base + (claimed < bound && claimed >= FFS_HEADER + 2 ? claimed : bound);
}

// The spare block counts only if it lies inside this mount. New entries must end below this
// address, while walks still go up to ffs_MountLimit.
uint32_t ffs_MountDataLimit(int i) {
  const uint32_t limit = ffs_MountLimit(i);
  uint32_t spare = 0;
  uint32_t size = 0;
  if (limit != 0 && flash_stage_block(&spare, &size) && spare > ffs_sFlashFileSystemsMounts[i].address &&
      spare < limit) {
    return spare; // the last block stays free for staging compactions
  }
  return limit;
}

bool ffs_ReadersOpen() {
  for (const FFS_FILE& f : _FileArray) {
    if ((f.flags & FFS_F_OPEN) != 0 && (f.flags & FFS_F_READ) != 0) {
      return true;
    }
  }
  return false;
}

// An empty name passes, so openWrite checks the length separately. '/' is excluded because resolve
// splits on it.
bool ffs_NameValid(const uint8_t* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// ---- mounts ---------------------------------------------------------------------------

int ffs_init() {
  for (FFS_FILE& f : _FileArray) {
    release(&f);
  }
  std::memset(ffs_sFlashFileSystemsMounts, 0, sizeof ffs_sFlashFileSystemsMounts);
  ffs_iNumOfFlashMounts = 0;
  std::memset(cwd, 0, sizeof cwd);
  osShellAdd<&ffs_ls>("ffs_ls");
  osShellAdd<&ffs_pwd>("ffs_pwd");
  osShellAdd<&ffs_cwd>("ffs_cwd");
  osShellAdd<&ffs_format>("ffs_format");
  uint32_t base = 0;
  uint32_t size = 0;
  if (!ffsSection(&base, &size)) {
    osPrintf("FFS: no file system section\n");
    return 0;
  }
  // Held over both the mount and the repair. ffs_AddFileSystem takes the same guard again, so it
  // has to allow nesting. tidy runs before any file is open, so a compaction can't move data under
  // a reader.
  FlashLockGuard lock;
  if (ffs_AddFileSystem(0, base) == 0) {
    tidy(0);
  }
  return 0;
}

// Results: 0 mounted, 5 when the slot is taken or the table is full, 4 for a version byte of 1 to
// 127, and -1 when the address is outside flash or has no header and can't be formatted.
int ffs_AddFileSystem(uint32_t slot, uint32_t address) {
  if (!FWBInFlash(address, FFS_HEADER + 2)) {
    return -1;
  }
  if (mountOfSlot(slot) >= 0 || ffs_iNumOfFlashMounts >= FFS_MAX_MOUNTS) {
    return 5;
  }
  FlashLockGuard lock;
  if (!hasHeader(address)) {
    uint32_t base = 0;
    uint32_t size = 0;
    if (!ffsSection(&base, &size) || base != address) {
      return -1; // only the file system's own section is formatted here
    }
    formatRoot(base, size);
    if (!hasHeader(address)) {
      return -1;
    }
  }
  const uint8_t version = FWBPtr(address)[3];
  if (version >= 1 && version <= 127) {
    return 4;
  }
  ffs_sFlashFileSystemsMounts[ffs_iNumOfFlashMounts++] = ffs_mount_entry{address, slot};
  return 0;
}

int ffs_RemoveSlotMount(uint32_t slot) {
  const int m = mountOfSlot(slot);
  if (m < 0) {
    return 1;
  }
  // The gap is closed because loops over the table expect entries 0 to ffs_iNumOfFlashMounts - 1
  // to be in use. Later mounts get an index one lower.
  for (int i = m; i + 1 < ffs_iNumOfFlashMounts; ++i) {
    ffs_sFlashFileSystemsMounts[i] = ffs_sFlashFileSystemsMounts[i + 1];
  }
  --ffs_iNumOfFlashMounts;
  return 0;
}

// Images are 0x8000 bytes apart, with slot 1 at 0xBC000000 and slot 2 at 0xBC008000.
int ffs_AddNewSlotMount(uint32_t n) {
  // Slot images live outside the flash window; ffs_AddFileSystem refuses them.
  return ffs_AddFileSystem(n, 0xBBFF8000U + n * 0x8000U);
}

// ---- files -----------------------------------------------------------------------------

FFS_FILE* ffs_fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || std::strcmp(path, "/") == 0 || std::strncmp(path, "//", 2) == 0) {
    return nullptr;
  }
  bool read = false;
  bool write = false;
  bool attr = false;
  long attribute = 0;
  for (const char* m = mode; *m != '\0'; ++m) {
    if (*m == 'a') {
      return nullptr;
    }
    if (*m == 'r') {
      read = true;
    } else if (*m == 'w') {
      write = true;
    } else if (*m == 'X') {
      char* after = nullptr;
      attribute = std::strtol(m + 1, &after, 10);
      attr = true;
      // strtol leaves after behind the number, and the loop's own ++m then lands on it: "X12r"
      // goes on at 'r'. With no digits, after is m + 1 and m stays put.
      m = after - 1;
    }
  }
  FlashLockGuard lock;
  if (write) {
    return openWrite(path, false, attr, static_cast<int8_t>(attribute));
  }
  if (!read) {
    return nullptr;
  }
  Resolved r;
  if (!resolve(path, &r) || !r.found) {
    return nullptr;
  }
  FFS_FILE* f = freeBlock();
  if (f == nullptr) {
    return nullptr;
  }
  release(f);
  // Padding may precede the contents inside the data, so start and size are moved past it and
  // callers see the contents alone. Padding larger than the entry can't be real and counts as
  // none.
  uint32_t pad = CalcBlockFileAlignedPadBytes(r.entry.addr);
  if (pad > r.entry.size) {
    pad = 0;
  }
  f->mount = r.mount;
  f->fs = ffs_sFlashFileSystemsMounts[r.mount].address + FFS_HEADER;
  f->entry = r.entry.addr;
  f->start = r.entry.data + pad;
  f->size = r.entry.size - pad;
  f->pos = f->start;
  f->count = f->size;
  f->flags = FFS_F_OPEN | FFS_F_READ | FFS_F_USED;
  return f;
}

FFS_FILE* ffs_fopen_replace(const char* path) {
  if (path == nullptr || std::strcmp(path, "/") == 0 || std::strncmp(path, "//", 2) == 0) {
    return nullptr;
  }
  FlashLockGuard lock;
  return openWrite(path, true, false, 0);
}

// Whole items only: with 6 bytes left, a request for ten 4-byte items copies 6 bytes and returns
// 1. ffs_fread2 returns 6 for the same call.
size_t ffs_fread(void* buffer, size_t size, size_t count, FFS_FILE* file) {
  return readBytes(buffer, size, count, file) / (size == 0 ? 1 : size);
}

size_t ffs_fread2(void* buffer, size_t size, size_t count, FFS_FILE* file) {
  return readBytes(buffer, size, count, file);
}

// All or nothing: it returns count or 0. While writing, pos is an offset into the data, not a
// flash address as it is for readers.
size_t ffs_fwrite(const void* buffer, size_t size, size_t count, FFS_FILE* file) {
  if (!isOpen(file) || (file->flags & FFS_F_WRITE) == 0 || buffer == nullptr || size == 0 || count == 0) {
    return 0;
  }
  const uint64_t bytes = static_cast<uint64_t>(size) * count;
  if (file->pos + bytes > maxFileData(file)) {
    return 0; // it could never be stored
  }
  const size_t at = FFS_ENTRY_HEADER + file->buffer[10] + file->pos;
  if (at + bytes > file->buffer.size()) {
    file->buffer.resize(at + static_cast<size_t>(bytes), 0xFF);
  }
  std::memcpy(file->buffer.data() + at, buffer, static_cast<size_t>(bytes));
  file->pos += static_cast<uint32_t>(bytes);
  // Rewriting bytes after a seek back leaves the size alone. The header's size field is updated at
  // once, so the buffer is a complete entry whenever ffs_fclose takes it.
  if (file->pos > file->dataSize) {
    file->dataSize = file->pos;
  }
  _ffs_PutBit24Value(file->buffer.data() + 11, file->dataSize);
  return count;
}

int ffs_fclose(FFS_FILE* file) {
  if (!isOpen(file)) {
    return -1;
  }
  if ((file->flags & FFS_F_WRITE) == 0) {
    release(file);
    return 0;
  }
  FlashLockGuard lock;
  _ffs_DumpFlashFileSystemEntry(file->buffer.data());
  const int mount = file->mount;
  // The entry is moved out first because release frees the buffer. The block is therefore free
  // again even when storing fails, and the caller can't retry with the same FFS_FILE.
  const std::vector<uint8_t> entry = std::move(file->buffer);
  release(file);
  // The mount may have been removed while the file was open.
  if (mount < 0 || mount >= ffs_iNumOfFlashMounts) {
    return -1;
  }
  return appendEntry(mount, entry);
}

void ffs_fdiscard(FFS_FILE* file) {
  if (isOpen(file)) {
    release(file);
  }
}

int ffs_fseek(FFS_FILE* file, long offset, int whence) {
  if (!isOpen(file)) {
    return -1;
  }
  const bool writing = (file->flags & FFS_F_WRITE) != 0;
  const int64_t size = writing ? file->dataSize : file->size;
  const int64_t cur = writing ? file->pos : file->pos - file->start;
  int64_t base = 0;
  if (whence == 1) {
    base = cur;
  } else if (whence == 2) {
    base = size;
  } else if (whence != 0) {
    return -1;
  }
  const int64_t at = base + offset;
  // A reader may stand exactly at the end but not beyond it; a writer may go further and extends
  // the file.
  if (at < 0 || (!writing && at > size)) {
    return -1;
  }
  if (writing) {
    if (at > static_cast<int64_t>(maxFileData(file))) {
      return -1;
    }
    file->pos = static_cast<uint32_t>(at);
    if (file->pos > file->dataSize) { // the gap reads as erased flash
      file->buffer.resize(FFS_ENTRY_HEADER + file->buffer[10] + file->pos, 0xFF);
      file->dataSize = file->pos;
      _ffs_PutBit24Value(file->buffer.data() + 11, file->dataSize);
    }
    return 0;
  }
  // Keeps pos + count equal to start + size. For a 100-byte file, offset -10 from the end gives
  // pos = start + 90 and count = 10.
  file->pos = file->start + static_cast<uint32_t>(at);
  file->count = file->size - static_cast<uint32_t>(at);
  file->flags &= static_cast<uint8_t>(~FFS_F_EOF);
  return 0;
}

// Unlike the C library's feof, this is true as soon as the last byte has been read, without a
// further read. A file that isn't open gives 1, so read loops end; an open writer gives 0.
int ffs_feof(FFS_FILE* file) {
  if (!isOpen(file)) {
    return 1;
  }
  if ((file->flags & FFS_F_READ) != 0 && file->count == 0) {
    file->flags |= FFS_F_EOF;
  }
  return (file->flags & FFS_F_EOF) != 0 ? 1 : 0;
}

int ffs_remove(const char* path) {
  FlashLockGuard lock;
  Resolved r;
  if (!resolve(path, &r) || !r.found || isDir(r.entry)) {
    return -1;
  }
  const uint32_t base = ffs_sFlashFileSystemsMounts[r.mount].address;
  int rc = 0;
  // Clears the live bit on every matching copy, not just the one resolve found, or an older live
  // copy would reappear under the name. The space is not reclaimed here.
  walkEntries(base, ffs_MountLimit(r.mount), [&](const ffs_entry_info& e) {
    if (live(e) && !isDir(e) && sameName(e, r.place) &&
        _ffs_UpdateBit16Value(e.addr + 2, e.mode & ~FFS_MODE_LIVE) == 0) {
      rc = -1;
    }
    return false;
  });
  return rc;
}

// ---- listings -----------------------------------------------------------------------------

void _ffs_DumpFlashFileSystemEntry(const uint8_t* entry) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr char kBits[] = "aevldrwxrwxrwx";
  const uint16_t mode = _ffs_GetBit16Value(entry + 2);
  const uint16_t date = _ffs_GetBit16Value(entry + 4);
  const uint16_t time = _ffs_GetBit16Value(entry + 6);
  // Two flag characters, 14 mode characters and the terminating zero left by the initialiser.
  std::array<char, 17> m{};
  m[0] = (mode & FFS_MODE_LIVE) != 0 ? ' ' : 'b';
  m[1] = (mode & FFS_MODE_ALIGNED) != 0 ? 'p' : ' ';
  for (int i = 0; i < 14; ++i) {
    m[2 + i] = (mode & (0x2000 >> i)) != 0 ? kBits[i] : ' ';
  }
  // Months and days are stored from 0 and years from 1970: 0x3ADA holds year 29, month 6 and day
  // 26, printed as Jul 27, 1999. Seconds are stored in units of two.
  const unsigned month = (date >> 5) & 0xF;
  const unsigned hour = time >> 11;
  // Hour 0 prints as 12 am and hour 13 as 1 pm.
  const unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;
  osPrintf("\n");
  osPrintf("%s", m.data());
  osPrintf(" %d:%d ", entry[8], entry[9]);
  osPrintf("a:%3d i:%d ", static_cast<int8_t>(entry[14]), _ffs_GetBit16Value(entry));
  osPrintf("%s %2d, %4d", month < 12 ? kMonths[month] : "???", (date & 0x1F) + 1, (date >> 9) + 1970);
  osPrintf(" ");
  osPrintf("%2d:%02d:%02d%cm", hour12, (time >> 5) & 0x3F, (time & 0x1F) * 2, hour < 12 ? 'a' : 'p');
  osPrintf(" %7d", static_cast<int>(_ffs_GetBit24Value(entry + 11)));
  osPrintf(" ");
  // The name has no terminating zero, so the length byte bounds the output.
  osPrintf("%.*s", entry[10], reinterpret_cast<const char*>(entry + FFS_ENTRY_HEADER));
}

void ffs_ls(int all) {
  FlashLockGuard lock;
  for (int i = 0; i < ffs_iNumOfFlashMounts; ++i) {
    walkEntries(ffs_sFlashFileSystemsMounts[i].address, ffs_MountLimit(i), [&](const ffs_entry_info& e) {
      if (all != 0 || live(e)) {
        _ffs_DumpFlashFileSystemEntry(FWBPtr(e.addr));
      }
      return false;
    });
  }
  osPrintf("\n");
}

void ffs_pwd() { osPrintf("%s\n", cwd); }

// Edits the text only and doesn't check that the directory exists; a wrong one shows up when a
// relative path is resolved. Returns the new length, or -1 with cwd unchanged. A path starting
// with '.' other than ".." changes nothing.
int ffs_cwd(const char* path) {
  if (path == nullptr) {
    return -1;
  }
  std::string next = cwd;
  if (path[0] == '/') {
    next = path;
  } else if (std::strcmp(path, "..") == 0) {
    const size_t slash = next.rfind('/');
    // From "/etc/ppp" this gives "/etc". A cwd set as "etc" from the root has no slash, so it goes
    // back to empty.
    next = slash == std::string::npos ? std::string() : next.substr(0, slash);
  } else if (path[0] != '.') {
    if (!next.empty()) {
      next += '/';
    }
    next += path;
  }
  if (next.size() >= FFS_MAX_PATH) {
    return -1;
  }
  std::memcpy(cwd, next.c_str(), next.size() + 1);
  return static_cast<int>(next.size());
}

// Erases nothing; the formatting in this code happens in ffs_AddFileSystem, when the file system's
// own section has no header.
void ffs_format() { osPrintf("Can't do it. You'd have to go to bootloader to format FFS.\n"); }
