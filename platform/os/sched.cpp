// The scheduler of the simulated CPU: one token, handed to the
// highest-priority ready task at kernel calls; the idle loop holds it when no
// task is ready and runs interrupts and clock jumps from there.
#include "os/kernel_internal.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace os_kernel {

Kernel k;

namespace {
thread_local Tcb* t_self = nullptr;
thread_local bool t_inIsr = false;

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

void pushHead(Tcb* t) {
  k.ready[t->prio].push_front(t);
  setBit(t->prio);
  t->inReady = true;
}

void switchTo(Tcb* next) {
  k.running = next;
  if (next != nullptr) {
    next->cv.notify_one();
  } else {
    kickIdle();
  }
}

// Leaves the task's stack. A task that holds the CPU keeps it until its
// stack is left, so nothing (not even a clock jump) happens in between.
[[noreturn]] void unwind(Lock& lk, Tcb* s) {
  s->dying = true;
  lk.unlock();
  throw TaskUnwind{};
}

void waitForCpu(Lock& lk, Tcb* s) {
  s->cv.wait(lk, [s] { return k.running == s || s->killReq || s->restartReq; });
  if (s->killReq || s->restartReq) {
    unwind(lk, s);
  }
  k.intLevel = s->savedIntLevel;
}

// Takes a task out of every queue it is on.
void detachTask(Tcb* t) {
  removeReady(t);
  pendRemove(t);
  disarmTimer(t->tmo);
  if (t->fdWait) {
    epoll_ctl(k.epfd, EPOLL_CTL_DEL, t->fd, nullptr);
    t->fdWait = false;
  }
  t->delayed = false;
}

void resetForStart(Tcb* t) {
  t->prio = t->basePrio;
  t->suspended = false;
  t->lockCount = 0;
  t->savedIntLevel = 0;
  t->wake = Wake::none;
  t->waitWhat = nullptr;
  t->dying = false;
}

void reapZombies() {
  std::erase_if(k.zombies, [](Tcb* t) {
    if (t->threadDone) {
      delete t;
      return true;
    }
    return false;
  });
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
      s->killReq = true;
      s->dying = true;
      freeHandle(static_cast<uint32_t>(s->tid));
      std::erase(k.tasks, s);
      k.zombies.push_back(s);
      switchTo(popHighest());
      break;
    } catch (const TaskUnwind&) {
      if (!lk.owns_lock()) {
        lk.lock();
      }
      ++s->unwindCount;
      k.unwindCv.notify_all();
      const bool held = k.running == s;
      if (held) {
        k.running = nullptr;
        k.intLevel = 0;
      }
      if (s->killReq) {
        if (held) {
          switchTo(popHighest());
        }
        break;
      }
      s->restartReq = false;
      resetForStart(s);
      makeReady(s);
      if (held) {
        switchTo(popHighest());
      } else {
        kickIdle();
      }
    }
  }
  t_self = nullptr;
  --k.liveThreads;
  s->threadDone = true;
  k.stopCv.notify_all();
  return nullptr;
}

} // namespace

Tcb* self() { return t_self; }

bool atTaskLevel() {
  return t_self != nullptr && !t_inIsr && k.running == t_self && !t_self->dying;
}

// ---- handles -------------------------------------------------------------

uint32_t newHandle(Kind kind, void* obj) {
  uint32_t idx;
  if (k.freeSlots.empty()) {
    if (k.slots.size() >= 0xFFFF) {
      return 0;
    }
    idx = static_cast<uint32_t>(k.slots.size());
    k.slots.emplace_back();
    k.windTcbs.emplace_back();
  } else {
    idx = k.freeSlots.front();
    k.freeSlots.pop_front();
  }
  Slot& s = k.slots[idx];
  s.kind = kind;
  s.gen = static_cast<uint16_t>((s.gen + 1) & 0xFFF);
  s.obj = obj;
  return (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(s.gen) << 16) | (idx + 1);
}

void* lookup(uint32_t h, Kind kind) {
  const uint32_t idx = (h & 0xFFFF);
  if (idx == 0 || idx > k.slots.size() || (h >> 28) != static_cast<uint32_t>(kind)) {
    return nullptr;
  }
  const Slot& s = k.slots[idx - 1];
  if (s.kind != kind || s.gen != ((h >> 16) & 0xFFF)) {
    return nullptr;
  }
  return s.obj;
}

