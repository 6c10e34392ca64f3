// The scheduler of the simulated CPU: one token, handed straight to the
// highest-priority ready task at kernel calls. When no task is ready the CPU
// is free, and the host thread that next has a reason to wake does the idle
// work (interrupts, clock jumps in virtual time, the next hand-over) itself.
#include "os/kernel_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os_kernel {

Kernel k;

namespace {
thread_local Tcb* t_self = nullptr;
thread_local bool t_inIsr = false;
thread_local bool t_kernelThread = false;
thread_local int t_hostLocks = 0;
thread_local bool t_owed = false; // an interrupt raised while a host lock was held
thread_local bool t_kernelLock = false; // this thread holds k.m
// Futex wakes put off until this thread lets go of k.m.
thread_local std::array<std::atomic<uint32_t>*, 8> t_wakes{};
thread_local size_t t_wakeCount = 0;

void futexWake(std::atomic<uint32_t>* word) {
  (void)syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Thrown inside a task to leave its stack when it is deleted or restarted;
// caught only by the task's own thread start.
struct TaskUnwind {};

void setBit(int p) { k.readyBits[p >> 5] |= 1u << (p & 31); }
void clearBit(int p) { k.readyBits[p >> 5] &= ~(1u << (p & 31)); }

int highestPrio() {
  for (int w = 0; w < 8; ++w) {
    if (k.readyBits[w] != 0) {
      return (w << 5) + __builtin_ctz(k.readyBits[w]);
    }
  }
  return 256;
}

Tcb* popHighest() {
  const int p = highestPrio();
  if (p > 255) {
    return nullptr;
  }
  Tcb* t = k.ready[p].front();
  k.ready[p].pop_front();
  if (k.ready[p].empty()) {
    clearBit(p);
  }
  t->inReady = false;
  return t;
}

void pushReady(Tcb* t, bool head) {
  if (head) {
    k.ready[t->prio].push_front(t);
  } else {
    k.ready[t->prio].push_back(t);
  }
  setBit(t->prio);
  t->inReady = true;
}

bool cpuFree() { return k.running == nullptr && !k.idleBusy; }
bool virtualTime() { return k.cfg.clock == OsClockMode::virt; }

// A task that blocks or switches with a platform host lock held would stop
// the CPU for good as soon as another task wants that lock.
void checkHostLocks(const Tcb* s) {
  if (t_hostLocks != 0) {
    std::fprintf(stderr, "[OS] task %s blocks or switches holding %d platform host lock(s)\n",
                 s->name.c_str(), t_hostLocks);
    std::abort();
  }
}

void dispatch(Tcb* t, const Sleeper* me) {
  k.running = t;
  if (&t->sl != me) {
    wakeUp(t->sl);
  }
}

void idleRun(Lock& lk, Sleeper* me);

// The CPU holder gives the CPU up: to the highest ready task, else to the
// idle work on this thread. me: the sleeper of this thread when it goes to
// sleep afterwards, else nullptr.
void handOn(Lock& lk, Sleeper* me) {
  k.running = nullptr;
  if (!k.stopReq) {
    if (Tcb* t = popHighest()) {
      dispatch(t, me);
      return;
    }
  }
  idleRun(lk, me);
}

// The CPU has become free with nothing to run: someone must sleep until the
// next watchdog expiry (a task sleeps until its own time-out by itself).
void cpuFreed(Sleeper* me) {
  if (k.hostWaiters > 0) {
    k.hostCv.notify_all();
  }
  if (k.stopReq || (virtualTime() && me != &k.idle)) {
    // a stop, or virtual time waiting for the outside: the kernel thread's
    k.watcher = &k.idle;
    wakeUp(k.idle);
    return;
  }
  if (me != nullptr) {
    k.watcher = me; // it goes to sleep right after and counts the expiry in
    return;
  }
  if (k.watcher == nullptr) {
    k.watcher = &k.idle;
  }
  if (!k.wdTimers.empty() && hostNsForTick(k.wdTimers.first()->deadline) < k.watcher->untilNs) {
    wakeUp(*k.watcher);
  }
}

// The idle work, on whichever thread found the CPU free: interrupts, the
// clock (virtual time), and the hand-over to the highest ready task.
void idleRun(Lock& lk, Sleeper* me) {
  k.idleBusy = true;
  for (;;) {
    if (k.stopReq) {
      break;
    }
    serviceInterrupts(lk);
    if (k.stopReq) {
      break;
    }
    if (Tcb* t = popHighest()) {
      k.idleBusy = false;
      dispatch(t, me);
      return;
    }
    if (!virtualTime()) {
      break;
    }
    // Virtual time: outside events first, then jump to the next expiry.
    if (handleFdEvents(0, lk) > 0 || !k.isrs.empty() || highestPrio() <= 255) {
      continue;
    }
    if (k.hold == 0 && !k.timers.empty()) {
      k.virtNs = std::max(k.virtNs, nsForTick(k.timers.first()->deadline));
      continue;
    }
    // Only the outside can move things on now; the kernel thread waits for it.
    if (me != &k.idle) {
      break;
    }
    handleFdEvents(-1, lk);
  }
  k.idleBusy = false;
  cpuFreed(me);
}

// Waits on the task's own thread until the task holds the CPU. While the CPU
// is free the thread wakes by itself at its time-out (and, when it watches,
// at the next watchdog expiry) and does the idle work.
void waitForCpu(Lock& lk, Tcb* s);

[[noreturn]] void unwind(Lock& lk, Tcb* s) {
  s->dying = true;
  lk.unlock();
  throw TaskUnwind{};
}

void waitForCpu(Lock& lk, Tcb* s) {
  for (;;) {
    if (s->killReq || s->restartReq) {
      unwind(lk, s);
    }
    if (k.running == s) {
      break;
    }
    uint64_t until = kNever;
    bool due = false;
    if (!virtualTime()) {
      const uint64_t now = hostNs();
      auto consider = [&](uint64_t tick) {
        const uint64_t ns = hostNsForTick(tick);
        if (ns <= now) {
          due = true;
        } else {
          until = std::min(until, ns);
        }
      };
      if (s->tmo.armed) {
        consider(s->tmo.deadline);
      }
      if (k.watcher == &s->sl && cpuFree() && !k.wdTimers.empty()) {
        consider(k.wdTimers.first()->deadline);
      }
    }
    if (due) {
      if (cpuFree()) {
        idleRun(lk, &s->sl);
        continue;
      }
      // the CPU holder runs what is due at its next scheduling point
      until = kNever;
    }
    if (!s->watches.empty() && s->watches.front().own) {
      sleepOnFds(lk, s, until);
      // its descriptor woke it: it takes a free CPU on this thread, with no
      // other thread woken for it
      if (s->inReady && cpuFree()) {
        idleRun(lk, &s->sl);
      }
      continue;
    }
    sleepOn(lk, s->sl, until);
  }
  k.intLevel = s->savedIntLevel;
}

// The caller holds the CPU at task level and gives it to a ready task (the
// queue decides which), coming back when it is its turn again.
void yieldCpu(Lock& lk, Tcb* s, bool head) {
  checkHostLocks(s);
  pushReady(s, head);
  s->savedIntLevel = k.intLevel;
  handOn(lk, &s->sl);
  waitForCpu(lk, s);
  serviceInterrupts(lk);
}

// A higher-priority ready task takes the CPU now.
void preempt(Lock& lk, Tcb* s) {
  while (k.intLevel == 0 && s->lockCount == 0 && highestPrio() < s->prio) {
    yieldCpu(lk, s, true);
  }
}

// Takes a task out of every queue it is on.
void detachTask(Tcb* t) {
  removeReady(t);
  pendRemove(t);
  disarmTimer(t->tmo);
  endWatches(t);
  t->delayed = false;
}

void resetForStart(Tcb* t) {
  t->prio = t->basePrio;
  t->suspended = false;
  t->faulted = false;
  t->lockCount = 0;
  t->savedIntLevel = 0;
  t->wake = Wake::none;
  t->waitWhat = nullptr;
  t->dying = false;
}

int g_endWaiters = 0; // while someone waits on a task's end, its block stays

void reapZombies() {
  if (g_endWaiters > 0) {
    return;
  }
  std::erase_if(k.zombies, [](Tcb* t) {
    if (t->threadDone) {
      delete t;
      return true;
    }
    return false;
  });
}

// Ends a task for good: every queue, timer and descriptor watch let go, the
// handle freed. Any caller, any number of times.
void retire(Tcb* t) {
  if (t->retired) {
    return;
  }
  t->retired = true;
  t->killReq = true;
  detachTask(t);
  if (t->sl.event >= 0) {
    close(t->sl.event); // its thread polls no more
    t->sl.event = -1;
  }
  freeHandle(static_cast<uint32_t>(t->tid));
  std::erase(k.tasks, t);
  k.zombies.push_back(t);
  if (k.watcher == &t->sl) {
    k.watcher = &k.idle;
    wakeUp(k.idle);
  }
  ++t->ends;
  k.endCv.notify_all();
}

// The task's thread lets go of the CPU for good when it holds it; the level
// of interrupts it may have left locked goes with it.
void leaveCpu(Lock& lk, Tcb* s) {
  if (k.running == s) {
    k.intLevel = 0;
    handOn(lk, nullptr);
  }
}

// A delete or restart is done once the task's stack is left (or cannot be).
// Gives true when the task starts again; me: the sleeper of the thread that
// runs it then (nullptr when another thread will).
bool finishEnd(Lock& lk, Tcb* s, Sleeper* me) {
  s->dying = false;
  if (s->killReq || k.stopReq) {
    retire(s);
    leaveCpu(lk, s);
    return false;
  }
  s->restartReq = false;
  resetForStart(s);
  ++s->ends;
  k.endCv.notify_all();
  makeReady(s);
  if (k.running == s) {
    k.intLevel = 0;
    pushReady(s, true);
    handOn(lk, me);
  }
  return true;
}

// An exception that is not the kernel's own left the entry: the task stops
// where it is, as a faulting task does on the target, and says why.
void fault(Lock& lk, Tcb* s, const char* what) {
  lk.unlock();
  std::fprintf(stderr, "[OS] task %s (0x%08x): uncaught exception (%s), task suspended\n",
               s->name.c_str(), static_cast<unsigned>(s->tid), what);
  lk.lock();
  s->faulted = true;
  s->suspended = true;
  if (k.running == s) {
    k.intLevel = 0;
    handOn(lk, &s->sl);
  }
}

void* taskThread(void* p);

bool startThread(Tcb* t) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Host code needs more stack than the target's task sizes allow.
  const size_t hostStack =
      std::max<size_t>(static_cast<size_t>(std::max(t->stackSize, 0)) * 4, size_t{1} << 20);
  pthread_attr_setstacksize(&attr, hostStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  const int rc = pthread_create(&th, &attr, taskThread, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return false;
  }
  ++k.liveThreads;
  return true;
}

void threadEnded(Tcb* s) {
  t_self = nullptr;
  --k.liveThreads;
  s->threadDone = true;
  k.endCv.notify_all();
}

void* taskThread(void* p) {
  Tcb* s = static_cast<Tcb*>(p);
  t_self = s;
  Lock lk(k.m);
  for (;;) {
    try {
      waitForCpu(lk, s);
      lk.unlock();
      s->entry(s->args[0], s->args[1], s->args[2], s->args[3], s->args[4], s->args[5], s->args[6],
               s->args[7], s->args[8], s->args[9]);
      lk.lock();
      // Returning from the entry ends the task.
      retire(s);
      leaveCpu(lk, s);
      break;
    } catch (const TaskUnwind&) {
      if (!lk.owns_lock()) {
        lk.lock();
      }
      if (!finishEnd(lk, s, &s->sl)) {
        break;
      }
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      if (!lk.owns_lock()) {
        lk.lock();
      }
      fault(lk, s, e.what());
    } catch (...) {
      if (!lk.owns_lock()) {
        lk.lock();
      }
      fault(lk, s, "not a standard exception");
    }
  }
  threadEnded(s);
  return nullptr;
}

[[noreturn]] void park() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    pause();
  }
}

