// The flash section map.
#include "storage_fixture.h"

#include "flash/flash_host.h"
#include "storage/fmm.h"
#include "storage/fwb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using aom_test::runInKernel;
using aom_test::takeConsole;

// One expected row of the map: a name with its start address and its size in bytes.
struct Section {
  const char* name;
  uint32_t base;
  uint32_t size;
};

// The standard sections for several boot-loader sizes.
TEST(Fmm, StandardSectionsForBootLoaderSizes) {
  struct Case {
    uint32_t bootSize;
    Section s[6];
  };
  const Case cases[] = {
      {0xC000,
       {{"PSBL", 0xB0000000, 0xC000},
        {"IMG1", 0xB000E000, 0x1B2000},
        {"IMG2", 0xB01C0000, 0x1B0000},
        {"DSP", 0xB0370000, 0x50000},
        {"ENV", 0xB03C0000, 0x10000},
        {"FFS", 0xB03D0000, 0x30000}}},
      {0x10000,
       {{"PSBL", 0xB0000000, 0x10000},
        {"IMG1", 0xB0020000, 0x1B0000},
        {"IMG2", 0xB01D0000, 0x1B0000},
        {"DSP", 0xB0380000, 0x50000},
        {"ENV", 0xB03D0000, 0x10000},
        {"FFS", 0xB03E0000, 0x20000}}},
      {0x1FFF,
       {{"PSBL", 0xB0000000, 0x1FFF},
        {"IMG1", 0xB0002000, 0x1BE000},
        {"IMG2", 0xB01C0000, 0x1B0000},
        {"DSP", 0xB0370000, 0x50000},
        {"ENV", 0xB03C0000, 0x10000},
        {"FFS", 0xB03D0000, 0x30000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bootSize);
    // Set before the map is built, because the sections are laid out from this size.
    flashSetBootLoaderSize(c.bootSize);
    EXPECT_EQ(FMMInit(), 0);
    EXPECT_EQ(tinyBlockPos, 0);
    EXPECT_EQ(FMMConfigSections(), 0);
    for (const Section& s : c.s) {
      uint32_t base = 0;
      uint32_t size = 0;
      ASSERT_EQ(FMMGetSectionInfo(s.name, &base, &size), 0) << s.name;
      EXPECT_EQ(base, s.base) << s.name;
      EXPECT_EQ(size, s.size) << s.name;
    }
    // The two ends of the free space meet once the standard sections are in place.
    EXPECT_EQ(freeSpaceStart, freeSpaceEnd);
  }
  // The size is global state, so it is put back for the tests that run later.
  flashSetBootLoaderSize(0xC000);
}

TEST(Fmm, EdgesOfTheFreeSpace) {
  FMMInit();
  uint32_t base = 0;
  EXPECT_EQ(FMMGetSectionInfo("NONE", &base, nullptr), -9);
  // A section may be placed only at an end of the free space. This one lies in the middle and
  // would split it, so it is refused.
  EXPECT_EQ(FMMSetSectionInfo("MID", 0xB0100000, 0x1000), -9);
  // At the free end: the free end moves down to the block holding end - size.
  EXPECT_EQ(FMMSetSectionInfo("TOP", 0xB0400000, 0x18000), 0);
  // 0xB0400000 - 0x18000 is 0xB03E8000, which lies inside a 64 KB block, so the end moves down to
  // that block's start.
  EXPECT_EQ(freeSpaceEnd, 0xB03E0000U);
  EXPECT_EQ(FMMAllocateSection("ONE", 1), 0);
  uint32_t size = 0;
  FMMGetSectionInfo("ONE", &base, &size);
  EXPECT_EQ(base, 0xB0000000U);
  EXPECT_EQ(size, 0x2000U) << "one whole small block";
  // TOP and ONE hold two slots, so counting from 2 fills the rest. The repeated name "X" is
  // accepted.
  for (int i = 2; i < FMM_SLOTS; ++i) {
    EXPECT_EQ(FMMAllocateSection("X", 1), 0);
  }
  EXPECT_EQ(FMMAllocateSection("FULL", 1), -2) << "no free slot";
  // Clears the table, so that the next -2 comes from lack of space and not from lack of slots.
  FMMInit();
  EXPECT_EQ(FMMAllocateSection("ALL", 0x400000), 0);
  EXPECT_EQ(FMMAllocateSection("MORE", 1), -2) << "no free space";
}

TEST(Fmm, DumpListsSectionsAndFreeSpace) {
  runInKernel([] {
    FMMInit();
    FMMSetSectionInfo("PSBL", 0xB0000000, 0xC000);
    takeConsole();
    FMMDumpAllSections();
    EXPECT_EQ(takeConsole(), "Current Flash Allocation:\n\n"
                             "section :   PSBL, base : 0xb0000000, size :      49152 bytes\n"
                             "\nunallocated Space Start: 0xb000e000\n"
                             "unallocated Space End  : 0xb0400000\n");
    FMMConfigSections();
    // Starts from an empty map again, so the hand-placed PSBL above doesn't count towards the full
    // layout.
    FMMInit();
    flashSetBootLoaderSize(0xC000);
    FMMConfigSections();
    takeConsole();
    FMMDumpAllSections();
    const std::string out = takeConsole();
    EXPECT_NE(out.find("section :    FFS, base : 0xb03d0000, size :     196608 bytes\n"), std::string::npos);
    EXPECT_NE(out.find("\nno unallocated space left on flash\n"), std::string::npos);
  });
}

} // namespace
