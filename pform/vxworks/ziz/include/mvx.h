// The portable executive: tasks with event bits, queues of 32-bit messages,
// timers, segments with fixed-block pools, and the fatal path.
//
// Handles are the addresses of the objects' control blocks (one 32-bit
// word). A handle is checked against its kind's control-block array before
// use, so a deleted or never-created handle gives an error code, never a
// write to someone else's memory. Results are 0 on success, the small codes
// below for expected conditions, or an operating-system failure as its
// errno + 1000.
#pragma once

#include <cstdint>

// ---- result codes ------------------------------------------------------------

inline constexpr uint32_t MVX_OK = 0;
inline constexpr uint32_t MVX_NO_NAME = 1;       // identify: no object of that name
inline constexpr uint32_t MVX_TIMEOUT = 2;       // XevWait, XqWait
inline constexpr uint32_t MVX_SEG_EXISTS = 3;    // XsegCreate
inline constexpr uint32_t MVX_NO_TASK_SLOT = 4;  // XtCreate, XthCreate
inline constexpr uint32_t MVX_BAD_TASK = 5;      // not a valid task
inline constexpr uint32_t MVX_NO_QUEUE_SLOT = 7; // XqCreate
inline constexpr uint32_t MVX_BAD_QUEUE = 8;     // not a valid queue
inline constexpr uint32_t MVX_QUEUE_FULL = 9;    // XqPost, Xspy
inline constexpr uint32_t MVX_QUEUE_EMPTY = 10;  // XqWait without wait
inline constexpr uint32_t MVX_NO_EVENT = 12;     // XevWait without wait
inline constexpr uint32_t MVX_NO_BLOCK = 18;     // no free block / no room
inline constexpr uint32_t MVX_NOT_OWNER = 19;    // XpBalloc from another task
inline constexpr uint32_t MVX_NO_SEG_SLOT = 20;  // XsegCreate
inline constexpr uint32_t MVX_BAD_SEG = 21;      // not a valid segment (or pool)
inline constexpr uint32_t MVX_DOUBLE_FREE = 22;  // fatal code
inline constexpr uint32_t MVX_OUTSIDE_POOL = 23; // XpBfree
inline constexpr uint32_t MVX_POOL_NOT_IN_SEG = 24;
inline constexpr uint32_t MVX_NO_TIMER_SLOT = 25; // XtmrCreate
inline constexpr uint32_t MVX_TMR_EXPIRED = 27;   // XtmrAbort
inline constexpr uint32_t MVX_TMR_IDLE = 28;      // XtmrAbort
inline constexpr uint32_t MVX_NO_BUFFER = 30;     // XpgetName, XseggetName
inline constexpr uint32_t MVX_BAD_GUARD = 32;     // fatal code
inline constexpr uint32_t MVX_THREAD_FUNCS = 47;  // fatal code
inline constexpr uint32_t MVX_MISUSE = 100;       // wrong message size, misuse, wdCreate failed
inline constexpr uint32_t MVX_OS_ERROR = 1000;    // + errno

// Waits in ticks.
inline constexpr int32_t MVX_WAIT_FOREVER = -1;
inline constexpr int32_t MVX_NO_WAIT = 0;

// XevWait modes.
inline constexpr uint32_t MVX_EV_ANY = 0;
inline constexpr uint32_t MVX_EV_ALL = 1;

// Timer states (XtmrInquiry).
inline constexpr uint32_t MVX_TMR_FREE = 0;
inline constexpr uint32_t MVX_TMR_STATE_IDLE = 1;
inline constexpr uint32_t MVX_TMR_RUNNING = 2;
inline constexpr uint32_t MVX_TMR_STATE_EXPIRED = 4;

// ---- descriptors -------------------------------------------------------------

// The limits, in this order. Sorted queues and semaphores must be 0.
struct mvxEnvAttr {
  uint32_t tasks;
  uint32_t queues;
  uint32_t timers;
  uint32_t segments;
  uint32_t sortedQueues;
  uint32_t semaphores;
};

// Task descriptor; all other bytes zero.
struct XtAttr {
  char name[5]; // up to 4 characters and a NUL
  uint8_t priority;
  uint32_t stackSize; // bytes
};

// Queue descriptor; all other bytes zero.
struct XqAttr {
  char name[5];
  uint32_t depth;  // messages
  uint32_t owner;  // task handle to wake, 0 = none
  uint32_t events; // bits posted to the owner per message
};

using XtEntry = void (*)(uint32_t argument);

// ---- environment ---------------------------------------------------------------

// Sets the clock to 500 ticks per second and creates the environment with
// 30 tasks, 70 queues, 150 timers and 16 segments. Gives 1.
uint32_t mvxCreate();
// Deletes an existing environment first, then allocates every control block
// and starts the trace facility. Unsupported limits are fatal.
uint32_t mvxCreateEnv(const mvxEnvAttr* limits);
// Ends the trace facility and deletes every object and task of the
// environment (the calling task itself stays, no longer an executive task).
void mvxDeleteEnv();
// Suspend / resume every executive task (the caller last when it is one).
void mvxSuspendEnv();
void mvxResumeEnv();
// One line per executive task with the state of its spare word.
void mvxCheckEnv();
// Added to every descriptor priority.
void mvxSetAppPriorityBase(uint32_t n);
extern uint32_t mvxp_task_priority_offset;

// ---- tasks -----------------------------------------------------------------------

