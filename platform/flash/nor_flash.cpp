// NOR flash model: a 16-bit AMD command-set device behind a file that is
// mapped read-only at the window address, so pointers into the flash are
// plain pointers, as on the target. The model changes the image through a
// second, private writable mapping.
#include "flash/flash.h"
#include "flash/flash_host.h"
#include "os/host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSmallBlock = 0x2000;
constexpr uint32_t kLargeBlock = 0x10000;
constexpr uint32_t kSmallArea = 8 * kSmallBlock;
constexpr unsigned kBlocks = 8 + (FLASH_WINDOW_SIZE - kSmallArea) / kLargeBlock;
constexpr uint32_t kUnlock1 = 0xAAA;
constexpr uint32_t kUnlock2 = 0x554;

// Status reads a command stays busy for before it completes.
constexpr int kProgramBusyReads = 1;
constexpr int kEraseBusyReads = 3;

enum class Cmd { read, unlock1, unlock2, program, erase1, erase2, erase3 };
enum class Busy { none, program, erase, failed };

struct Device {
  int fd = -1;
  uint8_t* rw = nullptr; // private writable view of the image
  bool mapped = false;
  Cmd cmd = Cmd::read;
  Busy busy = Busy::none;
  int busyReads = 0;
  uint16_t lastData = 0; // data of the running or failed program
  bool toggle = false;
  bool cut = false;
  FlashFaults faults;
  uint32_t ops = 0;
  uint32_t programs = 0;
  uint32_t erases = 0;
  std::array<uint32_t, kBlocks> blockErases{};
  std::array<uint32_t, kBlocks> blockPrograms{};
  uint32_t bootLoaderSize = 0xC000;
  uint32_t configRegister = 0;
  bool exitHook = false;
  bool trace = false;
  std::vector<FlashOpInfo> ops_;
};
Device d;

bool inWindow(uint32_t a) { return a >= FLASH_WINDOW_BASE && a - FLASH_WINDOW_BASE < FLASH_WINDOW_SIZE; }

// Block of an offset: the single device's geometry, whatever the board
// register says (the doubling stands for a second device this board lacks).
unsigned blockOfOffset(uint32_t off) {
  if (off < kSmallArea) {
    return off / kSmallBlock;
  }
  return 8 + (off - kSmallArea) / kLargeBlock;
}
uint32_t blockStart(unsigned b) { return b < 8 ? b * kSmallBlock : kSmallArea + (b - 8) * kLargeBlock; }
uint32_t blockSize(unsigned b) { return b < 8 ? kSmallBlock : kLargeBlock; }

uint16_t arrayWord(uint32_t off) {
  return static_cast<uint16_t>((d.rw[off] << 8) | d.rw[off + 1]);
}

uint16_t statusWord() {
  d.toggle = !d.toggle;
  uint16_t s = d.toggle ? 0x40 : 0;
  if (d.cut) { // no power: whatever the poll waits for never comes
    return static_cast<uint16_t>(s | (~d.lastData & 0x80) | 0x20);
  }
  if (d.busy == Busy::program || d.busy == Busy::failed) {
    s |= static_cast<uint16_t>(~d.lastData & 0x80);
  }
  if (d.busy == Busy::failed) {
    s |= 0x20;
  }
  return s;
}

// Decides what the power does around the operation about to run.
// Gives false when the operation must not run at all.
enum class Fate { run, tear, skip };
Fate beginOp(bool erase, uint32_t off) {
  ++d.ops;
  if (d.trace) {
    d.ops_.push_back(FlashOpInfo{erase, blockOfOffset(off)});
  }
  if (d.faults.cutAt != 0 && d.ops == d.faults.cutAt) {
    if (d.faults.tear) {
      return Fate::tear;
    }
    if (d.faults.cutBefore) {
      d.cut = true;
      return Fate::skip;
    }
  }
  return Fate::run;
}
void endOp() {
  if (d.faults.cutAt != 0 && d.ops == d.faults.cutAt) {
    d.cut = true;
  }
}

void program(uint32_t off, uint16_t data) {
  off &= ~1U;
  d.lastData = data;
  if (d.cut) {
    return;
  }
  const Fate fate = beginOp(false, off);
  if (fate == Fate::skip) {
    d.busy = Busy::failed;
    return;
  }
  ++d.programs;
  ++d.blockPrograms[blockOfOffset(off)];
  const uint16_t old = arrayWord(off);
  uint16_t now = old & data;
  bool failed = false;
  if (fate == Fate::tear) {
    now = old & (data | 0xAAAA); // only the even bits got their charge
  } else if (d.faults.failProgramAt != 0 && d.programs == d.faults.failProgramAt) {
    now = old;
    failed = true;
  } else if ((old & data) != data) {
    failed = true; // programming cannot raise a bit: the device times out
  }
  d.rw[off] = static_cast<uint8_t>(now >> 8);
  d.rw[off + 1] = static_cast<uint8_t>(now);
  endOp();
  d.busy = (failed || d.cut) ? Busy::failed : Busy::program;
  d.busyReads = kProgramBusyReads;
}

