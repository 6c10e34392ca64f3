// Event bits: XevWait modes and time-outs, and the post that meets the
// time-out.
#include "exec_fixture.h"
#include "mvx_internal.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using exec_test::inZizTask;
using exec_test::runExec;

namespace {

struct Post {
  int atTick; // after the wait starts
  uint32_t bits;
};

uint32_t g_target = 0;
std::vector<Post> g_posts;

// A plain task above the waiter that posts on schedule.
int poster(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
           os_arg_t) {
  int now = 0;
  for (const Post& p : g_posts) {
    taskDelay(p.atTick - now);
    now = p.atTick;
    XevPost(g_target, p.bits);
  }
  return 0;
}

TEST(ExecEvents, WaitModesAndTimeouts) {
  struct Case {
    const char* what;
    uint32_t pending; // before the wait
    uint32_t mask;
    uint32_t mode;
    int32_t ticks;
    std::vector<Post> posts;
    uint32_t rc;
    uint32_t got;
    ULONG elapsed;
    uint32_t left; // pending afterwards
  };
  const Case cases[] = {
      {"nothing, no wait", 0, 0x1, MVX_EV_ANY, 0, {}, MVX_NO_EVENT, 0, 0, 0},
      {"any takes only the mask", 0x5, 0x1, MVX_EV_ANY, 0, {}, MVX_OK, 0x1, 0, 0x4},
      {"any takes every hit", 0x7, 0x6, MVX_EV_ANY, 0, {}, MVX_OK, 0x6, 0, 0x1},
      {"all, some pending, no wait", 0x5, 0x7, MVX_EV_ALL, 0, {}, MVX_NO_EVENT, 0, 0, 0x5},
      {"all pending", 0xD, 0x5, MVX_EV_ALL, 0, {}, MVX_OK, 0x5, 0, 0x8},
      {"any wakes at the post", 0, 0x3, MVX_EV_ANY, 100, {{20, 0x2}}, MVX_OK, 0x2, 20, 0},
      {"post of other bits does not wake",
       0,
       0x1,
       MVX_EV_ANY,
       50,
       {{10, 0x2}},
       MVX_TIMEOUT,
       0,
       50,
       0x2},
      {"all waits for the last bit",
       0,
       0x3,
       MVX_EV_ALL,
       MVX_WAIT_FOREVER,
       {{10, 0x1}, {30, 0x2}},
       MVX_OK,
       0x3,
       30,
       0},
      {"all times out on a part", 0, 0x3, MVX_EV_ALL, 40, {{10, 0x1}}, MVX_TIMEOUT, 0, 40, 0x1},
      {"all in time before its time-out",
       0x1,
       0x3,
       MVX_EV_ALL,
       40,
       {{39, 0x6}},
       MVX_OK,
       0x3,
       39,
       0x4},
  };
  for (const Case& c : cases) {
    runExec([&c] {
      ASSERT_TRUE(inZizTask([&c] {
        g_target = mvxHandle(mvxSelf());
        XevPost(g_target, c.pending);
        g_posts = c.posts;
        if (!c.posts.empty()) {
          taskSpawn("tPost", 40, 0, 8192, poster);
        }
        const ULONG t0 = tickGet();
        uint32_t got = 0xDEAD;
        EXPECT_EQ(XevWait(c.mask, c.mode, c.ticks, &got), c.rc) << c.what;
        EXPECT_EQ(tickGet() - t0, c.elapsed) << c.what;
        EXPECT_EQ(got, c.got) << c.what;
        uint32_t left = 0;
        XevInquiry(g_target, &left);
        EXPECT_EQ(left, c.left) << c.what;
      }));
    });
  }
}

WDOG_ID g_wd = nullptr;
void postOne(os_arg_t bits) { XevPost(g_target, static_cast<uint32_t>(bits)); }
// Runs below the waiter, so only once it blocks: its watchdog is due at the
// same tick as the wait's time-out, and comes after it.
int armer(os_arg_t ticks, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
          os_arg_t, os_arg_t) {
  wdStart(g_wd, static_cast<int>(ticks), postOne, 0x1);
  return 0;
}

TEST(ExecEvents, PostAtTheTimeoutLeavesNoStaleWakeBehind) {
  runExec([] {
    ASSERT_TRUE(inZizTask([] {
      MvxTcb* self = mvxSelf();
      g_target = mvxHandle(self);
      g_wd = wdCreate();
      taskSpawn("tArm", 60, 0, 8192, armer, 20);
      uint32_t got = 0;
      const ULONG t0 = tickGet();
      EXPECT_EQ(XevWait(0x1, MVX_EV_ANY, 20, &got), MVX_TIMEOUT);
      EXPECT_EQ(tickGet() - t0, 20U);
      uint32_t pending = 0;
      XevInquiry(g_target, &pending);
      EXPECT_EQ(pending, 0x1U) << "the post came at the time-out";
      // the post's give was taken back
      EXPECT_EQ(semTake(self->evSem, NO_WAIT), ERROR);
      // so a wait for something else blocks its whole time
      const ULONG t1 = tickGet();
      EXPECT_EQ(XevWait(0x2, MVX_EV_ANY, 30, &got), MVX_TIMEOUT);
      EXPECT_EQ(tickGet() - t1, 30U);
      // and the bit that came is still there
      EXPECT_EQ(XevWait(0x1, MVX_EV_ANY, MVX_NO_WAIT, &got), MVX_OK);
      EXPECT_EQ(got, 0x1U);
    }));
  });
}

} // namespace
