// The NOR flash model: the window, the AMD command cycles with their status
// polling, wear counters and fault injection.
#include "flash/flash.h"
#include "flash/flash_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBase = FLASH_WINDOW_BASE;
// The command addresses of an AMD part are word addresses; on this 16-bit bus they double as byte
// offsets: 0x555 * 2 = 0xAAA and 0x2AA * 2 = 0x554.
constexpr uint32_t kCmd1 = kBase + 0xAAA;
constexpr uint32_t kCmd2 = kBase + 0x554;

// The process id keeps parallel runs apart, and the counter keeps apart the images of one run.
std::string tempPath() {
  static int n = 0;
  return "/tmp/aom-flash-" + std::to_string(getpid()) + "-" + std::to_string(++n) + ".img";
}

class NorFlash : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = tempPath();
    // A file left at this path would be opened with its old contents; removing it makes flashOpen
    // create an erased image.
    std::remove(path_.c_str());
    ASSERT_EQ(flashOpen(path_.c_str()), 0);
    flashPowerOn();
    // Tests compare wear counts with absolute numbers, so they start from zero here.
    flashResetCounters();
  }
  void TearDown() override {
    flashClose();
    std::remove(path_.c_str());
  }
  // Two unlock cycles, the program command, then the word at its address. It returns while the
  // device is still busy, so the caller polls before it relies on the result.
  static void program(uint32_t addr, uint16_t word) {
    sysFlashWrite16(kCmd1, 0xAA);
    sysFlashWrite16(kCmd2, 0x55);
    sysFlashWrite16(kCmd1, 0xA0);
    sysFlashWrite16(addr, word);
  }
  // Six cycles with the unlock pair given twice. Any address inside the block selects it in the
  // last cycle. As with program, the caller has to poll.
  static void erase(uint32_t addr) {
    sysFlashWrite16(kCmd1, 0xAA);
    sysFlashWrite16(kCmd2, 0x55);
    sysFlashWrite16(kCmd1, 0x80);
    sysFlashWrite16(kCmd1, 0xAA);
    sysFlashWrite16(kCmd2, 0x55);
    sysFlashWrite16(addr, 0x30);
  }
  // Reads until the word settles; gives the reads spent or -1 on DQ5.
  static int poll(uint32_t addr, uint16_t expected) {
    for (int i = 0; i < 100; ++i) {
      const uint16_t w = sysFlashRead16(addr);
      if (w == expected) {
        return i;
      }
      // DQ5 says that the time limit has passed, but the operation may have finished at that very
      // moment, so a second read decides. On a real failure 0xF0 returns the device to reading the
      // array.
      if ((w & 0x20) != 0 && sysFlashRead16(addr) != expected) {
        sysFlashWrite16(addr, 0xF0);
        return -1;
      }
    }
    // Neither settled nor timed out within 100 reads; a value of its own keeps this apart from a
    // reported failure.
    return -2;
  }
  static uint8_t at(uint32_t addr) { return *sysFlashPtr(addr); }
  std::string path_;
};

TEST_F(NorFlash, NewImageIsFourMegabytesErasedAndMappedAtTheWindow) {
  EXPECT_TRUE(sysFlashPresent());
  // Opened at its end, so tellg gives the file size.
  std::ifstream f(path_, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<uint32_t>(f.tellg()), FLASH_WINDOW_SIZE);
  for (uint32_t off : {0U, 0x1234U, FLASH_WINDOW_SIZE - 1}) {
    EXPECT_EQ(at(kBase + off), 0xFF);
  }
  // 8 blocks of 0x2000 fill the first 0x10000 bytes, and 63 blocks of 0x10000 fill the other
  // 0x3F0000, which makes 0x400000.
  EXPECT_EQ(flashBlockCount(), 8U + 63U);
}

TEST_F(NorFlash, ProgramOnlyClearsBitsAndEvenByteIsHigh) {
  program(kBase + 0x100, 0x12F0);
  EXPECT_GE(poll(kBase + 0x100, 0x12F0), 1); // busy first: DQ7 is the complement
  EXPECT_EQ(at(kBase + 0x100), 0x12);
  EXPECT_EQ(at(kBase + 0x101), 0xF0);
  program(kBase + 0x100, 0x0200); // clears more bits: fine
  EXPECT_GE(poll(kBase + 0x100, 0x0200), 0);
  EXPECT_EQ(at(kBase + 0x100), 0x02);
  EXPECT_EQ(at(kBase + 0x101), 0x00);
  // Going from 0x0200 to 0xFFFF needs bits to change from 0 to 1, which only an erase can do.
  program(kBase + 0x100, 0xFFFF); // raising bits times out with DQ5
  EXPECT_EQ(poll(kBase + 0x100, 0xFFFF), -1);
  EXPECT_EQ(sysFlashRead16(kBase + 0x100), 0x0200) << "after the reset the array reads again";
  // The program that timed out counts as wear too.
  EXPECT_EQ(flashBlockPrograms(0), 3U);
}

