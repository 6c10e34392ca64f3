// The external watchdog on pin 51, the chip's own watchdog and the
// whole-chip reset. A reset ends the process, so those cases are death tests.
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "kernel_fixture.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using aom_test::runInKernel;
using ::testing::ExitedWithCode;

namespace {

constexpr int kReset = OS_EXIT_RESET;

// Exit hook of the death tests. It prints to stderr, where EXPECT_EXIT looks for its pattern, so
// the tick of the reset is checked as well as its cause.
void printTick() { std::fprintf(stderr, "exit hook at tick %lu\n", tickGet()); }

// Toggles pin 51 every 50 ticks (100 ms) for n toggles, from tick 0 of the run.
void feed(int n) {
  tnetv1050_gpio_ctrl(51, 1, 0);
  for (int i = 0; i < n; ++i) {
    // The level alternates because the watchdog looks for a change of the pin. The delay follows
    // the toggle, so feed(10) makes its last change at 450 and returns at 500.
    tnetv1050_gpio_out(51, i % 2 == 0 ? 0 : 1);
    taskDelay(50);
  }
}

class ChipWatchdogDeath : public ::testing::Test {
protected:
  // In this style the child process starts the test program anew and runs it up to the death
  // statement, instead of going on from a fork of a process that may have threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ChipWatchdogDeath, PinThatStopsChangingResetsAfterTheTimeOut) {
  EXPECT_EXIT(runInKernel([] {
                tnetv1050_init();
                osAtExit(printTick);
                feed(10); // last change at tick 450
                // The time-out is 800 ticks (1.6 s), counted from the last change and not from the
                // end of feed: 450 + 800 = 1250. The delay just has to outlast that.
                taskDelay(5000);
              }),
              ExitedWithCode(kReset), "board reset: external watchdog\nexit hook at tick 1250\n");
}

TEST_F(ChipWatchdogDeath, InterruptsLockedPastTheTimeOutReset) {
  EXPECT_EXIT(runInKernel([] {
                tnetv1050_init();
                osAtExit(printTick);
                feed(4);
                const int key = intLock();
                // feed(4) changed the pin last at tick 150 and returned at 200, so the time-out
                // passes at 950 while interrupts are locked. The wait ends at 200 + 1000 = 1200,
                // the tick the hook reports. The pin change that follows comes too late to save
                // the board.
                osBusyWait(2000000); // 2 s without a feed
                tnetv1050_gpio_out(51, 0);
                intUnlock(key);
                taskDelay(5000);
              }),
              ExitedWithCode(kReset), "board reset: external watchdog\nexit hook at tick 1200\n");
}

TEST_F(ChipWatchdogDeath, ACpuThatNeverRunsATimerIsResetFromOutside) {
  aom_test::RunOptions scaled; // 1.6 s of module time are 160 ms here
  scaled.clock = OsClockMode::scaled;
  scaled.scale = 10;
  EXPECT_EXIT(runInKernel(
                  [] {
                    tnetv1050_init();
                    feed(2);
                    // a task that spins with interrupts locked: no timer runs
                    intLock();
                    // Measured on the host's clock, since no kernel timer runs now. Ten seconds
                    // are ample against the 160 ms the reset should take.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                    // Ends the child with status 0, so that a missing reset fails the exit-code
                    // check instead of hanging the test.
                    std::_Exit(0); // not reset while it spun
                  },
                  scaled),
              ExitedWithCode(kReset), "board reset: external watchdog\n");
}

TEST_F(ChipWatchdogDeath, ChipResetRunsTheExitHooks) {
  EXPECT_EXIT(runInKernel([] {
                tnetv1050_init();
                osAtExit(printTick);
                taskDelay(7);
                // Argument 1 resets at once, still in tick 7. The value 2 is refused with -1, as
                // the last test of the file shows.
                tnetv1050_sys_reset(1);
              }),
              ExitedWithCode(kReset), "board reset: chip reset\nexit hook at tick 7\n");
}

TEST_F(ChipWatchdogDeath, OnChipWatchdogResetsWhenNotKicked) {
  EXPECT_EXIT(runInKernel([] {
                tnetv1050_init();
                osAtExit(printTick);
                // prescale 7500 - 1 (100 us at 75 MHz) and change 10000: 1 s
                chipRegWrite32(CHIP_WDT_BASE + 24, 0x5A5A);
                // The two words written to offset 24 open the prescale register at 28. In the same
                // way offset 8 opens 12, and the three words to offset 16 open 20, so the order of
                // these writes matters.
                chipRegWrite32(CHIP_WDT_BASE + 24, 0xA5A5);
                chipRegWrite32(CHIP_WDT_BASE + 28, 7499);
                chipRegWrite32(CHIP_WDT_BASE + 8, 0x6666);
                chipRegWrite32(CHIP_WDT_BASE + 8, 0xBBBB);
                chipRegWrite32(CHIP_WDT_BASE + 12, 10000);
                chipRegWrite32(CHIP_WDT_BASE + 16, 0x7777);
                chipRegWrite32(CHIP_WDT_BASE + 16, 0xCCCC);
                chipRegWrite32(CHIP_WDT_BASE + 16, 0xDDDD);
                chipRegWrite32(CHIP_WDT_BASE + 20, 1);
                for (int i = 0; i < 5; ++i) { // kicked every 0.8 s: no reset
                  taskDelay(400);
                  chipRegWrite32(CHIP_WDT_BASE + 0, 0x5555);
                  chipRegWrite32(CHIP_WDT_BASE + 0, 0xAAAA);
                  chipRegWrite32(CHIP_WDT_BASE + 4, 1);
                }
                // The last kick falls at 5 * 400 = 2000 ticks, and 1 s later, at 2500, the
                // watchdog resets. Pin 51 is never changed in this test, so the external watchdog
                // is not watching and cannot get there first.
                taskDelay(5000);
              }),
              ExitedWithCode(kReset), "board reset: on-chip watchdog\nexit hook at tick 2500\n");
}

TEST(ChipWatchdog, FedOrNeverStartedItStaysQuiet) {
  runInKernel([] {
    tnetv1050_init();
    taskDelay(5000); // pin 51 never changed: not watching yet
    // 100 toggles of 50 ticks add 5000 ticks to the 5000 before, which gives the 10000 expected
    // below.
    feed(100);
    EXPECT_GE(tickGet(), 10000U);
  });
}

TEST(ChipWatchdog, UnlockSequencesReadBackTheirProgress) {
  runInKernel([] {
    tnetv1050_init();
    struct Step {
      uint32_t offset, value, progress;
    };
    // The rows run in order and build on each other. Two-word sequences read 1, then 3; the
    // three-word one reads 1, 2, 3. A wrong word, or a later word without the first, drops the
    // progress to 0, while repeating the first word keeps it at 1.
    const Step steps[] = {
        {0, 0x5555, 1}, {0, 0xAAAA, 3}, {0, 0x1234, 0}, {0, 0xAAAA, 0}, // kick
        {16, 0x7777, 1}, {16, 0xCCCC, 2}, {16, 0xDDDD, 3},              // disable
        {16, 0xCCCC, 0}, {24, 0x5A5A, 1}, {24, 0xA5A5, 3}, {8, 0x6666, 1}, {8, 0x6666, 1},
    };
    for (const Step& s : steps) {
      chipRegWrite32(CHIP_WDT_BASE + s.offset, s.value);
      // The progress is in the low two bits; the rest of the register is masked off.
      EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + s.offset) & 3U, s.progress)
          << s.offset << " " << std::hex << s.value;
    }
    // a protected write without its sequence changes nothing
    const uint32_t change = chipRegRead32(CHIP_WDT_BASE + 12);
    // The table left offset 8 at progress 1. A wrong word breaks that sequence off, so the write
    // to offset 12 finds its register locked.
    chipRegWrite32(CHIP_WDT_BASE + 8, 0x1111);
    chipRegWrite32(CHIP_WDT_BASE + 12, 5);
    EXPECT_EQ(chipRegRead32(CHIP_WDT_BASE + 12), change);
    EXPECT_EQ(tnetv1050_sys_reset(2), -1);
  });
}

} // namespace