std::terminate_handler g_prevTerminate = nullptr;

// A delete or restart reached a frame its unwinding cannot pass (a noexcept
// destructor, or a clean-up of another exception): the process must not end
// for it. The task ends (or starts again on a new thread) as if its stack had
// been left; this thread never runs firmware code again.
[[noreturn]] void onTerminate() {
  Tcb* s = t_self;
  if (s != nullptr && s->dying) {
    std::fprintf(stderr,
                 "[OS] task %s ended inside a routine that cannot be left; its host thread is "
                 "parked\n",
                 s->name.c_str());
    Lock lk(k.m);
    t_self = nullptr;
    if (finishEnd(lk, s, nullptr)) {
      if (!startThread(s)) {
        retire(s);
        s->threadDone = true;
      }
    } else {
      s->threadDone = true;
    }
    --k.liveThreads;
    k.endCv.notify_all();
    lk.unlock();
    park();
  }
  if (g_prevTerminate != nullptr) {
    g_prevTerminate();
  }
  std::abort();
}

} // namespace

void sleepOn(Lock& lk, Sleeper& s, uint64_t untilNs) {
  const uint32_t seen = s.word.load();
  s.untilNs = untilNs;
  s.asleep = true;
  lk.unlock();
  timespec at{};
  if (untilNs != kNever) {
    at.tv_sec = static_cast<time_t>(untilNs / 1000000000ULL);
    at.tv_nsec = static_cast<long>(untilNs % 1000000000ULL);
  }
  // an absolute time on the monotonic clock; a wake since `seen` returns at once
  (void)syscall(SYS_futex, &s.word, FUTEX_WAIT_BITSET_PRIVATE, seen,
                untilNs != kNever ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
  lk.lock();
  s.asleep = false;
  s.untilNs = kNever;
}

void wakeUp(Sleeper& s) {
  s.word.fetch_add(1);
  if (!s.asleep) {
    return; // a thread that has not gone to sleep sees the change when it looks
  }
  if (s.polling) {
    // at once: the descriptor is the task's only while k.m is held
    const uint64_t one = 1;
    (void)!write(s.event, &one, sizeof one);
    return;
  }
  // A futex wake on a word whose thread has gone since is harmless.
  if (t_kernelLock && t_wakeCount < t_wakes.size()) {
    t_wakes[t_wakeCount++] = &s.word;
    return;
  }
  futexWake(&s.word);
}

void kernelLockHeld(bool held) { t_kernelLock = held; }

void wakeDeferred() {
  while (t_wakeCount > 0) {
    futexWake(t_wakes[--t_wakeCount]);
  }
}

Sleeper::~Sleeper() {
  if (event >= 0) {
    close(event);
  }
}

Tcb* self() { return t_self; }

bool inIsr() { return t_inIsr; }

bool atTaskLevel() {
  return t_self != nullptr && !t_inIsr && k.running == t_self && !t_self->dying;
}

int hostLocksHeld() { return t_hostLocks; }

// ---- handles -------------------------------------------------------------

uint32_t newHandle(Kind kind, void* obj) {
  const auto kd = static_cast<size_t>(kind);
  auto& slots = k.slots[kd];
  auto& freeList = k.freeSlots[kd];
  uint32_t idx;
  if (freeList.empty()) {
    if (slots.size() >= kMaxSlots) {
      return 0;
    }
    idx = static_cast<uint32_t>(slots.size());
    slots.emplace_back();
    if (kind == Kind::task) {
      k.windTcbs.emplace_back();
    }
  } else {
    idx = freeList.front();
    freeList.pop_front();
  }
  Slot& s = slots[idx];
  s.gen = (s.gen + 1) & ((1U << kGenBits) - 1);
  s.obj = obj;
  return (static_cast<uint32_t>(kind) << 28) | (s.gen << kIndexBits) | (idx + 1);
}

void* lookup(uint32_t h, Kind kind) {
  const uint32_t idx = h & kMaxSlots;
  const auto& slots = k.slots[static_cast<size_t>(kind)];
  if (kind == Kind::none || idx == 0 || idx > slots.size() ||
      (h >> 28) != static_cast<uint32_t>(kind)) {
    return nullptr;
  }
  const Slot& s = slots[idx - 1];
  if (s.obj == nullptr || s.gen != ((h >> kIndexBits) & ((1U << kGenBits) - 1))) {
    return nullptr;
  }
  return s.obj;
}

void freeHandle(uint32_t h) {
  const auto kd = static_cast<size_t>(h >> 28);
  const uint32_t idx = (h & kMaxSlots) - 1;
  Slot& s = k.slots[kd][idx];
  s.obj = nullptr;
  k.freeSlots[kd].push_back(idx);
}

Tcb* taskOf(int tid) {
  if (tid == 0) {
    return t_self;
  }
  return static_cast<Tcb*>(lookup(static_cast<uint32_t>(tid), Kind::task));
}

// ---- ready and pend queues ------------------------------------------------

void makeReady(Tcb* t) {
  if (t->suspended || t->pendOn != nullptr || t->delayed || !t->watches.empty() || t->inReady ||
      t->dying || t->retired || t == k.running) {
    return;
  }
  pushReady(t, false);
}

void removeReady(Tcb* t) {
  if (!t->inReady) {
    return;
  }
  auto& q = k.ready[t->prio];
  q.erase(std::find(q.begin(), q.end(), t));
  if (q.empty()) {
    clearBit(t->prio);
  }
  t->inReady = false;
}

void pendInsert(PendQ& q, Tcb* t) {
  t->pendOn = &q;
  if (!q.byPriority) {
    q.q.push_back(t);
    return;
  }
  auto it = std::find_if(q.q.begin(), q.q.end(), [t](const Tcb* o) { return o->prio > t->prio; });
  q.q.insert(it, t);
}

void pendRemove(Tcb* t) {
  if (t->pendOn == nullptr) {
    return;
  }
  auto& q = t->pendOn->q;
  q.erase(std::find(q.begin(), q.end(), t));
  t->pendOn = nullptr;
}

void wakeTask(Tcb* t, Wake why) {
  pendRemove(t);
  disarmTimer(t->tmo);
  endWatches(t);
  t->delayed = false;
  t->wake = why;
  t->waitWhat = nullptr;
  makeReady(t);
}

void kick(Lock& lk) {
  // an interrupt routine runs on the CPU holder or the idle work, which look
  // again when it returns
  if (!k.up || t_inIsr || k.running != nullptr) {
    return; // the holder sees it at its next scheduling point
  }
  if (k.idleBusy) {
    if (virtualTime()) {
      wakeKickFd(); // the idle work may be waiting for outside events
    }
    return;
  }
  if (t_hostLocks > 0) {
    t_owed = true; // run when this thread lets go of its last lock
    return;
  }
  idleRun(lk, t_kernelThread ? &k.idle : nullptr);
}

// ---- scheduling points ----------------------------------------------------

void serviceInterrupts(Lock& lk) {
  if (t_inIsr || k.intLevel != 0) {
    return;
  }
  t_inIsr = true;
  updateTick(); // again only after a routine: the clock is read where time passed
  for (;;) {
    // expiries up to the current tick, in deadline order
    if (!k.timers.empty() && k.timers.first()->deadline <= k.tick) {
      const uint64_t now = k.tick;
      TimerNode* n = k.timers.first();
      disarmTimer(*n);
      k.tick = n->deadline; // routines see the tick they were due at
      if (n->task != nullptr) {
        wakeTask(n->task, Wake::timeout);
        k.tick = now;
        continue;
      }
      Wdog* w = n->wdog;
      WD_ROUTINE r = w->routine;
      const os_arg_t a = w->arg;
      lk.unlock();
      r(a);
      lk.lock();
      k.intLevel = 0;
      k.tick = std::max(k.tick, now);
      updateTick();
      continue;
    }
    if (!k.isrs.empty()) {
      const PendingIsr p = k.isrs.front();
      k.isrs.pop_front();
      lk.unlock();
      p.routine(p.arg);
      lk.lock();
      k.intLevel = 0;
      updateTick();
      continue;
    }
    break;
  }
  t_inIsr = false;
}

void enter(Lock& lk) {
  Tcb* s = t_self;
  // A task that is leaving its stack acts like an outside caller: its
  // clean-ups may give and post, never block.
  if (s == nullptr || t_inIsr || s->dying || k.running != s) {
    return;
  }
  if (k.stopReq) {
    s->killReq = true;
  }
  if (s->killReq || s->restartReq) {
    detachTask(s);
    unwind(lk, s);
  }
  serviceInterrupts(lk);
  preempt(lk, s);
  while (s->suspended && k.running == s && !s->dying) {
    block(lk, s, 0, "suspended", 0); // suspended from outside the CPU
  }
}

void reschedule(Lock& lk) {
  Tcb* s = t_self;
  if (!atTaskLevel()) {
    kick(lk);
    return;
  }
  serviceInterrupts(lk);
  preempt(lk, s);
}

Wake block(Lock& lk, Tcb* s, int ticks, const char* what, uint32_t obj) {
  checkHostLocks(s);
  s->wake = Wake::none;
  s->waitWhat = what;
  s->waitObj = obj;
  if (ticks > 0) {
    s->tmo.task = s;
    armTimer(s->tmo, k.tick + static_cast<uint64_t>(ticks));
  }
  s->savedIntLevel = k.intLevel;
  k.intLevel = 0;
  handOn(lk, &s->sl);
  waitForCpu(lk, s);
  serviceInterrupts(lk);
  const Wake w = s->wake;
  // a higher-priority task made ready by the interrupts above runs first
  preempt(lk, s);
  return w;
}

} // namespace os_kernel