void freeHandle(uint32_t h) {
  const uint32_t idx = (h & 0xFFFF) - 1;
  Slot& s = k.slots[idx];
  s.kind = Kind::none;
  s.obj = nullptr;
  k.freeSlots.push_back(idx);
}

Tcb* taskOf(int tid) {
  if (tid == 0) {
    return t_self;
  }
  return static_cast<Tcb*>(lookup(static_cast<uint32_t>(tid), Kind::task));
}

// ---- ready and pend queues ------------------------------------------------

void makeReady(Tcb* t) {
  if (t->suspended || t->pendOn != nullptr || t->delayed || t->fdWait || t->inReady ||
      t->dying || t == k.running) {
    return;
  }
  k.ready[t->prio].push_back(t);
  setBit(t->prio);
  t->inReady = true;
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
  if (t->fdWait) {
    epoll_ctl(k.epfd, EPOLL_CTL_DEL, t->fd, nullptr);
    t->fdWait = false;
  }
  t->delayed = false;
  t->wake = why;
  t->waitWhat = nullptr;
  makeReady(t);
  if (!atTaskLevel()) {
    kickIdle();
  }
}

void kickIdle() {
  if (k.running != nullptr) {
    return;
  }
  k.idleCv.notify_one();
  if (k.cfg.clock == OsClockMode::virt && k.kickFd >= 0) {
    const uint64_t one = 1;
    (void)!write(k.kickFd, &one, sizeof one);
  }
}

// ---- scheduling points ----------------------------------------------------

