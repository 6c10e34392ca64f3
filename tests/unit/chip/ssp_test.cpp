// The serial-port controller: transfers recorded, refused or failed.
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "kernel_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using aom_test::runInKernel;

namespace {

// Holds the completion statuses in the order done receives them. It outlives a test, so the test
// clears it first.
std::vector<int> g_status;
int done(int status) {
  g_status.push_back(status);
  return status;
}

TEST(ChipSsp, TransfersAreRecordedAndCanFail) {
  g_status.clear();
  runInKernel([] {
    tnetv1050_init();
    const uint32_t cfg[4] = {0, 0, 1, 2};
    uint8_t rd[3] = {};
    const uint8_t wr[2] = {0xA0, 0x10};
    // The two -1 results up to here leave no trace: neither a record nor a status turns up below.
    EXPECT_EQ(tnetv1050_ssp_transfer(cfg, rd, 3, wr, 2, 1), -1); // not set up
    EXPECT_EQ(tnetv1050_ssp_init(0xA8610F00, tnetv1050_vbus_freq, done), -1);
    ASSERT_EQ(tnetv1050_ssp_init(CHIP_SSP_BASE, tnetv1050_vbus_freq, done), 0);

    chipSspQueueRead({0x12, 0x34});
    EXPECT_EQ(tnetv1050_ssp_transfer(cfg, rd, 3, wr, 2, 1), 0);
    EXPECT_EQ(rd[0], 0x12);
    EXPECT_EQ(rd[1], 0x34);
    EXPECT_EQ(rd[2], 0xFF); // nothing answers beyond the queue
    // The next transfer is refused, the send after it is taken but completes with status 1, and
    // the one after that succeeds.
    chipSspFail(1, 1);
    EXPECT_EQ(tnetv1050_ssp_transfer(cfg, nullptr, 0, wr, 2, 0), -1); // refused
    EXPECT_EQ(tnetv1050_ssp_lcd_send(cfg, 0x41), 0);                // taken, fails
    EXPECT_EQ(tnetv1050_ssp_lcd_send(cfg, 0x42), 0);
    EXPECT_EQ(tnetv1050_ssp_transfer(cfg, nullptr, 4, wr, 2, 0), -1); // no buffer

    const std::vector<ChipSspRecord> recs = chipSspTake();
    // Three calls were taken: the read and the two LCD sends. Refused calls are not recorded.
    ASSERT_EQ(recs.size(), 3U);
    EXPECT_FALSE(recs[0].lcd);
    EXPECT_EQ(recs[0].written, (std::vector<uint8_t>{0xA0, 0x10}));
    EXPECT_EQ(recs[0].readLen, 3U);
    EXPECT_EQ(recs[0].flag, 1U);
    EXPECT_EQ(recs[0].settings[3], 2U);
    EXPECT_TRUE(recs[1].lcd);
    EXPECT_EQ(recs[1].value, 0x41U);
    EXPECT_EQ(recs[1].status, 1);
    EXPECT_EQ(recs[2].status, 0);
    EXPECT_TRUE(chipSspTake().empty());
  });
  // A taken transfer reports once through done. For 0x41 the send returned 0, and the failure
  // showed up just here.
  EXPECT_EQ(g_status, (std::vector<int>{0, 1, 0}));
}

} // namespace
