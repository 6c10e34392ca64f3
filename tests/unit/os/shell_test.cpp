// The target shell's parser and registry, and the deferred logger.
#include "kernel_fixture.h"
#include "os/log.h"
#include "os/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace {

// Entry-point calls in the order they were made, each kept as one text with its arguments. The
// shell test feeds lines to osShellExecute, whose registered functions below append here; it then
// compares the return code, the console text and the recorded call.
std::vector<std::string> g_calls;

// The return value becomes console text: 1 + 2 + 3 is expected back as "value = 6 = 0x6".
int sum3(int a, int b, int c) {
  g_calls.push_back("sum3 " + std::to_string(a) + " " + std::to_string(b) + " " +
                    std::to_string(c));
  return a + b + c;
}
// A null text is spelled "(null)", because adding a null pointer to a std::string is undefined;
// the line "greet 0, 2" passes one.
void greet(const char* who, unsigned n) {
  g_calls.push_back(std::string("greet ") + (who != nullptr ? who : "(null)") + " " +
                    std::to_string(n));
}

TEST(TargetShell, LinesCallRegisteredEntryPointsWithTheirArguments) {
  osShellAdd<&sum3>("sum3");
  osShellAdd<&greet>("greet", "say hello");
  struct Case {
    const char* line;
    int rc;
    std::string call;   // recorded call, "" for none
    std::string output; // console text
  };
  // Arguments left out arrive as 0, so "sum3 4, 5" records "sum3 4 5 0". Eleven numbers are
  // refused without the symbol's name, while four are refused as "sum3: too many arguments".
  const Case cases[] = {
      {"sum3 1 2 3", 0, "sum3 1 2 3", "value = 6 = 0x6\n"},
      {"sum3(1, 0x10, -2)", 0, "sum3 1 16 -2", "value = 15 = 0xf\n"},
      {"  sum3 4, 5", 0, "sum3 4 5 0", "value = 9 = 0x9\n"},
      {"sum3", 0, "sum3 0 0 0", "value = 0 = 0x0\n"},
      {"greet \"a b\\n\", 2", 0, "greet a b\n 2", "value = 0 = 0x0\n"},
      {"greet(\"x\")", 0, "greet x 0", "value = 0 = 0x0\n"},
      {"", 0, "", ""},
      {"nothere 1", -1, "", "undefined symbol: nothere\n"},
      {"sum3 x", -1, "", "undefined symbol: x\n"},
      {"sum3(1 2)", -1, "", "syntax error\n"},
      {"sum3(1, 2", -1, "", "syntax error\n"},
      {"greet \"open", -1, "", "unterminated text\n"},
      {"sum3 1 2 3 4 5 6 7 8 9 10 11", -1, "", "too many arguments\n"},
      {"sum3 1 2 3 4", -1, "", "sum3: too many arguments\n"},
      // a typed number never becomes a pointer the entry point follows
      {"greet 0x1000, 2", -1, "", "greet: argument 1 must be a text\n"},
      {"greet 0, 2", 0, "greet (null) 2", "value = 0 = 0x0\n"},
      {"sum3 \"7\"", -1, "", "sum3: argument 1 must be a number\n"},
      {"greet \"x\", \"y\"", -1, "", "greet: argument 2 must be a number\n"},
      {"sum3 0x1FFFFFFFF", -1, "", "undefined symbol: 0x1FFFFFFFF\n"},
      {"12abc", -1, "", "syntax error\n"},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    runInKernel([&c] { EXPECT_EQ(osShellExecute(c.line), c.rc) << c.line; });
    EXPECT_EQ(takeConsole(), c.output) << c.line;
    // A refused line must leave the record empty, which the table writes as "".
    EXPECT_EQ(g_calls.empty() ? "" : g_calls.front(), c.call) << c.line;
  }
}

TEST(Logger, FormatsAtCallTimeAndPrintsInOrderFromTheLogTask) {
  runInKernel([] {
    char text[8] = "early";
    logMsg("one %s %d\n", reinterpret_cast<os_arg_t>(text), 5);
    text[0] = 'X'; // printing later must not see this
    // Logged from an interrupt routine, so the line is expected under "interrupt" and not under
    // the task's name.
    osIntRaise([](os_arg_t) { logMsg("from isr %x\n", 0xab); }, 0);
    taskDelay(1);
    logFlush();
  });
  const std::string out = takeConsole();
  const auto one = out.find("(tUsrRoot): one early 5\n");
  const auto isr = out.find("interrupt: from isr ab\n");
  EXPECT_NE(one, std::string::npos) << out;
  EXPECT_NE(isr, std::string::npos) << out;
  EXPECT_LT(one, isr);
}

TEST(Logger, AFullRingDropsAndCountsLostMessages) {
  runInKernel([] {
    // at interrupt level nothing prints until the routine ends
    osIntRaise(
        [](os_arg_t) {
          for (int n = 0; n < 70; ++n) {
            logMsg("line %d\n", n);
          }
        },
        0);
    taskDelay(1);
    logFlush();
  });
  const std::string out = takeConsole();
  EXPECT_NE(out.find("interrupt: line 63\n"), std::string::npos);
  EXPECT_EQ(out.find("interrupt: line 64\n"), std::string::npos);
  EXPECT_NE(out.find("logMsg: 6 messages lost\n"), std::string::npos) << out;
}

} // namespace
