// The trace facility: key table, filter, line format and the task "XSPY".
#include "mvx_spy.h"

#include "mvx_internal.h"
#include "os/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// Entries without a name (NULL or "") end the table.
MXSpyEntry MXSpyTable[MX_SPY_KEYS] = {{"All Keys", 0, MINOR, 0}, {"ROOT", 1, MINOR, 0}};
// The levels ql_spy_reset_levels goes back to. Registering a key writes them; XspySetLevel does
// not.
uint32_t MXSpyInitLevel[MX_SPY_KEYS] = {MINOR, MINOR};
// Lines dropped since the last one posted. spyLine moves the number into the next block, and the
// XSPY task prints it.
uint32_t zizSpyDiscardCount = 0;

namespace {

constexpr uint32_t kRegionBytes = 204800;
// 400 blocks take 400 * (256 + 8) + 64 = 105664 bytes, which fits the region.
constexpr uint32_t kBlocks = 400;
constexpr uint32_t kBlockBytes = 256;
constexpr uint32_t kTextBytes = kBlockBytes - 4; // after the lost-line count
// Length of "hh:mm:ss[mmm]" without its NUL.
constexpr size_t kTimeLen = 13;
constexpr size_t kNameBytes = 16;

alignas(8) uint8_t g_region[kRegionBytes];
uint32_t g_segment = 0;
uint32_t g_pool = 0;
uint32_t g_queue = 0;
uint32_t g_task = 0;
// While this is null, systemLevel gives OFF and Xspy prints nothing; Xspy_p is not affected.
uint8_t (*g_sysLevel)() = nullptr;

// Our own copies of the registered names.
char g_names[MX_SPY_KEYS][kNameBytes];

// Indexed by level, so the order must follow the level constants. The empty pair sits at OFF + 1
// for values out of range.
constexpr MXSpyLevelDesc aSpyLevels[] = {
    {"INFO", "General Information"},
    {"ENTER", "Function Entry"},
    {"EVENT", "Normal Event"},
    {"MINOR", "Minor Unexpected Event"},
    {"MAJOR", "Major Unexpected Event"},
    {"FATAL", "Fatal Error"},
    {"OFF", "Spy Trace Off"},
    {"", ""},
};

bool unnamed(const MXSpyEntry& e) { return e.name == nullptr || e.name[0] == '\0'; }

// Keeps 15 characters at most and always adds the NUL: "trace_of_channels" becomes
// "TRACE_OF_CHANNE". A null text gives an empty string.
void upperCopy(char out[kNameBytes], const char* text) {
  size_t i = 0;
  for (; text != nullptr && text[i] != '\0' && i + 1 < kNameBytes; ++i) {
    const char c = text[i];
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[i] = '\0';
}

uint32_t systemLevel() { return g_sysLevel != nullptr ? g_sysLevel() : OFF; }

// Filters a line, formats it into a pool block and posts the block's handle to the XSPY task, so
// the caller never waits for the console. A filtered line returns MVX_OK like a posted one.
__attribute__((format(printf, 4, 0))) uint32_t
spyLine(uint32_t key, uint32_t level, bool systemFilter, const char* format, va_list ap) {
  if (key >= MX_SPY_KEYS || format == nullptr) {
    return MVX_OK;
  }
  // The system level only switches lines on or off as a whole. The key's own level is the
  // threshold: at MINOR, an EVENT line is dropped and a MAJOR one passes.
  if ((systemFilter && systemLevel() >= OFF) || level == OFF || level < MXSpyTable[key].level) {
    return MVX_OK;
  }
  void* block = nullptr;
  // With no pool or no free block the line is counted and given up, not waited for.
  if (g_pool == 0 || XpBalloc(g_pool, &block) != MVX_OK) {
    ++zizSpyDiscardCount;
    return MVX_OK;
  }
  auto* b = static_cast<uint8_t*>(block);
  char* text = reinterpret_cast<char*>(b + 4);
  if (time_xspy_show(text) == 0) {
    std::memcpy(text, "--:--:--[---]", kTimeLen);
  }
  size_t pos = kTimeLen;
  const char* mark = "";
  if (!systemFilter && level == ENTER) {
    mark = "....";
  } else if (!systemFilter && level == EVENT) {
    mark = "..";
  }
  pos += static_cast<size_t>(std::snprintf(text + pos, kTextBytes - pos, " : %s", mark));
  // room for CR LF and the NUL
  const size_t room = kTextBytes - pos - 2;
  // After the time and " : " pos is 16, so room is 252 - 16 - 2 = 234, of which vsnprintf fills
  // 233 at most.
  const int n = std::vsnprintf(text + pos, room, format, ap);
  if (n < 0) {
    XpBfree(g_pool, block);
    ++zizSpyDiscardCount;
    return MVX_NO_BLOCK;
  }
  // vsnprintf returns the length it wanted, not what it stored. For 300 characters, 233 are added
  // and pos becomes 249; CR, LF and NUL then fill bytes 249 to 251, the end of the text area.
  pos += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
  std::memcpy(text + pos, "\r\n", 3);

  // Read and cleared under one lock, so two lines posted together do not both report the same
  // losses.
  int key2 = intLock();
  const uint32_t lost = zizSpyDiscardCount;
  zizSpyDiscardCount = 0;
  intUnlock(key2);
  std::memcpy(b, &lost, sizeof lost);
  // From here the block belongs to the XSPY task, which frees it after printing. It must not be
  // touched after a good post.
  const uint32_t rc = XqPost(g_queue, mvxHandle(b));
  if (rc != MVX_OK) {
    // The post failed, so the block is still ours to free. The losses it carried go back to the
    // counter plus one for this line: 3 becomes 4.
    XpBfree(g_pool, block);
    key2 = intLock();
    zizSpyDiscardCount += lost + 1;
    intUnlock(key2);
    return rc == MVX_QUEUE_FULL ? MVX_QUEUE_FULL : rc;
  }
  return MVX_OK;
}

void XSpyTaskMain(uint32_t /*unused*/) {
  for (;;) {
    uint32_t msg = 0;
    if (XqWait(g_queue, MVX_WAIT_FOREVER, &msg) != MVX_OK) {
      return;
    }
    if (msg == 0) {
      continue;
    }
    const auto* b = mvxBlock<uint8_t>(msg);
    uint32_t lost = 0;
    std::memcpy(&lost, b, sizeof lost);
    // Printed before the text, because the lost lines came before this one.
    if (lost != 0) {
      osPrintf("********** - %ld SPY messages discarded\n", static_cast<long>(lost));
    }
    const char* text = reinterpret_cast<const char*>(b + 4);
    osConsoleWrite(text, strnlen(text, kTextBytes));
    // Returns the block taken in spyLine; without this the pool would run dry after 400 lines.
    XpBfree(g_pool, mvxBlock<void>(msg));
  }
}

} // namespace

void mvxSpyTableReset() {
  for (uint32_t i = 0; i < MX_SPY_KEYS; ++i) {
    MXSpyTable[i] = MXSpyEntry{"", 0, 0, 0};
    MXSpyInitLevel[i] = 0;
    g_names[i][0] = '\0';
  }
  MXSpyTable[0] = MXSpyEntry{"All Keys", 0, MINOR, 0};
  MXSpyTable[1] = MXSpyEntry{"ROOT", 1, MINOR, 0};
  MXSpyInitLevel[0] = MINOR;
  MXSpyInitLevel[1] = MINOR;
  zizSpyDiscardCount = 0;
}

void mvxSpySetSysLevelSource(uint8_t (*source)()) { g_sysLevel = source; }

// Returns the key of the name, or 0 if it cannot be added. A known name keeps its level and
// destination. Key 0 is never a match, because "All Keys" has small letters and the compared name
// has none.
uint16_t ql_spy_table_add_entry(const char* name, uint32_t level, uint32_t destination) {
  char up[kNameBytes];
  upperCopy(up, name);
  if (up[0] == '\0') {
    return 0; // an empty name would end the table
  }
  uint32_t i = 0;
  for (; i < MX_SPY_KEYS && !unnamed(MXSpyTable[i]); ++i) {
    if (std::strcmp(MXSpyTable[i].name, up) == 0) {
      return static_cast<uint16_t>(i);
    }
  }
  // the last entry always stays empty to end the table
  if (i >= MX_SPY_KEYS - 1) {
    return 0;
  }
  // The table points at this copy, so the caller's text need not outlive the call.
  std::memcpy(g_names[i], up, sizeof up);
  MXSpyTable[i] = MXSpyEntry{g_names[i], i, level, destination};
  MXSpyTable[i + 1].name = "";
  MXSpyInitLevel[i] = level;
  return static_cast<uint16_t>(i);
}

uint16_t ql_spy_table_add_entry_p(const char* name, uint32_t level, uint32_t destination) {
  return ql_spy_table_add_entry(name, level, destination);
}

uint32_t Xspy(uint32_t key, uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const uint32_t rc = spyLine(key, level, true, format, ap);
  va_end(ap);
  return rc;
}

// Skips the system level, and spyLine puts "...." before ENTER lines and ".." before EVENT lines.
uint32_t Xspy_p(uint32_t key, uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const uint32_t rc = spyLine(key, level, false, format, ap);
  va_end(ap);
  return rc;
}

// Key 0 stands for the whole table, up to the first unnamed entry. A key out of range is ignored
// and still gives MVX_OK.
uint32_t XspySetLevel(uint32_t key, uint32_t level) {
  if (key == 0) {
    for (uint32_t i = 0; i < MX_SPY_KEYS && !unnamed(MXSpyTable[i]); ++i) {
      MXSpyTable[i].level = level;
    }
  } else if (key < MX_SPY_KEYS) {
    MXSpyTable[key].level = level;
  }
  return MVX_OK;
}

uint32_t XspyGetLevel(uint32_t key) { return key < MX_SPY_KEYS ? MXSpyTable[key].level : OFF; }

uint32_t XspySetDest(uint32_t key, uint32_t destination) {
  if (key == 0) {
    for (uint32_t i = 0; i < MX_SPY_KEYS && !unnamed(MXSpyTable[i]); ++i) {
      MXSpyTable[i].destination = destination;
    }
  } else if (key < MX_SPY_KEYS) {
    MXSpyTable[key].destination = destination;
  }
  return MVX_OK;
}

uint32_t XspyGetDest(uint32_t key) { return key < MX_SPY_KEYS ? MXSpyTable[key].destination : 0; }

const MXSpyEntry* MXSpyKeyInfo(uint32_t key) {
  return key < MX_SPY_KEYS ? &MXSpyTable[key] : nullptr;
}

const MXSpyLevelDesc* MXSpyLevelsDesc(uint32_t level) {
  return &aSpyLevels[level <= OFF ? level : OFF + 1];
}

uint32_t ql_spy_table_set_entry(uint32_t key, uint32_t level) {
  if (key >= MX_SPY_KEYS) {
    return 0;
  }
  // An unregistered entry holds index 0, so for key 5 without a name the level stays as it is and
  // 0 is returned.
  if (MXSpyTable[key].index == key) {
    MXSpyTable[key].level = level;
  }
  return MXSpyTable[key].index;
}

const char* ql_spy_get_name(uint32_t key) {
  return key < MX_SPY_KEYS ? MXSpyTable[key].name : nullptr;
}

// The search starts at 1, which leaves 0 free to mean not found.
uint32_t SpyKeyFromName(const char* text) {
  char up[kNameBytes];
  upperCopy(up, text);
  for (uint32_t i = 1; i < MX_SPY_KEYS && !unnamed(MXSpyTable[i]); ++i) {
    if (std::strcmp(MXSpyTable[i].name, up) == 0) {
      return i;
    }
  }
  return 0;
}

int SpyLevelFromName(const char* text) {
  char up[kNameBytes];
  upperCopy(up, text);
  for (uint32_t level = INFO; level <= OFF; ++level) {
    // Looks for the level name anywhere in the text, lowest level first: "minor trace" gives
    // MINOR.
    if (std::strstr(up, aSpyLevels[level].name) != nullptr) {
      return static_cast<int>(level);
    }
  }
  return -1;
}

void ql_spy_reset_levels() {
  for (uint32_t i = 0; i < MX_SPY_KEYS; ++i) {
    MXSpyTable[i].level = MXSpyInitLevel[i];
  }
}

void ql_spy_key_hdr_show() {
  static const char dashes[] = "------------------------";
  osPrintf("----- %-16.16s  %-24.24s  %-24.24s\r\n", dashes, dashes, dashes);
  osPrintf("      %-16s  %-24s  %-20s\r\n", "Key", "Level", "Destination");
  osPrintf("----- %-16.16s  %-24.24s  %-24.24s\r\n", dashes, dashes, dashes);
}

int ql_spy_key_show(uint32_t key) {
  if (key >= MX_SPY_KEYS || unnamed(MXSpyTable[key])) {
    return 0;
  }
  const MXSpyEntry& e = MXSpyTable[key];
  osPrintf("(%3d) %-16s  %-24s  %-24s\r\n", static_cast<int>(e.index), e.name,
           MXSpyLevelsDesc(e.level)->description, "dbgPort");
  return 1;
}

void ql_spy_table_display() {
  ql_spy_key_hdr_show();
  // Starts at 1, so "All Keys" is not listed.
  for (uint32_t i = 1; i < MX_SPY_KEYS && !unnamed(MXSpyTable[i]); ++i) {
    ql_spy_key_show(i);
  }
}

// ---- output helpers -----------------------------------------------------------

int XdbgPutS(const char* text) {
  if (text != nullptr) {
    osPuts(text);
  }
  return 0;
}

int XdbgPrintf(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  // Text beyond 511 characters is cut. The function returns 0, not a length.
  const int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n >= 0) {
    osConsoleWrite(line,
                   static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  }
  return 0;
}

int Xsprintf(char* buffer, size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buffer, size, format, ap);
  va_end(ap);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // Gives the length stored, not the length wanted: 10 characters into a buffer of 8 return 7.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

// The buffer needs 14 bytes. At 9:05:03 and 42 ms the text is "09:05:03[042]".
int time_xspy_show(char* buffer) {
  timespec ts{};
  osTimeOfDay(&ts);
  // the module keeps no time zone: its local time is UTC
  std::tm tm{};
  if (gmtime_r(&ts.tv_sec, &tm) == nullptr) {
    return 0;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d[%03d]", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000));
  std::memcpy(buffer, text, kTimeLen);
  buffer[kTimeLen] = '\0';
  return 1;
}

// ---- life --------------------------------------------------------------------------

void mvxDbgInit() {
  zizSpyDiscardCount = 0;
  uint32_t rc = XsegCreate("DGSG", g_region, kRegionBytes, &g_segment);
  if (rc != MVX_OK) {
    osPrintf("*** Error creating XSpy segment ***, err=%d\n", static_cast<int>(rc));
    return;
  }
  // On failure g_pool is 0, and spyLine then only counts its lines as lost.
  rc = XpCreate("DGSG", kBlocks, kBlockBytes, g_segment, 0, 0, &g_pool);
  if (rc != MVX_OK) {
    osPrintf("*** Error creating XSpy partition ***, err=%d\n", static_cast<int>(rc));
    return;
  }
  const XtAttr task{"XSPY", 21, 8192};
  rc = XtCreate(&task, XSpyTaskMain, 0, &g_task);
  if (rc != MVX_OK) {
    osPrintf("*** Error creating XSpy task ***, err=%d\n", static_cast<int>(rc));
    return;
  }
  // There are 800 places for 400 blocks, so the pool runs out before the queue is full.
  const XqAttr queue{"SPYQ", 800, 0, 0};
  rc = XqCreate(&queue, &g_queue);
  if (rc != MVX_OK) {
    osPrintf("*** Error creating XSpy queue ***, err=%d\n", static_cast<int>(rc));
  }
}

void mvxDbgTerm() {
  // The task goes first, so that it is not left waiting on a deleted queue.
  if (g_task != 0) {
    XtDelete(g_task);
  }
  if (g_queue != 0) {
    XqDelete(g_queue);
  }
  g_task = 0;
  g_queue = 0;
  g_pool = 0;
  g_segment = 0;
}
