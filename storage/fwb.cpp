// NOR flash writer over the AMD command set, and the flash lock.
#include "storage/fwb.h"

#include "flash/flash.h"
#include "os/console.h"
#include "os/kernel.h"

#include <cerrno>

// Erases and programs NOR flash by writing command sequences into the flash window and polling
// until the chip reports an end. Every address is first checked through FWBGetBlockSize, which
// gives 0 outside the window. Writes need FWBOpen before them, and an erase closes whatever was
// open. The erase and write routines don't take the flash lock themselves, so callers hold it
// around a whole sequence. total_flash starts at 0, and erases are refused until FWBGet_flash_type
// has set it.
uint32_t total_flash = 0;

namespace {

// Byte addresses of the AMD command words 0x555 and 0x2AA on a 16-bit bus, hence doubled.
constexpr uint32_t kCmdAddr1 = FLASH_WINDOW_BASE + 0xAAA;
constexpr uint32_t kCmdAddr2 = FLASH_WINDOW_BASE + 0x554;
// Both limits count polls, not time.
constexpr uint32_t kEraseLimit = 625000000;
constexpr uint32_t kWordLimit = 625000;

int FWBopen = 0;

void unlockCycles() {
  sysFlashWrite16(kCmdAddr1, 0xAA);
  sysFlashWrite16(kCmdAddr2, 0x55);
}

// Rounds outward to whole blocks: 0x20 bytes that straddle a block boundary erase both blocks,
// along with everything else in them. Gives 1 on success; a failure midway leaves the earlier
// blocks erased.
int eraseRange(uint32_t address, uint32_t length, int verbose, bool upgrade) {
  FWBClose();
  if (length == 0) {
    return 0;
  }
  const uint32_t start = FWBUncached(address);
  if (FWBGetBlockSize(start) == 0) {
    osPrintf("Invalid flash address %x\n", address);
    return 0;
  }
  const uint32_t lastByte = FWBUncached(address + length - 1);
  if (length > total_flash || FWBGetBlockSize(lastByte) == 0 || lastByte < start) {
    osPrintf("invalid flash address %x\n", address + length - 1);
    return 0;
  }
  const uint32_t first = FWBBlockStart(start);
  const uint32_t last = FWBGetNextBlock(lastByte) - 1;
  if (verbose != 0 && !upgrade) {
    osPrintf("FlashEraseBlock(%08x,%08x);\n", first, last);
  }
  for (uint32_t b = first; b != 0 && b <= last;) {
    unlockCycles();
    sysFlashWrite16(kCmdAddr1, 0x80);
    unlockCycles();
    // The last cycle goes to the block itself and selects it. The poll then waits for 0xFFFF, as
    // an erased word reads all ones.
    sysFlashWrite16(b, 0x30);
    const uint32_t sts = _FlashOperationComplete(b, 0xFFFF, kEraseLimit);
    if (sts != 0) {
      osPrintf("Flash '%s' operation Failed: sts=%08x\n", "Erase Block", sts);
      return 0;
    }
    if (upgrade) {
      osPrintf("UPGRADE_ERASING..\n");
    } else if (verbose != 0) {
      osPrintf(".");
    }
    const uint32_t next = FWBGetNextBlock(b);
    // Ends the loop if the next address wraps round at the top of the address space.
    if (next <= b) {
      break;
    }
    b = next;
  }
  return 1;
}

SEM_ID g_lock = nullptr;
int g_owner = 0;
int g_depth = 0;

} // namespace

uint32_t FWBGet_flash_type() {
  total_flash = FLASH_WINDOW_SIZE;
  return total_flash;
}

uint32_t FWBGetBlockSize(uint32_t address) {
  const uint32_t a = FWBUncached(address);
  if (a < FLASH_WINDOW_BASE || a >= FLASH_WINDOW_BASE + FLASH_WINDOW_SIZE) {
    return 0;
  }
  // The first 0x10000 bytes are split into small blocks. Offset 0x3000 lies in a 0x2000-byte
  // block, or a 0x4000-byte one when the configuration bit doubles the sizes.
  uint32_t size = (a & 0x3FFFFFFU) <= 0xFFFF ? 0x2000 : 0x10000;
  if ((sysBoardWordRead(BOARD_FLASH_CONFIG_ADDR) & 2U) != 0) {
    size *= 2;
  }
  return size;
}

uint32_t FWBBlockStart(uint32_t address) {
  const uint32_t size = FWBGetBlockSize(address);
  // The mask works because block sizes are powers of two: offset 0x12345 with size 0x10000 gives
  // 0x10000.
  return size == 0 ? 0 : FWBUncached(address) & ~(size - 1);
}

uint32_t FWBGetNextBlock(uint32_t address) {
  const uint32_t size = FWBGetBlockSize(address);
  return size == 0 ? 0 : FWBBlockStart(address) + size;
}

int FWBErase(uint32_t address, uint32_t length, int verbose) {
  return eraseRange(address, length, verbose, false);
}

