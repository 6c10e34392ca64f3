// The flash writer: block geometry, erase ranges, byte programming and the
// flash lock.
#include "storage_fixture.h"

#include "flash/flash.h"
#include "flash/flash_host.h"
#include "os/kernel.h"
#include "storage/fwb.h"

#include <gtest/gtest.h>

namespace {

using aom_test::runInKernel;
using aom_test::takeConsole;

// The window starts with eight 8 KB blocks in its first 64 KB, followed by 64 KB blocks. The next
// block is the address rounded down to its block plus the block size, so 0xB000FFFF gives
// 0xB0010000. Outside the window both functions return 0.
TEST(Fwb, BlockSizesAndNextBlock) {
  struct Case {
    uint32_t addr;
    uint32_t reg;
    uint32_t size;
    uint32_t next;
  };
  const Case cases[] = {
      {0xB0000000, 0, 0x2000, 0xB0002000},  {0xB000FFFF, 0, 0x2000, 0xB0010000},
      {0xB0010000, 0, 0x10000, 0xB0020000}, {0xB03FFFFF, 0, 0x10000, 0xB0400000},
      {0xB0400000, 0, 0, 0},                {0xAFFFFFFF, 0, 0, 0},
      {0x90000000, 0, 0x2000, 0xB0002000}, // a cached alias of the window
      {0xB0000000, 2, 0x4000, 0xB0004000},  {0xB0010000, 2, 0x20000, 0xB0020000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    // With the register at 2 the block sizes double. 0xB0010000 then lies inside a 128 KB block
    // that starts at 0xB0000000, so its next block is 0xB0020000.
    flashSetConfigRegister(c.reg);
    EXPECT_EQ(FWBGetBlockSize(c.addr), c.size);
    EXPECT_EQ(FWBGetNextBlock(c.addr), c.next);
  }
  // The register is global and would change the geometry for later tests.
  flashSetConfigRegister(0);
}

class FwbOnImage : public ::testing::Test {
protected:
  stor_test::TempImage image_;
};

TEST_F(FwbOnImage, EraseRangesCoverWholeBlocks) {
  runInKernel([] {
    FWBGet_flash_type();
    const std::vector<uint8_t> zeros(0x40000, 0);
    // The blocks are filled with zeros first, because erased flash reads 0xFF and an erase of
    // blank flash would not show.
    flashHostWrite(0xB0000000, zeros.data(), static_cast<uint32_t>(zeros.size()));
    flashResetCounters();
    takeConsole();
    // One byte in the middle of a large block erases that whole block. The reads below check its
    // first and last byte and the nearest byte on either side.
    EXPECT_EQ(FWBErase(0xB0016000, 1, 0), 1);
    EXPECT_EQ(flashBlockErases(flashBlockOf(0xB0010000)), 1U);
    EXPECT_EQ(*sysFlashPtr(0xB000FFFF), 0x00);
    EXPECT_EQ(*sysFlashPtr(0xB0010000), 0xFF);
    EXPECT_EQ(*sysFlashPtr(0xB001FFFF), 0xFF);
    EXPECT_EQ(*sysFlashPtr(0xB0020000), 0x00);
    EXPECT_EQ(takeConsole(), "");

    // The range ends at 0xB0003000 + 0x2001 - 1 = 0xB0005000, one byte into block 2, so both
    // blocks go. The last argument turns on the progress output, with a dot for each block.
    EXPECT_EQ(FWBErase(0xB0003000, 0x2001, 1), 1); // small blocks 1 and 2
    EXPECT_EQ(takeConsole(), "FlashEraseBlock(b0002000,b0005fff);\n..");
    EXPECT_EQ(FWBErase_upgrade(0xB0020000, 0x10000, 0), 1);
    EXPECT_EQ(takeConsole(), "UPGRADE_ERASING..\n");

    // A length of zero fails without a message. The other two calls reach 0xB0400000, the first
    // address past the window, and account for the two messages below.
    EXPECT_EQ(FWBErase(0xB0000000, 0, 0), 0);
    EXPECT_EQ(FWBErase(0xB0400000, 1, 0), 0);
    EXPECT_EQ(FWBErase(0xB03FFFFF, 2, 0), 0);
    EXPECT_EQ(takeConsole(), "Invalid flash address b0400000\ninvalid flash address b0400000\n");
  });
}

TEST_F(FwbOnImage, ByteWritesAndTheWindow) {
  runInKernel([] {
    FWBGet_flash_type();
    EXPECT_EQ(FWBWriteByte(0xB0000101, 0x12), 0) << "window closed";
    EXPECT_EQ(*sysFlashPtr(0xB0000101), 0xFF);
    EXPECT_EQ(FWBOpen(0xB0400000), 0);
    EXPECT_EQ(FWBOpen(0xB0000000), 1);
    // Flash is programmed in 16-bit words, so writing one byte has to leave the other half of its
    // word as it was.
    EXPECT_EQ(FWBWriteByte(0xB0000101, 0x12), 1);
    EXPECT_EQ(*sysFlashPtr(0xB0000100), 0xFF) << "even byte of the word unchanged";
    EXPECT_EQ(*sysFlashPtr(0xB0000101), 0x12);
    EXPECT_EQ(FWBWriteByte(0xB0000100, 0x34), 1);
    EXPECT_EQ(sysFlashRead16(0xB0000100), 0x3412) << "even address is the high byte";
    // Going from 0x34 to 0x30 only clears a bit, which programming can do without an erase.
    // Writing 0xFF afterwards would have to set bits, and the status check reports that as a
    // failure.
    EXPECT_EQ(FWBWriteByte(0xB0000100, 0x30), 1) << "clearing more bits";
    takeConsole();
    EXPECT_EQ(FWBWriteByte(0xB0000100, 0xFF), 0) << "a bit cannot come back";
    EXPECT_EQ(takeConsole(), "Flash 'Write Byte' operation Failed: sts=00000020\n");
    EXPECT_EQ(FWBWriteByte(0xB0400000, 0), 0);
    FWBErase(0xB0000000, 1, 0);
    // Writing 0x00 would be possible on erased flash, so the failure can come only from the closed
    // window. A caller has to open it again after an erase.
    EXPECT_EQ(FWBWriteByte(0xB0000100, 0x00), 0) << "an erase closes the window";
    EXPECT_EQ(FWBClose(), 0);
    EXPECT_EQ(FWBLock(), 1);
    EXPECT_EQ(FWBUnLock(), 1);
  });
}

TEST_F(FwbOnImage, FailedEraseIsReportedAndStops) {
  runInKernel([] {
    FWBGet_flash_type();
    flashSetFaults({0, false, false, 0, 2});
    takeConsole();
    // The range covers three 64 KB blocks. The second erase fails, and the operation count shows
    // that the loop ends there.
    EXPECT_EQ(FWBErase(0xB0010000, 0x30000, 0), 0);
    EXPECT_EQ(takeConsole(), "Flash 'Erase Block' operation Failed: sts=00000020\n");
    EXPECT_EQ(flashOpCount(), 2U) << "the third block is not tried";
    flashPowerOn();
  });
}

// The lock nests for its holder and makes another task wait.
int g_order = 0;
int g_waiterSaw = 0;
int lockWaiter(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t) {
  sys_flash_lock();
  g_waiterSaw = ++g_order;
  sys_flash_unlock();
  return 0;
}

TEST(FwbLock, NestsForItsHolderAndExcludesOthers) {
  g_order = 0;
  runInKernel([] {
    sys_flash_lock_init();
    sys_flash_lock();
    // The second take by the same task must not block, or the test would hang here.
    sys_flash_lock();
    taskSpawn("tWait", 50, 0, 16384, lockWaiter);
    sys_flash_unlock();
    EXPECT_EQ(g_waiterSaw, 0) << "still held once";
    // Raises the counter to 1 while the lock is still held, so a waiter that is properly kept out
    // reads 2. Had it got in early, it would have seen 1.
    ++g_order;
    sys_flash_unlock();
    // Gives the waiting task time to run and record its number before the check.
    taskDelay(1);
    EXPECT_EQ(g_waiterSaw, 2);
  });
}

} // namespace
