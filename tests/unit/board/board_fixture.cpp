#include "board_fixture.h"

#include "board/keypad.h"
#include "board/board.h"
#include "chip/chip.h"
#include "flash/flash_host.h"
#include "net/drv/host.h"
#include "net/if/net_if.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace board_test {

namespace {
// The drivers' device thread must be gone before the program ends.
class NetTeardown : public ::testing::Environment {
public:
  void TearDown() override {
    netDrvHostReset();
    netIfHostReset();
  }
};
const ::testing::Environment* const g_netTeardown = ::testing::AddGlobalTestEnvironment(new NetTeardown);

std::mutex g_m;
std::vector<AppEvent> g_events;

void record(char kind, int row, int col, int value) {
  const std::lock_guard<std::mutex> g(g_m);
  g_events.push_back({kind, row, col, value, tickGet()});
}
} // namespace

int keyMappingCalls = 0;
int appCreateCalls = 0;
int appCreateResult = 1;

std::vector<AppEvent> takeEvents() {
  const std::lock_guard<std::mutex> g(g_m);
  std::vector<AppEvent> e;
  e.swap(g_events);
  return e;
}

void startBoard() {
  // devices and attachments of an earlier kernel go; no host side, so the
  // drivers create nothing in this process's namespace
  netDrvHostReset();
  netIfHostReset();
  netDrvWiresSet(nullptr, nullptr, false);
  tnetv1050_init();
  board_power_on_reset();
  takeEvents();
  keyMappingCalls = 0;
  appCreateCalls = 0;
}

} // namespace board_test

// The application core's side of the board, recorded.
int KeypadDownHandler(int row, int column) {
  board_test::record('d', row, column, 0);
  return 0;
}

int KeypadUpHandler(int row, int column, int duration) {
  board_test::record('u', row, column, duration);
  return 0;
}

void hook_report(int state) { board_test::record('h', 0, 0, state); }

void set_key_mapping() { ++board_test::keyMappingCalls; }

int appCreate() {
  ++board_test::appCreateCalls;
  return board_test::appCreateResult;
}
