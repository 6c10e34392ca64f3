// The serial-port access layer over the controller model, and the DSP entry points.
#include "board/ssp_drv.h"
#include "board_fixture.h"
#include "chip/chip.h"
#include "chip/chip_host.h"

#include <gtest/gtest.h>

#include <vector>

using aom_test::runInKernel;
using board_test::startBoard;

namespace {

// The open calls are used without starting the board. They turn a type and address into a channel
// number, or -1 if the pair is unknown: address 2 gives channel 1 for spi_open, but -1 under
// SSP_TYPE_SPI2.
TEST(SspDrv, ChannelsByTypeAndAddress) {
  struct Case {
    int got;
    int want;
  };
  const Case cases[] = {
      {i2c_open(0xA0), 0}, {i2c_open(0xA2), -1}, {spi_open(2), 1}, {spi_open(3), -1},
      {lcdctrl_open(), 2}, {ssp_drv_open(SSP_TYPE_SPI2, 2), -1}, {ssp_drv_open(SSP_TYPE_END, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(SspDrv, TransfersCarryTheChannelSettingsAndTheirOwnResult) {
  runInKernel([] {
    startBoard();
    uint8_t buf[4] = {0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(i2c_write(0, buf, 2), -1); // before the set-up
    ASSERT_EQ(ssp_drv_init(CHIP_SSP_BASE, 0, tnetv1050_vbus_freq, 0), 0);

    EXPECT_EQ(i2c_write(0, buf, 2), 0);
    // The bytes are queued before the read, which then delivers them in this order.
    chipSspQueueRead({0xAB, 0xCD});
    uint8_t in[2] = {};
    EXPECT_EQ(i2c_read(0, in, 2), 0);
    EXPECT_EQ(in[0], 0xAB);
    EXPECT_EQ(in[1], 0xCD);
    EXPECT_EQ(spi_read(1, buf, 1, in, 2), 0);
    EXPECT_EQ(lcdctrl_send(2, 0x41), 0);
    std::vector<ChipSspRecord> r = chipSspTake();
    // Five transfers were asked for, but the write made before ssp_drv_init left no record.
    ASSERT_EQ(r.size(), 4U);
    EXPECT_EQ(std::vector<uint32_t>(r[0].settings, r[0].settings + 4), (std::vector<uint32_t>{0, 0, 1, 2}));
    EXPECT_EQ(r[0].written, (std::vector<uint8_t>{0x10, 0x20}));
    EXPECT_EQ(r[0].flag, 0U);
    EXPECT_EQ(r[1].flag, 1U); // read
    EXPECT_EQ(r[1].readLen, 2U);
    EXPECT_EQ(r[2].written, (std::vector<uint8_t>{0x10}));
    EXPECT_EQ(r[2].readLen, 2U);
    EXPECT_TRUE(r[3].lcd);
    EXPECT_EQ(std::vector<uint32_t>(r[3].settings, r[3].settings + 4), (std::vector<uint32_t>{0, 0, 0, 4}));

    // each call answers for itself: a failure does not stick, a success does not carry over
    chipSspFail(1, 1);
    // The three writes meet one refusal, then one failure, then neither. The caller sees -1 for
    // both kinds of error.
    EXPECT_EQ(spi_write(1, buf, 4), -1); // refused
    EXPECT_EQ(spi_write(1, buf, 4), -1); // taken, failed
    EXPECT_EQ(spi_write(1, buf, 4), 0);
    // Valid channels are 0 to 2, so 3 is the first one past the end.
    for (const int bad : {-1, 3, 4, 1000}) {
      EXPECT_EQ(ssp_drv_read_write_continous(bad, nullptr, 0, buf, 1, 0), -1) << bad;
      EXPECT_EQ(ssp_drv_lcd_send(bad, 1), -1) << bad;
    }
    // The two records are the write that was taken and failed and the one that succeeded; the
    // refused write left none.
    EXPECT_EQ(chipSspTake().size(), 2U); // nothing reached the controller for a bad channel
  });
}

TEST(Dsp, TypeAfterInitAndCounters) {
  runInKernel([] {
    startBoard();
    // The type reads 0 until hwu_dsp_init has run.
    EXPECT_EQ(hwu_query_dsp_type(), 0U);
    hwu_dsp_init();
    EXPECT_EQ(hwu_query_dsp_type(), 15U);
    EXPECT_EQ(num_int_dsp_cores, 1);
    EXPECT_EQ(chipResetLine(20), 1); // pulsed, left running
    // Each acknowledge returns the running count, so a second call gives 2.
    EXPECT_EQ(dimhw_ACK_DSP_INT(), 1U);
    EXPECT_EQ(dimhw_ACK_DSP_INT(), 2U);
    EXPECT_EQ(read_dsp_mem(), 1);
  });
}

} // namespace
