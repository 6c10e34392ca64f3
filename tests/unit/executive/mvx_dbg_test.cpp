// The "ZIZ>" shell: tokenizer, tables, the loop and the built-in commands,
// and an operator's session on the module's console.
#include "exec_fixture.h"
#include "mvx_dbg.h"
#include "mvx_internal.h"
#include "mvx_spy.h"
#include "os/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using exec_test::console;
using exec_test::g_sysSpyLevel;
using exec_test::runExec;

namespace {

// The first console() call drops what earlier commands printed, so the text returned belongs to
// this line alone. The command goes straight to XdbgProcCmdLine, without the prompt and echo of
// the loop.
std::string run(const std::string& line) {
  console();
  XdbgProcCmdLine(line.c_str());
  return console();
}

// Gives an address in the form the commands take as an argument: upper-case hex digits with no
// prefix and no leading zeros.
std::string hex(const void* p) {
  char b[16];
  std::snprintf(b, sizeof b, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

std::vector<std::string> g_calls;
// Joins the arguments with '|', so "rec 1" is recorded as "rec|1" and a test can check the
// splitting and the handler call in one comparison. It also checks that argv ends with a null
// pointer, as for main().
int recordCmd(int argc, char** argv) {
  std::string s;
  for (int i = 0; i < argc; ++i) {
    s += (i > 0 ? "|" : "") + std::string(argv[i]);
  }
  g_calls.push_back(s);
  EXPECT_EQ(argv[argc], nullptr);
  return 0;
}
// Records a fixed word instead of its arguments, so a test can tell which of two handlers under
// one name has run.
int otherCmd(int /*argc*/, char** /*argv*/) {
  g_calls.emplace_back("other");
  return 0;
}

TEST(ExecShell, TokenizerSplitsAtWhiteSpaceAndStopsAtSemicolon) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  std::string words;
  std::vector<std::string> hundred;
  // Builds 101 words but expects only 100 of them. The argv array below has 101 slots and the last
  // one is needed for the closing null pointer, so w100 has to be dropped.
  for (int n = 0; n < 101; ++n) {
    words += "w" + std::to_string(n) + " ";
    if (n < 100) {
      hundred.push_back("w" + std::to_string(n));
    }
  }
  const Case cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"  lead \v\f\r trail  ", {"lead", "trail"}},
      {"one;two", {"one"}},
      {"x ; y", {"x"}},
      {";", {}},
      {"", {}},
      {words, hundred},
  };
  for (const Case& c : cases) {
    // The parser takes a plain char pointer, so it gets a writable, NUL-terminated copy. The copy
    // has to live until the tokens are compared, as argv may point into it.
    std::vector<char> text(c.line.begin(), c.line.end());
    text.push_back('\0');
    char* argv[101];
    // Starts at a count no parse can give, so the two cases without tokens show that the parser
    // itself stores 0.
    int argc = -1;
    XdbgParseLine(text.data(), 101, &argc, argv);
    std::vector<std::string> got(argv, argv + argc);
    EXPECT_EQ(got, c.tokens) << c.line;
    EXPECT_EQ(argv[argc], nullptr);
  }
}