void eraseBlock(uint32_t off) {
  const unsigned b = blockOfOffset(off);
  d.lastData = 0xFFFF;
  if (d.cut) {
    return;
  }
  const Fate fate = beginOp(true, off);
  if (fate == Fate::skip) {
    d.busy = Busy::failed;
    return;
  }
  ++d.erases;
  ++d.blockErases[b];
  bool failed = false;
  uint32_t len = blockSize(b);
  if (fate == Fate::tear) {
    len /= 2;
  } else if (d.faults.failEraseAt != 0 && d.erases == d.faults.failEraseAt) {
    len = 0;
    failed = true;
  }
  std::memset(d.rw + blockStart(b), 0xFF, len);
  endOp();
  d.busy = (failed || d.cut) ? Busy::failed : Busy::erase;
  d.busyReads = kEraseBusyReads;
}

void unmap() {
  if (d.mapped) {
    msync(d.rw, FLASH_WINDOW_SIZE, MS_SYNC);
    munmap(d.rw, FLASH_WINDOW_SIZE);
    munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(FLASH_WINDOW_BASE)), FLASH_WINDOW_SIZE);
  }
  if (d.fd >= 0) {
    close(d.fd);
  }
  d.fd = -1;
  d.rw = nullptr;
  d.mapped = false;
}

constexpr int kLockTries = 200; // 2 s
constexpr useconds_t kLockPauseUs = 10000;

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "flash: %s: %s (%s)\n", path, what, std::strerror(errno));
  unmap();
  return -1;
}

void atExit() {
  flashSync();
  if (d.fd >= 0) {
    flock(d.fd, LOCK_UN); // the next run on this image may start at once
  }
}

} // namespace

// ---- firmware side -------------------------------------------------------------

bool sysFlashPresent() { return d.mapped; }

uint16_t sysFlashRead16(uint32_t address) {
  if (!d.mapped || !inWindow(address)) {
    return 0xFFFF;
  }
  if (d.cut) {
    return statusWord();
  }
  if (d.busy == Busy::program || d.busy == Busy::erase) {
    if (d.busyReads-- > 0) {
      return statusWord();
    }
    d.busy = Busy::none;
  }
  if (d.busy == Busy::failed) {
    return statusWord();
  }
  return arrayWord((address - FLASH_WINDOW_BASE) & ~1U);
}

void sysFlashWrite16(uint32_t address, uint16_t value) {
  if (!d.mapped || !inWindow(address)) {
    return;
  }
  const uint32_t off = address - FLASH_WINDOW_BASE;
  const uint8_t v = static_cast<uint8_t>(value);
  if (d.cmd == Cmd::program && d.busy == Busy::none) {
    d.cmd = Cmd::read;
    program(off, value); // the data cycle: any value, 0xF0 included
    return;
  }
  if (v == 0xF0) { // reset to read mode, also after a failure
    d.cmd = Cmd::read;
    d.busy = Busy::none;
    return;
  }
  if (d.busy != Busy::none) {
    if (d.busy == Busy::failed) {
      return; // only a reset leaves the failed state
    }
    d.busy = Busy::none; // the command finished before the next cycle
  }
  switch (d.cmd) {
  case Cmd::read:
    d.cmd = (off == kUnlock1 && v == 0xAA) ? Cmd::unlock1 : Cmd::read;
    break;
  case Cmd::unlock1:
    d.cmd = (off == kUnlock2 && v == 0x55) ? Cmd::unlock2 : Cmd::read;
    break;
  case Cmd::unlock2:
    if (off == kUnlock1 && v == 0xA0) {
      d.cmd = Cmd::program;
    } else if (off == kUnlock1 && v == 0x80) {
      d.cmd = Cmd::erase1;
    } else {
      d.cmd = Cmd::read;
    }
    break;
  case Cmd::program:
    d.cmd = Cmd::read;
    program(off, value);
    break;
  case Cmd::erase1:
    d.cmd = (off == kUnlock1 && v == 0xAA) ? Cmd::erase2 : Cmd::read;
    break;
  case Cmd::erase2:
    d.cmd = (off == kUnlock2 && v == 0x55) ? Cmd::erase3 : Cmd::read;
    break;
  case Cmd::erase3:
    d.cmd = Cmd::read;
    if (v == 0x30) {
      eraseBlock(off);
    }
    break;
  }
}

uint32_t sysBoardWordRead(uint32_t address) {
  if (address == BOARD_BOOTLOADER_SIZE_ADDR) {
    return d.bootLoaderSize;
  }
  if (address == BOARD_FLASH_CONFIG_ADDR) {
    return d.configRegister;
  }
  return 0;
}

// ---- host side -------------------------------------------------------------------

