// Control blocks and environment of the executive, shared by its own files
// (and its unit tests). Not for other subsystems.
#pragma once

#include "mvx.h"
#include "os/kernel.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == sizeof(uint32_t), "handles are 32-bit addresses");

// The head every task, queue and timer block starts with.
struct MvxHead {
  MvxHead* next;     // next block of the array; chained once, in array order
  MvxHead* nextFree; // next block of the free list
  char name[5];      // 4 characters, zero-padded, then a NUL
  uint8_t inUse;     // 0 free; timers: the state
};

struct MvxTcb {
  MvxHead head;
  uint32_t waiting;
  uint32_t waitMode;
  uint32_t waitMask;
  uint32_t pending;
  XthInitFunc thInit;
  XthEventFunc thEvent;
  uint32_t thArg;
  int vxTid;
  SEM_ID evSem;
};

struct MvxQcb {
  MvxHead head;
  uint32_t owner;
  uint32_t events;
  MSG_Q_ID msgQ;
};

struct MvxTmr {
  MvxHead head;
  uint32_t reload;
  uint32_t owner;  // event timers
  uint32_t events; // event timers
  uint32_t queue;  // queue timers
  uint32_t message;
  WD_ROUTINE routine;
  WDOG_ID wd;
};

struct MvxPcb;

struct MvxSeg {
  MvxSeg* nextFree;
  char name[5];
  uint32_t inUse;
  uint8_t* base;
  uint32_t size;
  uint32_t remaining;
  uint8_t* nextAddr;
  MvxPcb* firstPool;
  uint32_t pools;
};

// Kept at the start of the pool's own memory.
struct MvxPcb {
  MvxPcb* next; // next pool of the same segment
  char name[5];
  uint32_t owner;
  uint32_t count;
  uint32_t size;
  uint32_t freeCount;
  uint8_t* first; // first block (its guard word)
  uint8_t* last;
  uint8_t* freeHead; // payload of the first free block
  MvxSeg* segment;
};

inline constexpr uint32_t MVX_PCB_BYTES = 56; // blocks start after it
static_assert(sizeof(MvxPcb) <= MVX_PCB_BYTES);

struct mvxEnv {
  MvxTcb* tasks;
  MvxHead* freeTasks;
  MvxQcb* queues;
  MvxHead* freeQueues;
  MvxSeg* segments;
  MvxSeg* freeSegments;
  MvxTmr* timers;
  MvxHead* freeTimers;
  const mvxEnvAttr* limits;
};

extern mvxEnv mvx_env;

// Word of the operating-system task control block that holds the handle.
inline int& mvxSpareWord(WIND_TCB* tcb) { return tcb->spare1; }

inline uint32_t mvxHandle(const void* block) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
}
template <typename T> T* mvxBlock(uint32_t handle) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(handle));
}

inline uint32_t mvxOsError() { return MVX_OS_ERROR + static_cast<uint32_t>(errno); }

// Slot lists of tasks, queues and timers (interrupts locked inside).
MvxHead* mvxTakeSlot(MvxHead** freeList);
void mvxFreeSlot(MvxHead** freeList, MvxHead* block);
void mvxCopyName(char out[5], const char* name);
// Equal up to 4 characters or up to a common NUL.
bool mx_mcmp(const char* a, const char* b);
// Walks an array chain for an in-use block of that name.
MvxHead* mvxFindByName(MvxHead* first, const char* name);

// The block of a valid handle, or NULL.
MvxTcb* mvxTaskBlock(uint32_t task);
MvxQcb* mvxQueueBlock(uint32_t queue);
MvxTmr* mvxTimerBlock(uint32_t timer);
MvxSeg* mvxSegBlock(uint32_t segment);
MvxPcb* mvxPoolBlock(uint32_t pool);
// The calling executive task's block, or NULL.
MvxTcb* mvxSelf();

// XtCreate with the thread words filled before the task can run.
uint32_t mvxTaskCreate(const XtAttr* attr, XtEntry entry, uint32_t argument, XthInitFunc init,
                       XthEventFunc event, uint32_t thArg, uint32_t* task);
// Deletes every task, queue and timer (mvxDeleteEnv).
void mvxTaskDeleteAll();
void mvxQueueDeleteAll();
void mvxTimerDeleteAll();

// Pool guard words.
inline constexpr uint32_t MVX_GUARD_FREE = 0x10229200;
inline constexpr uint32_t MVX_GUARD_USED = 0x10229300;

// Big-endian words: a guard's first byte in memory is its fixed 0x10, so a
// one-byte overrun of a payload always damages it.
inline void mvxPutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t mvxGetBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Trace facility state shared with the shell and tests.
void mvxSpyTableReset(); // back to the table a fresh system starts with
// The shell tables (and the exe entry points) back to their start (tests).
void mvxDbgTablesReset();
void mvxDbgExeReset();