TEST_F(NorFlash, BlockEraseClearsExactlyOneBlockOfTheGeometry) {
  struct Case {
    uint32_t addr;
    uint32_t start;
    uint32_t size;
  };
  // 0x2345 lies inside the small block 0x2000 to 0x3FFF and 0x16000 inside the large block 0x10000
  // to 0x1FFFF; neither is the start of its block.
  const Case cases[] = {{kBase + 0x2345, kBase + 0x2000, 0x2000}, {kBase + 0x16000, kBase + 0x10000, 0x10000}};
  for (const Case& c : cases) {
    // The last word below, the first and last words inside, and the first word above. For the
    // small block these are 0x1FFE, 0x2000, 0x3FFE and 0x4000.
    for (uint32_t a : {c.start - 2, c.start, c.start + c.size - 2, c.start + c.size}) {
      program(a, 0x0000);
      ASSERT_GE(poll(a, 0x0000), 0);
    }
    erase(c.addr);
    EXPECT_GE(poll(c.addr, 0xFFFF), 1);
    EXPECT_EQ(at(c.start - 2), 0x00) << "block below untouched";
    EXPECT_EQ(at(c.start), 0xFF);
    EXPECT_EQ(at(c.start + c.size - 2), 0xFF);
    EXPECT_EQ(at(c.start + c.size), 0x00) << "block above untouched";
    EXPECT_EQ(flashBlockErases(flashBlockOf(c.addr)), 1U);
  }
}

TEST_F(NorFlash, WrongCyclesAndWritesOutsideDoNothing) {
  sysFlashWrite16(kCmd1, 0xAA);
  sysFlashWrite16(kCmd1, 0x55); // wrong address for the second cycle
  // The sequence was already broken, so this is no program command and the next write is not taken
  // as data.
  sysFlashWrite16(kCmd1, 0xA0);
  sysFlashWrite16(kBase + 0x10, 0x0000);
  sysFlashWrite16(kBase + FLASH_WINDOW_SIZE, 0x0000);
  EXPECT_EQ(at(kBase + 0x10), 0xFF);
  EXPECT_EQ(flashOpCount(), 0U);
  EXPECT_EQ(sysFlashRead16(kBase - 2), 0xFFFF);
}

TEST_F(NorFlash, ImageSurvivesCloseAndReopen) {
  // The last word of the window, which also checks that the end of the mapping reaches the file.
  program(kBase + 0x3FFFFE, 0xA55A);
  poll(kBase + 0x3FFFFE, 0xA55A);
  flashClose();
  EXPECT_FALSE(sysFlashPresent());
  ASSERT_EQ(flashOpen(path_.c_str()), 0);
  EXPECT_EQ(sysFlashRead16(kBase + 0x3FFFFE), 0xA55A);
}

TEST_F(NorFlash, RefusesWrongSizeAndATakenWindow) {
  // The fixture's image is closed first, so that the refusals below come from the size and from
  // the window.
  flashClose();
  const std::string small = tempPath();
  {
    std::ofstream f(small, std::ios::binary);
    f << "short";
  }
  EXPECT_EQ(flashOpen(small.c_str()), -1);
  std::remove(small.c_str());
  void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(kBase));
  // MAP_FIXED_NOREPLACE takes exactly this address or fails, so it cannot silently replace another
  // mapping.
  void* got = mmap(want, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(got, want);
  EXPECT_EQ(flashOpen(path_.c_str()), -1);
  munmap(got, 4096);
  // Success with the window free again shows that the refused opens left nothing behind that
  // blocks a later one.
  EXPECT_EQ(flashOpen(path_.c_str()), 0);
}

