// The emulated clock: ticks, the timer list, time of day and busy time.
// Real mode follows the host clock, scaled mode runs N times faster, virtual
// mode moves only when the idle loop jumps to the next expiry or when busy
// time is charged.
#include "os/kernel_internal.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace os_kernel {

namespace {
constexpr uint64_t kNsPerSec = 1000000000ULL;
}

uint64_t hostNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSec + static_cast<uint64_t>(ts.tv_nsec);
}

void clockInit() {
  k.tick = 0;
  k.tickOffset = 0;
  k.rate = 500;
  k.rateBaseTick = 0;
  k.rateBaseNs = 0;
  k.virtNs = 0;
  k.hostStartNs = hostNs();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  k.todOffsetNs = static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kNsPerSec) + ts.tv_nsec;
}

uint64_t emuNs() {
  if (k.cfg.clock == OsClockMode::virt) {
    return k.virtNs;
  }
  return (hostNs() - k.hostStartNs) * k.cfg.scale;
}

uint64_t hostNsForEmu(uint64_t ns) {
  return k.hostStartNs + (ns + k.cfg.scale - 1) / k.cfg.scale;
}

// First emulated nanosecond at which the given tick has begun.
uint64_t nsForTick(uint64_t tick) {
  if (tick <= k.rateBaseTick) {
    return k.rateBaseNs;
  }
  const uint64_t dt = tick - k.rateBaseTick;
  const auto rate = static_cast<uint64_t>(k.rate);
  return k.rateBaseNs + (dt / rate) * kNsPerSec + ((dt % rate) * kNsPerSec + rate - 1) / rate;
}

uint64_t hostNsForTick(uint64_t tick) { return hostNsForEmu(nsForTick(tick)); }

uint64_t tickNow() {
  const uint64_t d = emuNs() - k.rateBaseNs;
  const auto rate = static_cast<uint64_t>(k.rate);
  const uint64_t now = k.rateBaseTick + (d / kNsPerSec) * rate + (d % kNsPerSec) * rate / kNsPerSec;
  return std::max(k.tick, now);
}

void updateTick() { k.tick = tickNow(); }

namespace {

void listInsert(TimerList& l, size_t i, TimerNode* n) {
  TimerNode* before = nullptr;
  TimerNode* at = l.head;
  while (at != nullptr && at->deadline <= n->deadline) {
    before = at;
    at = at->next[i];
  }
  n->prev[i] = before;
  n->next[i] = at;
  (before != nullptr ? before->next[i] : l.head) = n;
  if (at != nullptr) {
    at->prev[i] = n;
  }
}

void listRemove(TimerList& l, size_t i, TimerNode* n) {
  (n->prev[i] != nullptr ? n->prev[i]->next[i] : l.head) = n->next[i];
  if (n->next[i] != nullptr) {
    n->next[i]->prev[i] = n->prev[i];
  }
  n->prev[i] = n->next[i] = nullptr;
}

} // namespace

void armTimer(TimerNode& n, uint64_t deadline) {
  disarmTimer(n);
  n.deadline = deadline;
  n.armed = true;
  listInsert(k.timers, 0, &n);
  if (n.wdog != nullptr) {
    listInsert(k.wdTimers, 1, &n);
  }
}

void disarmTimer(TimerNode& n) {
  if (n.armed) {
    listRemove(k.timers, 0, &n);
    if (n.wdog != nullptr) {
      listRemove(k.wdTimers, 1, &n);
    }
    n.armed = false;
  }
}

} // namespace os_kernel

using namespace os_kernel;

ULONG tickGet() {
  Lock lk(k.m);
  // An interrupt routine sees the tick it runs for, so what it starts counts
  // from there. Only the CPU holder moves the kernel's tick: a read from
  // outside (a host thread) must not shift the routines' own counting.
  uint64_t t = k.tick;
  if (k.up && !inIsr()) {
    if (atTaskLevel()) {
      updateTick();
      t = k.tick;
    } else {
      t = tickNow();
    }
  }
  return static_cast<ULONG>(static_cast<uint32_t>(t + k.tickOffset));
}

void tickSet(ULONG ticks) {
  Lock lk(k.m);
  updateTick();
  k.tickOffset = static_cast<uint32_t>(ticks) - k.tick;
}

STATUS sysClkRateSet(int ticksPerSecond) {
  if (ticksPerSecond <= 0 || ticksPerSecond > 100000) {
    errno = EINVAL;
    return ERROR;
  }
  Lock lk(k.m);
  updateTick();
  k.rateBaseNs = nsForTick(k.tick);
  k.rateBaseTick = k.tick;
  k.rate = ticksPerSecond;
  return OK;
}

int sysClkRateGet() {
  Lock lk(k.m);
  return k.rate;
}

void osTimeOfDay(struct timespec* ts) {
  Lock lk(k.m);
  const int64_t ns = k.todOffsetNs + static_cast<int64_t>(emuNs());
  ts->tv_sec = static_cast<time_t>(ns / static_cast<int64_t>(kNsPerSec));
  ts->tv_nsec = static_cast<long>(ns % static_cast<int64_t>(kNsPerSec));
}

time_t osTime(time_t* out) {
  timespec ts{};
  osTimeOfDay(&ts);
  if (out != nullptr) {
    *out = ts.tv_sec;
  }
  return ts.tv_sec;
}

void osTimeOfDaySet(const struct timespec* ts) {
  Lock lk(k.m);
  k.todOffsetNs = static_cast<int64_t>(ts->tv_sec) * static_cast<int64_t>(kNsPerSec) +
                  ts->tv_nsec - static_cast<int64_t>(emuNs());
}

uint64_t osClockNanos() {
  Lock lk(k.m);
  return emuNs();
}

OsClockMode osClockMode() {
  Lock lk(k.m);
  return k.cfg.clock;
}

unsigned osClockScale() {
  Lock lk(k.m);
  return k.cfg.clock == OsClockMode::virt ? 0U : k.cfg.scale;
}

void osClockHold() {
  Lock lk(k.m);
  ++k.hold;
}

void osClockRelease() {
  Lock lk(k.m);
  if (k.hold > 0 && --k.hold == 0) {
    kick(lk);
  }
}

void osBusyWait(unsigned microseconds) {
  Lock lk(k.m);
  enter(lk);
  if (k.cfg.clock == OsClockMode::virt) {
    k.virtNs += static_cast<uint64_t>(microseconds) * 1000U;
    // a CPU that is never idle must still hear its descriptors
    handleFdEvents(0, lk);
    if (atTaskLevel()) {
      reschedule(lk);
    }
    return;
  }
  const uint64_t end = hostNs() + static_cast<uint64_t>(microseconds) * 1000U / k.cfg.scale;
  for (;;) {
    const uint64_t now = hostNs();
    if (now >= end) {
      break;
    }
    // the CPU stays taken; interrupts run between slices
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<uint64_t>(end - now, 1000000)));
    lk.lock();
    if (atTaskLevel()) {
      serviceInterrupts(lk);
    }
  }
  if (atTaskLevel()) {
    reschedule(lk);
  }
}
