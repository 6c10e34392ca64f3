// NOR flash writer: erase-block geometry, block erase and byte programming
// with data polling, and the one system-wide flash lock that every writer
// holds around each whole sequence of erase and program calls.
#pragma once

#include <cstdint>

// Flash size in bytes, set by FWBGet_flash_type (4 MB).
extern uint32_t total_flash;
uint32_t FWBGet_flash_type();

// Erase-block size at an address (0 outside the flash window); the next
// block's start (0 outside).
uint32_t FWBGetBlockSize(uint32_t address);
uint32_t FWBGetNextBlock(uint32_t address);

// Erase every block touching [address, address + length). 1 when all were
// erased; 0 for a zero length, an invalid address or a failed block.
// Both close the write window first.
int FWBErase(uint32_t address, uint32_t length, int verbose);
int FWBErase_upgrade(uint32_t address, uint32_t length, int verbose);

// The write window: open (1) for an address in the flash, else closed (0).
int FWBOpen(uint32_t address);
// 1 when the window was open.
int FWBClose();
// Programs one byte (read-modify-write of its 16-bit word; the even address
// is the high byte). 1 on success, 0 on failure or with the window closed.
int FWBWriteByte(uint32_t address, uint8_t byte);
// No block protection exists: both give 1.
int FWBLock();
int FWBUnLock();

// Polls the word at address until it reads expected: 0, 0x20 after the
// device's time-limit flag, 0xEEEE0001 when limit reads pass.
uint32_t _FlashOperationComplete(uint32_t address, uint16_t expected, uint32_t limit);

// ---- helpers of the storage code ---------------------------------------------------

// The address taken to the uncached window.
inline uint32_t FWBUncached(uint32_t address) { return (address & 0x1FFFFFFFU) | 0xA0000000U; }
// TRUE when [address, address + length) lies inside the flash window.
bool FWBInFlash(uint32_t address, uint32_t length);
// Start of the erase block holding address (0 outside).
uint32_t FWBBlockStart(uint32_t address);
// Reads of the flash window.
inline const uint8_t* FWBPtr(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}
// TRUE when every byte of the range reads 0xFF.
bool FWBIsErased(uint32_t address, uint32_t length);
// Opens the window, programs the bytes in order, closes it; 1 on success.
int FWBWriteBytes(uint32_t address, const uint8_t* bytes, uint32_t length);

// ---- the system-wide flash lock ----------------------------------------------------

// Creates the lock (board start-up; again after a restart of the stack).
void sys_flash_lock_init();
// Takes the lock at task level. A task that holds it may take it again:
// a set that compacts, or a store that writes and removes, nests.
void sys_flash_lock();
void sys_flash_unlock();

struct FlashLockGuard {
  FlashLockGuard() { sys_flash_lock(); }
  ~FlashLockGuard() { sys_flash_unlock(); }
  FlashLockGuard(const FlashLockGuard&) = delete;
  FlashLockGuard& operator=(const FlashLockGuard&) = delete;
};