using namespace os_kernel;

// ---- host locks ---------------------------------------------------------------

void osHostLockTaken() { ++t_hostLocks; }

void osHostLockReleased() {
  if (--t_hostLocks == 0 && t_owed) {
    t_owed = false;
    Lock lk(k.m);
    kick(lk);
  }
}

// ---- task calls ------------------------------------------------------------

namespace {

// The opening of a call on a task: a scheduling point, then the task (0 =
// the caller), or nullptr with S_objLib_OBJ_ID_ERROR.
Tcb* openTask(Lock& lk, int tid, bool point = true) {
  if (point) {
    enter(lk);
  }
  Tcb* t = taskOf(tid);
  if (t == nullptr || t->retired) {
    errno = S_objLib_OBJ_ID_ERROR;
    return nullptr;
  }
  return t;
}

// Ends or restarts another task and waits until its thread has done it. The
// caller's CPU covers the victim's clean-ups; from outside the CPU the CPU is
// taken for them first, so nothing else runs meanwhile.
void endOther(Lock& lk, Tcb* t, bool restart) {
  bool taken = false;
  const bool onCpu = atTaskLevel() || (t_self != nullptr && t_self->dying);
  if (!onCpu) {
    ++k.hostWaiters;
    lk.wait(k.hostCv, [t] { return cpuFree() || k.running == t || t->retired; });
    --k.hostWaiters;
    if (t->retired) {
      return;
    }
    if (cpuFree()) {
      k.idleBusy = true;
      taken = true;
    }
  }
  if (k.running != t) {
    detachTask(t);
  }
  const uint32_t before = t->ends;
  if (restart) {
    t->restartReq = true;
  } else {
    t->killReq = true;
  }
  wakeUp(t->sl);
  ++g_endWaiters;
  lk.wait(k.endCv, [t, before] { return t->ends != before; });
  --g_endWaiters;
  if (taken) {
    k.idleBusy = false;
  }
}

// A task asks to end or restart itself.
[[noreturn]] void endSelf(Lock& lk, Tcb* s, bool restart) {
  detachTask(s);
  if (restart) {
    s->restartReq = true;
  } else {
    s->killReq = true;
  }
  unwind(lk, s);
}

} // namespace