// One module per image: the open image is locked, and an image locked by
// another holder is refused with its cause.
TEST_F(NorFlash, AnImageAnotherHolderHasOpenIsRefused) {
  // A flock belongs to the open file description, so this second open of the file competes with
  // the module's even within one process.
  const int other = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the module holds its image";
  flashClose();
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "and lets go when it closes it";
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(flashOpen(path_.c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("another module has this image open"), std::string::npos);
  EXPECT_FALSE(sysFlashPresent());
  // Closing the last descriptor releases its lock.
  close(other);
  EXPECT_EQ(flashOpen(path_.c_str()), 0);
}

// Fault injection, counted over the erases and programs.
TEST_F(NorFlash, PowerCutsAndFailures) {
  struct Case {
    const char* what;
    // In order: the operation at which power is cut, whether the cut comes before it, whether it
    // tears it, the program that fails and the erase that fails. Numbers count from 1, and 0 turns
    // that fault off.
    FlashFaults faults;
    uint16_t second;   // the second word afterwards
    bool third;        // the third word got programmed
    bool cut;
  };
  const Case cases[] = {
      {"no fault", {}, 0x0000, true, false},
      {"cut after 2nd", {2, false, false, 0, 0}, 0x0000, false, true},
      {"cut before 2nd", {2, true, false, 0, 0}, 0xFFFF, false, true},
      {"tear 2nd", {2, false, true, 0, 0}, 0xAAAA, false, true},
      {"fail 2nd program", {0, false, false, 2, 0}, 0xFFFF, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    erase(kBase);
    poll(kBase, 0xFFFF);
    // Counting starts at this call, so the erase above is not operation 1; the three programs are
    // 1 to 3.
    flashSetFaults(c.faults);
    for (uint32_t i = 0; i < 3; ++i) {
      program(kBase + 2 * i, 0x0000);
      poll(kBase + 2 * i, 0x0000);
    }
    EXPECT_EQ(flashPowerIsCut(), c.cut);
    // After a cut the array cannot be read until power returns, so the first word is checked here
    // just for the cases without one.
    EXPECT_EQ(sysFlashRead16(kBase) == 0x0000 || c.cut, true);
    flashPowerOn();
    EXPECT_EQ(sysFlashRead16(kBase + 2), c.second);
    EXPECT_EQ(sysFlashRead16(kBase + 4) == 0x0000, c.third);
  }
}

TEST_F(NorFlash, CutDeviceReportsFailureAndIgnoresCycles) {
  flashSetFaults({1, true, false, 0, 0});
  program(kBase, 0x1234);
  // A device without power shows up as a DQ5 failure, so a caller that polls does not wait for
  // ever.
  EXPECT_EQ(poll(kBase, 0x1234), -1);
  program(kBase + 2, 0x1234);
  erase(kBase);
  flashPowerOn();
  EXPECT_EQ(sysFlashRead16(kBase), 0xFFFF);
  EXPECT_EQ(sysFlashRead16(kBase + 2), 0xFFFF);
}

TEST_F(NorFlash, FailedAndTornErases) {
  program(kBase + 0x10000, 0x0000);
  poll(kBase + 0x10000, 0x0000);
  program(kBase + 0x1FFFE, 0x0000);
  poll(kBase + 0x1FFFE, 0x0000);
  flashSetFaults({0, false, false, 0, 1});
  erase(kBase + 0x10000);
  EXPECT_EQ(poll(kBase + 0x10000, 0xFFFF), -1);
  EXPECT_EQ(at(kBase + 0x10000), 0x00);
  // Setting faults again restarts the count, so 1 is the next erase, not the failed one above.
  flashSetFaults({1, false, true, 0, 0});
  erase(kBase + 0x10000);
  flashPowerOn();
  EXPECT_EQ(at(kBase + 0x10000), 0xFF) << "first half erased";
  EXPECT_EQ(at(kBase + 0x1FFFE), 0x00) << "second half not";
}

TEST(NorFlashBoard, BoardWords) {
  EXPECT_EQ(sysBoardWordRead(BOARD_BOOTLOADER_SIZE_ADDR), 0xC000U);
  EXPECT_EQ(sysBoardWordRead(BOARD_FLASH_CONFIG_ADDR), 0U);
  flashSetBootLoaderSize(0x10000);
  flashSetConfigRegister(2);
  EXPECT_EQ(sysBoardWordRead(BOARD_BOOTLOADER_SIZE_ADDR), 0x10000U);
  EXPECT_EQ(sysBoardWordRead(BOARD_FLASH_CONFIG_ADDR), 2U);
  // An address that is no board word reads as zero.
  EXPECT_EQ(sysBoardWordRead(0x12345678), 0U);
  // These values outlive the test, so the defaults checked at its start are put back.
  flashSetBootLoaderSize(0xC000);
  flashSetConfigRegister(0);
}

} // namespace
