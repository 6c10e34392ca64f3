// Kernel internals shared by the kernel's own files (scheduler, objects,
// clock, reactor). Not for use outside platform/os.
//
// The CPU is a token: k.running is the task that holds it. When no task
// holds it the CPU is free, and whichever host thread has a reason to wake
// (a task whose time-out came or whose descriptor turned ready, the thread
// that watches the next watchdog expiry, a device thread raising an
// interrupt, the reactor in virtual time) takes it for the idle work:
// interrupts, then the hand-over to the highest ready task, whose thread
// alone is woken (none when it is the waking thread's own task). So each
// wake-up the firmware asks for costs one host wake-up.
#pragma once

#include "os/host.h"
#include "os/kernel.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace os_kernel {

// Marks this thread as holding the kernel's mutex, or not; and does the
// wakes of sleeping threads that were put off while it held it.
void kernelLockHeld(bool held);
void wakeDeferred();

// The kernel's mutex, held. A thread woken while it is held would find it
// still held and sleep a second time on it: the futex wakes made under it
// are done when it is let go.
class Lock {
public:
  explicit Lock(std::mutex& m) : u_(m) { kernelLockHeld(true); }
  ~Lock() {
    if (u_.owns_lock()) {
      unlock();
    }
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() {
    u_.lock();
    kernelLockHeld(true);
  }
  void unlock() {
    kernelLockHeld(false);
    u_.unlock();
    wakeDeferred();
  }
  bool owns_lock() const { return u_.owns_lock(); }
  // Waits on cv, which lets go of the mutex meanwhile: the put-off wakes first.
  template <typename Pred> void wait(std::condition_variable& cv, Pred pred) {
    wakeDeferred();
    cv.wait(u_, pred);
  }

private:
  std::unique_lock<std::mutex> u_;
};

enum class Kind : uint8_t { none = 0, task = 1, sem = 2, msgq = 3, wdog = 4 };
inline constexpr size_t kKinds = 5;

// Handle layout: kind (4 bits), generation (18 bits), slot index + 1
// (10 bits). A slot is reused only after 262,143 others of its kind, and no
// kind ever has a thousand objects alive here.
inline constexpr uint32_t kIndexBits = 10;
inline constexpr uint32_t kGenBits = 18;
inline constexpr uint32_t kMaxSlots = (1U << kIndexBits) - 1;

inline constexpr uint64_t kNever = UINT64_MAX;

struct Tcb;

// Entry of the timer lists: a task's delay or time-out, or a watchdog.
struct TimerNode {
  uint64_t deadline = 0; // absolute tick
  bool armed = false;
  Tcb* task = nullptr;         // task time-out
  struct Wdog* wdog = nullptr; // watchdog expiry
  // links in the list of every armed timer [0] and of the watchdogs [1]
  std::array<TimerNode*, 2> prev{};
  std::array<TimerNode*, 2> next{};
};

// Armed timers in expiry order, first in first out among equal deadlines.
// Few are armed at once: a walk to insert is cheaper than a tree, and an
// intrusive list allocates nothing.
struct TimerList {
  TimerNode* head = nullptr;
  bool empty() const { return head == nullptr; }
  TimerNode* first() const { return head; }
};

// Tasks waiting on an object, FIFO or by priority.
struct PendQ {
  bool byPriority = false;
  std::deque<Tcb*> q;
};

enum class Wake : uint8_t { none, ok, timeout, deleted, closed };

// A thread that sleeps while it does not hold the CPU: a task's, or the
// kernel thread (the one in osKernelRun). It sleeps on a word of its own
// (a futex), without the kernel's mutex: waking from a condition variable
// would leave that mutex marked contended and cost every wake-up a second
// system call.
struct Sleeper {
  Sleeper() = default;
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper();
  std::atomic<uint32_t> word{0}; // changed by every wake
  bool asleep = false;           // between its last look and its wake-up
  uint64_t untilNs = kNever;     // host time it sleeps until (kNever: until told)
  // A task's thread that watches its own descriptors sleeps in poll, and is
  // woken through this event counter instead of the word (made on first use).
  int event = -1;
  bool polling = false;
};
// Sleeps (k.m released meanwhile) until woken or the host time untilNs.
void sleepOn(Lock& lk, Sleeper& s, uint64_t untilNs);
void wakeUp(Sleeper& s);

// A descriptor a task waits on, watched through a duplicate of its own so
// that a close and a reuse of the number elsewhere cannot touch this wait.
// In real and scaled time the waiting task's own thread watches them (one
// host wake-up when the descriptor turns ready); in virtual time the
// kernel's epoll set does, so the idle work can tell when to jump.
struct FdWatch {
  int fd;
  int dup;
  int events;
  bool own; // watched by the task's thread, not in the epoll set
};

struct Tcb {
  int tid = 0;
  std::string name;
  int prio = 0;
  int basePrio = 0;
  int options = 0;
  int stackSize = 0;
  TASK_ENTRY entry = nullptr;
  std::array<os_arg_t, 10> args{};
  WIND_TCB* wind = nullptr;

