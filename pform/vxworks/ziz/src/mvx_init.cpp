// Executive creation and deletion, slot lists, handle checks and the fatal
// path.
#include "mvx_internal.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "os/log.h"

#include <cstdlib>
#include <cstring>

// Builds and tears down the executive's control blocks and turns 32-bit handles back into block
// pointers. mvxCreateEnv allocates one array per kind and links it into a free list; mvxTakeSlot
// and mvxFreeSlot then move blocks off and on that list. A handle is the block's address, so the
// block lookups test it against the array held in mvx_env and its size in g_limits. The limits
// pointer in mvx_env marks an environment as present. mvxFatalFunc is the common end for misuse
// and stops the calling task where it can.
mvxEnv mvx_env{};

namespace {

mvxEnvAttr g_limits{};

template <typename T> void chainArray(T* array, uint32_t n, MvxHead** freeList) {
  const int key = intLock();
  for (uint32_t i = 0; i < n; ++i) {
    MvxHead* h = &array[i].head;
    // next links the whole array for name searches and task walks and stays as set here; nextFree
    // starts out equal but changes as slots are taken and freed.
    h->next = i + 1 < n ? &array[i + 1].head : nullptr;
    h->nextFree = h->next;
  }
  *freeList = n > 0 ? &array[0].head : nullptr;
  intUnlock(key);
}

template <typename T> T* allocArray(uint32_t n) {
  // one element at least, so a zero limit still gives a valid (full) array
  return static_cast<T*>(std::calloc(n > 0 ? n : 1, sizeof(T)));
}

// In-use block of a kind's array, or NULL: the handle must point at the
// start of one of its elements.
template <typename T> T* blockOf(T* array, uint32_t n, uint32_t handle) {
  if (array == nullptr || handle == 0) {
    return nullptr;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(array);
  // Range and alignment are tested before the block is touched, so a wild handle is never
  // followed. With 52-byte elements at 0x1000, 0x1034 is element 1 and 0x1036 is refused. Whether
  // the block is in use is left to the callers.
  const uintptr_t h = handle;
  if (h < base || h >= base + static_cast<uintptr_t>(n) * sizeof(T) ||
      (h - base) % sizeof(T) != 0) {
    return nullptr;
  }
  return &array[(h - base) / sizeof(T)];
}

} // namespace

// ---- slot lists --------------------------------------------------------------

MvxHead* mvxTakeSlot(MvxHead** freeList) {
  // The block is marked in use under the same lock that unlinks it, so two callers cannot get the
  // same one. An empty list gives NULL.
  const int key = intLock();
  MvxHead* h = *freeList;
  if (h != nullptr) {
    *freeList = h->nextFree;
    h->nextFree = nullptr;
    h->inUse = 1;
  }
  intUnlock(key);
  return h;
}

// The block goes to the front and is the next one taken. It must not be on the list already, or
// the list would loop.
void mvxFreeSlot(MvxHead** freeList, MvxHead* block) {
  const int key = intLock();
  std::memset(block->name, 0, sizeof block->name);
  block->inUse = 0;
  block->nextFree = *freeList;
  *freeList = block;
  intUnlock(key);
}

// Longer names are cut without notice, "QUEUE1" to "QUEU", and NULL gives an empty name.
void mvxCopyName(char out[5], const char* name) {
  std::memset(out, 0, 5);
  for (int i = 0; name != nullptr && i < 4 && name[i] != '\0'; ++i) {
    out[i] = name[i];
  }
}

// Because four characters decide, a full name still finds its cut form: "QUEUE1" equals "QUEU".
bool mx_mcmp(const char* a, const char* b) {
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
    if (a[i] == '\0') {
      return true;
    }
  }
  return true;
}

// Among blocks of equal name the first in array order wins. The lock covers the search alone, so
// the block can be freed once this has returned.
MvxHead* mvxFindByName(MvxHead* first, const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  const int key = intLock();
  MvxHead* h = first;
  while (h != nullptr && !(h->inUse != 0 && mx_mcmp(h->name, name))) {
    h = h->next;
  }
  intUnlock(key);
  return h;
}

// ---- handle checks -------------------------------------------------------------

MvxTcb* mvxTaskBlock(uint32_t task) {
  MvxTcb* t = blockOf(mvx_env.tasks, g_limits.tasks, task);
  return t != nullptr && t->head.inUse != 0 ? t : nullptr;
}