TEST(ExecShell, CommandsAreFoundInAnyCaseAndKeptSorted) {
  runExec([] {
    g_calls.clear();
    ASSERT_EQ(ql_add_cmd("show", recordCmd, "Show Command"), 1);
    ASSERT_EQ(ql_add_cmd("set", recordCmd, "Set  Command"), 1);
    ASSERT_EQ(ql_add_cmd("vlan", recordCmd, "Eswitch VLAN Commands"), 1);
    ASSERT_EQ(ql_add_cmd("dl", recordCmd, "Upgrade Software(PSP,DSP,Application)"), 1);
    // Only the lookup ignores case: argv[0] reaches the handler as it was typed, hence "SHOW|net"
    // and "sHoW" below. In the third line the text after the semicolon is dropped, so "set b"
    // leaves no record.
    run("SHOW net");
    run("sHoW");
    run("show a;set b");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"SHOW|net", "sHoW", "show|a"}));
    EXPECT_EQ(run("nosuch 1"), "Unknown command nosuch\n");
    // The divider shown in the help is itself a table entry. Typing it finds that entry, so there
    // is no "Unknown command" message, and with no handler there is nothing to run.
    EXPECT_EQ(run("-----------------------------"), ""); // no handler: nothing
    EXPECT_EQ(run(""), "");

    const std::string help = run("help");
    EXPECT_EQ(run("?"), help);
    const std::string head = "ZIZ Debug Application Command List\n"
                             "                Command Description\n"
                             "                      ? Displays Command Help Table\n"
                             "                   help Displays Command Help Table\n"
                             "                   echo Controls Command Line Echo\n"
                             "----------------------------- User Commands\n"
                             "                  break Debug Breakpoint\n"
                             "                     dl Upgrade Software(PSP,DSP,Application)\n";
    // Only the start of the help is compared literally. Names are set flush right in 23 columns,
    // which is a minimum width: the divider is longer and pushes its text to the right.
    EXPECT_EQ(help.substr(0, head.size()), head);
    std::vector<std::string> order;
    // Walks the help line by line, from the divider on. Each turn jumps past the next line break,
    // skips the padding and takes the name up to the following blank. After the last line break
    // there is no further text, so find_first_not_of gives npos and the loop ends.
    for (size_t at = help.find("User Commands"); (at = help.find('\n', at)) != std::string::npos;) {
      ++at;
      const size_t name = help.find_first_not_of(' ', at);
      if (name == std::string::npos) {
        break;
      }
      order.push_back(help.substr(name, help.find(' ', name) - name));
    }
    // The four commands were added as show, set, vlan, dl, yet they appear in alphabetical order
    // among the built-in ones. The insertion keeps the table sorted, whatever the order of the
    // calls.
    EXPECT_EQ(order, (std::vector<std::string>{"break", "dl", "dump", "exe", "mod", "set", "show",
                                               "spy", "vlan", "wait"}));
  });
}

TEST(ExecShell, UserTableHoldsFortyNineEntriesAndFindsTheLastAddedFirst) {
  runExec([] {
    g_calls.clear();
    ASSERT_EQ(ql_add_cmd("dup", recordCmd, "first"), 1);
    // A name that is already in the table is accepted again and does not replace the first entry.
    // Both take up a slot, which the count of 49 below relies on, and the lookup finds the newer
    // one.
    ASSERT_EQ(ql_add_cmd("dup", otherCmd, "second"), 1);
    run("dup");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"other"}));
    // ql_add_cmd is handed pointers into these strings. Being static they outlive the lambda, and
    // all fifty are built before the first c_str() is taken, so growth of the vector cannot move
    // them afterwards.
    static std::vector<std::string> names;
    names.clear();
    for (int n = 0; n < 50; ++n) {
      names.push_back("c" + std::to_string(n));
    }
    // 7 at the start, 2 above: 40 more fit
    for (int n = 0; n < 40; ++n) {
      ASSERT_EQ(ql_add_cmd(names[n].c_str(), recordCmd, ""), 1) << n;
    }
    // 7 + 2 + 40 = 49 entries fill the table. The next add returns 0 and leaves it unchanged: "z"
    // is not found afterwards, and the slot at index 49, one past the last entry in use, has not
    // been written.
    EXPECT_EQ(dbgCmdCount, 49);
    EXPECT_EQ(ql_add_cmd("z", recordCmd, ""), 0);
    EXPECT_EQ(run("z"), "Unknown command z\n");
    EXPECT_STREQ(UserDebugCmdTable[49].name, "");
  });
}

// ---- the interactive loop ------------------------------------------------------