int taskSpawn(const char* name, int priority, int options, int stackSize, TASK_ENTRY entry,
              os_arg_t a1, os_arg_t a2, os_arg_t a3, os_arg_t a4, os_arg_t a5, os_arg_t a6,
              os_arg_t a7, os_arg_t a8, os_arg_t a9, os_arg_t a10) {
  Lock lk(k.m);
  enter(lk);
  if (!k.up || k.stopReq || entry == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (priority < 0 || priority > 255) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    return ERROR;
  }
  reapZombies();
  auto* t = new Tcb;
  t->name = name != nullptr ? std::string(name) : "t" + std::to_string(++k.nextAutoName);
  t->prio = t->basePrio = priority;
  t->options = options;
  t->stackSize = stackSize;
  t->entry = entry;
  t->args = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  const uint32_t h = newHandle(Kind::task, t);
  if (h == 0) {
    delete t;
    errno = S_memLib_NOT_ENOUGH_MEMORY;
    return ERROR;
  }
  t->tid = static_cast<int>(h);
  t->wind = &k.windTcbs[(h & kMaxSlots) - 1];
  *t->wind = WIND_TCB{};
  if (!startThread(t)) {
    freeHandle(h);
    delete t;
    errno = S_memLib_NOT_ENOUGH_MEMORY;
    return ERROR;
  }
  k.tasks.push_back(t);
  makeReady(t);
  reschedule(lk);
  return static_cast<int>(h);
}

