// The "ZIZ>" shell: command tables, tokenizer, dispatcher and the loop.
#include "mvx_dbg.h"

#include "mvx_internal.h"
#include "os/console.h"

#include <cstring>

namespace {

// Turns text lines into command calls. XdbgProcCmdLine runs the one line it is given or, for NULL,
// loops on the console; both ways pass through XdbgParseLine, which cuts the text in place, and
// XdbgCmdExecute, which looks up the first token. The user table is searched before the fixed one,
// so a user entry can take over a fixed name such as echo. ql_add_cmd keeps the user table sorted,
// with dbgCmdCount as the index of its terminator.
int helpCmd(int /*argc*/, char** /*argv*/) { return XdbgHelpDisp(); }

constexpr const char* kSeparator = "-----------------------------";

// The user table a fresh system starts with.
constexpr XdbgCmdEntry kUserStart[] = {
    {kSeparator, nullptr, "User Commands"},
    {"break", dbg_break_cmd, "Debug Breakpoint"},
    {"dump", dbg_dump_cmd, "Display memory:  <Start Address hex><No. of Words hex>"},
    {"exe", dbg_exe_cmd, "execute function:<Address hex><arg1 hex><arg2 hex><arg3 hex><arg4 hex>"},
    {"mod", dbg_mod_cmd, "Modify bytes:    <Start Address hex><Byte 1 hex>..<Byte N>"},
    {"spy", dbg_spy_cmd, "Set/Display Spy levels"},
    {"wait", dbg_wait_cmd, "wait <msec>"},
    {"", nullptr, nullptr},
};
constexpr int kUserStartCount = 7;

// Descriptor 0: the console's standard input.
constexpr int kConsoleIn = 0;

XdbgLineSource g_lineSource = nullptr;

bool isEnd(const XdbgCmdEntry& e) { return e.name == nullptr || e.name[0] == '\0'; }

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int readLine(char* line, size_t size) {
  if (g_lineSource != nullptr) {
    return g_lineSource(line, size);
  }
  return osReadLine(kConsoleIn, line, size);
}

// Finds the command in one table: -1 no entry of that name, 0 an entry
// without a handler, 1 run.
int runFrom(const XdbgCmdEntry* table, int argc, char** argv) {
  // An entry without a handler does not end the search, so a later entry of the same name can
  // still run. The 0 it leaves behind differs from -1 so that XdbgCmdExecute neither tries the
  // next table nor reports an unknown command.
  int found = -1;
  for (int i = 0; !isEnd(table[i]); ++i) {
    if (stricmp(table[i].name, argv[0]) != 0) {
      continue;
    }
    if (table[i].handler != nullptr) {
      table[i].handler(argc, argv);
      return 1;
    }
    found = 0;
  }
  return found;
}

void printTable(const XdbgCmdEntry* table) {
  for (int i = 0; !isEnd(table[i]); ++i) {
    osPrintf("%23s %s\n", table[i].name, table[i].help != nullptr ? table[i].help : "");
  }
}

} // namespace

XdbgCmdEntry MXDebugCmdTable[] = {
    {"?", helpCmd, "Displays Command Help Table"},
    {"help", helpCmd, "Displays Command Help Table"},
    {"echo", XdbgEchoCmd, "Controls Command Line Echo"},
    {"", nullptr, nullptr},
};

XdbgCmdEntry UserDebugCmdTable[XDBG_USER_SLOTS] = {
    kUserStart[0], kUserStart[1], kUserStart[2], kUserStart[3],
    kUserStart[4], kUserStart[5], kUserStart[6], kUserStart[7],
};
// Counts the separator but not the terminator, so a fresh table has 7: the separator and six
// commands. Every table walk stops at the empty name, not at this count.
int dbgCmdCount = kUserStartCount;
int MXCmdEcho = 0;

void mvxDbgTablesReset() {
  for (XdbgCmdEntry& e : UserDebugCmdTable) {
    e = XdbgCmdEntry{"", nullptr, nullptr};
  }
  for (int i = 0; i <= kUserStartCount; ++i) {
    UserDebugCmdTable[i] = kUserStart[i];
  }
  dbgCmdCount = kUserStartCount;
  MXCmdEcho = 0;
  g_lineSource = nullptr;
  mvxDbgExeReset();
}

void XdbgSetLineSource(XdbgLineSource source) { g_lineSource = source; }

// Stores the name and help pointers as they are, so both strings must outlive the table. One slot
// stays reserved for the terminator, and a full table or an empty name gives 0.
int ql_add_cmd(const char* name, XdbgHandler handler, const char* help) {
  if (name == nullptr || name[0] == '\0' || dbgCmdCount >= XDBG_USER_SLOTS - 1) {
    return 0;
  }
  // after the separator, before the first entry not below the new name
  int at = 1;
  // The order is case-sensitive although the lookup is not. An equal name also stops the walk, so
  // a duplicate lands in front of the older entry and is the one that runs.
  while (at < dbgCmdCount && std::strcmp(UserDebugCmdTable[at].name, name) < 0) {
    ++at;
  }
  // Moves from the top down so that no entry is overwritten before it is copied, and starts at the
  // terminator so the table stays closed. Adding "echo" to the fresh table stops at index 3,
  // before "exe"; entries 7 to 3 move to 8 to 4.
  for (int i = dbgCmdCount; i >= at; --i) {
    UserDebugCmdTable[i + 1] = UserDebugCmdTable[i];
  }
  UserDebugCmdTable[at] = XdbgCmdEntry{name, handler, help};
  ++dbgCmdCount;
  return 1;
}

