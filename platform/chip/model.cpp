// The chip's power-on, its register bus, the reset lines, pin multiplexing
// and the whole-chip reset.
#include "chip/chip_model.h"
#include "flash/flash.h"
#include "flash/flash_host.h"
#include "os/console.h"
#include "os/host.h"
#include "os/host_main.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Brings the modelled chip from power-on to whole-chip reset around one shared Model, whose mutex
// guards the registers, reset lines and pin multiplexing. tnetv1050_init sets that state first and
// then creates the timers, watchdogs and cables that work on it. A register access goes to the
// first block that claims the address, otherwise to a plain address map. Changes to LED registers,
// reset lines and pin groups pass through afterPinChange, while boardReset ends the process
// instead of restoring state.
uint32_t tnetv1050_mips_freq = 0;
uint32_t tnetv1050_vbus_freq = 0;

namespace chip {

namespace {

constexpr uint32_t kMipsHz = 150000000U;
// MAC units 0 and 1 and their companions stay in reset until NAT mode takes
// the switch out of the path.
constexpr uint32_t kResetAtPowerOn = 0x1C620000U;

constexpr int kResetSerial = 0;
constexpr int kResetFeedTimer = 3;
constexpr int kResetKeys = 4;
constexpr int kResetGpio = 6;

bool ledRegIndex(uint32_t address, unsigned* led) {
  // Registers lie 8 bytes apart and the index counts from offset 8: offset 16 gives 16 / 8 - 1 =
  // 1. An address between two registers is not claimed.
  if (address < chipLedReg(0) || address > chipLedReg(CHIP_LED_REGS - 1) ||
      (address - CHIP_LED_REG_BASE) % 8U != 0) {
    return false;
  }
  *led = (address - CHIP_LED_REG_BASE) / 8U - 1U;
  return true;
}

// The blocks whose reset line went from out of reset to into reset return
// to power-on state. Mutex held on entry, released on return.
void applyReset(Lock& lk, Model& md, uint32_t value) {
  // A set bit means out of reset, so this keeps the lines that were 1 and become 0: going from
  // 0x59 to 0x51 gives 0x08, the feed timer alone. Writing the same value again resets no block.
  const uint32_t entering = md.resetReg & ~value;
  md.resetReg = value;
  if ((entering & (1U << kResetSerial)) != 0) {
    resetSsp(md);
  }
  if ((entering & (1U << kResetKeys)) != 0) {
    md.kpad.ctrl = 0;
    md.kpad.output = 0;
  }
  WDOG_ID cancel = nullptr;
  if ((entering & (1U << kResetFeedTimer)) != 0) {
    Timer& t = md.timers[0];
    // The handle is only noted here; the cancel waits until the mutex is free. An expiry that
    // comes in between finds running false and does nothing.
    cancel = t.running ? t.wd : nullptr;
    t.running = false;
    t.configured = false;
  }
  if ((entering & (1U << kResetGpio)) != 0) {
    resetPins(md);
  }
  afterPinChange(lk, md);
  if (cancel != nullptr) {
    wdCancel(cancel);
  }
}

void holdBootKeys(Model& md, const std::vector<int>& ids) {
  for (const int id : ids) {
    // Key ids start at 0x40 and run through the rows first: 0x40 is row 0, column 0, and 0x40 +
    // CHIP_KEY_ROWS is row 0, column 1.
    const int n = id - 0x40;
    md.held[static_cast<size_t>(n % CHIP_KEY_ROWS)][static_cast<size_t>(n / CHIP_KEY_ROWS)] = true;
    md.bootKeys.push_back(id);
  }
}

// The flash image behind the window (--flash) and the boot loader's size
// word (--psbl-size), as the board holds them when the firmware starts.
void flashPowerOn(const char* image, const char* psblSize) {
  if (psblSize != nullptr) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(psblSize, &end, 0);
    // Base 0 takes decimal, octal and 0x forms, so 0x20000 gives 131072. Trailing text, zero,
    // overflow and sizes beyond the window are reported, and the start goes on without setting a
    // size.
    if (errno != 0 || end == psblSize || *end != '\0' || n == 0 || n > FLASH_WINDOW_SIZE) {
      std::fprintf(stderr, "[CHIP] --psbl-size: not a size: %s\n", psblSize);
    } else {
      flashSetBootLoaderSize(static_cast<uint32_t>(n));
    }
  }
  if (image != nullptr && !sysFlashPresent() && flashOpen(image) != 0 && errno == EBUSY) {
    // another module runs on it: this one must not start at all
    std::fflush(stderr);
    osExit(2);
  }
}

int wireCable(const char* option) {
  const char* wire = osHostOption(option);
  return wire != nullptr && *wire != '\0' && std::strcmp(wire, "none") != 0 ? 1 : 0;
}

} // namespace

Model& model() {
  static Model md;
  return md;
}

void resetPins(Model& md) {
  md.pins.fill(Pin{});
}

