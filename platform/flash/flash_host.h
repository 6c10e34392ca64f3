// Host side of the NOR flash model: the image file behind the window, the
// board settings, fault injection and wear counters. Used by the module's
// start-up and by tests; firmware code includes flash.h only.
#pragma once

#include <cstdint>
#include <vector>

// Opens the image file (created erased, 4 MB of 0xFF, when missing),
// takes its advisory lock and maps it read-only at 0xB0000000. Gives 0, or
// -1 after printing the cause to stderr (wrong size, I/O error, window
// address already in use; errno EBUSY when another process holds the
// image). Opening again closes the previous image first.
int flashOpen(const char* path);
// Writes the image back to its file and unmaps it.
void flashClose();
// Writes the image back to its file (also done at process exit).
void flashSync();

// Test access to the image behind the command model: copies bytes in or
// out at window addresses (a prepared or damaged image, a snapshot).
void flashHostWrite(uint32_t address, const void* bytes, uint32_t length);
void flashHostRead(uint32_t address, void* bytes, uint32_t length);

// Board settings (kept across flashOpen). The boot loader's size word
// defaults to 0xC000, the flash configuration register to 0.
void flashSetBootLoaderSize(uint32_t bytes);
void flashSetConfigRegister(uint32_t value);

// Fault injection. Operations are the erases and programs the device
// accepts, counted from 1 since the last flashSetFaults call.
struct FlashFaults {
  uint32_t cutAt = 0;         // cut the power at this operation (0: never)
  bool cutBefore = false;     // the cut comes before it (it never happens); else after it
  bool tear = false;          // the operation is left half done, then the power goes
  uint32_t failProgramAt = 0; // this program fails (DQ5), the word keeps its old bits
  uint32_t failEraseAt = 0;   // this erase fails (DQ5), the block is left unchanged
};
// Installs the faults, powers the device on and restarts the count.
void flashSetFaults(const FlashFaults& faults);
// After a cut the device ignores every cycle and reports failure until
// power comes back; the array keeps what it held at the cut.
bool flashPowerIsCut();
// Powers the device on again (read mode) and clears the faults.
void flashPowerOn();
// Operations accepted since the last flashSetFaults.
uint32_t flashOpCount();

// A record of the accepted operations (for tests that pick cut points).
struct FlashOpInfo {
  bool erase;
  unsigned block;
};
void flashTraceOps(bool on); // on: starts a new record; off: keeps it
const std::vector<FlashOpInfo>& flashOpTrace();

// Wear counters per erase block of the device (8 x 8 KB, then 64 KB blocks).
unsigned flashBlockCount();
unsigned flashBlockOf(uint32_t address);
uint32_t flashBlockErases(unsigned block);
uint32_t flashBlockPrograms(unsigned block);
void flashResetCounters();