std::vector<std::string> g_script;
// Index of the next script line to hand out. After a session it equals the number of lines the
// shell has read, which shows where it stopped.
size_t g_next = 0;
// Lines as the console gives them: cut to size - 1, the rest consumed.
int scriptedLine(char* line, size_t size) {
  // A result of -1 means end of input. An empty line gives 0 instead, so the two cannot be
  // confused.
  if (g_next >= g_script.size()) {
    return -1;
  }
  const std::string& s = g_script[g_next++];
  const size_t n = std::min(s.size(), size - 1);
  std::memcpy(line, s.data(), n);
  line[n] = '\0';
  return static_cast<int>(n);
}

// Plays a whole script through the interactive loop. The line source and the index have to be set
// before dbgcmd(nullptr), which returns only when the script leaves the shell or runs out. Output
// from before the session is dropped first.
std::string session(const std::vector<std::string>& lines) {
  g_script = lines;
  g_next = 0;
  XdbgSetLineSource(scriptedLine);
  console();
  dbgcmd(nullptr);
  return console();
}

TEST(ExecShell, LoopSkipsCommentsEchoesAndLeavesOnDbgexit) {
  runExec([] {
    g_calls.clear();
    ql_add_cmd("rec", recordCmd, "");
    const std::string out = session(
        {"# rec not run", "rec 1 ; rec 2", "echo on", "rec 3", "echo off", "DBGEXIT", "rec 4"});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rec|1", "rec|3"}));
    // The three prompts in a row belong to the comment line, to "rec 1 ; rec 2" and to "echo on",
    // as the first two print nothing. Echo starts with the line after "echo on". "echo off" is
    // still echoed, because the mode changes only when the command runs, and DBGEXIT is not.
    EXPECT_EQ(out, "Escaping to ZIZ command shell. Use 'dbgexit' to exit.\n"
                   "ZIZ>ZIZ>ZIZ>dbgcmd mode command line echo on\n"
                   "ZIZ>rec 3\n"
                   "ZIZ>echo off\n"
                   "dbgcmd mode command line echo off\n"
                   "ZIZ>");
    // Six lines were read, DBGEXIT being the sixth, so "rec 4" was never fetched.
    EXPECT_EQ(g_next, 6U);
    // A bad argument to echo prints the usage and the mode, which stays off. "exit" leaves the
    // shell just as "dbgexit" does.
    EXPECT_EQ(session({"echo loud", "exit"}),
              "Escaping to ZIZ command shell. Use 'dbgexit' to exit.\n"
              "ZIZ>use: echo on|off\n"
              "dbgcmd mode command line echo off\n"
              "ZIZ>");
    // the end of input leaves the shell as well
    EXPECT_EQ(session({}), "Escaping to ZIZ command shell. Use 'dbgexit' to exit.\nZIZ>");
  });
}

TEST(ExecShell, OverlongLineIsRefusedWholeAndItsTailNeverRuns) {
  runExec([] {
    g_calls.clear();
    ql_add_cmd("rec", recordCmd, "");
    // 3 + 250 + 2 = 255 characters, the longest line the shell accepts. The argument stands at the
    // very end, so losing even one character would show in the record.
    const std::string fits = "rec" + std::string(250, ' ') + "ok"; // 255 characters
    // 3 + 252 + 9 = 264 characters. The first 255 are "rec" and blanks, which would run as a bare
    // "rec" if the line were merely cut, and the rest would run as "rec tail" if it were read as a
    // line of its own. Either would add a second record to g_calls.
    const std::string cut = "rec" + std::string(252, ' ') + " rec tail";
    const std::string out = session({fits, cut, "exit"});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"rec|ok"}));
    EXPECT_NE(out.find("line too long (at most 255 characters), ignored\n"), std::string::npos);
    // the same for a line handed to dbgcmd
    EXPECT_EQ(run(cut), "line too long (at most 255 characters), ignored\n");
    // Still the one record from the session, so the direct path refuses the line before any
    // handler is called.
    EXPECT_EQ(g_calls.size(), 1U);
  });
}

