// The flash file system: the formatted template, files, paths, listings,
// damaged images and compaction.
#include "storage_fixture.h"

#include "flash/flash.h"
#include "flash/flash_host.h"
#include "storage/ffs.h"
#include "storage/ffs_defrag.h"
#include "storage/fwb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using aom_test::runInKernel;
using aom_test::takeConsole;
using stor_test::readFile;
using stor_test::sections;
using stor_test::startStorage;
using stor_test::writeFile;
using Bytes = std::vector<uint8_t>;

// Copies the bytes out through the volatile flash pointer, so the result is a snapshot that later
// flash writes don't alter. The tests compare such copies taken before and after an operation.
Bytes flashBytes(uint32_t addr, size_t n) {
  const volatile uint8_t* p = sysFlashPtr(addr);
  return Bytes(p, p + n);
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// GoogleTest builds a new fixture object for each test, so no test sees flash contents left by
// another. Inside one test the image stays in place, which is why a second startStorage() acts as
// a restart on the same flash.
class Ffs : public ::testing::Test {
protected:
  stor_test::TempImage image_;
};

TEST_F(Ffs, FormatWritesTheTemplate) {
  runInKernel([] {
    takeConsole();
    // The first start on a fresh image finds no file system and formats one. The section is
    // 0x30000 bytes, under one megabyte, so the printed size is 0 MB.
    startStorage();
    const std::string out = takeConsole();
    EXPECT_NE(out.find("\nFormating Flash Disk...\nCalculated Flash size: 0 MB\nFlashEraseBlock(b03d0000,b03fffff);\n"
                       "...\nFlash Disk Mounted\n"),
              std::string::npos)
        << out;
    // Each directory entry is 15 fixed bytes, the name and a two-byte directory number, low byte
    // first. With the 8-byte header that gives 8 + 20 + 20 + 21 = 69 bytes, the offset at which
    // other tests expect the first file.
    const Bytes golden = {
        'F', 'F', 'S', 0x00, 0x00, 0x00, 0x03, 0x00, // header: version 0, section size 0x30000
        // parent, mode 0x83FF, date 0x3ADA, time 0x1234, owner, group, name length, size 2, attribute
        0x00, 0x00, 0xFF, 0x83, 0xDA, 0x3A, 0x34, 0x12, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x00, 'e', 't', 'c',
        0x01, 0x00, // directory 1
        0x00, 0x00, 0xFF, 0x83, 0xDA, 0x3A, 0x34, 0x12, 0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x00, 'b', 'i', 'n',
        0x02, 0x00, // directory 2
        0x00, 0x00, 0xFF, 0x83, 0xDA, 0x3A, 0x34, 0x12, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 't', 't', 'y',
        'S', 0x03, 0x00, // directory 3
    };
    ASSERT_EQ(golden.size(), 69U);
    // Reads two bytes more than the template. They must still be 0xFF, since an erased parent
    // field marks the end of the chain.
    EXPECT_EQ(flashBytes(sections().ffsBase, 71), [&] {
      Bytes g = golden;
      g.push_back(0xFF);
      g.push_back(0xFF);
      return g;
    }());
    takeConsole();
    ffs_ls(0);
    // The date packs years since 1970, a zero-based month and a zero-based day: 0x3ADA gives 29, 6
    // and 26, hence Jul 27, 1999. The time 0x1234 gives hour 2, minute 17 and 20 two-second units,
    // hence 2:17:40.
    EXPECT_EQ(takeConsole(), "\n      drwxrwxrwx 0:0 a:  0 i:0 Jul 27, 1999  2:17:40am       2 etc"
                             "\n      drwxrwxrwx 0:0 a:  0 i:0 Jul 27, 1999  2:17:40am       2 bin"
                             "\n      drwxrwxrwx 0:0 a:  0 i:0 Jul 27, 1999  2:17:40am       2 ttyS\n");
    startStorage();
    EXPECT_EQ(takeConsole().find("Formating"), std::string::npos) << "a formatted section is kept";
  });
}

TEST_F(Ffs, WriteReadReplaceAndRemove) {
  runInKernel([] {
    startStorage();
    FFS_FILE* f = ffs_fopen("/etc/gwconf", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ffs_fwrite("abc", 1, 3, f), 3U);
    // Items of two bytes: four bytes are written but the return value counts items, so it is 2.
    // Together with the first write the file holds 7 bytes.
    EXPECT_EQ(ffs_fwrite("defg", 2, 2, f), 2U);
    takeConsole();
    EXPECT_EQ(ffs_fclose(f), 0);
    // Closing prints the listing line of the new file. Zero date and time fields show as Jan 1,
    // 1970, and the attribute byte 0xFF shows as -1.
    EXPECT_EQ(takeConsole(), "\n       rwxrwxrwx 0:0 a: -1 i:1 Jan  1, 1970 12:00:00am       7 gwconf");
    // One entry holds both writes.
    const uint32_t entry = sections().ffsBase + 69;
    // 15 fixed bytes, 6 of name and 7 of data. The parent 0x0001 is the number of /etc, and the
    // mode 0x81FF marks a plain file where the directories have 0x83FF.
    EXPECT_EQ(flashBytes(entry, 15 + 6 + 7),
              Bytes({0x01, 0x00, 0xFF, 0x81, 0, 0, 0, 0, 0, 0, 6, 7, 0, 0, 0xFF, 'g', 'w', 'c', 'o', 'n', 'f', 'a',
                     'b', 'c', 'd', 'e', 'f', 'g'}));
    EXPECT_EQ(readFile("/etc/gwconf"), bytesOf("abcdefg"));
    EXPECT_EQ(ffs_fopen("/etc/gwconf", "wb"), nullptr) << "an existing file is not opened for writing";
    EXPECT_EQ(ffs_fopen("/etc/gwconf", "a"), nullptr);
    // Removing works once. After that the name can't be opened for reading, and a second remove
    // reports -1.
    EXPECT_EQ(ffs_remove("/etc/gwconf"), 0);
    EXPECT_EQ(ffs_fopen("/etc/gwconf", "rb"), nullptr);
    EXPECT_EQ(ffs_remove("/etc/gwconf"), -1);
    EXPECT_EQ(ffs_remove("/etc"), -1) << "a directory";
    FFS_FILE* again = ffs_fopen("/etc/gwconf", "wb");
    ASSERT_NE(again, nullptr);
    // A discarded file is dropped without being stored, so the name is still free for the writes
    // that follow.
    ffs_fdiscard(again);
    EXPECT_EQ(writeFile("/etc/gwconf", bytesOf("one")), 0);
    EXPECT_EQ(writeFile("/etc/gwconf", bytesOf("two")), 0);
    EXPECT_EQ(readFile("/etc/gwconf"), bytesOf("two"));
    EXPECT_EQ(stor_test::fileSnapshot().size(), 1U) << "the replaced copy is deleted";
  });
}

TEST_F(Ffs, PathsAndNames) {
  runInKernel([] {
    startStorage();
    ASSERT_EQ(writeFile("/etc/gwconfig", bytesOf("long")), 0);
    EXPECT_EQ(ffs_fopen("/etc/gwconf", "rb"), nullptr) << "a prefix of a stored name does not match";
    EXPECT_EQ(ffs_fopen("/", "rb"), nullptr);
    EXPECT_EQ(ffs_fopen("//etc/gwconfig", "rb"), nullptr);
    EXPECT_EQ(ffs_fopen("/etc/gwconfig/x", "wb"), nullptr) << "a path through a file";
    EXPECT_EQ(ffs_fopen("/nodir/x", "wb"), nullptr);
    EXPECT_EQ(ffs_fopen("/etc/bad name", "wb"), nullptr) << "compaction would drop it";
    EXPECT_EQ(ffs_fopen("/etc/", "wb"), nullptr);
    // The name length is a single byte in the entry, so a name of 600 characters can't be stored.
    EXPECT_EQ(ffs_fopen(("/etc/" + std::string(600, 'a')).c_str(), "wb"), nullptr);
    // ffs_cwd returns the length of the resulting path, not a plain success code: 4 for "/etc", 0
    // after "..", 3 for "etc".
    EXPECT_EQ(ffs_cwd("/etc"), 4);
    EXPECT_EQ(readFile("gwconfig"), bytesOf("long"));
    EXPECT_EQ(ffs_cwd(".."), 0);
    EXPECT_EQ(ffs_cwd("etc"), 3);
    // The part after "./" is ignored: the path stays "etc", as the length 3 and the relative read
    // below show.
    EXPECT_EQ(ffs_cwd("./x"), 3);
    EXPECT_EQ(readFile("gwconfig"), bytesOf("long"));
    // A path that is too long is refused and leaves the current one as it was, which ffs_pwd
    // confirms with "etc".
    EXPECT_EQ(ffs_cwd(std::string(600, 'a').c_str()), -1);
    takeConsole();
    ffs_pwd();
    EXPECT_EQ(takeConsole(), "etc\n");
    // The new part is joined to the current path with a slash: 3 + 1 + 506 = 510. The directory
    // doesn't exist, so ffs_cwd evidently works on the text alone and doesn't look it up.
    EXPECT_EQ(ffs_cwd(std::string(506, 'a').c_str()), 510);
    EXPECT_EQ(ffs_cwd("bb"), -1) << "513 characters";
    ffs_format();
    EXPECT_EQ(takeConsole(), "Can't do it. You'd have to go to bootloader to format FFS.\n");
  });
}

TEST_F(Ffs, ReadsSeeksAndTheEnd) {
  runInKernel([] {
    startStorage();
    ASSERT_EQ(writeFile("/bin/ten", bytesOf("0123456789")), 0);
    FFS_FILE* f = ffs_fopen("/bin/ten", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    // Ten bytes remain, which is two whole items of four and a rest of two. The rest is copied
    // too, so a caller can't work out the byte count from the return value.
    EXPECT_EQ(ffs_fread(buf, 4, 10, f), 2U) << "whole items";
    EXPECT_EQ(std::string(buf, 10), "0123456789") << "but every byte";
    EXPECT_EQ(ffs_feof(f), 1);
    EXPECT_EQ(ffs_fread(buf, 1, 1, f), 0U);
    // Origin 2 counts from the end: the position becomes 7, the end-of-file state clears and three
    // bytes are left to read.
    EXPECT_EQ(ffs_fseek(f, -3, 2), 0);
    EXPECT_EQ(ffs_feof(f), 0);
    EXPECT_EQ(ffs_fread2(buf, 1, 16, f), 3U);
    EXPECT_EQ(ffs_fseek(f, 11, 0), -1) << "past the end of a read file";
    EXPECT_EQ(ffs_fseek(f, -1, 0), -1);
    // Origin 0 sets position 2 and origin 1 moves on by 3, so the next byte read is the one at
    // index 5. The two refused seeks above have no effect on this.
    EXPECT_EQ(ffs_fseek(f, 2, 0), 0);
    EXPECT_EQ(ffs_fseek(f, 3, 1), 0);
    EXPECT_EQ(ffs_fread2(buf, 1, 1, f), 1U);
    EXPECT_EQ(buf[0], '5');
    // An item size of zero gives 0 items and must not lead to a division by zero.
    EXPECT_EQ(ffs_fread(buf, 0, 5, f), 0U);
    EXPECT_EQ(ffs_fclose(f), 0);
    // A handle that was already closed still gets defined answers: -1 from a second close, and end
    // of file from ffs_feof.
    EXPECT_EQ(ffs_fclose(f), -1) << "not open";
    EXPECT_EQ(ffs_feof(f), 1);

    FFS_FILE* w = ffs_fopen("/bin/gap", "w");
    ASSERT_NE(w, nullptr);
    ffs_fwrite("ab", 1, 2, w);
    // The position goes from 2 to 4, past what has been written. Bytes 2 and 3 are never filled
    // and read back as 0xFF, and "c" lands at index 4, so the file is 5 bytes long.
    EXPECT_EQ(ffs_fseek(w, 2, 1), 0) << "a written file grows, the gap erased";
    ffs_fwrite("c", 1, 1, w);
    // Going back before the close allows earlier bytes to be replaced. The length stays 5, because
    // the file keeps its furthest extent and not the last position.
    EXPECT_EQ(ffs_fseek(w, 0, 0), 0);
    ffs_fwrite("A", 1, 1, w);
    EXPECT_EQ(ffs_fread(buf, 1, 1, w), 0U) << "not open for reading";
    takeConsole();
    EXPECT_EQ(ffs_fclose(w), 0);
    EXPECT_EQ(readFile("/bin/gap"), Bytes({'A', 'b', 0xFF, 0xFF, 'c'}));
  });
}

TEST_F(Ffs, FiveFilesAtOnceAndAttributes) {
  runInKernel([] {
    startStorage();
    FFS_FILE* open[5];
    for (int i = 0; i < 5; ++i) {
      // The text after "w" sets the attribute: the listing below shows 42 and an "a" flag, where a
      // plain "wb" file shows -1 and no flag.
      open[i] = ffs_fopen(("/etc/f" + std::to_string(i)).c_str(), "wX42");
      ASSERT_NE(open[i], nullptr);
    }
    EXPECT_EQ(ffs_fopen("/etc/f5", "w"), nullptr) << "the sixth";
    takeConsole();
    EXPECT_EQ(ffs_fclose(open[0]), 0);
    EXPECT_EQ(takeConsole(), "\n  a    rwxrwxrwx 0:0 a: 42 i:1 Jan  1, 1970 12:00:00am       0 f0");
    // Discarding has to release the open-file slots just as closing does, otherwise the open after
    // this loop would fail.
    for (int i = 1; i < 5; ++i) {
      ffs_fdiscard(open[i]);
    }
    EXPECT_NE(ffs_fopen("/etc/f5", "w"), nullptr);
  });
}

TEST_F(Ffs, NoRoomLosesOnlyTheNewFile) {
  runInKernel([] {
    startStorage();
    // 0x30000 - 0x10000 leaves 131072 bytes for the header and the entries.
    const uint32_t data = sections().ffsSize - 0x10000; // the last block stays spare
    ASSERT_EQ(writeFile("/etc/keep", bytesOf("kept")), 0);
    // The template, then 15 fixed bytes, 4 of name and 4 of data for /etc/keep: 92 bytes.
    const uint32_t used = 69 + 15 + 4 + 4;
    // The two bytes taken off are the erased parent field that has to follow the last entry. The
    // room is 131072 - 92 - 2 = 130978 bytes.
    const uint32_t room = data - used - 2;
    FFS_FILE* reader = ffs_fopen("/etc/keep", "r"); // no compaction while a file is read
    ASSERT_NE(reader, nullptr);
    // With 15 fixed bytes and a 3-letter name, 130960 bytes of data would fit exactly. This asks
    // for one more, and the open reader rules out making space.
    EXPECT_EQ(writeFile("/etc/big", Bytes(room - 15 - 3 + 1, 0x55)), -1);
    ffs_fclose(reader);
    EXPECT_EQ(takeConsole().find("\nInsufficient Flash Disk Space!\nCompression may be in order.\n") !=
                  std::string::npos,
              true);
    // Preset to the opposite of the expected answer, so the check fails if readFile leaves the
    // flag alone.
    bool found = true;
    readFile("/etc/big", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(writeFile("/etc/big", Bytes(room - 15 - 3, 0x55)), 0) << "exactly fills the room";
    EXPECT_EQ(readFile("/etc/keep"), bytesOf("kept"));
  });
}

TEST_F(Ffs, CompactionGivesBackDeletedSpace) {
  runInKernel([] {
    startStorage();
    ASSERT_EQ(writeFile("/etc/a", Bytes(1000, 1)), 0);
    // Setting an empty fault plan also restarts the operation count, so the zero checked below
    // covers the compaction and not the writes before it.
    flashSetFaults({});
    EXPECT_EQ(defragffs(), 1);
    EXPECT_EQ(flashOpCount(), 0U) << "nothing deleted: the flash is not touched";
    // Replacing the file leaves a deleted copy of 1016 bytes behind, which gives the next
    // compaction something to reclaim.
    ASSERT_EQ(writeFile("/etc/a", Bytes(1000, 2)), 0);
    ASSERT_EQ(writeFile("/etc/b", bytesOf("bee")), 0);
    EXPECT_EQ(defragffs(), 1);
    const uint32_t base = sections().ffsBase;
    // The chain end is the address just after the last entry. Template plus 1016 plus 19 bytes
    // gives offset 1104, so the deleted copy no longer takes up space.
    EXPECT_EQ(ffs_ChainEnd(base, sections().ffsSize), base + 69 + (15 + 1 + 1000) + (15 + 1 + 3));
    EXPECT_EQ(readFile("/etc/a"), Bytes(1000, 2));
    EXPECT_EQ(readFile("/etc/b"), bytesOf("bee"));
    // Rewriting a file over and over compacts only when room runs out.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(writeFile("/etc/a", Bytes(40000, static_cast<uint8_t>(i))), 0) << i;
    }
    EXPECT_EQ(readFile("/etc/a"), Bytes(40000, 9));
    EXPECT_EQ(stor_test::fileSnapshot().size(), 2U);
  });
}

TEST_F(Ffs, CompactionDropsInvalidNamesAndRealignsBlockEntries) {
  runInKernel([] {
    startStorage();
    const uint32_t base = sections().ffsBase;
    const uint32_t end = ffs_ChainEnd(base, sections().ffsSize);
    // Written by another tool: a name with a blank, and an entry whose data
    // sits on the next erase-block boundary.
    Bytes blank = {0x01, 0x00, 0xFF, 0x81, 0, 0, 0, 0, 0, 0, 3, 1, 0, 0, 0xFF, 'a', ' ', 'b', 'X'};
    const uint32_t alignedAt = end + static_cast<uint32_t>(blank.size());
    const uint32_t dataAt = base + 0x10000;
    // The size field of such an entry covers pad and data together. The entry starts at offset 69
    // + 19 = 88 and its data at 65536, so the pad is 65536 - (88 + 17) = 65431 bytes.
    const uint32_t pad = dataAt - (alignedAt + 15 + 2);
    // The mode is 0xC1FF: the extra bit 0x4000 over a plain file's 0x81FF marks the data as block
    // aligned, which tells a reader to skip the pad.
    Bytes aligned = {0x01, 0x00, 0xFF, 0xC1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xFF, 'a', 'l'};
    const uint32_t size = pad + 4;
    // The size is 65435, or 0xFF9B, and goes in low byte first. It fits in 16 bits, so the third
    // size byte can stay zero.
    aligned[11] = static_cast<uint8_t>(size);
    aligned[12] = static_cast<uint8_t>(size >> 8);
    flashHostWrite(end, blank.data(), static_cast<uint32_t>(blank.size()));
    flashHostWrite(alignedAt, aligned.data(), static_cast<uint32_t>(aligned.size()));
    flashHostWrite(dataAt, "DATA", 4);
    startStorage();
    EXPECT_EQ(readFile("/etc/al"), bytesOf("DATA")) << "the pad is not part of the data";
    // Compaction leaves the flash untouched when nothing is deleted, so a file is created and
    // removed to make it run.
    ASSERT_EQ(writeFile("/etc/x", bytesOf("x")), 0);
    ASSERT_EQ(ffs_remove("/etc/x"), 0);
    EXPECT_EQ(defragffs(), 1);
    bool found = true;
    readFile("/etc/a b", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(readFile("/etc/al"), bytesOf("DATA"));
    // At its new place the entry follows the template; its data is again on a boundary.
    const uint32_t newAt = base + 69;
    EXPECT_EQ(flashBytes(newAt, 2), Bytes({0x01, 0x00}));
    // Dropping the 19-byte entry moves this one down to offset 69. Its pad must grow by the same
    // 19 bytes to keep the data in place, so the stored size becomes 65454.
    const uint32_t newSize = _ffs_GetBit24Value(flashBytes(newAt + 11, 3).data());
    EXPECT_EQ(newAt + 15 + 2 + newSize - 4, dataAt);
    // The pad is the distance up to the next block boundary: nothing when already on one, 1 for
    // the byte just before it.
    EXPECT_EQ(CalcBlockAlignedPadBytes(dataAt), 0U);
    EXPECT_EQ(CalcBlockAlignedPadBytes(dataAt - 1), 1U);
  });
}

TEST_F(Ffs, DamagedEntriesEndTheWalk) {
  runInKernel([] {
    startStorage();
    ASSERT_EQ(writeFile("/etc/ok", bytesOf("ok")), 0);
    const stor_test::Sections s = sections();
    // Taken before the damage, this is where the bad entry goes and also where the walk must still
    // stop after the restart.
    const uint32_t end = ffs_ChainEnd(s.ffsBase, s.ffsSize);
    // An entry claiming a size beyond the flash window.
    const Bytes huge = {0x01, 0x00, 0xFF, 0x81, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 'h'};
    flashHostWrite(end, huge.data(), static_cast<uint32_t>(huge.size()));
    EXPECT_EQ(readFile("/etc/ok"), bytesOf("ok"));
    bool found = true;
    readFile("/etc/h", &found);
    EXPECT_FALSE(found);
    takeConsole();
    ffs_ls(1);
    EXPECT_NE(takeConsole().find(" ok"), std::string::npos);
    // A header claiming a section larger than the flash.
    const uint8_t size[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    // The size word becomes 0x7FFFFFFF. The mount limit must be cut to the real section end, or a
    // walk could run out of the flash.
    flashHostWrite(s.ffsBase + 4, size, 4);
    EXPECT_EQ(ffs_MountLimit(0), s.ffsBase + s.ffsSize);
    // An entry that cannot be walked is no cut append (those end in an
    // erased parent field): the next start leaves it where it is.
    takeConsole();
    startStorage();
    EXPECT_NE(takeConsole().find("FFS: damaged entry at offset 0x"), std::string::npos);
    EXPECT_EQ(readFile("/etc/ok"), bytesOf("ok"));
    EXPECT_EQ(ffs_ChainEnd(s.ffsBase, s.ffsSize), end);
    EXPECT_EQ(flashBytes(end, huge.size()), huge);
  });
}

// Damaged headers: nothing that cannot be parsed is erased, at the start
// or later; an entry that cannot be walked ends the walk with the entries
// before it still there; an erased parent field with entries after it is
// stepped over.
TEST_F(Ffs, DamagedHeadersEraseNothingAndHideNoEarlierEntry) {
  // One damage applied to otherwise identical contents. The readable paths must come back complete
  // and the hidden ones must not be found. A path is hidden when its own entry is damaged, when
  // its parent directory is lost, or when the walk ends before reaching it.
  struct Case {
    const char* what;
    int entry;      // 0-2: the root directories; 3 /bin/tool, 4 /etc/rec, 5 /bin/late; -1 the section header
    uint32_t field; // offset in the entry (or header)
    Bytes bytes;
    std::vector<const char*> readable;
    std::vector<const char*> hidden;
  } cases[] = {
      {"a size word smaller than the section", -1, 4, {0x40, 0, 0, 0}, {"/bin/tool", "/etc/rec", "/bin/late"}, {}},
      {"an erased parent of the first root directory", 0, 0, {0xFF, 0xFF}, {"/bin/tool", "/bin/late"}, {"/etc/rec"}},
      {"an erased parent of an unrelated file", 3, 0, {0xFF, 0xFF}, {"/etc/rec", "/bin/late"}, {"/bin/tool"}},
      {"a huge size of an unrelated file after the record", 5, 11, {0xFF, 0xFF, 0x7F}, {"/bin/tool", "/etc/rec"},
       {"/bin/late"}},
      {"a huge size of an unrelated file before the record", 3, 11, {0xF0, 0xFF, 0x7F}, {}, {"/etc/rec"}},
  };
  for (const Case& c : cases) {
    // Each case gets an image of its own, so damage from one case can't carry over into the next.
    stor_test::TempImage image;
    runInKernel([&] {
      SCOPED_TRACE(c.what);
      startStorage();
      ASSERT_EQ(writeFile("/bin/tool", Bytes(100, 1)), 0);
      ASSERT_EQ(writeFile("/etc/rec", Bytes(3000, 2)), 0);
      ASSERT_EQ(writeFile("/bin/late", Bytes(50, 3)), 0);
      const stor_test::Sections s = sections();
      uint32_t at = s.ffsBase;
      if (c.entry >= 0) {
        at += FFS_HEADER;
        ffs_entry_info e{};
        // Steps over whole entries to the one to damage, starting behind the section header. For
        // entry 3 this passes the three directories and stops at offset 69.
        for (int i = 0; i < c.entry && ffs_ParseEntry(at, s.ffsBase + s.ffsSize, &e); ++i) {
          at += e.length;
        }
      }
      flashHostWrite(at + c.field, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
      // Taken after the damage is in place, so the comparison shows what the restart and the later
      // store change.
      const Bytes before = flashBytes(s.ffsBase, s.ffsSize);
      takeConsole();
      startStorage();
      const std::string console = takeConsole();
      EXPECT_EQ(flashBytes(s.ffsBase, s.ffsSize), before) << "nothing written at start-up\n" << console;
      EXPECT_EQ(console.find("Formating"), std::string::npos);
      for (const char* path : c.readable) {
        bool found = false;
        // The sizes match the files written above: 3000 for /etc/rec, and the sixth character
        // tells /bin/tool with 100 bytes from /bin/late with 50.
        EXPECT_EQ(readFile(path, &found).size(), std::string(path) == "/etc/rec" ? 3000U : path[5] == 't' ? 100U : 50U)
            << path;
        EXPECT_TRUE(found) << path;
      }
      for (const char* path : c.hidden) {
        bool found = true;
        readFile(path, &found);
        EXPECT_FALSE(found) << path;
      }
      // a store that would need a compaction changes nothing either
      if (c.entry >= 0) {
        EXPECT_NE(console.find("FFS: damaged entry at offset 0x"), std::string::npos) << console;
        // The results of this store and the compaction are ignored on purpose: either may fail on
        // a damaged chain. What counts is the flash contents afterwards.
        writeFile("/etc/rec2", Bytes(1000, 4));
        defragffs();
        const Bytes after = flashBytes(s.ffsBase, s.ffsSize);
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i) {
          // Bytes that were 0xFF are left out, since appending a new entry into erased space is
          // allowed. Anything programmed earlier must keep its value.
          changed += before[i] != 0xFF && after[i] != before[i] ? 1 : 0;
        }
        EXPECT_EQ(changed, 0U) << "what was there is still there";
      } else {
        EXPECT_NE(console.find("FFS: the header gives a size of 0x40, the section has 0x"), std::string::npos) << console;
        EXPECT_EQ(writeFile("/etc/rec2", Bytes(1000, 4)), 0) << "the record can be stored again";
        EXPECT_EQ(readFile("/etc/rec2").size(), 1000U);
      }
    });
  }
}

TEST_F(Ffs, MountsAndSlots) {
  runInKernel([] {
    startStorage();
    EXPECT_EQ(ffs_iNumOfFlashMounts, 1);
    // Slot 0 is already mounted by the start, and mounting it again gives 5.
    EXPECT_EQ(ffs_AddFileSystem(0, sections().ffsBase), 5);
    EXPECT_EQ(ffs_AddNewSlotMount(1), -1) << "slot images lie outside the flash";
    EXPECT_EQ(ffs_AddFileSystem(2, 0xB0100000), -1) << "no file system there";
    EXPECT_EQ(ffs_RemoveSlotMount(3), 1);
    uint8_t v = 5;
    // Byte 3 of the header is the version, which the format writes as 0. The host write can set
    // bits that flash programming can only clear.
    flashHostWrite(sections().ffsBase + 3, &v, 1);
    // The slot has to be released first, otherwise the next call would answer 5 for a mounted slot
    // and never get to the version. The refused mount leaves the slot with base 0.
    EXPECT_EQ(ffs_RemoveSlotMount(0), 0);
    EXPECT_EQ(ffs_AddFileSystem(0, sections().ffsBase), 4) << "a newer version";
    EXPECT_EQ(GetFfsBase(0), 0U);
  });
}

} // namespace
