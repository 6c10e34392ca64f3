// The board's external watchdog on pin 51 and the chip's own watchdog.
//
// The external watchdog starts watching at the first change of pin 51 (so a
// test that never feeds it is not reset) and resets the board when the pin
// then keeps its level for the time-out. It is outside the CPU: a host thread
// watches its deadline, so a CPU that never gets to run a timer (a task that
// spins, interrupts locked for good) is reset all the same. A kernel
// watchdog makes the expiry exact in virtual time, and there a change that
// comes later than the time-out (a task that kept interrupts locked all
// along) resets too.
#include "chip/chip_model.h"
#include "os/host.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace chip {

namespace {

constexpr uint64_t kNsPerMs = 1000000ULL;

enum Lockable : uint8_t { kKick = 0, kChange = 1, kDisable = 2, kPrescale = 3 };

int ticksFor(uint64_t ns) {
  const auto rate = static_cast<uint64_t>(sysClkRateGet());
  const uint64_t t = (ns * rate + 999999999ULL) / 1000000000ULL;
  return t == 0 ? 1 : static_cast<int>(t);
}

void extExpired(os_arg_t /*unused*/) { boardReset("external watchdog"); }

// The watcher outside the CPU: it sleeps until the deadline of the last
// change it knows of and looks again, so feeding it costs it no wake-up.
struct ExtWatch {
  ChipMutex m;
  std::condition_variable_any cv;
  bool started = false;
  bool armed = false;
  uint64_t lastChangeNs = 0;
};

ExtWatch& extWatch() {
  static auto* w = new ExtWatch; // its thread outlives the statics
  return *w;
}

void extWatchThread() {
  ExtWatch& w = extWatch();
  Lock lk(w.m);
  for (;;) {
    if (!w.armed) {
      w.cv.wait(lk);
      continue;
    }
    if (!osKernelRunning()) {
      w.armed = false; // the board is off
      continue;
    }
    const uint64_t now = osClockNanos();
    const uint64_t due = w.lastChangeNs + CHIP_EXT_WDT_TIMEOUT_MS * kNsPerMs;
    if (now >= due) {
      lk.unlock();
      boardReset("external watchdog");
    }
    const unsigned scale = osClockScale();
    // virtual time moves only with the CPU: look now and then
    const uint64_t waitNs = scale == 0 ? 10 * kNsPerMs : (due - now) / scale + kNsPerMs;
    w.cv.wait_for(lk, std::chrono::nanoseconds(waitNs));
  }
}

void extWatchNote(uint64_t now) {
  ExtWatch& w = extWatch();
  const ChipGuard g(w.m);
  w.lastChangeNs = now;
  if (!w.started) {
    w.started = true;
    std::thread(extWatchThread).detach();
  }
  if (!w.armed) {
    w.armed = true;
    w.cv.notify_one();
  }
}

void wdtExpired(os_arg_t /*unused*/) { boardReset("on-chip watchdog"); }

uint64_t wdtPeriodNs(const Model& md) {
  const uint64_t counts = (static_cast<uint64_t>(md.wdt.prescale) + 1U) * md.wdt.change;
  const uint64_t clock = tnetv1050_vbus_freq != 0 ? tnetv1050_vbus_freq : 1U;
  return counts * 1000000000ULL / clock;
}

// One step of an unlock sequence: the values in order, each accepted only
// after the one before it; the progress codes are what the lock reads back.
struct Sequence {
  std::array<uint32_t, 3> values;
  std::array<uint8_t, 3> progress;
  int steps;
};
constexpr std::array<Sequence, 4> kSequences = {{
    {{0x5555, 0xAAAA, 0}, {1, 3, 0}, 2},      // kick
    {{0x6666, 0xBBBB, 0}, {1, 3, 0}, 2},      // change
    {{0x7777, 0xCCCC, 0xDDDD}, {1, 2, 3}, 3}, // disable
    {{0x5A5A, 0xA5A5, 0}, {1, 3, 0}, 2},      // prescale
}};

void unlockStep(Model& md, Lockable which, uint32_t value) {
  const Sequence& s = kSequences[which];
  uint8_t& p = md.wdt.progress[which];
  // where the sequence stands decides which value is expected next
  int expect = 0;
  for (int i = 0; i < s.steps && p != 0; ++i) {
    if (p == s.progress[static_cast<size_t>(i)]) {
      expect = i + 1;
    }
  }
  if (expect < s.steps && value == s.values[static_cast<size_t>(expect)]) {
    p = s.progress[static_cast<size_t>(expect)];
  } else if (value == s.values[0]) {
    p = s.progress[0];
  } else {
    p = 0;
  }
}

// A write to a locked register takes effect only with its sequence done.
bool unlocked(Model& md, Lockable which) {
  const Sequence& s = kSequences[which];
  const bool done = md.wdt.progress[which] == s.progress[static_cast<size_t>(s.steps - 1)];
  md.wdt.progress[which] = 0;
  return done;
}

} // namespace

