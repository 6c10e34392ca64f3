// The shell's built-in user commands: break, dump, exe, mod, spy, wait.
#include "mvx_dbg.h"
#include "mvx_internal.h"
#include "os/mem_probe.h"
#include "mvx_spy.h"
#include "os/console.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Carries out the shell's commands on memory, registered functions, delays and trace levels.
// Handlers get the tokens of one line, with the command name in argv[0], and convert the rest
// themselves: addresses and data as hex, times and spy indexes as decimal. dump and mod ask the
// memory probe about the whole range before touching it, and exe calls nothing but functions
// entered earlier through XdbgExeAdd. Bad arguments are answered with a message or silence, and
// the handlers return 0 either way.
constexpr uint32_t kTicksPerSecond = 500;
constexpr uint32_t kWaitForever = 65535;
// The line counter of a dump is 16 bits wide: that many lines at most.
constexpr uint32_t kDumpMaxLines = 0xFFFF;

struct ExeEntry {
  const char* name;
  XdbgExeFunc fn;
};
constexpr int kExeSlots = 32;
ExeEntry g_exe[kExeSlots];
int g_exeCount = 0;

// Stops at the first character that is not hex: "12G4" gives 0x12 and "zz" gives 0, with no error.
// A leading 0x is accepted.
uint32_t hex(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 16)); }

// A decimal number that is all digits (an optional minus first), or false.
bool decimal(const char* text, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') {
    return false;
  }
  *out = v;
  return true;
}

XdbgExeFunc exeLookup(uint32_t address) {
  for (int i = 0; i < g_exeCount; ++i) {
    if (reinterpret_cast<uintptr_t>(g_exe[i].fn) == address) {
      return g_exe[i].fn;
    }
  }
  return nullptr;
}

} // namespace

// Resetting the count is enough, since lookups and listings go no further than it and new entries
// overwrite the old ones.
void mvxDbgExeReset() { g_exeCount = 0; }

int XdbgExeAdd(const char* name, XdbgExeFunc fn) {
  if (fn == nullptr || g_exeCount >= kExeSlots) {
    return 0;
  }
  // A function that is already registered keeps its first name and still counts as success, unless
  // the table is full, because that test comes first.
  if (exeLookup(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn))) == nullptr) {
    g_exe[g_exeCount++] = ExeEntry{name != nullptr ? name : "", fn};
  }
  return 1;
}

int dbg_break_cmd(int /*argc*/, char** /*argv*/) { return 0; }

int dbg_dump_cmd(int argc, char** argv) {
  if (argc < 2) {
    return 0;
  }
  uint32_t xdbg = 0;
  if (XtIdentify("XDBG", &xdbg) != MVX_OK) {
    Xspy(0, MAJOR, "ROOT: XtIdentify Didn't Properly Identify XDBG.");
  }
  // The address is rounded down to an even one, as the dump shows 16-bit words: 1001 starts at
  // 1000.
  const uintptr_t start = hex(argv[1]) & ~static_cast<uintptr_t>(1);
  uint32_t words = argc > 2 ? hex(argv[2]) : 0;
  if (words == 0) {
    words = 1;
  }
  // Rounds up to whole lines of 8 words: 9 words give (9 - 1) / 8 + 1 = 2 lines, so 16 words are
  // shown. The subtraction needs the zero case turned into 1 above.
  uint32_t lines = (words - 1) / 8 + 1;
  if (lines > kDumpMaxLines) {
    lines = kDumpMaxLines;
  }
  // Checks the rounded-up length, since whole lines are read even when fewer words were asked for.
  if (!osMemReadable(start, lines * 16)) {
    osPrintf("dump: address %08lX not readable\n", static_cast<unsigned long>(start));
    return 0;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(start);
  for (uint32_t l = 0; l < lines; ++l, p += 16) {
    // Exactly full: 10 characters of address and gap, 8 words of 6 characters, then CR, LF and the
    // NUL make 61.
    char text[8 + 2 + 8 * 6 + 3];
    size_t at = 0;
    at += static_cast<size_t>(
        std::snprintf(text, sizeof text, "%08lX  ", static_cast<unsigned long>(mvxHandle(p))));
    for (int w = 0; w < 8; ++w) {
      uint16_t v = 0;
      // The copy takes the word in the machine's own byte order.
      std::memcpy(&v, p + 2 * w, sizeof v);
      at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "  %04X", v));
    }
    std::snprintf(text + at, sizeof text - at, "\r\n");
    osPuts(text);
    // Gives up the processor for a tick after each line, so a long dump does not hold it
    // throughout.
    taskDelay(1);
  }
  return 0;
}