void serviceInterrupts(Lock& lk) {
  if (t_inIsr || k.intLevel != 0) {
    return;
  }
  t_inIsr = true;
  for (;;) {
    updateTick();
    // expiries up to the current tick, in deadline order
    if (!k.timers.empty() && (*k.timers.begin())->deadline <= k.tick) {
      const uint64_t now = k.tick;
      TimerNode* n = *k.timers.begin();
      k.timers.erase(k.timers.begin());
      n->armed = false;
      k.tick = n->deadline; // routines see the tick they were due at
      if (n->task != nullptr) {
        wakeTask(n->task, Wake::timeout);
      } else {
        Wdog* w = n->wdog;
        WD_ROUTINE r = w->routine;
        const os_arg_t a = w->arg;
        lk.unlock();
        r(a);
        lk.lock();
        k.intLevel = 0;
      }
      k.tick = std::max(k.tick, now);
      continue;
    }
    if (!k.isrs.empty()) {
      const PendingIsr p = k.isrs.front();
      k.isrs.pop_front();
      lk.unlock();
      p.routine(p.arg);
      lk.lock();
      k.intLevel = 0;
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
  if (s == nullptr || t_inIsr || s->dying) {
    return;
  }
  if (s->killReq || s->restartReq) {
    unwind(lk, s);
  }
  if (k.running == s) {
    serviceInterrupts(lk);
  }
}

void reschedule(Lock& lk) {
  Tcb* s = t_self;
  if (!atTaskLevel()) {
    kickIdle();
    return;
  }
  serviceInterrupts(lk);
  while (k.intLevel == 0 && s->lockCount == 0 && highestPrio() < s->prio) {
    pushHead(s);
    s->savedIntLevel = k.intLevel;
    switchTo(popHighest());
    waitForCpu(lk, s);
    serviceInterrupts(lk);
  }
}

Wake block(Lock& lk, Tcb* s, int ticks, const char* what, uint32_t obj) {
  s->wake = Wake::none;
  s->waitWhat = what;
  s->waitObj = obj;
  if (ticks > 0) {
    s->tmo.task = s;
    armTimer(s->tmo, k.tick + static_cast<uint64_t>(ticks));
  }
  s->savedIntLevel = k.intLevel;
  k.intLevel = 0;
  switchTo(popHighest());
  waitForCpu(lk, s);
  serviceInterrupts(lk);
  const Wake w = s->wake;
  // a higher-priority task made ready by the interrupts above runs first
  reschedule(lk);
  return w;
}

} // namespace os_kernel

using namespace os_kernel;

// ---- task calls ------------------------------------------------------------

int taskSpawn(const char* name, int priority, int options, int stackSize, TASK_ENTRY entry,
              os_arg_t a1, os_arg_t a2, os_arg_t a3, os_arg_t a4, os_arg_t a5, os_arg_t a6,
              os_arg_t a7, os_arg_t a8, os_arg_t a9, os_arg_t a10) {
  Lock lk(k.m);
  enter(lk);
  if (!k.up || entry == nullptr) {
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
  t->wind = &k.windTcbs[(h & 0xFFFF) - 1];
  *t->wind = WIND_TCB{};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Host code needs more stack than the target's task sizes allow.
  const size_t hostStack = std::max<size_t>(static_cast<size_t>(std::max(stackSize, 0)) * 4,
                                            size_t{1} << 20);
  pthread_attr_setstacksize(&attr, hostStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  const int rc = pthread_create(&th, &attr, taskThread, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    freeHandle(h);
    delete t;
    errno = S_memLib_NOT_ENOUGH_MEMORY;
    return ERROR;
  }
  ++k.liveThreads;
  k.tasks.push_back(t);
  makeReady(t);
  reschedule(lk);
  return static_cast<int>(h);
}

namespace {
// Ends or restarts another task and waits until its thread has left its stack.
void killOther(Lock& lk, Tcb* t, bool restart) {
  detachTask(t);
  const uint32_t before = t->unwindCount;
  if (restart) {
    t->restartReq = true;
  } else {
    t->killReq = true;
    freeHandle(static_cast<uint32_t>(t->tid));
    std::erase(k.tasks, t);
    k.zombies.push_back(t);
  }
  t->cv.notify_one();
  k.unwindCv.wait(lk, [t, before] { return t->unwindCount != before; });
}
} // namespace

STATUS taskDelete(int tid) {
  Lock lk(k.m);
  enter(lk);
  Tcb* t = taskOf(tid);
  if (t == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (t == self()) {
    detachTask(t);
    t->killReq = true;
    freeHandle(static_cast<uint32_t>(t->tid));
    std::erase(k.tasks, t);
    k.zombies.push_back(t);
    unwind(lk, t);
  }
  killOther(lk, t, false);
  reschedule(lk);
  return OK;
}

STATUS taskRestart(int tid) {
  Lock lk(k.m);
  enter(lk);
  Tcb* t = taskOf(tid);
  if (t == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (t == self()) {
    detachTask(t);
    t->restartReq = true;
    unwind(lk, t);
  }
  killOther(lk, t, true);
  reschedule(lk);
  return OK;
}

STATUS taskSuspend(int tid) {
  Lock lk(k.m);
  enter(lk);
  Tcb* t = taskOf(tid);
  if (t == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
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
  enter(lk);
  Tcb* t = taskOf(tid);
  if (t == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  if (t->suspended) {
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
      k.ready[s->prio].push_back(s);
      setBit(s->prio);
      s->inReady = true;
      s->savedIntLevel = k.intLevel;
      switchTo(popHighest());
      waitForCpu(lk, s);
      serviceInterrupts(lk);
      reschedule(lk);
    }
    return OK;
  }
  s->delayed = true;
  block(lk, s, ticks < 0 ? 0 : ticks, "taskDelay", 0);
  return OK;
}

STATUS taskPrioritySet(int tid, int priority) {
  Lock lk(k.m);
  enter(lk);
  Tcb* t = taskOf(tid);
  if (t == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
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
  Tcb* t = taskOf(tid);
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
  Tcb* s = self();
  return s != nullptr ? s->tid : 0;
}

const char* taskName(int tid) {
  Lock lk(k.m);
  Tcb* t = taskOf(tid);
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
  if (tid == 0 || taskOf(tid) == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  return OK;
}

BOOL taskIsSuspended(int tid) {
  Lock lk(k.m);
  Tcb* t = taskOf(tid);
  return t != nullptr && t->suspended ? TRUE : FALSE;
}

BOOL taskIsReady(int tid) {
  Lock lk(k.m);
  Tcb* t = taskOf(tid);
  return t != nullptr && (t->inReady || t == k.running) ? TRUE : FALSE;
}

WIND_TCB* taskTcb(int tid) {
  Lock lk(k.m);
  Tcb* t = taskOf(tid);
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
  kickIdle();
}

void osPreemptPoint() {
  Lock lk(k.m);
  enter(lk);
  if (atTaskLevel()) {
    reschedule(lk);
  }
}

// ---- the idle loop and kernel life ---------------------------------------------

namespace os_kernel {
namespace {

void stopAll(Lock& lk) {
  k.running = nullptr;
  for (Tcb* t : std::vector<Tcb*>(k.tasks)) {
    detachTask(t);
    t->killReq = true;
    freeHandle(static_cast<uint32_t>(t->tid));
    k.zombies.push_back(t);
    t->cv.notify_one();
  }
  k.tasks.clear();
  k.stopCv.wait(lk, [] { return k.liveThreads == 0; });
  reapZombies();
  // objects nobody deleted
  for (Slot& sl : k.slots) {
    switch (sl.kind) {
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
    sl.kind = Kind::none;
    sl.obj = nullptr;
  }
  k.timers.clear();
}

void idleSleep(Lock& lk) {
  auto somethingToDo = [] {
    return k.stopReq || k.running != nullptr || !k.isrs.empty() || highestPrio() <= 255;
  };
  if (somethingToDo()) {
    return;
  }
  if (k.cfg.clock != OsClockMode::virt) {
    if (k.timers.empty()) {
      k.idleCv.wait(lk, somethingToDo);
      return;
    }
    const uint64_t dueNs = hostNsForEmu(nsForTick((*k.timers.begin())->deadline));
    const uint64_t nowNs = hostNs();
    if (dueNs > nowNs) {
      k.idleCv.wait_for(lk, std::chrono::nanoseconds(dueNs - nowNs), somethingToDo);
    }
    return;
  }
  // Virtual time: outside events first, then jump to the next expiry.
  if (handleFdEvents(0, lk) > 0 || somethingToDo()) {
    return;
  }
  if (k.hold == 0 && !k.timers.empty()) {
    const uint64_t due = (*k.timers.begin())->deadline;
    k.virtNs = std::max(k.virtNs, nsForTick(due));
    return;
  }
  handleFdEvents(-1, lk);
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
    k.stopReq = false;
    k.running = nullptr;
    k.intLevel = 0;
    k.hold = 0;
    k.isrs.clear();
    k.readyBits = {};
    for (auto& q : k.ready) {
      q.clear();
    }
    k.timers.clear();
    // slots keep their generations across kernel runs, so a handle kept
    // from an earlier run never names a new object
    k.freeSlots.clear();
    for (uint32_t n = 0; n < k.slots.size(); ++n) {
      k.freeSlots.push_back(n);
    }
    k.nextAutoName = 0;
    clockInit();
    reactorStart();
    logInit();
    k.up = true;
  }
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
  for (;;) {
    if (k.stopReq) {
      break;
    }
    if (k.running != nullptr) {
      k.idleCv.wait(lk, [] { return k.running == nullptr || k.stopReq; });
      continue;
    }
    serviceInterrupts(lk);
    if (k.running != nullptr) {
      continue;
    }
    if (Tcb* t = popHighest()) {
      switchTo(t);
      continue;
    }
    idleSleep(lk);
  }
  stopAll(lk);
  logShutdown();
  k.up = false;
  lk.unlock();
  reactorStop();
}

void osKernelStop() {
  Lock lk(k.m);
  k.stopReq = true;
  Tcb* s = self();
  k.idleCv.notify_one();
  if (k.kickFd >= 0) {
    const uint64_t one = 1;
    (void)!write(k.kickFd, &one, sizeof one);
  }
  if (s != nullptr && !s->dying && !intContext()) {
    // the caller is a task: it ends here like the others
    detachTask(s);
    s->killReq = true;
    freeHandle(static_cast<uint32_t>(s->tid));
    std::erase(k.tasks, s);
    k.zombies.push_back(s);
    k.running = nullptr;
    k.idleCv.notify_one();
    unwind(lk, s);
  }
}

bool osKernelRunning() {
  Lock lk(k.m);
  return k.up;
}

int osTaskCount() {
  Lock lk(k.m);
  return static_cast<int>(k.tasks.size());
}
