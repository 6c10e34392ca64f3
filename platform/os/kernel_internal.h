// Kernel internals shared by the kernel's own files (scheduler, objects,
// clock, reactor). Not for use outside platform/os.
#pragma once

#include "os/host.h"
#include "os/kernel.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace os_kernel {

using Lock = std::unique_lock<std::mutex>;

enum class Kind : uint8_t { none = 0, task = 1, sem = 2, msgq = 3, wdog = 4 };

struct Tcb;

// Entry of the timer list: a task's delay or time-out, or a watchdog.
struct TimerNode {
  uint64_t deadline = 0; // absolute tick
  uint64_t seq = 0;      // FIFO among equal deadlines
  bool armed = false;
  Tcb* task = nullptr;        // task time-out
  struct Wdog* wdog = nullptr; // watchdog expiry
};
struct TimerLess {
  bool operator()(const TimerNode* a, const TimerNode* b) const {
    return a->deadline != b->deadline ? a->deadline < b->deadline : a->seq < b->seq;
  }
};

// Tasks waiting on an object, FIFO or by priority.
struct PendQ {
  bool byPriority = false;
  std::deque<Tcb*> q;
};

enum class Wake : uint8_t { none, ok, timeout, deleted };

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

  // host descriptor wait
  int fd = -1;
  uint32_t fdSeq = 0;
  bool fdWait = false;

  bool killReq = false;
  bool restartReq = false;
  bool dying = false;
  bool threadDone = false;
  uint32_t unwindCount = 0;
  std::condition_variable cv;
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
  Kind kind = Kind::none;
  uint16_t gen = 0;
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

  // objects
  std::vector<Slot> slots;
  std::deque<uint32_t> freeSlots;
  std::deque<WIND_TCB> windTcbs; // by slot index, never freed while up
  std::vector<Tcb*> tasks;       // alive tasks (spawn order)
  std::vector<Tcb*> zombies;     // ended tasks whose thread may still be finishing
  int liveThreads = 0;
  std::condition_variable stopCv;
  std::condition_variable unwindCv;
  int nextAutoName = 0;

  // scheduling
  Tcb* running = nullptr; // nullptr: the idle loop holds the CPU
  std::array<std::deque<Tcb*>, 256> ready;
  std::array<uint32_t, 8> readyBits{};
  int intLevel = 0;
  std::deque<PendingIsr> isrs;
  std::condition_variable idleCv;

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
  uint64_t timerSeq = 0;
  std::set<TimerNode*, TimerLess> timers;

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

uint32_t newHandle(Kind kind, void* obj);
void* lookup(uint32_t handle, Kind kind);
void freeHandle(uint32_t handle);
Tcb* taskOf(int tid); // 0 = self; nullptr when not a live task

// Scheduler, all with k.m held.
void makeReady(Tcb* t);
void removeReady(Tcb* t);
void pendInsert(PendQ& q, Tcb* t);
void pendRemove(Tcb* t);
void wakeTask(Tcb* t, Wake why);
// Called at the start of every task-level kernel call: unwinds a task that
// was deleted or restarted, runs pending interrupts.
void enter(Lock& lk);
// Scheduling point at the end of a kernel call.
void reschedule(Lock& lk);
// Blocks the calling task (already taken off the ready queue and put where
// it waits) until it is woken; gives the reason.
Wake block(Lock& lk, Tcb* self, int ticks, const char* what, uint32_t obj);
// Wakes the idle loop when it holds the CPU.
void kickIdle();
void serviceInterrupts(Lock& lk);

// Clock
void clockInit();
uint64_t emuNs(); // emulated ns now
void updateTick(); // brings k.tick up to the clock, without expiries
void armTimer(TimerNode& n, uint64_t deadline);
void disarmTimer(TimerNode& n);
uint64_t nsForTick(uint64_t tick);
uint64_t hostNs();
uint64_t hostNsForEmu(uint64_t ns);

// Reactor
void reactorStart();
void reactorStop();
int handleFdEvents(int timeoutMs, Lock& lk); // gives the number of events

void logInit();
void logShutdown();

} // namespace os_kernel
