// Segments and fixed-block pools: carving, guards, owners and result codes.
#include "exec_fixture.h"
#include "mvx_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using exec_test::console;
using exec_test::inZizTask;
using exec_test::runExec;
using exec_test::taskAttr;

namespace {

// Backing store for the segments. The alignment to 8 lets the test of payload addresses hold, as
// blocks are carved from here in 8-byte steps.
alignas(8) uint8_t g_mem[4096];

// Lays a segment over all of g_mem and one pool into it, and returns the pool's handle. The
// segment's handle is stored only if the caller asks for it. Mode 0 makes a pool open to every
// task; mode 1 with owner 0 ties it to the caller.
uint32_t makePool(uint32_t count, uint32_t size, uint32_t* seg = nullptr, uint32_t mode = 0) {
  uint32_t s = 0;
  EXPECT_EQ(XsegCreate("TSEG", g_mem, sizeof g_mem, &s), MVX_OK);
  uint32_t p = 0;
  EXPECT_EQ(XpCreate("TPOL", count, size, s, mode, 0, &p), MVX_OK);
  if (seg != nullptr) {
    *seg = s;
  }
  return p;
}

TEST(ExecPool, SegmentsAreNamedCountedAndCarvedInEightByteSteps) {
  runExec([] {
    uint32_t s = 0;
    // The size is chosen for the steps below: two pools of 96 bytes leave 8 of the 200, too little
    // for a third pool but enough for one small allocation.
    EXPECT_EQ(XsegCreate("SEG0", g_mem, 200, &s), MVX_OK);
    uint32_t again = 0;
    EXPECT_EQ(XsegCreate("SEG0", g_mem + 200, 200, &again), MVX_SEG_EXISTS);
    uint32_t found = 0;
    EXPECT_EQ(XsegIdentify("SEG0", &found), MVX_OK);
    EXPECT_EQ(found, s);
    EXPECT_EQ(XsegIdentify("NONE", &found), MVX_NO_NAME);
    char name[5] = {};
    EXPECT_EQ(XseggetName(s, nullptr), MVX_NO_BUFFER);
    EXPECT_EQ(XseggetName(s + 1, name), MVX_BAD_SEG);
    EXPECT_EQ(XseggetName(s, name), MVX_OK);
    EXPECT_STREQ(name, "SEG0");
    // "DGSG" and SEG0 hold two of the 16 slots
    for (int n = 0; n < 14; ++n) {
      const char nm[5] = {'S', static_cast<char>('a' + n), 0, 0, 0};
      ASSERT_EQ(XsegCreate(nm, g_mem + 1024, 8, &found), MVX_OK) << n;
    }
    EXPECT_EQ(XsegCreate("LAST", g_mem + 1024, 8, &found), MVX_NO_SEG_SLOT);

    // two blocks of 5 bytes: 8-byte payloads, 2 x 16 + 64 bytes of pool
    uint32_t p1 = 0;
    uint32_t p2 = 0;
    uint32_t p3 = 0;
    EXPECT_EQ(XpCreate("P1", 2, 5, s, 0, 0, &p1), MVX_OK);
    EXPECT_EQ(XpCreate("P2", 2, 5, s, 0, 0, &p2), MVX_OK);
    EXPECT_EQ(XpCreate("P3", 1, 1, s, 0, 0, &p3), MVX_NO_BLOCK); // 8 bytes left
    // Handles of pools in one segment lie as far apart as the pools themselves: 2 x 16 bytes of
    // blocks plus 64.
    EXPECT_EQ(p2 - p1, 96U);
    uint32_t size = 0;
    EXPECT_EQ(XpSizeInquiry(p1, &size), MVX_OK);
    EXPECT_EQ(size, 8U);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(XpBalloc(p1, &a), MVX_OK);
    ASSERT_EQ(XpBalloc(p1, &b), MVX_OK);
    // Each block is an 8-byte guard followed by the payload, here 5 bytes rounded up to 8.
    EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0U);
    void* c = nullptr;
    EXPECT_EQ(XpBalloc(p1, &c), MVX_NO_BLOCK);
    EXPECT_EQ(c, nullptr);

    EXPECT_EQ(mx_kAlloc(0, s), nullptr);
    EXPECT_EQ(mx_kAlloc(9, s), nullptr); // 8 left, 16 wanted
    // 3 is rounded up to 8 and takes the last bytes of the segment, so even a request for 1 byte
    // fails afterwards.
    EXPECT_NE(mx_kAlloc(3, s), nullptr);
    EXPECT_EQ(mx_kAlloc(1, s), nullptr);
  });
}