STATUS taskDelete(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid);
  if (t == nullptr) {
    return ERROR;
  }
  if (t_inIsr) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  if (t == self()) {
    if (!atTaskLevel()) {
      return OK; // ending already
    }
    endSelf(lk, t, false);
  }
  endOther(lk, t, false);
  reschedule(lk);
  return OK;
}

STATUS taskRestart(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid);
  if (t == nullptr) {
    return ERROR;
  }
  if (t_inIsr) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  if (t == self()) {
    if (!atTaskLevel()) {
      return OK;
    }
    endSelf(lk, t, true);
  }
  endOther(lk, t, true);
  reschedule(lk);
  return OK;
}

STATUS taskSuspend(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid);
  if (t == nullptr) {
    return ERROR;
  }
  t->suspended = true;
  removeReady(t);
  if (t == self() && atTaskLevel()) {
    block(lk, t, 0, "suspended", 0);
  }
  return OK;
}

STATUS taskResume(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid);
  if (t == nullptr) {
    return ERROR;
  }
  if (t->suspended && !t->faulted) {
    t->suspended = false;
    makeReady(t);
    reschedule(lk);
  }
  return OK;
}

STATUS taskDelay(int ticks) {
  Lock lk(k.m);
  enter(lk);
  Tcb* s = self();
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  if (ticks == 0) {
    // only tasks of the same priority can be waiting here
    if (highestPrio() <= s->prio) {
      yieldCpu(lk, s, false);
      preempt(lk, s);
    }
    return OK;
  }
  s->delayed = true;
  block(lk, s, ticks < 0 ? 0 : ticks, "taskDelay", 0);
  return OK;
}

