// Boot lines: the fields the module reads and writes, back and forth.
#include "net/if/bootline.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Each line is parsed, written out and parsed again. The writer uses a fixed field order, so the
// first line comes back with e= ahead of h= although it was given the other way round.
TEST(BootLine, ParsesTheLinesTheModuleUses) {
  struct Case {
    const char* line;
    const char* dev;
    int unit;
    const char* ead;
    const char* gad;
    const char* had;
    const char* rewritten;
  };
  const Case cases[] = {
      {"esw(3,0)host:file h=192.168.1.2 e=192.168.1.3:FFFFFE00 g=192.168.1.1", "esw", 3,
       "192.168.1.3:FFFFFE00", "192.168.1.1", "192.168.1.2",
       "esw(3,0)host:file e=192.168.1.3:FFFFFE00 h=192.168.1.2 g=192.168.1.1"},
      {"cpmac(1,0)host:file e=192.168.100.1:FFFFFF00", "cpmac", 1, "192.168.100.1:FFFFFF00", "", "",
       "cpmac(1,0)host:file e=192.168.100.1:FFFFFF00"},
      {"cpmac(0,0)host:file e=10.0.0.3:ffffff00 g=10.0.0.1", "cpmac", 0, "10.0.0.3:ffffff00",
       "10.0.0.1", "", "cpmac(0,0)host:file e=10.0.0.3:ffffff00 g=10.0.0.1"},
      // extra blanks, a field given twice (the last wins), the other fields
      {"  esw(3,0)h:/f  e=1.2.3.4   e=1.2.3.5 u=target pw=wexol tn=aom f=0x8 o=x", "esw", 3,
       "1.2.3.5", "", "", "esw(3,0)h:/f e=1.2.3.5 u=target pw=wexol f=0x8 tn=aom o=x"},
  };
  for (const Case& c : cases) {
    // Left uninitialised on purpose of the check below: the parser has to fill the whole structure
    // itself.
    BOOT_PARAMS p;
    ASSERT_EQ(usrBootLineCrack(c.line, &p), OK) << c.line;
    EXPECT_STREQ(p.bootDev, c.dev);
    EXPECT_EQ(p.unitNum, c.unit);
    EXPECT_EQ(p.procNum, 0);
    EXPECT_STREQ(p.ead, c.ead);
    EXPECT_STREQ(p.gad, c.gad);
    EXPECT_STREQ(p.had, c.had);
    char out[BOOT_LINE_SIZE];
    ASSERT_EQ(bootStructToString(out, &p), OK);
    EXPECT_STREQ(out, c.rewritten);
    BOOT_PARAMS again;
    ASSERT_EQ(usrBootLineCrack(out, &again), OK);
    // memcmp also compares the bytes behind each string's end and any padding, so both parses must
    // leave those the same, not just the visible text.
    EXPECT_EQ(std::memcmp(&p, &again, sizeof p), 0) << "a written line reads back the same";
  }
}

TEST(BootLine, BadLinesStopWhereTheyGoWrong) {
  // One character too many: BOOT_ADDR_LEN digits leave no room for the terminator.
  const std::string longAddr(BOOT_ADDR_LEN, '1');
  struct Case {
    std::string line;
    size_t stop; // offset of the returned pointer
  };
  // The stop tells what was wrong. "esw(3,0)host:file " is 18 characters long, so a bad field name
  // stops at 18, while a bad value stops at 20, just behind "f=" or "e=".
  const Case cases[] = {
      {"esw(3,0)host:file x=1", 18},                   // unknown field
      {"esw(3,0)host:file e", 18},                     // no "="
      {"esw(x,0)host:file", 4},                        // unit not a number
      {"esw(3,0host:file", 7},                         // no ")"
      {"esw(3,0)host:file f=0xzz", 20},                // flags not hexadecimal
      {"esw(3,0)host:file e=" + longAddr, 20},         // longer than its field
      {"averyveryverylongdevicename(3,0)h:f", 0},       // device name too long
  };
  for (const Case& c : cases) {
    BOOT_PARAMS p;
    const char* end = bootStringToStruct(c.line.c_str(), &p);
    ASSERT_NE(end, nullptr);
    // The returned pointer points into the caller's own line, so the difference is the offset of
    // the fault.
    EXPECT_EQ(static_cast<size_t>(end - c.line.c_str()), c.stop) << c.line;
    EXPECT_EQ(usrBootLineCrack(c.line.c_str(), &p), ERROR) << c.line;
  }
  BOOT_PARAMS p;
  EXPECT_EQ(bootStringToStruct(nullptr, &p), nullptr);
  EXPECT_EQ(usrBootLineCrack(nullptr, &p), ERROR);
}

// Each name fits its own field, the last byte staying zero from p{}, but both together exceed a
// boot line. The output must then be empty, not a line cut short.
TEST(BootLine, WriterRefusesWhatDoesNotFit) {
  BOOT_PARAMS p{};
  std::snprintf(p.bootDev, sizeof p.bootDev, "esw");
  std::memset(p.bootFile, 'f', BOOT_FILE_LEN - 1);
  std::memset(p.startupScript, 's', BOOT_FILE_LEN - 1);
  char out[BOOT_LINE_SIZE];
  EXPECT_EQ(bootStructToString(out, &p), ERROR);
  EXPECT_STREQ(out, "");
}

TEST(BootLine, NetmaskExtract) {
  struct Case {
    const char* text;
    int result;
    const char* address;
    unsigned mask;
  };
  // On success the text is cut at the colon and 1 is returned. Results 0 and -1 leave both text
  // and mask alone, which the preset 0x12345678 shows. "ffffff00a" has nine digits, too many for
  // 32 bits.
  const Case cases[] = {
      {"192.168.1.3:FFFFFE00", 1, "192.168.1.3", 0xFFFFFE00},
      {"192.168.1.3:fffffe00", 1, "192.168.1.3", 0xFFFFFE00},
      {"10.0.0.3:0xffffff00", 1, "10.0.0.3", 0xFFFFFF00},
      {"10.0.0.3", 0, "10.0.0.3", 0x12345678},
      {"10.0.0.3:", -1, "10.0.0.3:", 0x12345678},
      {"10.0.0.3:ffffff00a", -1, "10.0.0.3:ffffff00a", 0x12345678},
      {"10.0.0.3:ffzz", -1, "10.0.0.3:ffzz", 0x12345678},
  };
  for (const Case& c : cases) {
    // A copy, because bootNetmaskExtract shortens the text in place and a literal must not be
    // written to.
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    int mask = 0x12345678;
    EXPECT_EQ(bootNetmaskExtract(text, &mask), c.result) << c.text;
    EXPECT_STREQ(text, c.address) << c.text;
    EXPECT_EQ(static_cast<unsigned>(mask), c.mask) << c.text;
  }
}

} // namespace
