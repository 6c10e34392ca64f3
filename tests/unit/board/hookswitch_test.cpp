// The hook-switch scan: every third tick of the key timer, debounced by counts.
#include "board/keypad.h"
#include "board_fixture.h"
#include "chip/chip.h"
#include "chip/chip_host.h"

#include <gtest/gtest.h>

#include <vector>

using aom_test::runInKernel;
using board_test::AppEvent;
using board_test::startBoard;
using board_test::takeEvents;

namespace {

struct HookAct {
  ULONG at;
  int onHook;
};

// Hook changes at ticks after the scan started; samples fall on multiples of 15.
std::vector<AppEvent> hooks(int atStart, const std::vector<HookAct>& acts, ULONG until) {
  std::vector<AppEvent> events;
  runInKernel([&] {
    startBoard();
    chipHookSet(atStart);
    const ULONG t0 = tickGet();
    kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq, 37, 3);
    for (const HookAct& a : acts) {
      taskDelay(static_cast<int>(t0 + a.at - tickGet()));
      chipHookSet(a.onHook);
    }
    taskDelay(static_cast<int>(t0 + until - tickGet()));
    for (AppEvent e : takeEvents()) {
      e.tick -= t0;
      events.push_back(e);
    }
  });
  return events;
}

AppEvent hook(int state, ULONG tick) { return {'h', 0, 0, state, tick}; }

TEST(HookSwitch, ChangesReportedAfterTheirSampleCounts) {
  // lifted: 5 samples (the changing one first); put back: 7 samples
  const std::vector<AppEvent> want = {hook(2, 75), hook(1, 195)};
  EXPECT_EQ(hooks(1, {{2, 0}, {100, 1}}, 400), want);
}

TEST(HookSwitch, FlickerRestartsTheCount) {
  // back on at the sample of 105, off again at 120, on at 135: counted from 135
  const std::vector<AppEvent> want = {hook(2, 75), hook(1, 225)};
  EXPECT_EQ(hooks(1, {{2, 0}, {100, 1}, {110, 0}, {125, 1}}, 400), want);
}

TEST(HookSwitch, StateAtStart) {
  EXPECT_TRUE(hooks(1, {}, 400).empty()); // resting on the hook: nothing to say
  const std::vector<AppEvent> want = {hook(2, 75)};
  EXPECT_EQ(hooks(0, {}, 400), want); // lifted before the start
}

TEST(HookSwitch, SetUpOnce) {
  runInKernel([] {
    startBoard();
    chipHookSet(0);
    EXPECT_EQ(titan_hookswitch_dev_init(), 0);
    EXPECT_EQ(titan_hookswitch_dev_init(), -1);
    EXPECT_EQ(titan_hookswitch_callback_install(myHookSwitchHandler), 0); // the level at set-up
    EXPECT_NE(chipRegRead32(CHIP_PINMUX_GPIO0_REG) & (1U << 24), 0U);
  });
}

} // namespace