TEST(ExecPool, NamesAndTheirCodes) {
  runExec([] {
    uint32_t s = 0;
    const uint32_t p = makePool(2, 16, &s);
    uint32_t other = 0;
    XsegIdentify("DGSG", &other);
    uint32_t found = 0;
    EXPECT_EQ(XpIdentify("TPOL", s, &found), MVX_OK);
    EXPECT_EQ(found, p);
    EXPECT_EQ(XpIdentify("TPOL", other, &found), MVX_NO_NAME);
    EXPECT_EQ(XpIdentify("TPOL", 0, &found), MVX_BAD_SEG);
    char name[5] = {};
    EXPECT_EQ(XpgetName(s, p, nullptr), MVX_NO_BUFFER);
    EXPECT_EQ(XpgetName(0, p, name), MVX_BAD_SEG);
    EXPECT_EQ(XpgetName(other, p, name), MVX_POOL_NOT_IN_SEG);
    EXPECT_EQ(XpgetName(s, p, name), MVX_OK);
    EXPECT_STREQ(name, "TPOL");
    uint32_t n = 0;
    EXPECT_EQ(XpInquiry(p, &n), MVX_OK);
    EXPECT_EQ(n, 2U);
    // handles that are no pool
    void* b = nullptr;
    // Four kinds of wrong handle: none, one of a segment, one that points into the pool but not at
    // its start, and one for plain memory in the segment.
    for (const uint32_t bad : {0U, s, p + 8, mvxHandle(g_mem + 1000)}) {
      EXPECT_EQ(XpBalloc(bad, &b), MVX_BAD_SEG) << bad;
      EXPECT_EQ(XpBfree(bad, g_mem), MVX_BAD_SEG) << bad;
      EXPECT_EQ(XpInquiry(bad, &n), MVX_BAD_SEG) << bad;
    }
  });
}

TEST(ExecPool, TraceFacilityPoolHoldsFourHundredBlocks) {
  runExec([] {
    uint32_t seg = 0;
    uint32_t pool = 0;
    ASSERT_EQ(XsegIdentify("DGSG", &seg), MVX_OK);
    ASSERT_EQ(XpIdentify("DGSG", seg, &pool), MVX_OK);
    std::vector<void*> taken;
    void* b = nullptr;
    while (XpBalloc(pool, &b) == MVX_OK) {
      taken.push_back(b);
    }
    EXPECT_EQ(taken.size(), 400U);
    EXPECT_EQ(XpBalloc(pool, &b), MVX_NO_BLOCK);
    // Every block goes back, so the count read below must be 400 again.
    for (void* t : taken) {
      EXPECT_EQ(XpBfree(pool, t), MVX_OK);
    }
    uint32_t n = 0;
    XpInquiry(pool, &n);
    EXPECT_EQ(n, 400U);
  });
}

TEST(ExecPool, GuardCountsAllocationsModulo128) {
  runExec([] {
    // With a single block each turn gets the same one, so its guard shows the running count.
    const uint32_t p = makePool(1, 8);
    for (uint32_t n = 1; n <= 130; ++n) {
      void* b = nullptr;
      ASSERT_EQ(XpBalloc(p, &b), MVX_OK);
      const uint8_t* guard = static_cast<uint8_t*>(b) - 8;
      // The low byte holds the count modulo 128 and the byte above it the state: 0x93 while in
      // use, 0x92 when free. In turn 130 the guard reads 0x10229302 and after the release
      // 0x10229202, so a release keeps the count.
      EXPECT_EQ(mvxGetBe32(guard), 0x10229300U | (n % 128)) << n;
      ASSERT_EQ(XpBfree(p, b), MVX_OK);
      EXPECT_EQ(mvxGetBe32(guard), 0x10229200U | (n % 128)) << n;
    }
  });
}

// ---- guard faults ---------------------------------------------------------------

uint32_t g_pool = 0;
void* g_block = nullptr;
uint32_t g_rc = 0;
WDOG_ID g_wd = nullptr;
// A watchdog handler gets one argument only, so the pool, the block and the result pass through
// globals.
void releaseAtInterrupt(os_arg_t /*unused*/) { g_rc = XpBfree(g_pool, g_block); }