MvxQcb* mvxQueueBlock(uint32_t queue) {
  MvxQcb* q = blockOf(mvx_env.queues, g_limits.queues, queue);
  return q != nullptr && q->head.inUse != 0 ? q : nullptr;
}

MvxTmr* mvxTimerBlock(uint32_t timer) {
  MvxTmr* t = blockOf(mvx_env.timers, g_limits.timers, timer);
  return t != nullptr && t->head.inUse != 0 ? t : nullptr;
}

MvxSeg* mvxSegBlock(uint32_t segment) {
  MvxSeg* s = blockOf(mvx_env.segments, g_limits.segments, segment);
  return s != nullptr && s->inUse != 0 ? s : nullptr;
}

uint32_t TCB_INVALID(uint32_t task) { return mvxTaskBlock(task) == nullptr ? 1 : 0; }
uint32_t QCB_INVALID(uint32_t queue) { return mvxQueueBlock(queue) == nullptr ? 1 : 0; }
uint32_t SEG_INVALID(uint32_t segment) { return mvxSegBlock(segment) == nullptr ? 1 : 0; }
uint32_t TMR_INVALID(uint32_t timer) { return mvxTimerBlock(timer) == nullptr ? 1 : 0; }

// ---- environment -------------------------------------------------------------------

uint32_t mvxCreate() {
  // The tick conversions elsewhere count on 500 ticks a second, so this rate must change together
  // with them.
  sysClkRateSet(500);
  static const mvxEnvAttr limits{30, 70, 150, 16, 0, 0};
  mvxCreateEnv(&limits);
  return 1;
}

uint32_t mvxCreateEnv(const mvxEnvAttr* limits) {
  // The old environment goes first, even if the new limits are then refused.
  if (mvx_env.limits != nullptr) {
    mvxDeleteEnv();
  }
  if (limits == nullptr) {
    mvxFatalFunc(MVX_MISUSE, "mvxCreateEnv without limits", "mvx_init", __LINE__);
    return MVX_MISUSE;
  }
  if (limits->sortedQueues != 0 || limits->semaphores != 0) {
    mvxFatalFunc(MVX_MISUSE, "Sorted Queue & Semaphore not supported", "mvx_init", __LINE__);
    return MVX_MISUSE;
  }
  auto* tasks = allocArray<MvxTcb>(limits->tasks);
  auto* queues = allocArray<MvxQcb>(limits->queues);
  auto* timers = allocArray<MvxTmr>(limits->timers);
  auto* segments = allocArray<MvxSeg>(limits->segments);
  // One failure releases all four, as free accepts NULL, and mvx_env has not been touched yet.
  if (tasks == nullptr || queues == nullptr || timers == nullptr || segments == nullptr) {
    std::free(tasks);
    std::free(queues);
    std::free(timers);
    std::free(segments);
    mvxFatalFunc(MVX_MISUSE, "Could not alloc control block objects", "mvx_init", __LINE__);
    return MVX_MISUSE;
  }
  g_limits = *limits;
  mvx_env.tasks = tasks;
  mvx_env.queues = queues;
  mvx_env.timers = timers;
  mvx_env.segments = segments;
  chainArray(tasks, g_limits.tasks, &mvx_env.freeTasks);
  chainArray(queues, g_limits.queues, &mvx_env.freeQueues);
  chainArray(timers, g_limits.timers, &mvx_env.freeTimers);
  const int key = intLock();
  for (uint32_t i = 0; i < g_limits.segments; ++i) {
    // Segments have no MvxHead, so chainArray cannot link them.
    segments[i].nextFree = i + 1 < g_limits.segments ? &segments[i + 1] : nullptr;
  }
  mvx_env.freeSegments = g_limits.segments > 0 ? &segments[0] : nullptr;
  intUnlock(key);
  // Set once the lists are ready, since mvxDeleteEnv takes a non-NULL pointer here as something to
  // delete.
  mvx_env.limits = &g_limits;

  taskLock();
  mvxDbgInit();
  taskUnlock();
  return MVX_OK;
}

