// The kernel: tasks, binary semaphores, message queues, watchdog timers,
// interrupt locking and the tick clock.
//
// One CPU: only one task runs firmware code at a time. The highest-priority
// ready task runs (0 highest, 255 lowest, first in first out within a
// priority, no time slicing). A switch happens only inside the calls below,
// at osPreemptPoint() and in the platform's I/O calls (sockets, console,
// chip registers). Interrupt routines (watchdog routines, device routines
// raised with osIntRaise) run at those same points unless interrupts are
// locked; a higher-priority task they make ready takes the CPU there, before
// the call does its own work. At interrupt level only semGive, msgQSend with
// NO_WAIT, wdStart, wdCancel, tickGet, intLock/intUnlock and logMsg may be
// called.
//
// A task ends by returning from its entry, by taskDelete or taskRestart
// (itself or by another task or a host thread) or when the kernel stops;
// every way releases what it waited on and the interrupt level it held.
// Its stack is left by unwinding (destructors run, one task at a time); an
// unwinding that cannot pass a frame (a noexcept destructor) ends the task
// all the same. An exception of its own that leaves the entry suspends the
// task for good and is reported.
//
// Results are OK (0) or ERROR (-1) with the cause in errno unless said
// otherwise. Handles carry their kind and a generation: a stale or foreign
// handle fails with S_objLib_OBJ_ID_ERROR and touches nothing.
#pragma once

#include "os/os_types.h"

#include <ctime>

// ---- Tasks ---------------------------------------------------------------

using TASK_ENTRY = int (*)(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                           os_arg_t, os_arg_t, os_arg_t);

// The part of a task control block the firmware may touch.
struct WIND_TCB {
  int spare1;
  int spare2;
  int spare3;
  int spare4;
};

// Creates and starts a task; the new task runs at once when its priority is
// higher than the caller's. name may be NULL ("tN" is given). Gives the task
// id or ERROR (S_taskLib_ILLEGAL_PRIORITY, S_memLib_NOT_ENOUGH_MEMORY).
int taskSpawn(const char* name, int priority, int options, int stackSize, TASK_ENTRY entry,
              os_arg_t a1 = 0, os_arg_t a2 = 0, os_arg_t a3 = 0, os_arg_t a4 = 0, os_arg_t a5 = 0,
              os_arg_t a6 = 0, os_arg_t a7 = 0, os_arg_t a8 = 0, os_arg_t a9 = 0, os_arg_t a10 = 0);
// Ends a task wherever it is blocked; 0 is the caller (does not return).
// Not at interrupt level. Returns when the task has ended.
STATUS taskDelete(int tid);
// Suspends a task (0 = self); a blocked task stays blocked and suspended.
STATUS taskSuspend(int tid);
// Clears a suspension; the task runs when nothing else holds it.
STATUS taskResume(int tid);
// Starts a task again from its entry with its first arguments and priority,
// wherever it is blocked; 0 is the caller (does not return). Not at
// interrupt level.
STATUS taskRestart(int tid);
// N ticks of sleep; 0 only yields to tasks of the same priority; a negative
// count sleeps until the task is deleted or restarted.
STATUS taskDelay(int ticks);
STATUS taskPrioritySet(int tid, int priority);
STATUS taskPriorityGet(int tid, int* priority);
// Preemption lock of the caller, counted. It lapses while the caller blocks
// and holds again when it runs.
STATUS taskLock();
STATUS taskUnlock();
int taskIdSelf();
// The task's name (0 = self) or NULL.
const char* taskName(int tid);
// ERROR with S_taskLib_NAME_NOT_FOUND when no task has that name.
int taskNameToId(const char* name);
STATUS taskIdVerify(int tid);
BOOL taskIsSuspended(int tid);
BOOL taskIsReady(int tid);
// The control block (0 = self) or NULL; stays addressable for the life of
// the kernel, so a stale pointer never reaches freed memory.
WIND_TCB* taskTcb(int tid);

// Prints the task list (name, id, priority, state, what it waits on).
void i();
// Prints one task and the call it is blocked in (0 = self).
STATUS tt(int tid);

// ---- Binary semaphores ----------------------------------------------------

struct os_semaphore;
using SEM_ID = os_semaphore*;
inline constexpr int SEM_Q_FIFO = 0;
inline constexpr int SEM_Q_PRIORITY = 1;
inline constexpr int SEM_EMPTY = 0;
inline constexpr int SEM_FULL = 1;