[[noreturn]] void boardReset(const char* cause) {
  // the CPU's own watchdog routine and the board's watcher may both get here
  static std::atomic<bool> resetting{false};
  // The first caller gets false and carries out the reset. A later one waits here for the exit, in
  // a loop because pause returns after a handled signal.
  if (resetting.exchange(true)) {
    for (;;) {
      pause();
    }
  }
  osConsoleFlush(1000); // what the module printed comes before the cause
  controlNoteReset(cause);
  std::fprintf(stderr, "[CHIP] board reset: %s\n", cause);
  std::fflush(stderr);
  osExit(OS_EXIT_RESET);
}

} // namespace chip

using namespace chip;

void tnetv1050_init() {
  Model& md = model();
  {
    // This lock must end before the calls below: createTimers and createWatchdogs take the same
    // mutex themselves.
    const Lock lk(md.m);
    resetPins(md);
    md.ledReg.fill(0x8000);
    md.ledLit.fill(false);
    for (auto& row : md.held) {
      row.fill(false);
    }
    md.bootKeys.clear();
    md.hookLevel = 1;
    md.pinmux = 0;
    md.resetReg = ~kResetAtPowerOn;
    md.regs.clear();
    md.lines.fill(IntLine{});
    resetKpad(md);
    resetWdt(md);
    resetSsp(md);
    // resetSsp keeps the records, so a reset of its line alone loses none; power-on drops them
    // here.
    md.ssp.records.clear();
    md.ext = ExtWdt{};
    md.powered = true;
  }
  extWdtOff();
  flashPowerOn(osHostOption("flash"), osHostOption("psbl-size"));
  tnetv1050_mips_freq = kMipsHz;
  tnetv1050_vbus_freq = kMipsHz / 2U;
  createTimers(md);
  createWatchdogs(md);
  createTaps(md);
  chipCableSet(CHIP_PORT_LAN, wireCable("lan-wire"));
  chipCableSet(CHIP_PORT_PC, wireCable("pc-wire"));

  if (const char* control = osHostOption("control")) {
    if (chipControlStart(control) != 0) {
      std::fprintf(stderr, "[CHIP] cannot open the control socket %s\n", control);
    }
  }
  std::vector<int> ids;
  if (const char* list = osHostOption("boot-keys")) {
    std::string bad;
    if (!chipKeyListParse(list, &ids, &bad)) {
      std::fprintf(stderr, "[CHIP] --boot-keys: not a key id: %s\n", bad.c_str());
      ids.clear();
    }
  }
  const std::vector<int> saved = controlTakeBootKeys();
  ids.insert(ids.end(), saved.begin(), saved.end());
  const Lock lk(md.m);
  holdBootKeys(md, ids);
}

uint32_t chipRegRead32(uint32_t address) {
  osPreemptPoint(); // the firmware polls registers: a scheduling point
  Model& md = model();
  const Lock lk(md.m);
  unsigned led = 0;
  uint32_t value = 0;
  if (ledRegIndex(address, &led)) {
    return md.ledReg[led];
  }
  if (address == CHIP_RESET_CTRL_REG) {
    return md.resetReg;
  }
  if (kpadRegRead(md, address, &value) || wdtRegRead(md, address, &value)) {
    return value;
  }
  auto it = md.regs.find(address);
  return it != md.regs.end() ? it->second : 0;
}

void chipRegWrite32(uint32_t address, uint32_t value) {
  osPreemptPoint();
  Model& md = model();
  Lock lk(md.m);
  unsigned led = 0;
  if (ledRegIndex(address, &led)) {
    md.ledReg[led] = static_cast<uint16_t>(value);
    afterPinChange(lk, md);
    return;
  }
  if (address == CHIP_RESET_CTRL_REG) {
    applyReset(lk, md, value);
    return;
  }
  // wdtRegWrite releases the mutex only when it claims the address, so the map store below still
  // runs under it.
  if (kpadRegWrite(md, address, value) || wdtRegWrite(lk, md, address, value)) {
    return;
  }
  md.regs[address] = value;
}

uint16_t chipRegRead16(uint32_t address) { return static_cast<uint16_t>(chipRegRead32(address)); }

// Replaces the whole 32-bit value: in a plain register, writing 0x1234 over 0xABCD0000 leaves
// 0x00001234.
void chipRegWrite16(uint32_t address, uint16_t value) { chipRegWrite32(address, value); }

int tnetv1050_pinmux_ctrl(int group, int on) {
  if (group < 0 || group > 7 || (on != 0 && on != 1)) {
    return -1;
  }
  Model& md = model();
  Lock lk(md.m);
  if (on != 0) {
    md.pinmux |= 1U << group;
  } else {
    md.pinmux &= ~(1U << group);
  }
  afterPinChange(lk, md);
  return 0;
}

uint32_t chipPinmuxGroups() {
  Model& md = model();
  const Lock lk(md.m);
  return md.pinmux;
}

int tnetv1050_reset_ctrl(int line, int state) {
  if (line < 0 || line > 31 || (state != 0 && state != 1)) {
    return -1;
  }
  Model& md = model();
  Lock lk(md.m);
  const uint32_t bit = 1U << line;
  applyReset(lk, md, state != 0 ? (md.resetReg | bit) : (md.resetReg & ~bit));
  return 0;
}

int chipResetLine(int line) {
  if (line < 0 || line > 31) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  return (md.resetReg >> line) & 1U;
}

int tnetv1050_sys_reset(int mode) {
  if (mode != 1) {
    return -1;
  }
  boardReset("chip reset");
}