STATUS taskPrioritySet(int tid, int priority) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid);
  if (t == nullptr) {
    return ERROR;
  }
  if (priority < 0 || priority > 255) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    return ERROR;
  }
  const bool wasReady = t->inReady;
  removeReady(t);
  t->prio = priority;
  if (wasReady) {
    makeReady(t);
  }
  if (t->pendOn != nullptr && t->pendOn->byPriority) {
    PendQ* q = t->pendOn;
    pendRemove(t);
    pendInsert(*q, t);
  }
  reschedule(lk);
  return OK;
}

STATUS taskPriorityGet(int tid, int* priority) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid, false);
  if (t == nullptr || priority == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  *priority = t->prio;
  return OK;
}

STATUS taskLock() {
  Lock lk(k.m);
  enter(lk);
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  ++self()->lockCount;
  return OK;
}

STATUS taskUnlock() {
  Lock lk(k.m);
  enter(lk);
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  Tcb* s = self();
  if (s->lockCount > 0 && --s->lockCount == 0) {
    reschedule(lk);
  }
  return OK;
}

int taskIdSelf() {
  if (t_inIsr) {
    return 0;
  }
  Tcb* s = self();
  return s != nullptr ? s->tid : 0;
}

const char* taskName(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid, false);
  return t != nullptr ? t->name.c_str() : nullptr;
}