// Writes NULs into text and leaves argv pointing into it, so the text must be writable and outlive
// argv. Parsing ends at the first ';': "dump 1000 8; wait 5" gives three tokens and the wait is
// dropped.
int XdbgParseLine(char* text, int slots, int* argc, char** argv) {
  int n = 0;
  // One slot is kept for the closing NULL; tokens beyond the remaining slots are ignored.
  const int most = slots - 1;
  char* p = text;
  while (p != nullptr && *p != '\0' && n < most) {
    while (isBlank(*p)) {
      ++p;
    }
    if (*p == '\0' || *p == ';') {
      *p = '\0';
      break;
    }
    argv[n++] = p;
    while (*p != '\0' && *p != ';' && !isBlank(*p)) {
      ++p;
    }
    if (*p == ';') {
      *p = '\0';
      break;
    }
    if (*p != '\0') {
      *p++ = '\0';
    }
  }
  if (slots > 0) {
    argv[n] = nullptr;
  }
  if (argc != nullptr) {
    *argc = n;
  }
  return n;
}

int XdbgCmdExecute(int argc, char** argv) {
  // A blank single line arrives here with argc 0, since XdbgProcCmdLine filters empty lines only
  // in its loop.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    return 0;
  }
  int r = runFrom(UserDebugCmdTable, argc, argv);
  if (r < 0) {
    r = runFrom(MXDebugCmdTable, argc, argv);
  }
  if (r < 0) {
    osPrintf("Unknown command %s\n", argv[0]);
  }
  return 0;
}

int XdbgProcCmdLine(const char* line) {
  char buffer[XDBG_LINE_BYTES + 1];
  char* argv[XDBG_MAX_TOKENS + 1];
  int argc = 0;
  if (line != nullptr) {
    const size_t len = std::strlen(line);
    // Measured before the copy, so an overlong line is refused whole and not cut.
    if (len > XDBG_LINE_BYTES - 1) {
      osPrintf("line too long (at most %d characters), ignored\n", XDBG_LINE_BYTES - 1);
      return 0;
    }
    std::memcpy(buffer, line, len + 1);
    XdbgParseLine(buffer, XDBG_MAX_TOKENS + 1, &argc, argv);
    XdbgCmdExecute(argc, argv);
    return 0;
  }
  osPuts("Escaping to ZIZ command shell. Use 'dbgexit' to exit.\n");
  for (;;) {
    osPuts("ZIZ>");
    const int len = readLine(buffer, sizeof buffer);
    if (len < 0) {
      break; // end of input
    }
    // Must come before the write at buffer[len], which relies on this bound.
    if (len > XDBG_LINE_BYTES - 1) {
      // the tail of a cut line must never run as a command of its own
      osPrintf("line too long (at most %d characters), ignored\n", XDBG_LINE_BYTES - 1);
      continue;
    }
    buffer[len] = '\0';
    if (MXCmdEcho != 0) {
      osPuts(buffer);
      osPuts("\n");
    }
    size_t end = static_cast<size_t>(len);
    // Strips any mix of line ends: "spy\r\n" of length 5 becomes "spy" of length 3.
    while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r')) {
      buffer[--end] = '\0';
    }
    XdbgParseLine(buffer, XDBG_MAX_TOKENS + 1, &argc, argv);
    if (argc == 0) {
      continue;
    }
    // The two exit words are known to the loop alone; they are in neither start table, so a single
    // line "exit" is looked up like any other command.
    if (stricmp(argv[0], "exit") == 0 || stricmp(argv[0], "dbgexit") == 0) {
      break;
    }
    if (argv[0][0] == '#') {
      continue;
    }
    XdbgCmdExecute(argc, argv);
  }
  return 0;
}

int dbgcmd(const char* line) { return XdbgProcCmdLine(line); }

int dbgexit() {
  osPuts("not in ZIZ dbgcmd mode\n");
  return 0;
}

int XdbgHelpDisp() {
  osPuts("ZIZ Debug Application Command List\n");
  osPrintf("%23s %s\n", "Command", "Description");
  printTable(MXDebugCmdTable);
  printTable(UserDebugCmdTable);
  return 0;
}

int XdbgEchoCmd(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "on") == 0) {
    MXCmdEcho = 1;
  } else if (argc >= 2 && std::strcmp(argv[1], "off") == 0) {
    MXCmdEcho = 0;
  } else {
    osPuts("use: echo on|off\n");
  }
  osPuts(MXCmdEcho != 0 ? "dbgcmd mode command line echo on\n"
                        : "dbgcmd mode command line echo off\n");
  return 0;
}

// Folds A to Z only and compares as unsigned char, so bytes from 0x80 up sort after ASCII whatever
// the sign of char. Neither pointer may be NULL.
int stricmp(const char* a, const char* b) {
  auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : static_cast<int>(u);
  };
  for (;; ++a, ++b) {
    const int ca = fold(*a);
    const int cb = fold(*b);
    if (ca != cb || ca == 0) {
      return ca - cb;
    }
  }
}

// Writes no more than 32 digits and a NUL, so base 2 can need 33 bytes in buffer. A base outside 2
// to 16 gives an empty string and 0.
int ziz_int_conv(char* buffer, uint32_t value, uint32_t base) {
  if (buffer == nullptr) {
    return 0;
  }
  if (base < 2 || base > 16) {
    buffer[0] = '\0';
    return 0;
  }
  char digits[33];
  int n = 0;
  // Digits come out lowest first and are reversed below: 10 in base 2 yields 0, 1, 0, 1 and
  // becomes "1010". Testing at the end lets the value 0 still produce "0".
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) {
    buffer[i] = digits[n - 1 - i];
  }
  buffer[n] = '\0';
  return n;
}

void MXdbgSetEcho() {}
void MXdbgBanner() {}
int MXdbgGetCmdLine() { return 0; }
int XdbgCheckBreak() { return 0; }
