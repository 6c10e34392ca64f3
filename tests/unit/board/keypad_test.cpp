// Boot keys and the 10 ms key-matrix scan, on the chip models in virtual time.
#include "board/keypad.h"
#include "board_fixture.h"
#include "chip/chip.h"
#include "chip/chip_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using aom_test::runInKernel;
using aom_test::takeConsole;
using board_test::AppEvent;
using board_test::startBoard;
using board_test::takeEvents;

namespace {

TEST(BootKeys, HeldKeysChooseTheBootMode) {
  struct Case {
    std::vector<int> held; // key ids
    uint8_t mode;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x43}, 1},       // row 3, column 0: self test
      {{0x44}, 2},       // row 4, column 0: set-up menu
      {{0x43, 0x44}, 2}, // set-up wins
      {{0x45}, 0},       // another row of that column
      {{0x4b}, 0},       // the same row in another column
  };
  for (const Case& c : cases) {
    runInKernel([&c] {
      startBoard();
      for (const int id : c.held) {
        chipKeySet((id - 0x40) % 8, (id - 0x40) / 8, 1);
      }
      tnetv1050_pinmux_ctrl(5, 1);
      boot_key_detect();
      EXPECT_EQ(BOOT_KEY, c.mode) << c.held.size();
    });
    const std::string want = c.mode == 2 ? "keypad_scan_TRUE\n" : "keypad_scan_TRUE\nkeypad_scan_TRUE\n";
    EXPECT_EQ(takeConsole(), want);
  }
}

// A key change at a tick after the scan started; scans fall on multiples of 5.
struct Act {
  ULONG at;
  int row;
  int col;
  int held;
};

// Runs the scan with the key changes and gives what reached the
// application, ticks counted from the start of the scan.
std::vector<AppEvent> scan(const std::vector<Act>& acts, ULONG until) {
  std::vector<AppEvent> events;
  runInKernel([&] {
    startBoard();
    const ULONG t0 = tickGet();
    kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq, 37, 3);
    for (const Act& a : acts) {
      taskDelay(static_cast<int>(t0 + a.at - tickGet()));
      chipKeySet(a.row, a.col, a.held);
    }
    taskDelay(static_cast<int>(t0 + until - tickGet()));
    for (AppEvent e : takeEvents()) {
      e.tick -= t0;
      events.push_back(e);
    }
  });
  return events;
}

AppEvent down(int row, int col, ULONG tick) { return {'d', row, col, 0, tick}; }
AppEvent up(int row, int col, ULONG tick) { return {'u', row, col, KPAD_RELEASE_DURATION, tick}; }

TEST(KeyScan, ShortTouchGivesNothing) {
  // held 24 ms: detected, one matching scan, then gone
  EXPECT_TRUE(scan({{2, 3, 2, 1}, {14, 3, 2, 0}}, 200).empty());
}

TEST(KeyScan, PressAfterThreeScansReleaseThreeScansAfterLettingGo) {
  const std::vector<AppEvent> want = {down(3, 2, 20), up(3, 2, 115)};
  EXPECT_EQ(scan({{2, 3, 2, 1}, {102, 3, 2, 0}}, 300), want);
}

TEST(KeyScan, LongHoldGivesOnePressAndOneRelease) {
  const std::vector<AppEvent> want = {down(7, 7, 20), up(7, 7, 1015)};
  EXPECT_EQ(scan({{2, 7, 7, 1}, {1002, 7, 7, 0}}, 1200), want);
}

TEST(KeyScan, ScatteredMissesReleaseAtTheThird) {
  // the key reads as missing at the scans of ticks 100, 200 and 300 only
  std::vector<Act> acts = {{2, 1, 4, 1}};
  for (const ULONG miss : {100UL, 200UL, 300UL}) {
    acts.push_back({miss - 2, 1, 4, 0});
    acts.push_back({miss + 2, 1, 4, 1});
  }
  acts.push_back({602, 1, 4, 0});
  const std::vector<AppEvent> want = {down(1, 4, 20), up(1, 4, 300), down(1, 4, 320), up(1, 4, 615)};
  EXPECT_EQ(scan(acts, 700), want);
}