int taskNameToId(const char* name) {
  Lock lk(k.m);
  if (name != nullptr) {
    for (Tcb* t : k.tasks) {
      if (t->name == name) {
        return t->tid;
      }
    }
  }
  errno = S_taskLib_NAME_NOT_FOUND;
  return ERROR;
}

STATUS taskIdVerify(int tid) {
  Lock lk(k.m);
  if (tid == 0 || openTask(lk, tid, false) == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  return OK;
}

BOOL taskIsSuspended(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid, false);
  return t != nullptr && t->suspended ? TRUE : FALSE;
}

BOOL taskIsReady(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid, false);
  return t != nullptr && (t->inReady || t == k.running) ? TRUE : FALSE;
}

WIND_TCB* taskTcb(int tid) {
  Lock lk(k.m);
  Tcb* t = openTask(lk, tid, false);
  return t != nullptr ? t->wind : nullptr;
}

// ---- interrupts -------------------------------------------------------------

int intLock() {
  Lock lk(k.m);
  if (t_inIsr) {
    return 1;
  }
  const int key = k.intLevel;
  k.intLevel = 1;
  return key;
}

void intUnlock(int key) {
  Lock lk(k.m);
  if (t_inIsr) {
    return;
  }
  k.intLevel = key != 0 ? 1 : 0;
  if (k.intLevel == 0 && atTaskLevel()) {
    reschedule(lk);
  }
}

BOOL intContext() { return t_inIsr ? TRUE : FALSE; }

void osIntRaise(void (*routine)(os_arg_t), os_arg_t arg) {
  Lock lk(k.m);
  if (!k.up || routine == nullptr) {
    return;
  }
  k.isrs.push_back({routine, arg});
  kick(lk);
}

void osPreemptPoint() {
  if (t_inIsr || t_self == nullptr) {
    return; // interrupt routines and host threads have nothing to give up
  }
  Lock lk(k.m);
  enter(lk);
  if (virtualTime() && atTaskLevel()) {
    // a CPU that is never idle must still hear its descriptors
    if (handleFdEvents(0, lk) > 0) {
      reschedule(lk);
    }
  }
}

// ---- the kernel thread and kernel life ---------------------------------------------

