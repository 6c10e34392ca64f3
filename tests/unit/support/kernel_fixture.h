// Runs a test body as the root task of a fresh kernel in virtual time, and
// captures the console.
#pragma once

#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/log.h"

#include <functional>
#include <mutex>
#include <string>

namespace aom_test {

struct RunOptions {
  OsClockMode clock = OsClockMode::virt;
  int rootPriority = 100;
  bool startLogTask = true;
  unsigned scale = 1; // emulated seconds per host second with OsClockMode::scaled
};

// The console text printed since the last call to takeConsole().
std::string takeConsole();

// Starts the kernel, runs body in "tUsrRoot" and stops the kernel when body
// returns (every task still alive is deleted). Console output is captured.
void runInKernel(const std::function<void()>& body, const RunOptions& opt = {});

} // namespace aom_test