  bool suspended = false;
  bool inReady = false;
  bool delayed = false; // taskDelay
  PendQ* pendOn = nullptr;
  const char* waitWhat = nullptr; // for the task listing
  uint32_t waitObj = 0;
  TimerNode tmo;
  int lockCount = 0;
  int savedIntLevel = 0;
  Wake wake = Wake::none;

  // message hand-over while pending on a queue
  char* rxBuf = nullptr;
  UINT rxMax = 0;
  int rxLen = 0;
  const char* txBuf = nullptr;
  UINT txLen = 0;
  int txPri = 0;

  // host descriptor waits
  std::vector<FdWatch> watches;
  uint32_t fdSeq = 0;
  int fdFired = -1; // index into watches of the one that woke it

  // life: a delete or restart is requested, then the task's own thread
  // leaves its stack (dying) and ends it (retired) or starts it again
  bool killReq = false;
  bool restartReq = false;
  bool dying = false;
  bool retired = false;
  bool faulted = false; // an exception left the entry: suspended for good
  bool threadDone = false;
  uint32_t ends = 0; // deletes and restarts completed, for those who wait on them
  Sleeper sl;
};

struct Sem {
  bool full = false;
  PendQ pend;
};

struct MsgQ {
  int maxMsgs = 0;
  int maxLen = 0;
  std::vector<char> store;
  std::vector<UINT> lens;
  int head = 0;
  int count = 0;
  PendQ rx; // receivers waiting for a message
  PendQ tx; // senders waiting for room
};

struct Wdog {
  TimerNode node;
  WD_ROUTINE routine = nullptr;
  os_arg_t arg = 0;
};

struct Slot {
  uint32_t gen = 0;
  void* obj = nullptr;
};

struct PendingIsr {
  void (*routine)(os_arg_t);
  os_arg_t arg;
};

struct Kernel {
  std::mutex m;
  bool up = false;
  bool stopReq = false;
  OsConfig cfg;

  // objects, one slot table per kind
  std::array<std::vector<Slot>, kKinds> slots;
  std::array<std::deque<uint32_t>, kKinds> freeSlots;
  std::deque<WIND_TCB> windTcbs; // by task slot index, never freed while up
  std::vector<Tcb*> tasks;       // alive tasks (spawn order)
  std::vector<Tcb*> zombies;     // ended tasks whose thread may still be finishing
  int liveThreads = 0;
  std::condition_variable endCv; // a task ended, restarted or its thread finished
  int nextAutoName = 0;

