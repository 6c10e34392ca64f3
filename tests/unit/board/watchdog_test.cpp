// The external-watchdog feed, the reboot by watchdog, the chip's own
// watchdog and the target-shell feeds.
#include "board/watchdog.h"
#include "board_fixture.h"
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

using aom_test::runInKernel;
using aom_test::takeConsole;
using board_test::startBoard;
using ::testing::ExitedWithCode;

namespace {

using PinLog = std::vector<std::pair<ULONG, int>>; // (tick, level) of pin 51 writes

void observe51(PinLog* log) {
  chipGpioObserve([log](int pin, int level) {
    if (pin == 51) {
      log->emplace_back(tickGet(), level);
    }
  });
}

// Pin 51 as the second hardware start leaves it: a GPIO output driven high.
void pin51Output() {
  tnetv1050_gpio_ctrl(51, 1, 0);
  tnetv1050_gpio_out(51, 1);
}

TEST(WatchdogFeed, Pin51ChangesEvery100MsStartingLow) {
  PinLog log;
  runInKernel([&log] {
    startBoard();
    pin51Output();
    observe51(&log);
    const ULONG t0 = tickGet();
    enable_refresh_watchdog();
    taskDelay(5000); // 10 s: the feed keeps the board alive
    chipGpioObserve(nullptr);
    for (auto& entry : log) {
      entry.first -= t0;
    }
  });
  EXPECT_EQ(takeConsole(), "watchdog_timer create success[ret=0]\n");
  ASSERT_EQ(log.size(), 100U);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].first, 50U * (i + 1)) << i;
    EXPECT_EQ(log[i].second, static_cast<int>(i % 2)) << i;
  }
}

void printTick() { std::fprintf(stderr, "exit hook at tick %lu\n", tickGet()); }

class WatchdogDeath : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WatchdogDeath, ResetByExternalWatchdogEndsInABoardReset) {
  EXPECT_EXIT(runInKernel([] {
                startBoard();
                pin51Output();
                osAtExit(printTick);
                enable_refresh_watchdog(); // the last feed, at tick 500, drives the pin high
                taskDelay(520);
                chipGpioObserve([](int pin, int level) {
                  std::fprintf(stderr, "pin %d to %d at tick %lu\n", pin, level, tickGet());
                });
                Reset_by_EXWatchdog();
              }),
              ExitedWithCode(OS_EXIT_RESET),
              "pin 51 to 1 at tick 520\n\\[CHIP\\] board reset: external watchdog\nexit hook at tick 1300\n");
}

TEST(OnChipWatchdog, PeriodsAndTheirRegisters) {
  runInKernel([] {
    startBoard();
    EXPECT_EQ(wdtimer_kick(), -1); // no block before wdtimer_init
    wdtimer_init(CHIP_WDT_BASE, tnetv1050_vbus_freq); // 75,000 counts per ms
    struct Case {
      uint32_t ms;
      int result;
      uint32_t prescale; // as written: prescale - 1
      uint32_t change;
    };
    const Case cases[] = {
        {3000, 0, 65520, 3434}, // 225,000,000 counts
        {1, 0, 37499, 2},
        {57264, 0, 65533, 65535},
        {0, -2, 65533, 65535},     // registers unchanged
        {57265, -2, 65533, 65535}, // beyond 65535 x 65535 counts
    };
    for (const Case& c : cases) {
      EXPECT_EQ(wdtimer_set_period(c.ms), c.result) << c.ms;
      EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 28), c.prescale) << c.ms;
      EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 12), c.change) << c.ms;
    }
    wdtimer_init(CHIP_WDT_BASE, 10000000);
    EXPECT_EQ(wdtimer_set_period(5), 0); // 50,000 counts fit without a prescale
    EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 28), 0U);
    EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 12), 50000U);
  });
}

TEST(OnChipWatchdog, KickTaskKeepsTheBoardAlive) {
  runInKernel([] {
    startBoard();
    EXPECT_GT(wdtimer_task_create(), 0);
    EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 20), 1U); // enabled, 3 s
    taskDelay(10 * 500);                              // a reset would end the test program
    EXPECT_NE(taskNameToId("tWDT"), -1);
    EXPECT_EQ(wdtimer_ctrl(0), 0);
    EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 20), 0U);
  });
}

TEST(Pin51Feeds, ToggleTaskAndTestTimer) {
  PinLog toggle;
  PinLog task;
  PinLog timer;
  runInKernel([&] {
    startBoard();
    pin51Output();
    observe51(&toggle);
    watchdog_toggle();
    watchdog_toggle();
    watchdog_toggle();
    observe51(&task);
    const ULONG t0 = tickGet();
    ext_wdtimer_task_create(); // priority 0: runs at once
    taskDelay(200);
    taskDelete(taskNameToId("tExtWDT"));
    for (auto& e : task) {
      e.first -= t0;
    }
    observe51(&timer);
    const ULONG t1 = tickGet();
    test_timer(30);
    taskDelay(100);
    test_timer_stop();
    taskDelay(100);
    chipGpioObserve(nullptr);
    for (auto& e : timer) {
      e.first -= t1;
    }
  });
  EXPECT_EQ(toggle, (PinLog{{0, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(task, (PinLog{{0, 0}, {25, 1}, {100, 0}, {125, 1}, {200, 0}}));
  EXPECT_EQ(timer, (PinLog{{30, 1}, {60, 0}, {90, 1}}));
  // the callback's lines come through the deferred logger, which marks interrupt level
  EXPECT_EQ(takeConsole(), "Test Timer Start. Ticks = 100\n"
                           "interrupt: Time Out. GPIO51 High\ninterrupt: Test Timer Start. Ticks = 200\n"
                           "interrupt: Time Out. GPIO51 Low\ninterrupt: Test Timer Start. Ticks = 200\n"
                           "interrupt: Time Out. GPIO51 High\ninterrupt: Test Timer Start. Ticks = 200\n");
}

} // namespace
