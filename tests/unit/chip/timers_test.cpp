// The 16-bit timers and their interrupt lines, on the virtual clock.
#include "chip/chip.h"
#include "kernel_fixture.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <vector>

using aom_test::runInKernel;

namespace {

// Absolute ticks of the interrupts; run turns them into ticks since the timer's start. They are
// globals because the handler is a plain function without captures.
std::vector<ULONG> g_hits;
std::vector<int> g_inIsr;

// Runs as the connected interrupt handler, so it merely stores values. The expectations on them
// follow later, outside the interrupt.
void onLine(os_arg_t /*unused*/) {
  g_hits.push_back(tickGet());
  g_inIsr.push_back(intContext());
}

// Ticks after the start at which the line fired, within `ticks`.
std::vector<ULONG> run(uint32_t base, int line, int mode, uint32_t periodUs, int ticks) {
  g_hits.clear();
  g_inIsr.clear();
  std::vector<ULONG> rel;
  runInKernel([&] {
    tnetv1050_init();
    EXPECT_EQ(sysHwIntConnect(line, onLine, 0), 0);
    EXPECT_EQ(sysHwIntEnable(line), 0);
    EXPECT_EQ(timer16_set_params(base, tnetv1050_vbus_freq, mode, periodUs), 0);
    // Read directly before the start, so that the set-up does not count towards the first period.
    const ULONG t0 = tickGet();
    EXPECT_EQ(timer16_ctrl(base, 1), 0);
    taskDelay(ticks);
    EXPECT_EQ(timer16_ctrl(base, 0), 0);
    // The count is taken after the stop. The 200 ticks that follow are four times the longest
    // period used here (50 ticks), so a timer still running would add hits.
    const size_t n = g_hits.size();
    taskDelay(200);
    EXPECT_EQ(g_hits.size(), n) << "the stopped timer fired";
    for (const ULONG h : g_hits) {
      rel.push_back(h - t0);
    }
  });
  // Checked once the kernel run is over: each hit must have come in interrupt context.
  for (const int i : g_inIsr) {
    EXPECT_EQ(i, TRUE);
  }
  return rel;
}

TEST(ChipTimer16, ReloadPeriodsOnTheEmulatedClock) {
  struct Case {
    uint32_t base;
    int line;
    uint32_t periodUs;
    int ticks;
    std::vector<ULONG> want;
  };
  // A tick is 2 ms, so 10000 us are 5 ticks and 27 ticks hold five periods. At 3000 us the n-th
  // event is due at 1.5 n ticks, rounded up: 1.5 gives 2, 3 stays 3, 4.5 gives 5. The seventh, at
  // 10.5, falls outside the 10 ticks.
  const Case cases[] = {
      {TIMER16_KEYS_BASE, 6, 10000, 27, {5, 10, 15, 20, 25}},
      {TIMER16_FEED_BASE, 5, 100000, 160, {50, 100, 150}},
      // 1.5 ticks: spread so that the average rate holds
      {TIMER16_KEYS_BASE, 6, 3000, 10, {2, 3, 5, 6, 8, 9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.base, c.line, TIMER16_MODE_RELOAD, c.periodUs, c.ticks), c.want) << c.periodUs;
  }
}

TEST(ChipTimer16, OneShotFiresOnce) {
  // 60 ticks would hold twelve periods of 5, so a timer that reloaded would show at once.
  EXPECT_EQ(run(TIMER16_KEYS_BASE, 6, TIMER16_MODE_ONESHOT, 10000, 60), std::vector<ULONG>{5});
}

TEST(ChipTimer16, DisabledLineLosesItsEvents) {
  g_hits.clear();
  runInKernel([] {
    tnetv1050_init();
    sysHwIntConnect(6, onLine, 0);
    timer16_set_params(TIMER16_KEYS_BASE, tnetv1050_vbus_freq, TIMER16_MODE_RELOAD, 10000);
    timer16_ctrl(TIMER16_KEYS_BASE, 1);
    taskDelay(12);
    EXPECT_TRUE(g_hits.empty()); // connected, never enabled
    // The events of ticks 5 and 10 are gone and are not delivered late. Up to tick 22 just those
    // of 15 and 20 arrive, hence 2; the ones at 25 and 30 fall after the disable.
    sysHwIntEnable(6);
    taskDelay(10);
    EXPECT_EQ(g_hits.size(), 2U);
    sysHwIntDisable(6);
    taskDelay(10);
    EXPECT_EQ(g_hits.size(), 2U);
  });
}

TEST(ChipTimer16, BadParametersAreRefused) {
  runInKernel([] {
    tnetv1050_init();
    const uint32_t clk = tnetv1050_vbus_freq;
    struct Case {
      uint32_t base, clock;
      int mode;
      uint32_t us;
    };
    // Every row spoils one argument of an otherwise valid call, so a refusal can be put down to
    // that argument.
    const Case bad[] = {
        {0xA8610E00, clk, 2, 10000},       // no timer there
        {TIMER16_KEYS_BASE, 0, 2, 10000},  // no clock
        {TIMER16_KEYS_BASE, clk, 2, 0},    // no period
        {TIMER16_KEYS_BASE, clk, 3, 10000},
        {TIMER16_KEYS_BASE, clk, 2, 60000000}, // 60 s does not fit the counter
    };
    for (const Case& c : bad) {
      EXPECT_EQ(timer16_set_params(c.base, c.clock, c.mode, c.us), -1) << c.base << " " << c.us;
    }
    // The refused calls above must not leave a half-configured timer behind, so the start is
    // refused too.
    EXPECT_EQ(timer16_ctrl(TIMER16_KEYS_BASE, 1), -1); // never configured
    EXPECT_EQ(sysHwIntConnect(32, onLine, 0), -1);
    EXPECT_EQ(sysHwIntConnect(6, nullptr, 0), -1);
    EXPECT_EQ(sysHwIntEnable(-1), -1);
  });
}

TEST(ChipTimer16, FeedTimerResetLineStopsIt) {
  g_hits.clear();
  runInKernel([] {
    tnetv1050_init();
    sysHwIntConnect(5, onLine, 0);
    sysHwIntEnable(5);
    timer16_set_params(TIMER16_FEED_BASE, tnetv1050_vbus_freq, TIMER16_MODE_RELOAD, 100000);
    timer16_ctrl(TIMER16_FEED_BASE, 1);
    taskDelay(60);
    // The first period ends at tick 50, before this reset at 60. Without it, the next 200 ticks
    // would bring four more hits. Taking the line back to 1 does not resume the timer, and its
    // settings are gone.
    tnetv1050_reset_ctrl(3, 0);
    tnetv1050_reset_ctrl(3, 1);
    taskDelay(200);
    EXPECT_EQ(g_hits.size(), 1U);
    EXPECT_EQ(timer16_ctrl(TIMER16_FEED_BASE, 1), -1); // set up again first
  });
}

} // namespace