TEST(KeyScan, HigherColumnWinsAndIsFollowedAlone) {
  const std::vector<AppEvent> want = {down(6, 5, 20), up(6, 5, 115), down(1, 2, 135), up(1, 2, 215)};
  EXPECT_EQ(scan({{2, 1, 2, 1}, {2, 6, 5, 1}, {102, 6, 5, 0}, {202, 1, 2, 0}}, 300), want);
}

TEST(KeyScan, TwoKeysOfOneColumnGiveNothing) {
  EXPECT_TRUE(scan({{2, 2, 3, 1}, {2, 5, 3, 1}, {402, 2, 3, 0}, {402, 5, 3, 0}}, 500).empty());
}

TEST(KeyScan, PollCountsLongPressAndRepeats) {
  // The codes the callbacks never see, step by step.
  std::vector<std::pair<int, int32_t>> codes;
  runInKernel([&codes] {
    startBoard();
    const TI_KPAD_HAL_PARAMS p{TI_KPAD_BASE, 5, tnetv1050_vbus_freq, 0xFF00, 0x00FF};
    TI_KPAD_HAL* h = ti_kpad_hal_init(&p);
    ASSERT_NE(h, nullptr);
    chipKeySet(2, 6, 1);
    for (int step = 0; step < 200; ++step) {
      const int32_t c = tvr_kpad_poll(h);
      if (step == 0 || (c != -1 && (c >> 16) != 0)) {
        codes.emplace_back(step, c);
      }
    }
    chipKeySet(2, 6, 0);
    for (int step = 200; step < 205; ++step) {
      const int32_t c = tvr_kpad_poll(h);
      if (c != -1) {
        codes.emplace_back(step, c);
      }
    }
    EXPECT_EQ(h->det_col_bit, 1U << 14);
  });
  const int32_t key = (6 << 8) | 2;
  const std::vector<std::pair<int, int32_t>> want = {
      {0, key},                    // detection
      {3, key | (1 << 16)},        // press, 30 ms on
      {45, key | (3 << 16)},       // long press, 420 ms after the press
      {75, key | (4 << 16)},       // repeats every 300 ms
      {105, key | (4 << 16)}, {135, key | (4 << 16)}, {165, key | (4 << 16)}, {195, key | (4 << 16)},
      {202, key | (2 << 16)}, // release at the third miss
  };
  EXPECT_EQ(codes, want);
}

TEST(KeyScan, SecondStartLeavesTheRunningScanAlone) {
  runInKernel([] {
    startBoard();
    const ULONG t0 = tickGet();
    kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq, 37, 3);
    taskDelay(2);
    chipKeySet(0, 0, 1);
    taskDelay(10); // mid-debounce
    EXPECT_EQ(kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq, 37, 3), 0);
    taskDelay(88);
    chipKeySet(0, 0, 0);
    taskDelay(100);
    const std::vector<AppEvent> want = {down(0, 0, t0 + 20), up(0, 0, t0 + 115)};
    EXPECT_EQ(takeEvents(), want); // one interrupt, one debounce
    EXPECT_EQ(timer1_count, 40U);
    EXPECT_EQ(kpad_drv_task(), -1); // the debug loop would share the scan
  });
  EXPECT_EQ(takeConsole(), "kpad_drv_task: the 10 ms scan owns the key matrix\n");
}

TEST(KeyScan, CallbackSlot) {
  runInKernel([] {
    startBoard();
    const auto d = [](int, int) { return 0; };
    const auto u = [](int, int, int) { return 0; };
    EXPECT_EQ(kpad_drv_open(nullptr, u), -1);
    EXPECT_EQ(kpad_drv_close(0), -1); // free
    EXPECT_EQ(kpad_drv_open(d, u), 0);
    EXPECT_EQ(kpad_drv_open(d, u), -1); // taken
    EXPECT_EQ(kpad_drv_close(1), -1);   // no such slot
    EXPECT_EQ(kpad_drv_close(0), 0);
    EXPECT_EQ(kpad_drv_open(d, nullptr), 0);
  });
}

} // namespace