int dbg_exe_cmd(int argc, char** argv) {
  if (argc < 2) {
    osPuts("no addr..");
    return 0;
  }
  const uint32_t address = hex(argv[1]);
  const XdbgExeFunc fn = exeLookup(address);
  if (fn == nullptr) {
    // only entry points registered for it are ever called
    osPrintf("exe: %08lX is not a registered entry point\n", static_cast<unsigned long>(address));
    for (int i = 0; i < g_exeCount; ++i) {
      osPrintf("  %08lX %s\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_exe[i].fn)),
               g_exe[i].name);
    }
    return 0;
  }
  // Arguments left out are passed as 0, and those after the fourth are ignored.
  uint32_t a[4] = {};
  for (int i = 0; i < 4 && i + 2 < argc; ++i) {
    a[i] = hex(argv[i + 2]);
  }
  const uint32_t ret = fn(a[0], a[1], a[2], a[3]);
  osPrintf(" ret value= %x", ret);
  return 0;
}

int dbg_mod_cmd(int argc, char** argv) {
  if (argc < 3) {
    return 0;
  }
  const uintptr_t start = hex(argv[1]);
  const auto count = static_cast<uint32_t>(argc - 2);
  // The range is checked as a whole before the first write, so a refused command changes nothing.
  if (!osMemWritable(start, count)) {
    osPrintf("mod: address %08lX not writable\n", static_cast<unsigned long>(start));
    return 0;
  }
  auto* p = reinterpret_cast<uint8_t*>(start);
  for (uint32_t i = 0; i < count; ++i) {
    // Keeps the low byte only: 1FF stores FF.
    p[i] = static_cast<uint8_t>(hex(argv[i + 2]));
  }
  return 0;
}

int dbg_wait_cmd(int argc, char** argv) {
  if (argc < 2) {
    osPuts("wait <msec> :  No time specified\n");
    return 0;
  }
  const char* text = argv[1];
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  if (*text == '-') {
    // strtoul takes "-1" as the largest number: a wait of 49 days
    osPuts("wait <msec> :  A negative time is refused\n");
    return 0;
  }
  const auto msec = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  // 65535 is taken as wait for ever, so it cannot be used as a time; 65534 and 65536 are ordinary
  // waits.
  if (msec == kWaitForever) {
    XtSleep(0, MVX_WAIT_FOREVER);
    return 0;
  }
  // Rounds up so a wait is not cut short by the division: 3 ms gives (1500 + 999) / 1000 = 2
  // ticks. The 64-bit product cannot overflow, and 0 ms still waits one tick.
  uint64_t ticks = (static_cast<uint64_t>(msec) * kTicksPerSecond + 999) / 1000;
  if (ticks == 0) {
    ticks = 1;
  }
  // The largest input gives 2147483648 ticks, one more than an int holds, hence the limit.
  taskDelay(ticks > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ticks));
  return 0;
}

void ql_spy_cmd_usage() {
  osPuts("SPY Debug Commands:\n");
  osPuts("  spy           -- Show table\n");
  osPuts("  spy key       -- Show level of key specfied\n");
  osPuts("  spy key level -- Set level\n");
  osPuts("  spy -l        -- Show possible levels\n");
  osPuts("  spy default   -- Set levels to default\n");
}

namespace {

// A key by name (first character a letter) or decimal index; -1 when it
// names no entry of the table.
long spyKey(const char* text) {
  if (std::isalpha(static_cast<unsigned char>(text[0])) != 0) {
    // A name lookup that returns 0 counts as not found, so key 0 can be reached only by its
    // number.
    const uint32_t k = SpyKeyFromName(text);
    return k != 0 ? static_cast<long>(k) : -1;
  }
  long k = 0;
  if (!decimal(text, &k) || k < 0 || k >= static_cast<long>(MX_SPY_KEYS)) {
    return -1;
  }
  return k;
}

// A level by name or decimal 0-6; -1 when none.
long spyLevel(const char* text) {
  if (std::isalpha(static_cast<unsigned char>(text[0])) != 0) {
    return SpyLevelFromName(text);
  }
  long l = 0;
  if (!decimal(text, &l) || l < static_cast<long>(INFO) || l > static_cast<long>(OFF)) {
    return -1;
  }
  return l;
}

} // namespace

int dbg_spy_cmd(int argc, char** argv) {
  if (argc == 1) {
    ql_spy_cmd_usage();
    ql_spy_table_display();
    return 0;
  }
  if (argc > 3) {
    ql_spy_cmd_usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-l") == 0) {
    for (uint32_t l = INFO; l <= OFF; ++l) {
      osPrintf("%d => %s\n", static_cast<int>(l), MXSpyLevelsDesc(l)->description);
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "default") == 0) {
    ql_spy_reset_levels();
    return 0;
  }
  const long key = spyKey(argv[1]);
  if (key < 0) {
    osPuts("spy key not found.\n");
    return 0;
  }
  const auto k = static_cast<uint32_t>(key);
  if (argc == 2) {
    ql_spy_key_hdr_show();
    ql_spy_key_show(k);
    return 0;
  }
  const long level = spyLevel(argv[2]);
  if (level < 0) {
    osPuts("spy level not found.\n");
    return 0;
  }
  // Key 0 is set through XspySetLevel; the other keys go through the table call, which returns the
  // key itself on success.
  if (k == 0) {
    XspySetLevel(0, static_cast<uint32_t>(level));
  } else if (ql_spy_table_set_entry(k, static_cast<uint32_t>(level)) != k) {
    osPuts("error setting spy key level.\n");
  }
  return 0;
}