namespace os_kernel {
namespace {

void stopAll(Lock& lk) {
  // The stop holds the CPU while the tasks end one at a time, so no two
  // run their clean-ups at once.
  k.idleBusy = true;
  while (!k.tasks.empty()) {
    Tcb* t = k.tasks.front();
    detachTask(t);
    const uint32_t before = t->ends;
    t->killReq = true;
    wakeUp(t->sl);
    ++g_endWaiters;
    lk.wait(k.endCv, [t, before] { return t->ends != before; });
    --g_endWaiters;
  }
  k.idleBusy = false;
  lk.wait(k.endCv, [] { return k.liveThreads == 0; });
  reapZombies();
  // objects nobody deleted
  for (size_t kd = 0; kd < kKinds; ++kd) {
    for (Slot& sl : k.slots[kd]) {
      switch (static_cast<Kind>(kd)) {
      case Kind::sem:
        delete static_cast<Sem*>(sl.obj);
        break;
      case Kind::msgq:
        delete static_cast<MsgQ*>(sl.obj);
        break;
      case Kind::wdog:
        delete static_cast<Wdog*>(sl.obj);
        break;
      default:
        break;
      }
      sl.obj = nullptr;
    }
  }
  k.timers = TimerList{};
  k.wdTimers = TimerList{};
}

// The kernel thread: the watcher of last resort while the CPU is free, the
// waiter for outside events in virtual time, and the one that stops.
void kernelLoop(Lock& lk) {
  for (;;) {
    if (k.stopReq) {
      if (cpuFree()) {
        break;
      }
    } else if (cpuFree()) {
      if (virtualTime()) {
        idleRun(lk, &k.idle);
        continue;
      }
      if (k.watcher == &k.idle && !k.wdTimers.empty()) {
        const uint64_t due = hostNsForTick(k.wdTimers.first()->deadline);
        if (due <= hostNs()) {
          idleRun(lk, &k.idle);
          continue;
        }
        sleepOn(lk, k.idle, due);
        continue;
      }
    }
    sleepOn(lk, k.idle, kNever);
  }
}

} // namespace
} // namespace os_kernel

void osKernelRun(const OsConfig& config, void (*root)(os_arg_t), os_arg_t arg) {
  {
    Lock lk(k.m);
    k.cfg = config;
    if (k.cfg.scale == 0) {
      k.cfg.scale = 1;
    }
    static bool once = false;
    if (!once) {
      once = true;
      g_prevTerminate = std::set_terminate(onTerminate);
      // A console or peer that went away is an error of the write, never the
      // end of the module.
      std::signal(SIGPIPE, SIG_IGN);
    }
    k.stopReq = false;
    k.running = nullptr;
    k.idleBusy = false;
    k.watcher = &k.idle;
    k.intLevel = 0;
    k.hold = 0;
    k.isrs.clear();
    k.readyBits = {};
    for (auto& q : k.ready) {
      q.clear();
    }
    k.timers = TimerList{};
    k.wdTimers = TimerList{};
    // slots keep their generations across kernel runs, so a handle kept
    // from an earlier run never names a new object
    for (size_t kd = 0; kd < kKinds; ++kd) {
      k.freeSlots[kd].clear();
      for (uint32_t n = 0; n < k.slots[kd].size(); ++n) {
        k.freeSlots[kd].push_back(n);
      }
    }
    k.nextAutoName = 0;
    clockInit();
    reactorStart();
    logInit();
    k.up = true;
  }
  t_kernelThread = true;
  struct RootArgs {
    void (*root)(os_arg_t);
    os_arg_t arg;
  };
  static RootArgs ra;
  ra = {root, arg};
  // The root task is spawned from outside any task: it just becomes ready.
  taskSpawn("tUsrRoot", config.rootPriority, 0, config.rootStackSize,
            [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t, os_arg_t) -> int {
              ra.root(ra.arg);
              return 0;
            });

  Lock lk(k.m);
  kernelLoop(lk);
  stopAll(lk);
  logShutdown();
  k.up = false;
  lk.unlock();
  t_kernelThread = false;
  reactorStop();
}

void osKernelStop() {
  Lock lk(k.m);
  if (!k.up) {
    return;
  }
  k.stopReq = true;
  wakeUp(k.idle);
  wakeKickFd();
  if (atTaskLevel()) {
    // the caller is a task: it ends here like the others
    endSelf(lk, self(), false);
  }
}

bool osTaskLevel() {
  Lock lk(k.m);
  return atTaskLevel();
}

bool osKernelRunning() {
  Lock lk(k.m);
  return k.up;
}

int osTaskCount() {
  Lock lk(k.m);
  return static_cast<int>(k.tasks.size());
}
