// The host process start: options, kernel start and the root task.
#pragma once

// Board hooks called by the root task, in this order (any may be NULL):
// the hardware start, the second hardware start, then, after the logging
// task and the target shell are up, the last start-up step.
struct OsBootHooks {
  void (*hwInit)() = nullptr;
  void (*hwInit2)() = nullptr;
  int (*systemInit)() = nullptr;
};

// Parses the options, starts the kernel and the root task, and runs until
// the kernel stops. Gives the process exit code.
int osHostMain(int argc, char** argv, const OsBootHooks& hooks);

// An option's value after osHostMain has parsed it ("flash", "clock",
// "scale"), or NULL when not given.
const char* osHostOption(const char* name);
