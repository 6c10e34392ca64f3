// The deferred logger: the only output allowed at interrupt level.
#pragma once

#include "os/os_types.h"

// Formats the message now (arguments are words: numbers or text pointers)
// into a bounded ring that the task "tLogTask" prints in order. A full ring
// drops the message and counts it; the logging task reports the count.
// Gives the number of bytes kept, or ERROR when dropped.
int logMsg(const char* fmt, os_arg_t a1 = 0, os_arg_t a2 = 0, os_arg_t a3 = 0, os_arg_t a4 = 0,
           os_arg_t a5 = 0, os_arg_t a6 = 0);

// Starts "tLogTask" (done by the root task).
STATUS logTaskStart();
// Waits until everything logged so far has been printed (for tests).
void logFlush();
// Prints what is still in the ring at once, from any context; used on the
// way out of the process so the last lines are not lost.
void logDrain();
