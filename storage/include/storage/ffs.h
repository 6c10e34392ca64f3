// The flash file system in the section "FFS": entries (directories and
// files) appended one after another, little-endian fields, deleted by
// clearing one bit, space given back by compaction (ffs_defrag.h). Holds
// the configuration record file "/etc/gwconf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint16_t FFS_MODE_LIVE = 0x8000;
inline constexpr uint16_t FFS_MODE_ALIGNED = 0x4000; // data placed on an erase-block boundary
inline constexpr uint16_t FFS_MODE_ATTR = 0x2000;
inline constexpr uint16_t FFS_MODE_DIR = 0x0200;
inline constexpr uint32_t FFS_HEADER = 8;
inline constexpr uint32_t FFS_ENTRY_HEADER = 15;
inline constexpr int FFS_MAX_MOUNTS = 9;
inline constexpr int FFS_MAX_FILES = 5;
inline constexpr size_t FFS_MAX_PATH = 512;

// File control block. flags: 0x01 open, 0x02 read, 0x04 either mode,
// 0x08 end of file seen, 0x10 write; 0 = free.
struct FFS_FILE {
  uint32_t count;  // read: bytes left
  uint32_t fs;     // first entry of the file system
  uint32_t pos;    // read: flash address; write: offset in the data
  uint32_t entry;  // read: the entry in flash
  uint8_t error;   // 0 = usable
  uint8_t flags;
  int mount;       // index in the mount table
  uint32_t start;  // read: first data byte
  uint32_t size;   // read: data bytes
  std::vector<uint8_t> buffer; // write: the new entry's header and name, then its data
  uint32_t dataSize;           // write
};
inline constexpr uint8_t FFS_F_OPEN = 0x01;
inline constexpr uint8_t FFS_F_READ = 0x02;
inline constexpr uint8_t FFS_F_USED = 0x04;
inline constexpr uint8_t FFS_F_EOF = 0x08;
inline constexpr uint8_t FFS_F_WRITE = 0x10;

struct ffs_mount_entry {
  uint32_t address; // section address
  uint32_t slot;
};
extern ffs_mount_entry ffs_sFlashFileSystemsMounts[FFS_MAX_MOUNTS];
extern int ffs_iNumOfFlashMounts;
extern FFS_FILE _FileArray[FFS_MAX_FILES];
extern char cwd[FFS_MAX_PATH];

// Board start-up: mounts "FFS" as slot 0 (formatting it when its header is
// missing) and tidies it after a power cut. Gives 0.
int ffs_init();
// 0 mounted; 4 version 1-127; 5 slot already mounted or table full;
// -1 an address that holds no file system inside the flash.
int ffs_AddFileSystem(uint32_t slot, uint32_t address);
int ffs_RemoveSlotMount(uint32_t slot);
int ffs_AddNewSlotMount(uint32_t n);

// Mode: "r" read, "w" write (the file must not exist), "a" refused,
// "X<digits>" attribute; other characters ignored. NULL on failure.
FFS_FILE* ffs_fopen(const char* path, const char* mode);
// Opens for writing a file that may exist: at close the new copy is
// appended first and the old one deleted after it.
FFS_FILE* ffs_fopen_replace(const char* path);
size_t ffs_fread(void* buffer, size_t size, size_t count, FFS_FILE* file);
size_t ffs_fread2(void* buffer, size_t size, size_t count, FFS_FILE* file);
size_t ffs_fwrite(const void* buffer, size_t size, size_t count, FFS_FILE* file);
// A written file reaches the flash here: 0, or -1 (not open, no room,
// a failed write; the earlier copy, if any, stays).
int ffs_fclose(FFS_FILE* file);
// Drops a file opened for writing without storing it.
void ffs_fdiscard(FFS_FILE* file);
int ffs_fseek(FFS_FILE* file, long offset, int whence);
int ffs_feof(FFS_FILE* file);
// 0, or -1 (not found, a directory, a path through a file, a failed write).
int ffs_remove(const char* path);

// Target-shell commands.
void ffs_ls(int all);
void ffs_pwd();
int ffs_cwd(const char* path);
void ffs_format();

// Field helpers (little-endian).
uint16_t _ffs_GetBit16Value(const uint8_t* p);
void _ffs_PutBit16Value(uint8_t* p, uint16_t value);
uint32_t _ffs_GetBit24Value(const uint8_t* p);
void _ffs_PutBit24Value(uint8_t* p, uint32_t value);
uint32_t _ffs_GetBit32Value(const uint8_t* p);
// Programs a u16 in flash, low byte first: 1 on success.
int _ffs_UpdateBit16Value(uint32_t address, uint16_t value);
// Prints an entry's listing line (the entry in flash or in RAM).
void _ffs_DumpFlashFileSystemEntry(const uint8_t* entry);

// ---- helpers of the storage code ------------------------------------------------

struct ffs_entry_info {
  uint32_t addr;
  uint32_t length; // header, name and data
  uint16_t parent;
  uint16_t mode;
  uint8_t nameLength;
  uint32_t size;
  uint32_t name;
  uint32_t data;
};
// A file's place: its directory and name.
struct ffs_name {
  uint16_t parent;
  const uint8_t* name;
  uint8_t length;
};
// Parses the entry at addr: false at the end of the list or for an entry
// that would run past limit.
bool ffs_ParseEntry(uint32_t addr, uint32_t limit, ffs_entry_info* e);
inline bool ffs_Live(const ffs_entry_info& e) { return (e.mode & FFS_MODE_LIVE) != 0; }
inline bool ffs_IsDir(const ffs_entry_info& e) { return (e.mode & FFS_MODE_DIR) != 0; }
// TRUE when the entry sits at that place.
bool ffs_SameName(const ffs_entry_info& e, const ffs_name& n);
// Mount index of a section address, -1 when not mounted.
int ffs_MountOf(uint32_t section);
// The entry at *addr for a walk of the list up to limit, stepping over an
// entry whose parent field reads as erased while whole entries follow it.
// False at the end of the list or at an entry that cannot be walked (*addr
// is left there); damaged (when given) is set when an entry was stepped
// over or the walk stops at one.
bool ffs_WalkEntry(uint32_t* addr, uint32_t limit, ffs_entry_info* e, bool* damaged);
// Where the list ends; the damaged entries on the way (stepped over, or
// the one the walk stops at) go to damage.
uint32_t ffs_ListEnd(uint32_t base, uint32_t limit, std::vector<uint32_t>* damage);
// Where the list of a file system ends (its header start when it has none).
uint32_t ffs_ChainEnd(uint32_t base, uint32_t length);
// The walk limit and the append limit of mount i (0 when not mounted).
uint32_t ffs_MountLimit(int i);
uint32_t ffs_MountDataLimit(int i);
// TRUE while a file is open for reading (its data must not move).
bool ffs_ReadersOpen();
// The name rules of compaction: letters, digits, '.', '_', '-'.
bool ffs_NameValid(const uint8_t* name, size_t length);