// ---- built-in commands --------------------------------------------------------------

TEST(ExecShell, WaitSleepsMillisecondsRoundedUpToTicks) {
  struct Case {
    const char* line;
    ULONG ticks;
  };
  // 1000 ms take 500 ticks, so one tick is 2 ms. An odd time is rounded up, 3 ms to 2 ticks, and a
  // wait of 0 still sleeps one tick. 65534 ms give 32767 ticks.
  const Case cases[] = {
      {"wait 1", 1}, {"wait 0", 1}, {"wait 1000", 500}, {"wait 3", 2}, {"wait 65534", 32767}};
  runExec([&cases] {
    for (const Case& c : cases) {
      const ULONG t0 = tickGet();
      EXPECT_EQ(run(c.line), "") << c.line;
      EXPECT_EQ(tickGet() - t0, c.ticks) << c.line;
    }
    EXPECT_EQ(run("wait"), "wait <msec> :  No time specified\n");
    // The minus sign alone decides: "-0" is refused too, although its value is zero. The unchanged
    // tick count shows that a refused time does not sleep at all.
    for (const char* line : {"wait -1", "wait -0", "wait -65535"}) {
      const ULONG t0 = tickGet();
      EXPECT_EQ(run(line), "wait <msec> :  A negative time is refused\n") << line;
      EXPECT_EQ(tickGet() - t0, 0UL) << line;
    }
  });
}

// Sixteen words of two bytes fill exactly two dump lines, the second starting at g_words + 8. The
// values all differ, so a wrong offset or a swapped word shows in the output.
alignas(16) uint16_t g_words[16] = {0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0A0B, 0x0C0D, 0x0E0F,
                                    0x1011, 0x1213, 0x1415, 0x1617, 0x1819, 0x1A1B, 0x1C1D, 0xFFFF};

