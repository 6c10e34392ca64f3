// Host side of the simulated CPU: starting and stopping the kernel, the clock
// mode, waits on host file descriptors, and the process exit codes.
// Used by the platform, the host main and in-process tests; firmware code
// does not include this header.
#pragma once

#include "os/os_types.h"

#include <cstdint>

enum class OsClockMode { real, scaled, virt };

struct OsConfig {
  OsClockMode clock = OsClockMode::real;
  unsigned scale = 1;        // emulated seconds per host second in scaled mode
  int rootPriority = 0;      // priority of the root task
  int rootStackSize = 65536; // bytes
};

// Exit codes of the module process.
inline constexpr int OS_EXIT_RESET = 64;      // whole-chip reset: start again
inline constexpr int OS_EXIT_BOOTLOADER = 65; // returned to the boot loader: stop

// Starts the kernel, runs root(arg) as task "tUsrRoot" and blocks the host
// thread until osKernelStop() is called (from a task or a host thread) or
// the process exits. Every task still alive is deleted before it returns.
// One kernel at a time per process; it may be started again afterwards.
void osKernelRun(const OsConfig& config, void (*root)(os_arg_t), os_arg_t arg);
// Asks osKernelRun to return. Callable from a task (then it does not return
// to the caller) or from any host thread. The task that holds the CPU ends
// at its next scheduling point; the others end one at a time.
void osKernelStop();
// TRUE between the start of osKernelRun and its return.
bool osKernelRunning();

// Virtual clock: while held, the clock does not jump when the CPU is idle
// (a test waiting for an outside peer holds it; a device thread holds it
// from reading a frame until it has raised it). Counted.
void osClockHold();
void osClockRelease();
// Emulated nanoseconds since the kernel started.
uint64_t osClockNanos();
OsClockMode osClockMode();
// Emulated seconds per host second: 1 in real time, N scaled, 0 in virtual
// time (where the clock moves only with the CPU).
unsigned osClockScale();

// Waits (at task level) until fd is readable (events = 1) or writable (2),
// at most ticks (WAIT_FOREVER allowed). The task gives up the CPU meanwhile.
// Gives 1 when ready, 0 on time-out, ERROR with errno otherwise (EBADF when
// another task closes fd through osFdClose meanwhile). A file that cannot be
// watched (a plain file) is always ready. Any number of tasks may wait on one
// descriptor; a wait ended by a delete or restart leaves nothing behind.
int osWaitFd(int fd, int events, int ticks);
inline constexpr int OS_FD_READ = 1;
inline constexpr int OS_FD_WRITE = 2;
inline constexpr int OS_FD_PRI = 4; // urgent data

// The same for several descriptors at once: ready (on return) holds the
// events each one has. Gives the number of ready descriptors, 0 on time-out.
struct OsFdWait {
  int fd;
  int events;
  int ready;
};
int osWaitFds(OsFdWait* fds, int count, int ticks);

// Closes a descriptor that tasks may be waiting on: they wake first, with
// ERROR and EBADF. Any thread; gives what close gives.
int osFdClose(int fd);

// ---- Platform host locks -----------------------------------------------------
//
// A host mutex held while a task blocks or switches stops the simulated CPU
// for good: the next task to want it blocks its host thread with the CPU
// held. Platform code takes its host mutexes through OsCountedMutex, which
// counts what each thread holds; the kernel refuses (ends the process with
// the task's name) a task that blocks or switches with one held, and does not
// run interrupt routines on a host thread that holds one (they run when it
// lets go of the last one, or on the CPU holder).
void osHostLockTaken();
void osHostLockReleased();
template <typename M> class OsCountedMutex {
public:
  void lock() {
    m_.lock();
    osHostLockTaken();
  }
  bool try_lock() {
    if (!m_.try_lock()) {
      return false;
    }
    osHostLockTaken();
    return true;
  }
  void unlock() {
    m_.unlock();
    osHostLockReleased();
  }

private:
  M m_;
};

// Called once before the process leaves through sysToMonitor or a reset
// (for example to flush the flash image). Several may be registered.
void osAtExit(void (*hook)());
// Runs the exit hooks and leaves the process with code.
[[noreturn]] void osExit(int code);

// TRUE when the caller is a task holding the CPU at task level (it may block).
bool osTaskLevel();

// Called by osKernelStop paths and tests: the number of tasks alive.
int osTaskCount();