int flashOpen(const char* path) {
  unmap();
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "flash: no image file given\n");
    return -1;
  }
  d.fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (d.fd < 0) {
    return fail("cannot open the image", path);
  }
  // Two modules on one image would each write over the other's flash. A
  // module that has just ended (a reset, a kill) may still hold the lock
  // for a moment while the kernel takes its mappings down.
  int tries = 0;
  while (flock(d.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return fail("cannot lock the image", path);
    }
    if (++tries < kLockTries) {
      usleep(kLockPauseUs);
      continue;
    }
    std::fprintf(stderr, "flash: %s: another module has this image open; stop it first, or give another image\n",
                 path);
    unmap();
    errno = EBUSY;
    return -1;
  }
  struct stat st {};
  if (fstat(d.fd, &st) != 0) {
    return fail("cannot stat the image", path);
  }
  if (st.st_size == 0) {
    // Written in small pieces: a 4 MB buffer could itself be placed at the window.
    static const std::array<uint8_t, 0x10000> erased = [] {
      std::array<uint8_t, 0x10000> a{};
      a.fill(0xFF);
      return a;
    }();
    for (uint32_t off = 0; off < FLASH_WINDOW_SIZE; off += erased.size()) {
      if (pwrite(d.fd, erased.data(), erased.size(), off) != static_cast<ssize_t>(erased.size())) {
        return fail("cannot create the erased image", path);
      }
    }
  } else if (st.st_size != static_cast<off_t>(FLASH_WINDOW_SIZE)) {
    errno = EINVAL;
    std::fprintf(stderr, "flash: %s: the image must be %u bytes, not %lld\n", path, FLASH_WINDOW_SIZE,
                 static_cast<long long>(st.st_size));
    unmap();
    return -1;
  }
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(FLASH_WINDOW_BASE));
  void* got = mmap(want, FLASH_WINDOW_SIZE, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, d.fd, 0);
  if (got == MAP_FAILED) {
    if (errno == EEXIST) {
      std::fprintf(stderr, "flash: %s: the flash window 0x%08x is already in use in this process\n", path,
                   FLASH_WINDOW_BASE);
      unmap();
      return -1;
    }
    return fail("cannot map the flash window", path);
  }
  if (got != want) { // an old kernel took the address as a hint
    munmap(got, FLASH_WINDOW_SIZE);
    std::fprintf(stderr, "flash: %s: the flash window 0x%08x is not available\n", path, FLASH_WINDOW_BASE);
    unmap();
    return -1;
  }
  void* rw = mmap(nullptr, FLASH_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, d.fd, 0);
  if (rw == MAP_FAILED) {
    munmap(want, FLASH_WINDOW_SIZE);
    return fail("cannot map the image for writing", path);
  }
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's heap may have used these addresses before and left them marked.
  __asan_unpoison_memory_region(want, FLASH_WINDOW_SIZE);
#endif
  d.rw = static_cast<uint8_t*>(rw);
  d.mapped = true;
  d.cmd = Cmd::read;
  d.busy = Busy::none;
  d.cut = false;
  if (!d.exitHook) {
    d.exitHook = true;
    osAtExit(atExit);
  }
  return 0;
}

void flashClose() { unmap(); }

void flashSync() {
  if (d.mapped) {
    msync(d.rw, FLASH_WINDOW_SIZE, MS_SYNC);
  }
}

void flashHostWrite(uint32_t address, const void* bytes, uint32_t length) {
  if (d.mapped && inWindow(address) && length <= FLASH_WINDOW_SIZE - (address - FLASH_WINDOW_BASE)) {
    std::memcpy(d.rw + (address - FLASH_WINDOW_BASE), bytes, length);
  }
}

void flashHostRead(uint32_t address, void* bytes, uint32_t length) {
  if (d.mapped && inWindow(address) && length <= FLASH_WINDOW_SIZE - (address - FLASH_WINDOW_BASE)) {
    std::memcpy(bytes, d.rw + (address - FLASH_WINDOW_BASE), length);
  }
}

void flashSetBootLoaderSize(uint32_t bytes) { d.bootLoaderSize = bytes; }
void flashSetConfigRegister(uint32_t value) { d.configRegister = value; }

void flashSetFaults(const FlashFaults& faults) {
  d.faults = faults;
  d.ops = 0;
  d.programs = 0;
  d.erases = 0;
  d.cut = false;
  d.cmd = Cmd::read;
  d.busy = Busy::none;
}

bool flashPowerIsCut() { return d.cut; }

void flashPowerOn() { flashSetFaults(FlashFaults{}); }

uint32_t flashOpCount() { return d.ops; }

void flashTraceOps(bool on) {
  d.trace = on;
  if (on) {
    d.ops_.clear();
  }
}
const std::vector<FlashOpInfo>& flashOpTrace() { return d.ops_; }

unsigned flashBlockCount() { return kBlocks; }
unsigned flashBlockOf(uint32_t address) {
  return inWindow(address) ? blockOfOffset(address - FLASH_WINDOW_BASE) : kBlocks;
}
uint32_t flashBlockErases(unsigned block) { return block < kBlocks ? d.blockErases[block] : 0; }
uint32_t flashBlockPrograms(unsigned block) { return block < kBlocks ? d.blockPrograms[block] : 0; }
void flashResetCounters() {
  d.blockErases.fill(0);
  d.blockPrograms.fill(0);
}
