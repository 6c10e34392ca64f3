// The two 16-bit hardware timers and the interrupt lines they raise.
//
// A timer's expiries are kernel watchdog expiries, so they follow the
// emulated clock and are exact in virtual time. A period that is not a whole
// number of ticks is spread: expiry n falls on tick ceil(n x period), so the
// average rate is the timer's own.
#include "chip/chip_model.h"

namespace chip {

namespace {

constexpr uint64_t kUsPerSec = 1000000ULL;
constexpr uint64_t kMaxCount = 0xFFFFULL * 0x10000ULL; // counter times prescaler

constexpr std::array<uint32_t, 2> kBases = {TIMER16_FEED_BASE, TIMER16_KEYS_BASE};
constexpr std::array<int, 2> kLines = {5, 6};

Timer* timerOf(Model& md, uint32_t base) {
  for (Timer& t : md.timers) {
    if (t.base == base) {
      return &t;
    }
  }
  return nullptr;
}

// Ticks from the start of the schedule to expiry n.
uint64_t tickOfExpiry(const Timer& t, uint64_t n) {
  return (n * t.periodUs * static_cast<uint64_t>(t.rate) + kUsPerSec - 1) / kUsPerSec;
}

int nextDelta(const Timer& t) {
  const uint64_t d = tickOfExpiry(t, t.expiries + 1) - tickOfExpiry(t, t.expiries);
  return d == 0 ? 1 : static_cast<int>(d);
}

void timerExpired(os_arg_t index) {
  const int rate = sysClkRateGet();
  Model& md = model();
  Lock lk(md.m);
  Timer& t = md.timers[static_cast<size_t>(index)];
  if (!t.running) {
    return;
  }
  int delta = 0;
  if (t.mode == TIMER16_MODE_RELOAD) {
    if (rate != t.rate) {
      t.rate = rate;
      t.expiries = 0;
    } else {
      ++t.expiries;
    }
    delta = nextDelta(t);
  } else {
    t.running = false;
  }
  const IntLine line = md.lines[static_cast<size_t>(t.line)];
  const WDOG_ID wd = t.wd;
  lk.unlock();
  if (delta > 0) {
    wdStart(wd, delta, timerExpired, index);
  }
  if (line.enabled && line.routine != nullptr) {
    line.routine(line.arg);
  }
}

// Starts the schedule from now; mutex held on entry, released on return.
void startTimer(Lock& lk, Timer& t, int rate, size_t index) {
  t.running = true;
  t.rate = rate;
  t.expiries = 0;
  const int delta = nextDelta(t);
  const WDOG_ID wd = t.wd;
  lk.unlock();
  wdStart(wd, delta, timerExpired, static_cast<os_arg_t>(index));
}

bool lineOk(int line) { return line >= 0 && line < 32; }

} // namespace

void createTimers(Model& md) {
  std::array<WDOG_ID, 2> wds{};
  for (WDOG_ID& wd : wds) {
    wd = wdCreate();
  }
  const Lock lk(md.m);
  for (size_t i = 0; i < md.timers.size(); ++i) {
    md.timers[i] = Timer{};
    md.timers[i].base = kBases[i];
    md.timers[i].line = kLines[i];
    md.timers[i].wd = wds[i];
  }
}

} // namespace chip

using namespace chip;

int timer16_set_params(uint32_t base, uint32_t clock_hz, int mode, uint32_t period_us) {
  const uint64_t count = static_cast<uint64_t>(clock_hz) * period_us / kUsPerSec;
  if (clock_hz == 0 || period_us == 0 || count == 0 || count > kMaxCount ||
      (mode != TIMER16_MODE_ONESHOT && mode != TIMER16_MODE_RELOAD)) {
    return -1;
  }
  const int rate = sysClkRateGet();
  Model& md = model();
  Lock lk(md.m);
  Timer* t = timerOf(md, base);
  if (t == nullptr) {
    return -1;
  }
  t->configured = true;
  t->mode = mode;
  t->periodUs = period_us;
  if (t->running) {
    startTimer(lk, *t, rate, static_cast<size_t>(t - md.timers.data()));
  }
  return 0;
}

int timer16_ctrl(uint32_t base, int run) {
  if (run != 0 && run != 1) {
    return -1;
  }
  const int rate = sysClkRateGet();
  Model& md = model();
  Lock lk(md.m);
  Timer* t = timerOf(md, base);
  if (t == nullptr || !t->configured) {
    return -1;
  }
  if (run == 1) {
    startTimer(lk, *t, rate, static_cast<size_t>(t - md.timers.data()));
    return 0;
  }
  t->running = false;
  const WDOG_ID wd = t->wd;
  lk.unlock();
  wdCancel(wd);
  return 0;
}

int sysHwIntConnect(int line, HWINT_ROUTINE routine, os_arg_t arg) {
  if (!lineOk(line) || routine == nullptr) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  md.lines[static_cast<size_t>(line)].routine = routine;
  md.lines[static_cast<size_t>(line)].arg = arg;
  return 0;
}

int sysHwIntEnable(int line) {
  if (!lineOk(line)) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  md.lines[static_cast<size_t>(line)].enabled = true;
  return 0;
}

int sysHwIntDisable(int line) {
  if (!lineOk(line)) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  md.lines[static_cast<size_t>(line)].enabled = false;
  return 0;
}
