// MAC addresses of the Ethernet units and the MAC text parsers.
#include "board/board.h"
#include "board_fixture.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <array>

using aom_test::runInKernel;
using board_test::FlashImage;
using board_test::startBoard;

namespace {

using Mac = std::array<uint8_t, 6>;

TEST(EnetAddr, MacTextsAreParsedWithinTheirBounds) {
  struct Case {
    const char* text;
    int result;
    Mac mac;
  };
  // A recognizable pattern in the destination, so a refused text that had already written some
  // bytes would show.
  const Mac untouched = {1, 2, 3, 4, 5, 6};
  // This parser wants six groups of exactly two hex digits with one character between them and
  // nothing after the last. "00:11:22:33:44:5" fails on its short last group, and
  // "00:11:22:33:44:55 " on the trailing space.
  const Case cases[] = {
      {"00:11:22:33:44:ff", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0xff}},
      {"00-E0-a6-70-75-7F", 0, {0x00, 0xe0, 0xa6, 0x70, 0x75, 0x7f}},
      {"00.11/22 33_44:55", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, // any single separator
      {"001122334455", -1, untouched},
      {"00:11:22:33:44", -1, untouched},
      {"00:11:22:33:44:5", -1, untouched},
      {"00:11:22:33:44:55:66", -1, untouched},
      {"00:11:22:33:44:55 ", -1, untouched},
      {"100:11:22:33:44:55", -1, untouched},
      {"0a1b2c3d4e5f", -1, untouched},
      {"00::11:22:33:44:55", -1, untouched},
      {"0g:11:22:33:44:55", -1, untouched},
      {"", -1, untouched},
  };
  for (const Case& c : cases) {
    Mac m = untouched;
    EXPECT_EQ(sysEnetAddrCvt(m.data(), c.text), c.result) << c.text;
    EXPECT_EQ(m, c.mac) << c.text;
  }
  Mac m = untouched;
  EXPECT_EQ(sysEnetAddrCvt(m.data(), nullptr), -1);

  // The second parser takes the opposite form: exactly twelve hex digits and no separator, so 11
  // or 13 digits are refused.
  const Case twelve[] = {
      {"0a1B2c3D4e5F", 0, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}},
      {"0a1b2c3d4e5", -1, untouched},
      {"0a1b2c3d4e5f0", -1, untouched},
      {"0a:1b2c3d4e5f", -1, untouched},
  };
  for (const Case& c : twelve) {
    m = untouched;
    EXPECT_EQ(sysEnetAddr2Cvt(m.data(), c.text), c.result) << c.text;
    EXPECT_EQ(m, c.mac) << c.text;
  }
  EXPECT_EQ(asc2int('7'), 7);
  EXPECT_EQ(asc2int('c'), 12);
  EXPECT_EQ(asc2int('F'), 15);
  EXPECT_EQ(asc2int('g'), -1);
}

// Starts from zeros and checks the return code itself, so callers compare only the bytes.
Mac unitMac(int unit) {
  Mac m{};
  EXPECT_EQ(sysEnetAddrGet(unit, m.data()), 0);
  return m;
}

TEST(EnetAddr, UnitsTakeTheirKeyOrTheirDefault) {
  FlashImage flash;
  runInKernel([] {
    startBoard();
    // The environment must be set up before keys are read or written. A failed ASSERT leaves only
    // this lambda.
    ASSERT_EQ(sys_initenv(), 1);
    // With no HWA keys on the erased image, each unit gives its own entry.
    const Mac defaults[] = {{0x00, 0xe0, 0xa6, 0x70, 0x75, 0x74}, {0x00, 0xe0, 0xa6, 0x75, 0x75, 0x72},
                            {0x00, 0xe0, 0xa6, 0x75, 0x75, 0x70}, {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2},
                            {0x00, 0xe0, 0xa6, 0x02, 0x75, 0x70}};
    for (int unit = 0; unit < 5; ++unit) {
      EXPECT_EQ(unitMac(unit), defaults[unit]) << unit;
    }
    // A unit number outside the range gets the default of unit 4.
    EXPECT_EQ(unitMac(-7), defaults[4]);

    // Units 0 and 3 use HWA_0 as it is, and unit 2 has its own key. Unit 1 is HWA_0 with the last
    // byte plus one, wrapping within that byte: 44:ff becomes 44:00, not 45:00.
    ASSERT_EQ(sys_setenv("HWA_0", "00:11:22:33:44:ff"), 0);
    ASSERT_EQ(sys_setenv("HWA_2", "02:00:00:00:00:09"), 0);
    EXPECT_EQ(unitMac(0), (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0xff}));
    EXPECT_EQ(unitMac(1), (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x00})); // no carry
    EXPECT_EQ(unitMac(2), (Mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x09}));
    EXPECT_EQ(unitMac(3), (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0xff}));

    // The ordinary case of the same rule: fe plus one is ff.
    ASSERT_EQ(sys_setenv("HWA_0", "00-11-22-33-44-fe"), 0);
    EXPECT_EQ(unitMac(1), (Mac{0x00, 0x11, 0x22, 0x33, 0x44, 0xff}));
    ASSERT_EQ(sys_setenv("HWA_0", "001122334455"), 0); // unreadable: the units' defaults
    EXPECT_EQ(unitMac(0), defaults[0]);
    // Unit 1 falls back to its own default, ending in 72, and not to unit 0's default plus one,
    // which would end in 75.
    EXPECT_EQ(unitMac(1), defaults[1]);
    ASSERT_EQ(sys_setenv("HWA_0", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd"), 0); // longer than any MAC
    EXPECT_EQ(unitMac(0), defaults[0]);
  });
}

} // namespace