int FWBErase_upgrade(uint32_t address, uint32_t length, int verbose) {
  return eraseRange(address, length, verbose, true);
}

int FWBOpen(uint32_t address) {
  FWBopen = FWBGetBlockSize(address) != 0 ? 1 : 0;
  return FWBopen;
}

// Gives the state before the call, so a second close in a row gives 0.
int FWBClose() {
  const int was = FWBopen;
  FWBopen = 0;
  return was;
}

// Flash is programmed in 16-bit words, so the neighbouring byte is read and written back
// unchanged. The even address is the high byte: 0x12 there turns 0xFFFF into 0x12FF, and 0x34 at
// the odd address then gives 0x1234. A byte that needs a 0 bit set back to 1 fails in the poll.
int FWBWriteByte(uint32_t address, uint8_t byte) {
  if (FWBopen == 0 || FWBGetBlockSize(address) == 0) {
    return 0;
  }
  const uint32_t word = FWBUncached(address) & ~1U;
  const uint16_t old = sysFlashRead16(word);
  const uint16_t now = (address & 1U) != 0 ? static_cast<uint16_t>((old & 0xFF00) | byte)
                                          : static_cast<uint16_t>((byte << 8) | (old & 0x00FF));
  if (now == old) {
    return 1; // nothing to program
  }
  unlockCycles();
  sysFlashWrite16(kCmdAddr1, 0xA0);
  sysFlashWrite16(word, now);
  const uint32_t sts = _FlashOperationComplete(word, now, kWordLimit);
  if (sts != 0) {
    osPrintf("Flash '%s' operation Failed: sts=%08x\n", "Write Byte", sts);
    return 0;
  }
  return 1;
}

int FWBLock() { return 1; }
int FWBUnLock() { return 1; }

uint32_t _FlashOperationComplete(uint32_t address, uint16_t expected, uint32_t limit) {
  for (uint32_t i = 0; i < limit; ++i) {
    const uint16_t w = sysFlashRead16(address);
    if (w == expected) {
      return 0;
    }
    // While the chip is busy, bit 7 reads as the inverse of the expected one; bit 5 reports that
    // its own time limit ran out.
    if ((w & 0x80) == (expected & 0x80) || (w & 0x20) == 0) {
      continue;
    }
    // Bit 7 may have turned valid together with bit 5, so one more read decides before this counts
    // as a failure.
    if (sysFlashRead16(address) == expected) {
      return 0;
    }
    // 0xF0 puts the chip back into read mode; without it, later reads could return status instead
    // of data.
    sysFlashWrite16(address, 0xF0);
    return 0x20;
  }
  sysFlashWrite16(address, 0xF0);
  return 0xEEEE0001U;
}

// Compares by subtraction, so a huge length can't wrap past the end of the window and pass.
bool FWBInFlash(uint32_t address, uint32_t length) {
  return address >= FLASH_WINDOW_BASE && address - FLASH_WINDOW_BASE <= FLASH_WINDOW_SIZE &&
         length <= FLASH_WINDOW_SIZE - (address - FLASH_WINDOW_BASE);
}

bool FWBIsErased(uint32_t address, uint32_t length) {
  const uint8_t* p = FWBPtr(address);
  for (uint32_t i = 0; i < length; ++i) {
    if (p[i] != 0xFF) {
      return false;
    }
  }
  return true;
}

// Stops at the first byte that fails; those before it stay programmed.
int FWBWriteBytes(uint32_t address, const uint8_t* bytes, uint32_t length) {
  if (FWBOpen(address) == 0) {
    return 0;
  }
  for (uint32_t i = 0; i < length; ++i) {
    if (FWBWriteByte(address + i, bytes[i]) == 0) {
      FWBClose();
      return 0;
    }
  }
  FWBClose();
  return 1;
}

void sys_flash_lock_init() {
  if (g_lock != nullptr) {
    semDelete(g_lock); // a handle of an earlier kernel fails harmlessly
  }
  g_lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
  g_owner = 0;
  g_depth = 0;
}

// The owner may lock again, which only raises the depth: defragffs holds the lock when
// flash_stage_rewrite takes it once more, and a second semTake on a binary semaphore would block
// the task on itself.
void sys_flash_lock() {
  const int self = taskIdSelf();
  if (g_depth > 0 && g_owner == self) {
    ++g_depth;
    return;
  }
  if (g_lock == nullptr || (semTake(g_lock, WAIT_FOREVER) != OK && errno == S_objLib_OBJ_ID_ERROR)) {
    // First use, or a handle left from an earlier kernel run.
    g_lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    semTake(g_lock, WAIT_FOREVER);
  }
  g_owner = self;
  g_depth = 1;
}

void sys_flash_unlock() {
  if (g_depth == 0 || g_owner != taskIdSelf()) {
    return;
  }
  if (--g_depth == 0) {
    // Cleared before semGive, since the next task may store its own id as soon as the semaphore is
    // free.
    g_owner = 0;
    semGive(g_lock);
  }
}