TEST(ExecPool, ReleaseChecksRangeOverrunAndDoubleFree) {
  struct Case {
    const char* what;
    std::function<void*(uint8_t* payload, uint8_t* other)> spoil; // gives what to release
    uint32_t rc;
  };
  // Makes a spoil function for one byte value. Offset 16 is where the next block's guard starts,
  // with 0x10 as its first byte, so each of the three values used damages it.
  auto overrun = [](uint8_t v) {
    return [v](uint8_t* p, uint8_t*) {
      p[16] = v; // one byte past the 16-byte payload
      return p;
    };
  };
  const Case cases[] = {
      {"sound block", [](uint8_t* p, uint8_t*) { return p; }, MVX_OK},
      {"overrun by 0x00", overrun(0x00), MVX_BAD_GUARD},
      {"overrun by 0x05", overrun(0x05), MVX_BAD_GUARD},
      {"overrun by 0xAA", overrun(0xAA), MVX_BAD_GUARD},
      {"overrun of the last block",
       [](uint8_t*, uint8_t* last) {
         // No block follows the last one, yet an overrun there has to be found as well, so the
         // pool must also keep a mark behind it.
         last[16] = 0x00;
         return last;
       },
       MVX_BAD_GUARD},
      {"own guard damaged",
       [](uint8_t* p, uint8_t*) {
         p[-8] = 0;
         return p;
       },
       MVX_BAD_GUARD},
      {"freed twice",
       [](uint8_t* p, uint8_t*) {
         // The first release happens here in the task, and the one from the watchdog is then the
         // second.
         XpBfree(g_pool, p);
         return p;
       },
       MVX_DOUBLE_FREE},
      {"inside a payload", [](uint8_t* p, uint8_t*) { return p + 4; }, MVX_OUTSIDE_POOL},
      {"past the pool", [](uint8_t*, uint8_t* last) { return last + 24; }, MVX_OUTSIDE_POOL},
      {"no pool memory", [](uint8_t*, uint8_t*) { return &g_mem[4000]; }, MVX_OUTSIDE_POOL},
  };
  for (const Case& c : cases) {
    runExec([&c] {
      g_pool = makePool(2, 16);
      void* a = nullptr;
      void* last = nullptr;
      ASSERT_EQ(XpBalloc(g_pool, &a), MVX_OK);
      ASSERT_EQ(XpBalloc(g_pool, &last), MVX_OK);
      g_block = c.spoil(static_cast<uint8_t*>(a), static_cast<uint8_t*>(last));
      // at interrupt level the fatal path only reports, so the code shows
      g_rc = 0xFFFF;
      g_wd = wdCreate();
      // The watchdog fires after one tick and the delay of two lets it finish before g_rc is read.
      wdStart(g_wd, 1, releaseAtInterrupt, 0);
      taskDelay(2);
      EXPECT_EQ(g_rc, c.rc) << c.what;
      const std::string out = console();
      const bool fatal = c.rc == MVX_BAD_GUARD || c.rc == MVX_DOUBLE_FREE;
      // Checked in both directions: a bad guard or a double free must raise the fatal error, while
      // an address outside the pool must only return its code.
      EXPECT_EQ(out.find("FATAL ERROR - interrupt level (msg=XfatalError Called, FILE=unknown "
                         "LINE=0)") != std::string::npos,
                fatal)
          << c.what << ": " << out;
    });
  }
}

// Outside interrupt level the fatal path does not return, so the second release suspends the task
// and g_rc keeps the 0 set by the test.
void freeTwice(uint32_t /*unused*/) {
  void* b = nullptr;
  XpBalloc(g_pool, &b);
  XpBfree(g_pool, b);
  XpBfree(g_pool, b);
  g_rc = 1; // never reached
}

TEST(ExecPool, DoubleFreeInATaskSuspendsIt) {
  runExec([] {
    g_pool = makePool(2, 16);
    g_rc = 0;
    uint32_t t = 0;
    const XtAttr a = taskAttr("FREE", 50);
    ASSERT_EQ(XtCreate(&a, freeTwice, 0, &t), MVX_OK);
    // There is no delay after XtCreate: the new task has already run into its double release when
    // the call returns.
    EXPECT_TRUE(taskIsSuspended(mvxBlock<MvxTcb>(t)->vxTid));
    EXPECT_EQ(g_rc, 0U);
    EXPECT_NE(console().find("FATAL ERROR - TASK SUSPENDING (msg=XfatalError Called, FILE=unknown "
                             "LINE=0)"),
              std::string::npos);
  });
}

uint32_t g_rcOther = 0;
void allocFromOther(uint32_t /*unused*/) {
  void* b = nullptr;
  g_rcOther = XpBalloc(g_pool, &b);
}

TEST(ExecPool, PrivatePoolServesOnlyItsOwner) {
  runExec([] {
    ASSERT_TRUE(inZizTask([] {
      g_pool = makePool(2, 16, nullptr, 1); // owner 0: the calling task
      void* b = nullptr;
      EXPECT_EQ(XpBalloc(g_pool, &b), MVX_OK);
      uint32_t t = 0;
      // The second task has to run before XtCreate returns, as g_rcOther is read right after it.
      const XtAttr a = taskAttr("OTHR", 40);
      ASSERT_EQ(XtCreate(&a, allocFromOther, 0, &t), MVX_OK);
      EXPECT_EQ(g_rcOther, MVX_NOT_OWNER);
    }));
    void* b = nullptr;
    // The pool is still there after its owner's body has run, and a caller that is no executive
    // task is refused like any other stranger.
    EXPECT_EQ(XpBalloc(g_pool, &b), MVX_NOT_OWNER); // nor to a plain task
  });
}

} // namespace
