// The board's NOR flash as the firmware sees it: a 4 MB window at
// 0xB0000000 that reads like memory, 16-bit bus cycles for the command
// set (the only way to change it), and the two board words the flash
// code reads.
//
// Reads of the window by pointer see the array. Writes go only through
// sysFlashWrite16; status polling after a command goes through
// sysFlashRead16, which returns the device's status word while it is busy
// or has failed (DQ7 complement of the data, DQ6 toggling, DQ5 time-limit).
// All calls are for task level with the CPU held; none blocks.
#pragma once

#include <cstdint>

inline constexpr uint32_t FLASH_WINDOW_BASE = 0xB0000000U;
inline constexpr uint32_t FLASH_WINDOW_SIZE = 0x400000U;

// Board words at their target addresses.
inline constexpr uint32_t BOARD_BOOTLOADER_SIZE_ADDR = 0x94000300U; // left in RAM by the boot loader
inline constexpr uint32_t BOARD_FLASH_CONFIG_ADDR = 0xA8610810U;    // bit 1: doubled erase blocks

// TRUE when an image is mapped at the window.
bool sysFlashPresent();

// One 16-bit bus read of the device at a window address (even): the array
// word (the even byte is the high byte) in read mode, the status word while
// a program or erase runs or after one failed. 0xFFFF outside the window.
uint16_t sysFlashRead16(uint32_t address);

// One 16-bit bus write cycle at a window address: the command cycles of the
// AMD command set (0xAAA/0x554 unlock, 0xA0 program, 0x80/0x30 block erase,
// 0xF0 reset). Ignored outside the window.
void sysFlashWrite16(uint32_t address, uint16_t value);

// The board word at one of the addresses above; 0 for any other address.
uint32_t sysBoardWordRead(uint32_t address);

// The window address as a pointer; only for addresses inside the window.
inline const volatile uint8_t* sysFlashPtr(uint32_t address) {
  return reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(address));
}
