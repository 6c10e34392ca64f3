// The module's host process: parses the command line, starts the simulated
// CPU and runs the root task "tUsrRoot".
#include "os/host_main.h"

#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/log.h"
#include "os/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Option values are gathered as text in one map, which osHostMain fills and then reads back
// through osHostOption; only the clock and scale values are interpreted here. The hooks are copied
// to a file-level variable before the kernel starts, since rootTask gets nothing through its
// argument. Bad input gives exit code 2 before any kernel exists.
struct OptionInfo {
  const char* name;
  const char* arg;
  const char* help;
};

constexpr OptionInfo kOptions[] = {
    {"flash", "FILE", "flash image file (created erased when missing)"},
    {"clock", "MODE", "clock mode: real (default), scaled or virtual"},
    {"scale", "N", "emulated seconds per host second in scaled mode (default 10)"},
    {"control", "PATH", "Unix socket of the hardware control (keys, hook, cables, LEDs)"},
    {"lan-wire", "IF", "host interface that is the LAN port's wire (none: cable out)"},
    {"pc-wire", "IF", "host interface that is the PC port's wire (none: cable out)"},
    {"boot-keys", "LIST", "keys held at power-on, comma-separated key ids"},
    {"psbl-size", "N", "boot loader size word the boot loader leaves in RAM (default 0xC000)"},
};

// osHostOption hands out pointers into these strings, so an entry must stay unchanged while a
// caller may hold its value.
std::map<std::string, std::string> g_options;
OsBootHooks g_hooks;

void usage(FILE* to, const char* prog) {
  std::fprintf(to, "usage: %s [options]\n", prog);
  for (const OptionInfo& o : kOptions) {
    // Joined first so that the 18-column padding covers name and argument together: "--boot-keys
    // LIST" takes 16.
    const std::string flag = std::string("--") + o.name + " " + o.arg;
    std::fprintf(to, "  %-18s %s\n", flag.c_str(), o.help);
  }
  std::fprintf(to, "  %-18s %s\n", "--help", "this list");
}

// Returning from here ends this task alone; the kernel runs on until osKernelStop.
void rootTask(os_arg_t /*unused*/) {
  if (g_hooks.hwInit != nullptr) {
    g_hooks.hwInit();
  }
  if (g_hooks.hwInit2 != nullptr) {
    g_hooks.hwInit2();
  }
  logTaskStart();
  osShellStart();
  if (g_hooks.systemInit != nullptr) {
    g_hooks.systemInit();
  }
}

} // namespace

const char* osHostOption(const char* name) {
  auto it = g_options.find(name);
  return it != g_options.end() ? it->second.c_str() : nullptr;
}

int osHostMain(int argc, char** argv, const OsBootHooks& hooks) {
  g_hooks = hooks;
  for (int a = 1; a < argc; ++a) {
    const char* arg = argv[a];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      usage(stdout, argv[0]);
      return 0;
    }
    const OptionInfo* found = nullptr;
    // The whole name must match: "--scale 20" is taken, "--scale=20" is an unknown option.
    if (std::strncmp(arg, "--", 2) == 0) {
      for (const OptionInfo& o : kOptions) {
        if (std::strcmp(arg + 2, o.name) == 0) {
          found = &o;
        }
      }
    }
    if (found == nullptr || a + 1 >= argc) {
      std::fprintf(stderr, "%s: %s %s\n", argv[0], found == nullptr ? "unknown option" : "missing value for",
                   arg);
      usage(stderr, argv[0]);
      return 2;
    }
    // Steps over the value so the loop does not read it as an option; a repeated option keeps its
    // last value.
    g_options[found->name] = argv[++a];
  }

  OsConfig cfg;
  const char* clock = osHostOption("clock");
  if (clock == nullptr || std::strcmp(clock, "real") == 0) {
    cfg.clock = OsClockMode::real;
  } else if (std::strcmp(clock, "scaled") == 0) {
    cfg.clock = OsClockMode::scaled;
    cfg.scale = 10;
  } else if (std::strcmp(clock, "virtual") == 0) {
    cfg.clock = OsClockMode::virt;
  } else {
    std::fprintf(stderr, "%s: clock mode must be real, scaled or virtual\n", argv[0]);
    return 2;
  }
  if (const char* scale = osHostOption("scale")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(scale, &end, 10);
    // Refuses trailing text ("10x"), text without digits (n is 0) and "-1", which wraps to a huge
    // number.
    if (*end != '\0' || n == 0 || n > 100000) {
      std::fprintf(stderr, "%s: scale must be a number from 1 to 100000\n", argv[0]);
      return 2;
    }
    // Checked after the whole line is parsed, so --scale may come before --clock.
    if (cfg.clock != OsClockMode::scaled) {
      std::fprintf(stderr, "%s: --scale needs --clock scaled\n", argv[0]);
      return 2;
    }
    cfg.scale = static_cast<unsigned>(n);
  }
  // Blocks until the kernel stops; an exit through osExit leaves with its own code and never gets
  // to the return.
  osKernelRun(cfg, rootTask, 0);
  return 0;
}