void resetWdt(Model& md) {
  const WDOG_ID wd = md.wdt.wd;
  md.wdt = OnChipWdt{};
  md.wdt.wd = wd;
}

void createWatchdogs(Model& md) {
  WDOG_ID ext = wdCreate();
  WDOG_ID onChip = wdCreate();
  const Lock lk(md.m);
  md.ext.wd = ext;
  md.wdt.wd = onChip;
}

void extWdtChanged() {
  Model& md = model();
  const uint64_t now = osClockNanos();
  const bool virt = osClockMode() == OsClockMode::virt;
  bool late = false;
  WDOG_ID wd = nullptr;
  {
    const Lock lk(md.m);
    late = md.ext.armed && virt && now - md.ext.lastChangeNs > CHIP_EXT_WDT_TIMEOUT_MS * kNsPerMs;
    md.ext.armed = true;
    md.ext.lastChangeNs = now;
    wd = md.ext.wd;
  }
  if (late) {
    boardReset("external watchdog");
  }
  extWatchNote(now);
  wdStart(wd, ticksFor(CHIP_EXT_WDT_TIMEOUT_MS * kNsPerMs), extExpired, 0);
}

void extWdtOff() {
  ExtWatch& w = extWatch();
  const ChipGuard g(w.m);
  w.armed = false;
}

bool wdtRegRead(Model& md, uint32_t address, uint32_t* value) {
  if (address < CHIP_WDT_BASE || address > CHIP_WDT_BASE + 28U || (address & 3U) != 0) {
    return false;
  }
  switch (address - CHIP_WDT_BASE) {
  case 0:
    *value = md.wdt.progress[kKick];
    break;
  case 8:
    *value = md.wdt.progress[kChange];
    break;
  case 12:
    *value = md.wdt.change;
    break;
  case 16:
    *value = md.wdt.progress[kDisable];
    break;
  case 20:
    *value = md.wdt.enabled ? 1U : 0U;
    break;
  case 24:
    *value = md.wdt.progress[kPrescale];
    break;
  case 28:
    *value = md.wdt.prescale;
    break;
  default:
    *value = 0; // the kick register reads 0
    break;
  }
  return true;
}

bool wdtRegWrite(Lock& lk, Model& md, uint32_t address, uint32_t value) {
  if (address < CHIP_WDT_BASE || address > CHIP_WDT_BASE + 28U || (address & 3U) != 0) {
    return false;
  }
  bool rearm = false;
  bool cancel = false;
  switch (address - CHIP_WDT_BASE) {
  case 0:
    unlockStep(md, kKick, value);
    break;
  case 4:
    rearm = unlocked(md, kKick) && md.wdt.enabled;
    break;
  case 8:
    unlockStep(md, kChange, value);
    break;
  case 12:
    if (unlocked(md, kChange)) {
      md.wdt.change = value & 0xFFFFU;
      rearm = md.wdt.enabled;
    }
    break;
  case 16:
    unlockStep(md, kDisable, value);
    break;
  case 20:
    if (unlocked(md, kDisable)) {
      md.wdt.enabled = (value & 1U) != 0;
      rearm = md.wdt.enabled;
      cancel = !md.wdt.enabled;
    }
    break;
  case 24:
    unlockStep(md, kPrescale, value);
    break;
  default: // 28
    if (unlocked(md, kPrescale)) {
      md.wdt.prescale = value & 0xFFFFU;
      rearm = md.wdt.enabled;
    }
    break;
  }
  const WDOG_ID wd = md.wdt.wd;
  const uint64_t period = wdtPeriodNs(md);
  lk.unlock();
  if (rearm) {
    wdStart(wd, ticksFor(period), wdtExpired, 0);
  } else if (cancel) {
    wdCancel(wd);
  }
  return true;
}

} // namespace chip
