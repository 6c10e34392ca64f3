// Millisecond wrappers and the clock text.
#include "exec_fixture.h"
#include "mvx_internal.h"
#include "mvx_util.h"

#include <gtest/gtest.h>

#include <string>

using exec_test::console;
using exec_test::runExec;

namespace {

// A body that never returns, so the handle stays valid until the test deletes the task itself.
void sleepForever(uint32_t /*unused*/) { XtSleep(0, MVX_WAIT_FOREVER); }

TEST(ExecMs, MillisecondsToTicksRoundDownAndNeverOverflow) {
  struct Case {
    uint32_t ms;
    uint32_t ticks;
  };
  // One tick is 2 ms and halves are dropped: 1 ms gives 0 ticks. 8589935 is the smallest value
  // whose product with 500 no longer fits into 32 bits, so a plain ms * 500 / 1000 would go wrong
  // there.
  const Case cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {1000, 500}, {8589935, 4294967}, {0xFFFFFFFF, 2147483647}};
  for (const Case& c : cases) {
    EXPECT_EQ(mvx_ms_to_ticks(c.ms), c.ticks) << c.ms;
  }
}

TEST(ExecMs, WrappersGiveHandlesOrMinusOneAndSimpleResults) {
  runExec([] {
    const uint32_t t = mvx_create_task("WRAP", sleepForever, 0, 200, 4096);
    ASSERT_NE(t, MVX_INVALID_HANDLE);
    EXPECT_EQ(TCB_INVALID(t), 0U);
    // Differs from the good call above only in the name and in 300 instead of 200, which is
    // refused.
    EXPECT_EQ(mvx_create_task("BAD", sleepForever, 0, 300, 4096), MVX_INVALID_HANDLE);
    EXPECT_NE(console().find("mvx_create_task() Failed"), std::string::npos);

    // depth and bits are cut to 16 bits
    const uint32_t q = mvx_create_queue("WRPQ", t, 0x10001, 0x10002);
    ASSERT_NE(q, MVX_INVALID_HANDLE);
    // The cut depth is 1, so this message fills the queue and the second one is refused. The cut
    // bits are 0x2, which the send posts to task t.
    EXPECT_EQ(mvx_send_queuemsg(q, 5), MVX_OK);
    uint32_t bits = 0;
    XevInquiry(t, &bits);
    EXPECT_EQ(bits, 0x2U);
    EXPECT_EQ(mvx_send_queuemsg(q, 6), MVX_QUEUE_FULL);
    EXPECT_EQ(console(), "XqPost Error! (rc = 9)\n");
    // Empties the queue, so that the timer's message finds room in it later.
    XqWait(q, 0, &bits);

    const uint32_t tm = mvx_create_timer(0, 0x77, &q);
    ASSERT_NE(tm, MVX_INVALID_HANDLE);
    EXPECT_EQ(mvx_stop_timer(tm), 0); // idle
    EXPECT_NE(console().find("timer_abort() Failed"), std::string::npos);
    const ULONG t0 = tickGet();
    // 101 ms are rounded down to 50 ticks, the time measured below.
    EXPECT_EQ(mvx_start_timer(tm, 101, 0), 1);
    uint32_t msg = 0;
    EXPECT_EQ(XqWait(q, MVX_WAIT_FOREVER, &msg), MVX_OK);
    EXPECT_EQ(msg, 0x77U);
    EXPECT_EQ(tickGet() - t0, 50U);
    EXPECT_EQ(mvx_start_timer(tm, 1000, 0), 1);
    EXPECT_EQ(mvx_stop_timer(tm), 1); // running
    EXPECT_EQ(mvx_start_timer(0x1234, 10, 0), 0);
    EXPECT_NE(console().find("timer_start() Failed"), std::string::npos);

    const ULONG t1 = tickGet();
    EXPECT_EQ(mvx_sleep(0, 100), 1);
    EXPECT_EQ(tickGet() - t1, 50U);

    EXPECT_EQ(mvx_delete_queue(q), 1);
    EXPECT_EQ(mvx_delete_queue(q), 0);
    EXPECT_NE(console().find("mvx_create_queue() Failed"), std::string::npos);
    EXPECT_EQ(mvx_delete_task(t), 1);
    EXPECT_EQ(mvx_delete_task(t), 0);
  });
}

TEST(ExecMs, ShowTimeFillsTheClockTexts) {
  runExec([] {
    // 2024-02-29 23:59:58.500
    const timespec ts{1709251198, 500000000};
    osTimeOfDaySet(&ts);
    struct Case {
      int mode;
      int32_t offset;
      const char* text; // NULL: no text given
    };
    // The offset is in seconds: two more take 23:59:58 past midnight, and the date moves from the
    // leap day to March 1. Modes 0 and 5 give no text.
    const Case cases[] = {
        {2, 0, "2024-02-29"}, {3, 0, "23:59:58"}, {4, 0, "23:59:58[500]"}, {2, 2, "2024-03-01"},
        {3, 2, "00:00:00"},   {5, 0, nullptr},    {0, 0, nullptr},
    };
    for (const Case& c : cases) {
      ShowTimeOffsetSet(c.offset);
      const char* got = ShowTime(c.mode);
      if (c.text == nullptr) {
        EXPECT_EQ(got, nullptr) << c.mode;
      } else {
        EXPECT_STREQ(got, c.text) << c.mode << " " << c.offset;
      }
    }
    ShowTimeOffsetSet(0);
    console();
    // Mode 1 prints the time instead of returning it, so the console is emptied first.
    EXPECT_EQ(ShowTime(1), nullptr);
    EXPECT_EQ(console(), "Current Time: 2024-02-29[23:59:58]\n");
  });
}

} // namespace
