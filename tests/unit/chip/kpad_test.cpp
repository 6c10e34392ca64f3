// The key-matrix controller: what its port reads for held keys.
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "kernel_fixture.h"

#include <gtest/gtest.h>

using aom_test::runInKernel;

namespace {

// Sets up the controller with the columns on port bits 8 to 15 and the rows on bits 0 to 7, and
// starts it.
TI_KPAD_HAL* start() {
  const TI_KPAD_HAL_PARAMS p{TI_KPAD_BASE, 5, tnetv1050_vbus_freq, 0xFF00, 0x00FF};
  TI_KPAD_HAL* h = ti_kpad_hal_init(&p);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(ti_kpad_hal_start(h), 0);
  return h;
}

// Shifts the column bits down to 0 to 7. A 1 is a column at rest and a 0 one pulled low, so 0xFF
// means that no held key answers.
uint32_t columns(const TI_KPAD_HAL* h) { return (chipRegRead32(h->reg_input) & h->col_mask) >> 8; }

TEST(ChipKpad, HandleListsThePortBits) {
  runInKernel([] {
    tnetv1050_init();
    TI_KPAD_HAL* h = start();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->num_cols, 8U);
    EXPECT_EQ(h->num_rows, 8U);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(h->col_bit[i], 8 + i);
      EXPECT_EQ(h->row_bit[i], i);
    }
    EXPECT_EQ(h->col_mask, 0xFF00);
    EXPECT_EQ(h->row_mask, 0x00FF);
    EXPECT_EQ(chipRegRead32(h->reg_ctrl) >> 16, 0xFF00U); // armed in the upper half
  });
}

TEST(ChipKpad, HeldKeyPullsItsColumnLowWhileItsRowIsLow) {
  runInKernel([] {
    tnetv1050_init();
    TI_KPAD_HAL* h = start();
    EXPECT_EQ(columns(h), 0xFFU);
    chipKeySet(3, 2, 1);
    EXPECT_EQ(columns(h), 0xFFU & ~(1U << 2)); // all rows low between scans
    // A set output bit drives its row high. With only row 3 high the key at row 3, column 2 has no
    // low row to pull to; with row 4 high instead, row 3 is low again and the columns read 0xFB.
    chipRegWrite32(h->reg_output, 1U << 3);     // only its row high
    EXPECT_EQ(columns(h), 0xFFU);
    chipRegWrite32(h->reg_output, 1U << 4);
    EXPECT_EQ(columns(h), 0xFFU & ~(1U << 2));
    chipRegWrite32(h->reg_output, 0);
    chipKeySet(3, 2, 0);
    EXPECT_EQ(columns(h), 0xFFU);
  });
}

// Raising a single row finds a key by its column going high. With two keys in column 6, the row of
// at least one is low at each step: with row 1 high, row 5 still pulls. The column therefore stays
// low for all eight rows.
TEST(ChipKpad, TwoKeysOfOneColumnAnswerToNoSingleRow) {
  runInKernel([] {
    tnetv1050_init();
    TI_KPAD_HAL* h = start();
    chipKeySet(1, 6, 1);
    chipKeySet(5, 6, 1);
    for (uint32_t row = 0; row < 8; ++row) {
      chipRegWrite32(h->reg_output, 1U << row);
      EXPECT_EQ(columns(h) & (1U << 6), 0U) << row;
    }
  });
}

TEST(ChipKpad, BadParametersGiveNoHandle) {
  runInKernel([] {
    tnetv1050_init();
    const uint32_t clk = tnetv1050_vbus_freq;
    const TI_KPAD_HAL_PARAMS bad[] = {
        {0xA8612300, 5, clk, 0xFF00, 0x00FF}, // no controller there
        {TI_KPAD_BASE, 5, 0, 0xFF00, 0x00FF},
        {TI_KPAD_BASE, 5, clk, 0, 0x00FF},
        {TI_KPAD_BASE, 5, clk, 0xFF00, 0x0100}, // overlapping masks
    };
    for (const TI_KPAD_HAL_PARAMS& p : bad) {
      EXPECT_EQ(ti_kpad_hal_init(&p), nullptr) << std::hex << p.base << " " << p.col_map << " " << p.row_map;
    }
    EXPECT_EQ(ti_kpad_hal_init(nullptr), nullptr);
    // A zeroed handle did not come from the init call, so starting it must fail.
    TI_KPAD_HAL other{};
    EXPECT_EQ(ti_kpad_hal_start(&other), -1);
  });
}

TEST(ChipKpad, TapPressesForItsTimeOnTheEmulatedClock) {
  runInKernel([] {
    tnetv1050_init();
    ASSERT_EQ(chipKeyTap(2, 7, 25), 0);
    taskDelay(1); // the tap's interrupt runs
    EXPECT_EQ(chipKeyHeld(2, 7), 1);
    // Twelve ticks have now passed, one short of the release: at 2 ms a tick, 25 ms is 12.5 ticks
    // and is rounded up to 13.
    taskDelay(11);
    EXPECT_EQ(chipKeyHeld(2, 7), 1);
    taskDelay(1); // 25 ms is 13 ticks from the press
    EXPECT_EQ(chipKeyHeld(2, 7), 0);
    // Refused are a row beyond 7 and a time of 0.
    EXPECT_EQ(chipKeyTap(8, 0, 25), -1);
    EXPECT_EQ(chipKeyTap(0, 0, 0), -1);
  });
}

TEST(ChipKpad, KeyTextsAreBounded) {
  struct Case {
    const char* text;
    bool ok;
    int row, col;
  };
  // An accepted id splits into column (id - 0x40) / 8 and row as the remainder: decimal 100 leaves
  // 36, which is row 4, column 4. The last text is 2^32 + 64 and would pass for 0x40 if it were
  // cut to 32 bits.
  const Case cases[] = {
      {"0x40", true, 0, 0}, {"0x53", true, 3, 2}, {"127", true, 7, 7}, {"0X7f", true, 7, 7},
      {"0x3f", false, 0, 0}, {"0x80", false, 0, 0}, {"64x", false, 0, 0}, {"", false, 0, 0},
      {"-64", false, 0, 0}, {" 64", false, 0, 0}, {"0100", true, 4, 4} /* decimal, not octal */, {"0x", false, 0, 0},
      {"4294967360", false, 0, 0},
  };
  for (const Case& c : cases) {
    int row = -1;
    int col = -1;
    EXPECT_EQ(chipKeyParse(c.text, &row, &col), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(row, c.row) << c.text;
      EXPECT_EQ(col, c.col) << c.text;
    }
  }
  std::vector<int> ids;
  std::string bad;
  EXPECT_TRUE(chipKeyListParse("0x43,0x44", &ids, &bad));
  EXPECT_EQ(ids, (std::vector<int>{0x43, 0x44}));
  // An empty item between two commas is refused, and the text given back as bad is that empty
  // item.
  EXPECT_FALSE(chipKeyListParse("0x43,,0x44", &ids, &bad));
  EXPECT_EQ(bad, "");
  EXPECT_FALSE(chipKeyListParse("0x43,zz", &ids, &bad));
  EXPECT_EQ(bad, "zz");
  // The first item was good, yet a refused list gives back no ids at all.
  EXPECT_TRUE(ids.empty());
}

} // namespace