TEST(ExecShell, DumpPrintsWholeLinesOfEightWordsFromAnEvenAddress) {
  runExec([] {
    // At level 0 the trace line of the dump command gets through to the console. At level 6, set
    // further down, the same command prints the dump alone.
    g_sysSpyLevel = 0;
    const ULONG t0 = tickGet();
    char addr[12];
    std::snprintf(addr, sizeof addr, "%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_words)));
    char next[12];
    std::snprintf(next, sizeof next, "%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_words + 8)));
    // The address is odd and is rounded down to the start of g_words. Nine words need a second
    // line, which is then printed in full, so all sixteen appear.
    std::string out = run("dump " + hex(reinterpret_cast<uint8_t*>(g_words) + 1) + " 9");
    // the trace line comes first: "XSPY" runs above the shell
    const std::string trace = " : ROOT: XtIdentify Didn't Properly Identify XDBG.\r\n";
    // Thirteen characters come before the trace text. The test checks only how many there are, not
    // what they say, and cuts them off together with the trace so that the dump can be compared
    // exactly.
    const size_t t = out.find(trace);
    ASSERT_EQ(t, 13U) << out;
    out.erase(0, 13 + trace.size());
    EXPECT_EQ(out, std::string(addr) + "    0001  0203  0405  0607  0809  0A0B  0C0D  0E0F\r\n" +
                       next + "    1011  1213  1415  1617  1819  1A1B  1C1D  FFFF\r\n");
    // Two lines cost two ticks, so the trace line in front of them adds no delay.
    EXPECT_EQ(tickGet() - t0, 2U); // one tick after each line
    g_sysSpyLevel = 6;
    // Without a count one line of eight words is printed.
    EXPECT_EQ(run("dump " + hex(g_words)), std::string(addr) +
                                               "    0001  0203  0405  0607  0809  0A0B  0C0D  "
                                               "0E0F\r\n");
    EXPECT_EQ(run("dump"), "");
    EXPECT_EQ(run("dump 0 4"), "dump: address 00000000 not readable\n");
    // The argument is read as hex even without a prefix: "10" is reported as address 00000010, not
    // as 0000000A.
    EXPECT_EQ(run("dump 10"), "dump: address 00000010 not readable\n");
  });
}

// Target for the exe command. The sum depends on each of the four arguments, so one that is lost
// or read in the wrong base changes the result.
uint32_t addUp(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a + b + c + d; }

TEST(ExecShell, ModWritesOnlyWritableMemoryAndExeCallsOnlyRegisteredEntries) {
  runExec([] {
    alignas(4) static uint8_t buf[8] = {};
    // The values are hex bytes stored one after another from the given address, which may be odd.
    // A single digit such as "2" still writes one whole byte, 0x02.
    EXPECT_EQ(run("mod " + hex(buf + 1) + " 11 2 ff"), "");
    EXPECT_EQ(buf[1], 0x11);
    EXPECT_EQ(buf[2], 0x02);
    EXPECT_EQ(buf[3], 0xFF);
    EXPECT_EQ(run("mod " + hex(buf)), ""); // no bytes: nothing
    EXPECT_EQ(buf[0], 0);
    // The address of a function serves two checks: it is memory that mod must refuse to write, and
    // a call target that exe must refuse until it is registered.
    const auto code = reinterpret_cast<const void*>(&addUp);
    char refused[64];
    std::snprintf(refused, sizeof refused, "mod: address %08lX not writable\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(code)));
    EXPECT_EQ(run("mod " + hex(code) + " 0"), refused);
    EXPECT_EQ(run("mod 0 1 2"), "mod: address 00000000 not writable\n");

    EXPECT_EQ(run("exe"), "no addr..");
    char notRegistered[64];
    std::snprintf(notRegistered, sizeof notRegistered,
                  "exe: %08lX is not a registered entry point\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(code)));
    // Nothing is registered yet, so the refusal comes without a list. After XdbgExeAdd the same
    // kind of refusal ends with the address and name of addUp.
    EXPECT_EQ(run("exe " + hex(code) + " 1 2"), notRegistered);
    ASSERT_EQ(XdbgExeAdd("addUp", addUp), 1);
    // The arguments and the result are hex: 1 + 2 + 3 + 0x24 = 0x2a. In the next call the missing
    // arguments count as 0, so the sum is 0.
    EXPECT_EQ(run("exe " + hex(code) + " 1 2 3 24"), " ret value= 2a");
    EXPECT_EQ(run("exe " + hex(code)), " ret value= 0");
    // any other address is refused, with the list of those that may be called
    char listed[64];
    std::snprintf(listed, sizeof listed, "  %08lX addUp\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(code)));
    EXPECT_EQ(run("exe 12345678"),
              std::string("exe: 12345678 is not a registered entry point\n") + listed);
  });
}

TEST(ExecShell, SpyCommand) {
  runExec([] {
    const uint16_t cm = ql_spy_table_add_entry("CM", MINOR, 0);
    // The key number matters below: the table row and the commands "spy 2 0" and "spy 2 -1" reach
    // CM by its number, while ROOT holds key 1.
    ASSERT_EQ(cm, 2U);
    const std::string hdr =
        "----- ----------------  ------------------------  ------------------------\r\n"
        "      Key               Level                     Destination         \r\n"
        "----- ----------------  ------------------------  ------------------------\r\n";
    const std::string usage = "SPY Debug Commands:\n"
                              "  spy           -- Show table\n"
                              "  spy key       -- Show level of key specfied\n"
                              "  spy key level -- Set level\n"
                              "  spy -l        -- Show possible levels\n"
                              "  spy default   -- Set levels to default\n";
    const std::string rootLine =
        "(  1) ROOT              Minor Unexpected Event    dbgPort                 \r\n";
    // Without arguments the usage comes before the table. With a key, as in "spy 1" below, the
    // header and the one row are printed without the usage.
    EXPECT_EQ(run("spy"), usage + hdr + rootLine +
                              "(  2) CM                Minor Unexpected Event    dbgPort        "
                              "         \r\n");
    EXPECT_EQ(run("spy -l"), "0 => General Information\n1 => Function Entry\n2 => Normal Event\n"
                             "3 => Minor Unexpected Event\n4 => Major Unexpected Event\n"
                             "5 => Fatal Error\n6 => Spy Trace Off\n");
    EXPECT_EQ(run("spy 1"), hdr + rootLine);

    struct Set {
      const char* line;
      const char* out;
      uint32_t level; // of CM afterwards
    };
    // The cases build on each other: a refused command has to leave CM at the level set before it.
    // 4294967298 is 2^32 + 2 and would pass for key 2 if it were cut to 32 bits. Key 10 is in
    // range but has no entry, so its message differs from that for 75. Key 0 reaches CM as well,
    // as "spy 0 fatal" shows.
    const Set sets[] = {
        {"spy cm 1", "", ENTER},
        {"spy Cm major", "", MAJOR},
        {"spy 2 0", "", INFO},
        {"spy cm bogus", "spy level not found.\n", INFO},
        {"spy cm 7", "spy level not found.\n", INFO},
        {"spy 2 -1", "spy level not found.\n", INFO},
        {"spy nokey 1", "spy key not found.\n", INFO},
        {"spy 75 1", "spy key not found.\n", INFO},
        {"spy -1 1", "spy key not found.\n", INFO},
        {"spy 4294967298 1", "spy key not found.\n", INFO},
        {"spy 10 1", "error setting spy key level.\n", INFO},
        {"spy 75", "spy key not found.\n", INFO},
        {"spy nokey", "spy key not found.\n", INFO},
        {"spy 0 fatal", "", FATAL},
        {"spy default", "", MINOR},
        {"spy a b c", usage.c_str(), MINOR},
    };
    for (const Set& s : sets) {
      EXPECT_EQ(run(s.line), s.out) << s.line;
      // The level is read back after refused commands too, so a command that reports an error and
      // still changes the level would fail here.
      EXPECT_EQ(XspyGetLevel(cm), s.level) << s.line;
    }
  });
}

TEST(ExecShell, TextHelpers) {
  struct Cmp {
    const char* a;
    const char* b;
    int sign;
  };
  // '[' and '{' differ by 0x20, just as upper and lower case letters do. A comparison that folds
  // this bit for every character would call them equal, so the case shows that only letters are
  // folded.
  const Cmp cmps[] = {{"Show", "sHOW", 0}, {"abc", "abd", -1}, {"b", "A", 1},
                      {"ab", "abc", -1},   {"", "", 0},        {"[", "{", -1}};
  for (const Cmp& c : cmps) {
    const int r = stricmp(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the test depends on the sign of stricmp and not on its
    // size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
  struct Conv {
    uint32_t value;
    uint32_t base;
    const char* text;
  };
  // The function returns the length of the text it writes. Zero still gives one digit, and base 1,
  // in which no number can be written this way, gives an empty text and length 0.
  const Conv convs[] = {{0, 10, "0"},
                        {255, 16, "FF"},
                        {255, 2, "11111111"},
                        {1234, 10, "1234"},
                        {0xFFFFFFFF, 16, "FFFFFFFF"},
                        {7, 1, ""}};
  for (const Conv& c : convs) {
    char b[40];
    EXPECT_EQ(ziz_int_conv(b, c.value, c.base), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(b, c.text);
  }
}

// ---- the operator on the module's console ----------------------------------------------

int g_in = -1;
// A line source gets only a buffer and its size, so the descriptor has to come from g_in, which
// must be set before the first read.
int pipeLine(char* line, size_t size) { return osReadLine(g_in, line, size); }
// Task entry with the ten arguments taskSpawn passes; only the first, the descriptor to read from,
// is used. The task ends when the shell loop returns at the end of input.
int shellTask(os_arg_t fd, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
              os_arg_t, os_arg_t) {
  osShellLoop(static_cast<int>(fd));
  return 0;
}
int boomCmd(int /*argc*/, char** /*argv*/) {
  XtDelete(0); // the shell task is no executive task: misuse
  return 0;
}

TEST(ExecShell, OperatorSessionOnTheConsole) {
  runExec([] {
    mvxShellRegister();
    ql_add_cmd("boom", boomCmd, "misuse the executive");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    g_in = fds[0];
    XdbgSetLineSource(pipeLine);
    // The first "dbgexit" is typed at the outer prompt, where there is no debug mode to leave.
    // dbgcmd with a quoted argument runs that one command and stays at the outer prompt, while
    // plain dbgcmd takes over the following lines until "dbgexit".
    const std::string script = "dbgexit\n"
                               "dbgcmd\n"
                               "help\n"
                               "spy\n"
                               "wait 1000\n"
                               "dump " +
                               hex(g_words) +
                               " 8\n"
                               "boom\n"
                               "dbgcmd \"spy 1\"\n"
                               "dbgcmd\n"
                               "dbgexit\n";
    // The whole script goes into the pipe before anything reads it, so it has to fit into the
    // pipe's buffer or write() would block. Closing the write end then gives the shell its end of
    // input after the last line. The outer shell and dbgcmd read from the same pipe in turn.
    ASSERT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fds[1]);
    console();
    const ULONG t0 = tickGet();
    const int tid = taskSpawn("tShell", 1, 0, 20000, shellTask, fds[0]);
    // Polls until the task id is no longer valid, that is until the shell has ended. The read end
    // may be closed only after that.
    while (taskIdVerify(tid) == OK) {
      taskDelay(10);
    }
    const ULONG spent = tickGet() - t0;
    close(fds[0]);
    const std::string out = console();
    // "wait 1000" alone takes 500 ticks. The dump and the polling in steps of 10 add more, so only
    // the lower bound is checked.
    EXPECT_GE(spent, 500U);

    char dumpLine[80];
    std::snprintf(dumpLine, sizeof dumpLine,
                  "%08lX    0001  0203  0405  0607  0809  0A0B  0C0D  0E0F\r\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_words)));
    // These pieces must appear in this order, but other output may stand between them, so the test
    // does not fix the full help text or the position of the fatal message.
    const std::vector<std::string> expected = {
        "-> not in ZIZ dbgcmd mode\nvalue = 0 = 0x0\n",
        std::string("-> Escaping to ZIZ command shell. Use 'dbgexit' to exit.\n") +
            "ZIZ>ZIZ Debug Application Command List\n",
        "                   boom misuse the executive\n",
        "ZIZ>SPY Debug Commands:\n",
        "ZIZ>ZIZ>" + std::string(dumpLine),
        // after "boom" the shell came back and goes on with the next line
        "ZIZ>",
        "-> ----- ----------------",
        std::string(
            "(  1) ROOT              Minor Unexpected Event    dbgPort                 \r\n") +
            "value = 0 = 0x0\n",
        "-> Escaping to ZIZ command shell. Use 'dbgexit' to exit.\nZIZ>value = 0 = 0x0\n-> \n",
    };
    // Searched on its own, and only up to "LINE=", so the check does not depend on where in its
    // source file the call stands.
    EXPECT_NE(out.find("FATAL ERROR - shell task (msg=XtDelete(NULL) called for non-ziz task, "
                       "FILE=mvx_task LINE="),
              std::string::npos)
        << out;
    size_t at = 0;
    for (const std::string& e : expected) {
      const size_t found = out.find(e, at);
      ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << e << "\nin:\n"
                                          << out;
      // The next search starts behind this match, which enforces the order and keeps a repeated
      // text such as the prompt from matching twice at one place.
      at = found + e.size();
    }
  });
}

} // namespace
