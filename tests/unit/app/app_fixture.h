// The whole start-up in a test's kernel: chip models, the board's three
// start-up hooks (appCreate last), storage on a scratch flash image, the
// executive, in virtual time. The network drivers run without a host
// side; the LAN link is the switch driver's status word, set by the test.
#pragma once

#include "flash_fixture.h"
#include "kernel_fixture.h"
#include "os/kernel.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace app_test {

// A scratch flash image for the test's life, erased at the start. The
// path is kept in the environment, so that a death test's child (which
// runs the test again) works on the same file and the parent can read
// what the child left.
class FlashFile : public aom_test::ScratchFlash {
public:
  FlashFile() : ScratchFlash(Open::later, "AOM_APP_TEST_FLASH") {}
};

struct Boot {
  std::vector<std::pair<std::string, std::string>> env; // settings written before the start-up
  int bootKey = 0;  // key id held at power-on: 0x43 self test, 0x44 set-up menu
  bool link = true; // LAN cable in at the start
};

// Runs body in the root task of a fresh kernel (priority 0, as the
// module's root task); the executive is deleted afterwards.
void run(const std::function<void()>& body);

// Inside run: power-on state of chip, board and application, the settings,
// then sysHwInit, sysHwInit2 and usrSystemInit. Returns when the start-up
// returned (the configuration may still be waited for by others).
void boot(const Boot& b = {});

// The switch driver's port status word: LAN and PC link, 100 Mbit/s, full duplex.
void setLink(bool lan, bool pc = false);

// Console text so far, after the deferred logger and the trace task printed.
std::string console();
// Traces of the application's keys pass (system level 0, keys at 0).
void traceOn();
// Console output to stderr from now on (death tests read it there).
void consoleToStderr();

// The lines of text, in order, without the deferred logger's task prefix.
std::vector<std::string> lines(const std::string& text);
// Where each wanted line occurs in order among text's lines (as a
// subsequence); the first wanted line not found, or "" when all were.
std::string missingInOrder(const std::string& text, const std::vector<std::string>& wanted);
// How many lines of text contain part.
int countLines(const std::string& text, const std::string& part);

struct LedChange {
  int led;
  int lit;
  ULONG tick;
};

// The LED changes while it lives, with their ticks.
class LedLog {
public:
  LedLog();
  ~LedLog();
  LedLog(const LedLog&) = delete;
  LedLog& operator=(const LedLog&) = delete;
  std::vector<LedChange> take();
  // The changes of one LED so far (kept).
  std::vector<LedChange> of(int led);

private:
  std::mutex m_;
  std::vector<LedChange> changes_;
};

// A setting's value ("<absent>" when missing).
std::string env(const char* key);

} // namespace app_test