// Spawns "tMVX_" + name. 0 and the handle, 4 without a free slot, or
// errno + 1000. A task whose entry returns gives its slot back.
uint32_t XtCreate(const XtAttr* attr, XtEntry entry, uint32_t argument, uint32_t* task);
// 0 = the caller (fatal for a task that is not an executive task).
uint32_t XtDelete(uint32_t task);
// task 0 or the caller; ticks -1 suspends until XtResume, 0 yields.
uint32_t XtSleep(uint32_t task, int32_t ticks);
uint32_t XtResume(uint32_t task);
// Preemption lock of the caller (task 0 or the caller).
uint32_t XtLock(uint32_t task);
uint32_t XtUnlock(uint32_t task);
// Names match on their first four characters. 0 and the handle, or 1.
uint32_t XtIdentify(const char* name, uint32_t* task);
// The executive handle of an operating-system task, or 0.
uint32_t mvxTaskVx2Ziz(int tid);

// ---- critical sections and the fatal path ------------------------------------

void X_beginCriticalSection(int* key);
void X_endCriticalSection(int key);
// Logs the message and suspends the calling task for good; the shell task
// "tShell" is restarted instead. At interrupt level it only logs and
// returns, and the caller gives its code back.
void mvxFatalFunc(uint32_t code, const char* message, const char* file, int line);
void XfatalError(uint32_t code);

// ---- events ------------------------------------------------------------------------

// ORs bits into a task's pending word and wakes it when its wait is met.
// Callable at interrupt level.
uint32_t XevPost(uint32_t task, uint32_t bits);
// Executive tasks only. 0 with got set, 12 when nothing is pending and
// ticks is 0, 2 on time-out (bits that came stay pending), or errno + 1000.
uint32_t XevWait(uint32_t mask, uint32_t mode, int32_t ticks, uint32_t* got);
uint32_t XevClear(uint32_t task, uint32_t bits);
uint32_t XevInquiry(uint32_t task, uint32_t* bits);

// ---- queues -------------------------------------------------------------------------

uint32_t XqCreate(const XqAttr* attr, uint32_t* queue);
// Never waits: 9 when full. Posts the queue's event bits to its owner.
// Callable at interrupt level.
uint32_t XqPost(uint32_t queue, uint32_t message);
// ticks 0 no wait (10 when empty), -1 forever, else 2 on time-out.
uint32_t XqWait(uint32_t queue, int32_t ticks, uint32_t* message);
uint32_t XqInquiry(uint32_t queue, uint32_t* count);
uint32_t XqDelete(uint32_t queue);
uint32_t XqIdentify(const char* name, uint32_t* queue);

// ---- timers ---------------------------------------------------------------------------

// A queue timer (queue given, bits 0) posts message to the queue at expiry;
// an event timer (queue 0, bits given) posts bits to the calling executive
// task. Expiry runs at interrupt level; a full queue drops that expiry.
uint32_t XtmrCreate(uint32_t bits, uint32_t queue, uint32_t message, uint32_t* timer);
// First expiry after ticks; reload 0 or 0xFFFFFFFF is one-shot, else the period.
uint32_t XtmrStart(uint32_t timer, uint32_t ticks, uint32_t reload);
// 0 when it was running, 27 when it had expired, 28 when it was idle.
uint32_t XtmrAbort(uint32_t timer);
uint32_t XtmrInquiry(uint32_t timer, uint32_t* state);
uint32_t XtmrDelete(uint32_t timer);
uint32_t XgetTicks(uint32_t* ticks);
uint32_t XsetTicks(uint32_t ticks);

// ---- segments and pools --------------------------------------------------------------

uint32_t XsegCreate(const char* name, void* base, uint32_t size, uint32_t* segment);
uint32_t XsegIdentify(const char* name, uint32_t* segment);
uint32_t XseggetName(uint32_t segment, char* buffer); // 4 characters and a NUL
// ownerMode 1: private to owner (the calling executive task when owner is 0).
uint32_t XpCreate(const char* name, uint32_t count, uint32_t size, uint32_t segment,
                  uint32_t ownerMode, uint32_t owner, uint32_t* pool);
uint32_t XpBalloc(uint32_t pool, void** block);
uint32_t XpBfree(uint32_t pool, void* payload);
uint32_t XpIdentify(const char* name, uint32_t segment, uint32_t* pool);
uint32_t XpgetName(uint32_t segment, uint32_t pool, char* buffer);
uint32_t XpInquiry(uint32_t pool, uint32_t* freeBlocks);
uint32_t XpSizeInquiry(uint32_t pool, uint32_t* size);

// Validity tests: 1 when the handle is not an in-use object of that kind.
uint32_t TCB_INVALID(uint32_t task);
uint32_t QCB_INVALID(uint32_t queue);
uint32_t SEG_INVALID(uint32_t segment);
uint32_t TMR_INVALID(uint32_t timer);

// Carves bytes (rounded up to 8) from a segment; NULL when too little is left.
void* mx_kAlloc(uint32_t bytes, uint32_t segment);
uint32_t mx_strlen(const char* text);
void mx_memset(void* address, int value, uint32_t count);
// 1 when two non-empty names are equal (on their first four characters).
uint32_t mx_memcmp(const char* a, const char* b);

// ---- event-handler threads ----------------------------------------------------------

using XthInitFunc = void (*)(uint32_t argument);
using XthEventFunc = void (*)(uint32_t argument, uint32_t events);

// A task that runs init(argument) once, then for ever waits for any event
// bit and calls event(argument, bits).
uint32_t XthCreate(const XtAttr* attr, XthInitFunc init, XthEventFunc event, uint32_t argument,
                   uint32_t* task);
// Stores a wake condition in the task's block (task 0 = the caller); 5 for
// an invalid task.
uint32_t XthSetEventMask(uint32_t task, uint32_t mask, uint32_t mode);
// XtSleep, then fn(argument) when the sleep gave 0.
uint32_t XthSleep(uint32_t task, int32_t ticks, void (*fn)(uint32_t), uint32_t argument);
