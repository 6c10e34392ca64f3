/*
 * Runs a test body in the root task of a fresh kernel and brings the whole application up inside
 * it. A test calls run and, within its body, boot, which clears driver and module state, writes
 * the settings and then goes through the start-up hooks in order. The other helpers steer the
 * running system or observe it: the link word, the console text cut into comparable lines, and a
 * log of LED changes. That log is filled by a callback of the chip model and read by the test, so
 * both sides take its mutex.
 */
#include "app_fixture.h"

#include "app/app_create.h"
#include "app/app_mcb.h"
#include "dhcp/dhcpc.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "board/board.h"
#include "chip/chip_host.h"
#include "flash/flash_host.h"
#include "pform/vxworks/ziz/src/mvx_internal.h"
#include "mvx_spy.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace app_test {

namespace {


// Sets the link word once the switch driver is loaded (the load writes it).
int linkAfterLoad(os_arg_t word, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                  os_arg_t, os_arg_t, os_arg_t) {
  while (dhcpc_end_obj == nullptr) {
    taskDelay(1);
  }
  DrvPhyStatus = static_cast<uint32_t>(word);
  return 0;
}

void toStderr(const char* text, size_t length) { (void)!write(STDERR_FILENO, text, length); }

// The drivers' device thread must be gone before the program ends.
class NetTeardown : public ::testing::Environment {
public:
  void TearDown() override {
    netDrvHostReset();
    netIfHostReset();
  }
};
const ::testing::Environment* const g_netTeardown =
    ::testing::AddGlobalTestEnvironment(new NetTeardown);

} // namespace

void run(const std::function<void()>& body) {
  aom_test::RunOptions opt;
  opt.rootPriority = 0;
  aom_test::runInKernel(
      [&body] {
        // A failed ASSERT just returns from the body, so the clean-up after it still runs.
        body();
        mvxDeleteEnv();
        mvxSpySetSysLevelSource(nullptr);
      },
      opt);
  netDrvHostReset();
  netIfHostReset();
}

void boot(const Boot& b) {
  netDrvHostReset();
  netIfHostReset();
  netDrvWiresSet(nullptr, nullptr, false);
  board_power_on_reset();
  app_power_on_reset();
  upgrade_power_on_reset();
  dhcpc_power_on_reset();
  netattach_power_on_reset();
  mvxSpyTableReset();
  mvxDbgTablesReset();
  sysHwInit();
  // The settings go in before sysHwInit2 and usrSystemInit, so those already find them.
  for (const auto& [key, value] : b.env) {
    sys_setenv(key.c_str(), value.c_str());
  }
  // A key id is 0x40 + row + 8 * column: 0x43 gives 3, hence row 3, column 0. With bootKey 0 the
  // value is negative and stays unused.
  const int held = b.bootKey - 0x40;
  if (b.bootKey != 0) {
    chipKeySet(held % 8, held / 8, 1);
  }
  sysHwInit2();
  if (b.bootKey != 0) {
    chipKeySet(held % 8, held / 8, 0); // let go before the scan starts
  }
  if (b.link) {
    // Spawned before the start-up call, because the task has to wait alongside it until the driver
    // object appears.
    taskSpawn("tTestLink", 250, 0, 8192, linkAfterLoad, DRV_PHY_LINK | DRV_PHY_100M | DRV_PHY_FULL);
  }
  usrSystemInit();
}

void setLink(bool lan, bool pc) {
  constexpr uint32_t port = DRV_PHY_LINK | DRV_PHY_100M | DRV_PHY_FULL;
  // The PC port uses the same bits as the LAN port, eight places higher.
  DrvPhyStatus = (lan ? port : 0) | (pc ? port << 8 : 0);
}

std::string console() {
  taskDelay(2); // the trace task prints
  logFlush();
  return aom_test::takeConsole();
}

void traceOn() {
  gw_config_record.spylevel = 0;
  XspySetLevel(main_mcb.spy_sm, 0);
  XspySetLevel(main_mcb.spy_led, 0);
}

void consoleToStderr() { osConsoleSetSink(toStderr); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // the deferred logger's "0x10050001 (tUsrRoot): " or "interrupt: " goes
    if (line.rfind("interrupt: ", 0) == 0) {
      line.erase(0, 11);
    } else if (line.rfind("0x", 0) == 0) {
      const size_t close = line.find("): ");
      // Both marks must be there in this order, so a line that merely begins with a hex number
      // keeps its text.
      if (close != std::string::npos && line.find(" (") < close) {
        line.erase(0, close + 3);
      }
    }
    out.push_back(line);
  }
  return out;
}

std::string missingInOrder(const std::string& text, const std::vector<std::string>& wanted) {
  const std::vector<std::string> have = lines(text);
  size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < have.size() && have[at] != w) {
      ++at;
    }
    if (at == have.size()) {
      return w;
    }
    // Stepping past the match means a line wanted twice must also occur twice.
    ++at;
  }
  return "";
}

int countLines(const std::string& text, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines(text)) {
    n += l.find(part) != std::string::npos ? 1 : 0;
  }
  return n;
}

LedLog::LedLog() {
  chipLedObserve([this](int led, int lit) {
    const std::lock_guard<std::mutex> g(m_);
    changes_.push_back({led, lit, tickGet()});
  });
}

// The callback holds this object's address, so it is taken away before the members go.
LedLog::~LedLog() { chipLedObserve({}); }

std::vector<LedChange> LedLog::take() {
  const std::lock_guard<std::mutex> g(m_);
  std::vector<LedChange> c;
  // The swap empties the log, so the next take returns later changes only.
  c.swap(changes_);
  return c;
}

std::vector<LedChange> LedLog::of(int led) {
  const std::lock_guard<std::mutex> g(m_);
  std::vector<LedChange> out;
  for (const LedChange& c : changes_) {
    if (c.led == led) {
      out.push_back(c);
    }
  }
  return out;
}

std::string env(const char* key) {
  char value[256];
  return sys_getenv_copy(key, value, sizeof value) >= 0 ? std::string(value)
                                                        : std::string("<absent>");
}

} // namespace app_test
