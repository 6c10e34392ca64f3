// State of the chip models, shared by their files. Not for use outside
// platform/chip.
//
// One mutex guards the state: the firmware reaches it from the CPU holder,
// the control socket and tests from host threads. Kernel calls that may run
// interrupts (wdStart, wdCancel at task level) are made with the mutex
// released, since interrupt routines come back into the models.
#pragma once

#include "chip/chip.h"
#include "chip/chip_host.h"
#include "os/host.h"
#include "os/kernel.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace chip {

// The models' host locks, counted so the kernel can tell a task that blocks
// while holding one.
using ChipMutex = OsCountedMutex<std::mutex>;
using ChipGuard = std::lock_guard<ChipMutex>;
using Lock = std::unique_lock<ChipMutex>;

struct Pin {
  bool gpio = false;
  bool input = true;
  uint8_t out = 1;
};

struct Timer {
  uint32_t base = 0;
  int line = 0;
  bool configured = false;
  int mode = 0;
  uint32_t periodUs = 0;
  bool running = false;
  uint64_t expiries = 0; // since the start or the last clock-rate change
  int rate = 0;
  WDOG_ID wd = nullptr;
};

struct IntLine {
  HWINT_ROUTINE routine = nullptr;
  os_arg_t arg = 0;
  bool enabled = false;
};

struct Kpad {
  bool initialised = false;
  TI_KPAD_HAL hal{};
  uint32_t ctrl = 0;
  uint32_t output = 0;
  uint32_t debounce = 0;
};

struct OnChipWdt {
  std::array<uint8_t, 4> progress{}; // kick, change, disable, prescale
  uint32_t prescale = 0;
  uint32_t change = 0xFFFF;
  bool enabled = false;
  WDOG_ID wd = nullptr;
};

struct ExtWdt {
  bool armed = false;     // from the first change of pin 51
  int level = 1;          // last level of pin 51
  uint64_t lastChangeNs = 0;
  WDOG_ID wd = nullptr;
};

struct Ssp {
  bool initialised = false;
  SSP_COMPLETE_FN done = nullptr;
  unsigned refuse = 0;
  unsigned fail = 0;
  std::vector<uint8_t> readQueue;
  std::vector<ChipSspRecord> records;
};

struct Model {
  ChipMutex m;
  bool powered = false;
  std::array<Pin, CHIP_GPIO_PINS> pins{};
  std::array<uint16_t, CHIP_LED_REGS> ledReg{};
  std::array<bool, CHIP_LEDS> ledLit{};
  std::array<std::array<bool, CHIP_KEY_COLS>, CHIP_KEY_ROWS> held{}; // [row][col]
  std::vector<int> bootKeys;
  int hookLevel = 1;
  uint32_t pinmux = 0;
  uint32_t resetReg = 0;
  std::map<uint32_t, uint32_t> regs; // registers of no modelled device
  std::array<Timer, 2> timers{};
  std::array<IntLine, 32> lines{};
  Kpad kpad;
  OnChipWdt wdt;
  ExtWdt ext;
  Ssp ssp;
  std::array<int, 2> cable{};
  std::array<WDOG_ID, CHIP_KEY_ROWS * CHIP_KEY_COLS> tapWd{};
  std::string controlPath;
};

Model& model();

// Power-on state of the devices (mutex held).
void resetPins(Model& md);
void resetKpad(Model& md);
void resetWdt(Model& md);
void resetSsp(Model& md);

// GPIO side effects after a change of pins, LED registers or keys (mutex
// held on entry, released on return): LED changes go to the observers and
// the control socket, a change of pin 51 feeds the external watchdog.
void afterPinChange(Lock& lk, Model& md);

// Kernel objects of the models, made by tnetv1050_init at task level.
void createTimers(Model& md);
void stopTimer(Lock& lk, Model& md, Timer& t);
void createWatchdogs(Model& md);
void createTaps(Model& md);

// Register accesses of the modelled blocks; false when the address is not theirs.
bool kpadRegRead(Model& md, uint32_t address, uint32_t* value);
bool kpadRegWrite(Model& md, uint32_t address, uint32_t value);
bool wdtRegRead(Model& md, uint32_t address, uint32_t* value);
// Writes with the mutex held; when the address is theirs they release it
// (the write may start or stop a timer) and give true.
bool wdtRegWrite(Lock& lk, Model& md, uint32_t address, uint32_t value);

// The key controller's input word (mutex held).
uint32_t kpadInput(const Model& md);

// Ends the process as a board reset: logs the cause, notes it next to the
// control socket, runs the exit hooks. Does not return.
[[noreturn]] void boardReset(const char* cause);

// Feeds the external watchdog after pin 51 changed (mutex released).
void extWdtChanged();
// The external watchdog back to not watching (power-on).
void extWdtOff();

// LED change events for the control socket's watchers.
void controlLedChanged(int led, int lit);
// Boot keys held for the next start, from the state file (then removed).
std::vector<int> controlTakeBootKeys();
void controlNoteReset(const char* cause);

} // namespace chip