void mvxDeleteEnv() {
  if (mvx_env.limits == nullptr) {
    return;
  }
  mvxDbgTerm();
  taskLock();
  // Timers can name a queue or an owner task, and queues an owner task, so each kind goes before
  // the ones it refers to. The arrays are freed last because the blocks hold the system ids these
  // calls need.
  mvxTimerDeleteAll();
  mvxQueueDeleteAll();
  mvxTaskDeleteAll();
  std::free(mvx_env.tasks);
  std::free(mvx_env.queues);
  std::free(mvx_env.timers);
  std::free(mvx_env.segments);
  // With the array pointers NULL every old handle fails its lookup, and a second delete returns at
  // once.
  mvx_env = mvxEnv{};
  g_limits = mvxEnvAttr{};
  taskUnlock();
}

namespace {
void forEachTask(bool suspend) {
  if (mvx_env.tasks == nullptr) {
    return;
  }
  MvxTcb* self = mvxSelf();
  for (MvxHead* h = &mvx_env.tasks[0].head; h != nullptr; h = h->next) {
    // Valid because head is the first member of MvxTcb.
    auto* t = reinterpret_cast<MvxTcb*>(h);
    if (h->inUse == 0 || t == self) {
      continue;
    }
    if (suspend) {
      taskSuspend(t->vxTid);
    } else {
      taskResume(t->vxTid);
    }
  }
  // suspending the caller first would leave the others running
  if (suspend && self != nullptr) {
    taskSuspend(0);
  }
}
} // namespace

void mvxSuspendEnv() { forEachTask(true); }
void mvxResumeEnv() { forEachTask(false); }

void mvxCheckEnv() {
  if (mvx_env.tasks == nullptr) {
    return;
  }
  for (MvxHead* h = &mvx_env.tasks[0].head; h != nullptr; h = h->next) {
    if (h->inUse == 0) {
      continue;
    }
    auto* t = reinterpret_cast<MvxTcb*>(h);
    WIND_TCB* tcb = taskTcb(t->vxTid);
    const auto spare = tcb != nullptr ? static_cast<uint32_t>(mvxSpareWord(tcb)) : 0U;
    // The spare word of the system's task block should hold the handle of our block. A task
    // without a system block shows 0, which no handle equals, and so prints ERROR.
    osPrintf("name=%4.4s ZIZ_TaskId=%8.8X  VxWorksId=%8.8X  VxWorksTCB=%8.8X  spareX=%8.8X  %s\n",
             h->name, mvxHandle(t), static_cast<unsigned>(t->vxTid), mvxHandle(tcb), spare,
             spare == mvxHandle(t) ? "OK" : "ERROR");
  }
}

// ---- critical sections and the fatal path ----------------------------------------

void X_beginCriticalSection(int* key) {
  // The key holds the previous lock state, so sections nest if each end gets the key of its own
  // begin.
  const int k = intLock();
  if (key != nullptr) {
    *key = k;
  }
}

void X_endCriticalSection(int key) { intUnlock(key); }

void mvxFatalFunc(uint32_t /*code*/, const char* message, const char* file, int line) {
  // logMsg prints later from another task and keeps the pointers, so message and file must be
  // strings that last, such as literals.
  const auto msg = reinterpret_cast<os_arg_t>(message != nullptr ? message : "");
  const auto fil = reinterpret_cast<os_arg_t>(file != nullptr ? file : "");
  if (intContext() != FALSE) {
    // an interrupt routine cannot be suspended: report and let the caller fail
    logMsg("FATAL ERROR - interrupt level (msg=%s, FILE=%s LINE=%d)\n", msg, fil, line);
    return;
  }
  const char* name = taskName(0);
  if (name != nullptr && std::strcmp(name, "tShell") == 0) {
    logMsg("FATAL ERROR - shell task (msg=%s, FILE=%s LINE=%d)\n", msg, fil, line);
    // Restarting the shell keeps the operator's prompt alive where suspending would lose it. If
    // the restart fails, the code falls through to the suspension.
    taskRestart(0);
  }
  logMsg("FATAL ERROR - TASK SUSPENDING (msg=%s, FILE=%s LINE=%d)\n", msg, fil, line);
  // a resume of every task (unpanic) must not let this one go on
  while (taskSuspend(0) == OK) {
  }
}

void XfatalError(uint32_t code) { mvxFatalFunc(code, "XfatalError Called", "unknown", 0); }