  // scheduling
  Tcb* running = nullptr; // nullptr: the CPU is free or taken by the idle work
  bool idleBusy = false;  // a thread does the idle work (or a stop or delete holds the CPU)
  Sleeper idle;           // the kernel thread
  Sleeper* watcher = nullptr; // sleeps through a free CPU until the next watchdog expiry
  int hostWaiters = 0;        // host threads waiting for a free CPU
  std::condition_variable hostCv;
  std::array<std::deque<Tcb*>, 256> ready;
  std::array<uint32_t, 8> readyBits{};
  int intLevel = 0;
  std::deque<PendingIsr> isrs;

  // clock
  uint64_t tick = 0;        // processed ticks since start
  uint64_t tickOffset = 0;  // tickGet() = tick + tickOffset
  int rate = 60;
  uint64_t rateBaseTick = 0;
  uint64_t rateBaseNs = 0;
  uint64_t virtNs = 0;      // virtual mode: emulated nanoseconds
  uint64_t hostStartNs = 0; // real/scaled: host monotonic at start
  int64_t todOffsetNs = 0;  // time of day = todOffsetNs + emulated ns
  int hold = 0;
  TimerList timers;   // every armed timer
  TimerList wdTimers; // the watchdogs among them

  // reactor
  int epfd = -1;
  int kickFd = -1;
  uint32_t fdSeq = 0;
};

extern Kernel k;

// The task whose thread this is, or nullptr.
Tcb* self();
// True on the thread that holds the CPU, at task level.
bool atTaskLevel();
// True while an interrupt routine runs on this thread.
bool inIsr();

uint32_t newHandle(Kind kind, void* obj);
void* lookup(uint32_t handle, Kind kind);
void freeHandle(uint32_t handle);
Tcb* taskOf(int tid); // 0 = self; nullptr when not a live task

// Scheduler, all with k.m held.
void makeReady(Tcb* t);
void removeReady(Tcb* t);
void pendInsert(PendQ& q, Tcb* t);
void pendRemove(Tcb* t);
// Ends the task's wait with the given reason and makes it ready. The CPU is
// not handed over here: the kernel call that did it reschedules at its end.
void wakeTask(Tcb* t, Wake why);
// Lets go of a task's descriptor watches.
void endWatches(Tcb* t);
// For a task whose thread watches its own descriptors: sleeps like sleepOn
// on its sleeper, and also until one of them is ready, which ends its wait
// (the task is made ready; the caller hands it the CPU if it is free).
void sleepOnFds(Lock& lk, Tcb* t, uint64_t untilNs);
// Called at the start of every task-level kernel call: unwinds a task that
// was deleted or restarted, runs pending interrupts and hands the CPU to a
// higher-priority task they made ready.
void enter(Lock& lk);
// Scheduling point at the end of a kernel call. Outside the CPU (interrupt
// level, host threads) it makes sure what the call made ready runs.
void reschedule(Lock& lk);
// Blocks the calling task (already taken off the ready queue and put where
// it waits) until it is woken; gives the reason.
Wake block(Lock& lk, Tcb* self, int ticks, const char* what, uint32_t obj);
// Something happened outside the CPU holder (a task made ready, an
// interrupt raised, the clock released): sees that it is handled.
void kick(Lock& lk);
void serviceInterrupts(Lock& lk);

// Clock
void clockInit();
uint64_t emuNs();          // emulated ns now
uint64_t tickNow();        // the tick the clock has reached (k.tick untouched)
void updateTick();         // brings k.tick up to the clock; the CPU holder only
void armTimer(TimerNode& n, uint64_t deadline);
void disarmTimer(TimerNode& n);
uint64_t nsForTick(uint64_t tick);
uint64_t hostNs();
uint64_t hostNsForEmu(uint64_t ns);
uint64_t hostNsForTick(uint64_t tick);

// Reactor
void reactorStart();
void reactorStop();
int handleFdEvents(int timeoutMs, Lock& lk); // gives the number of events
void wakeKickFd();

void logInit();
void logShutdown();

// Platform host locks held by this thread (OsCountedMutex).
int hostLocksHeld();

} // namespace os_kernel