// NULL on failure.
SEM_ID semBCreate(int options, int initialState);
// ticks: WAIT_FOREVER, NO_WAIT or a count. Empty with NO_WAIT:
// S_objLib_OBJ_UNAVAILABLE; time-out: S_objLib_OBJ_TIMEOUT; deleted while
// waiting: S_objLib_OBJ_DELETED. Not at interrupt level.
STATUS semTake(SEM_ID sem, int ticks);
// Wakes the first waiter (by queue order) or fills the semaphore.
// Allowed at interrupt level.
STATUS semGive(SEM_ID sem);
// Wakes every waiter, leaves the semaphore empty.
STATUS semFlush(SEM_ID sem);
STATUS semDelete(SEM_ID sem);

// ---- Message queues --------------------------------------------------------

struct os_msg_q;
using MSG_Q_ID = os_msg_q*;
inline constexpr int MSG_Q_FIFO = 0;
inline constexpr int MSG_Q_PRIORITY = 1;
inline constexpr int MSG_PRI_NORMAL = 0;
inline constexpr int MSG_PRI_URGENT = 1;

// NULL on failure.
MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options);
// Full with NO_WAIT: S_objLib_OBJ_UNAVAILABLE; time-out: S_objLib_OBJ_TIMEOUT;
// longer than the queue's message length: S_msgQLib_INVALID_MSG_LENGTH.
// At interrupt level only with NO_WAIT.
STATUS msgQSend(MSG_Q_ID q, const char* buffer, UINT nBytes, int ticks, int priority);
// Gives the message's byte count (cut to maxNBytes) or ERROR; empty with
// NO_WAIT: S_objLib_OBJ_UNAVAILABLE; time-out: S_objLib_OBJ_TIMEOUT.
int msgQReceive(MSG_Q_ID q, char* buffer, UINT maxNBytes, int ticks);
// Waiting messages, or ERROR.
int msgQNumMsgs(MSG_Q_ID q);
STATUS msgQDelete(MSG_Q_ID q);

// ---- Watchdog timers ---------------------------------------------------------

struct os_wdog;
using WDOG_ID = os_wdog*;
using WD_ROUTINE = void (*)(os_arg_t);

WDOG_ID wdCreate();
// One expiry after ticks (at least 1); the routine runs at interrupt level
// and may start its watchdog again. Starting a running watchdog restarts it.
STATUS wdStart(WDOG_ID wd, int ticks, WD_ROUTINE routine, os_arg_t arg);
STATUS wdCancel(WDOG_ID wd);
STATUS wdDelete(WDOG_ID wd);

// ---- Interrupts ----------------------------------------------------------

// Defers interrupt routines and task switches; gives the key for intUnlock.
int intLock();
void intUnlock(int key);
// TRUE while an interrupt routine runs.
BOOL intContext();

// Device side: called from any host thread (never from firmware). Marks the
// routine pending; it runs at interrupt level at the next scheduling point,
// or at once on the calling thread when the CPU is free (then the task it
// readies is the only thread woken). A thread that holds a platform host
// lock gets the routine run when it lets go of its last one.
void osIntRaise(void (*routine)(os_arg_t), os_arg_t arg);

// ---- Clock ------------------------------------------------------------------

// The 32-bit tick count; wraps. Read from outside the CPU (a host thread),
// it is computed from the clock and changes nothing.
ULONG tickGet();
void tickSet(ULONG ticks);
STATUS sysClkRateSet(int ticksPerSecond);
int sysClkRateGet();

// Time of day on the emulated clock (seconds and nanoseconds since the epoch).
void osTimeOfDay(struct timespec* ts);
time_t osTime(time_t* out);
void osTimeOfDaySet(const struct timespec* ts);

// Long-running firmware code calls this where a kernel call would be: pending
// interrupts run and a higher-priority task may take over. In virtual time
// it also hears host input, as an idle CPU does.
void osPreemptPoint();
// Spends the given time on the CPU without giving it up (a busy-wait loop);
// in virtual time the clock moves on by that much.
void osBusyWait(unsigned microseconds);

// ---- Return to the boot loader ------------------------------------------------

// Runs the registered hook (flushes), then leaves the process with the
// boot-loader exit code. Does not return.
[[noreturn]] void sysToMonitor(int startType);
