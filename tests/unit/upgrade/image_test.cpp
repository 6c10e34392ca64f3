// The firmware image checks and the flash write, one table: each case is a
// file and the state of IMAGE_INDEX, and what must come of it (the console
// line, the section written and the keys), with every other section
// untouched; a failing byte write and power cuts during a write leave the
// old bank and every setting as they were.
#include "upgrade_fixture.h"

#include "flash/flash_host.h"
#include "storage/env.h"
#include "storage/fwb.h"
#include "storage_fixture.h"
#include "upgrade/upgrade_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

using upg_test::Bytes;
using upg_test::console;
using upg_test::Firmware;
using upg_test::run;
using upg_test::section;

// The code length of app(). The sizes of "3000" expected in the key test are this number in
// decimal, so the two change together. With 61 bytes in front of the code, a plain file is 3061
// bytes long.
constexpr size_t kCode = 3000;
const char* const kSections[] = {"PSBL", "IMG1", "IMG2", "DSP"};

std::optional<std::string> env(const char* key) {
  char v[256];
  if (sys_getenv_copy(key, v, sizeof v) < 0) {
    return std::nullopt;
  }
  return std::string(v);
}

// Erased flash reads 0xFF, so one other byte proves that something was programmed. The check
// relies on blank sections at the start of the test body, and it cannot tell an erase of a blank
// section from no access at all.
bool erased(const char* name) {
  const Bytes b = section(name);
  return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0xFF; });
}

struct Case {
  const char* name;
  std::function<void(Firmware&)> make;
  int type;
  const char* indexBefore; // nullptr: no IMAGE_INDEX
  int result;
  const char* says;     // a console line of the outcome
  const char* written;  // the section that holds the code after it (nullptr: none)
  // Counted from the start of the whole file, although the function under test gets a pointer 25
  // bytes into it. The usual 61 is those 25 bytes plus a 36-byte header. Refused cases carry 0
  // here, which is not read because their written is nullptr.
  int64_t source;       // file offset of the first byte written
  const char* indexAfter;
  // A negative value means the file's real size. The last case passes 60, one byte less than the
  // 61 in front of the code, while the buffer itself keeps its full length.
  long lengthGiven = -1; // the file length passed, when not the file's own
};

Firmware app() {
  Firmware f;
  f.code = upg_test::pattern(kCode, 1);
  return f;
}

// The 512-byte limit applies to file length minus code length, so the 61 bytes in front count
// towards it: a tail of 451 gives 3512 - 3000 = 512 and passes, a tail of 452 gives 513 and is
// refused.
const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"application, index 1: bank 2", [](Firmware&) {}, 1, "1", 1, "Application(IMAGE 2) image upgrade done.\n",
       "IMG2", 61, "2"},
      {"application, index 2: bank 1", [](Firmware&) {}, 1, "2", 1, "Application(IMAGE 1) image upgrade done.\n",
       "IMG1", 61, "1"},
      {"application, another index: bank 1", [](Firmware&) {}, 1, "7", 1, "\nimage index : 1\n", "IMG1", 61, "1"},
      {"application, no index: created as 1, bank 2", [](Firmware&) {}, 1, nullptr, 1, "\nimage index : 2\n",
       "IMG2", 61, "2"},
      {"512 bytes behind the code pass", [](Firmware& f) { f.tail = Bytes(512 - 61, 0xEE); }, 1, "1", 1,
       "[UPGRADE]Good image checksum\n", "IMG2", 61, "2"},
      {"513 bytes behind the code are refused", [](Firmware& f) { f.tail = Bytes(513 - 61, 0xEE); }, 1, "1", 0,
       "[UPGRADE]WARNING: Wrong image length\n", nullptr, 0, "1"},
      {"a code length near 2^32 is refused, nothing read beyond the file",
       [](Firmware& f) { f.codeLength = 0xFFFFFFF0; }, 1, "1", 0,
       "[UPGRADE]WARNING: File too short for specified image length\n", nullptr, 0, "1"},
      {"an offset near 2^32 is refused", [](Firmware& f) { f.offset = 0xFFFFFFF0; }, 1, "1", 0,
       "[UPGRADE]WARNING: File too short for specified image length\n", nullptr, 0, "1"},
      {"an offset behind the file's end is refused", [](Firmware& f) { f.offset = 40; }, 1, "1", 0,
       "[UPGRADE]WARNING: File too short for specified image length\n", nullptr, 0, "1"},
      {"a header sum that wraps passes",
       [](Firmware& f) {
         // These two words alone add up to 0x100000F00, more than 32 bits hold. The sum has to be
         // compared modulo 2^32, or this good image would be refused.
         f.dest = 0xFFFFFF00;
         f.exec = 0x00001000;
       },
       1, "1", 1, "[UPGRADE]Good header checksum\n", "IMG2", 61, "2"},
      {"a wrong header sum is refused", [](Firmware& f) { f.headerSum = 0x1234; }, 1, "1", 0,
       "[UPGRADE]WARNING: Bad header checksum, expected=0x00001234  got=0x", nullptr, 0, "1"},
      {"a wrong code sum is refused", [](Firmware& f) { f.codeSum = 7; }, 1, "1", 0,
       "[UPGRADE]WARNING: Bad image checksum, expected=0x00000007  got=0x", nullptr, 0, "1"},
      {"offset 40: the code is taken from there, the sum from behind the header",
       [](Firmware& f) {
         // Offset 40 moves the start of the code to file byte 25 + 40 = 65, four bytes further
         // than usual. The four tail bytes make the file reach 65 + 3000 = 3065; without them the
         // same offset is refused, as in the case above.
         f.offset = 40;
         f.tail = Bytes{1, 2, 3, 4};
       },
       1, "1", 1, "[UPGRADE]Good image checksum\n", "IMG2", 25 + 40, "2"},
      {"a boot loader is taken from 32 bytes behind its offset",
       [](Firmware& f) {
         // Bit 0x8 marks a boot loader, which is requested as type 0. Its data starts at 25 + 4 +
         // 32 = 61, so the smaller offset leads to the same byte as in a plain application file.
         f.options = 0x8;
         f.offset = 4;
       },
       0, "1", 1, "PSP Bootloader upgrade done.\n", "PSBL", 25 + 36, "1"},
      {"a DSP image goes to its section", [](Firmware& f) { f.options = 0x4; }, 9, "1", 1,
       "DSP image upgrade done.\n", "DSP", 61, "1"},
      {"an application request for a DSP image is a mismatch", [](Firmware& f) { f.options = 0x4; }, 1, "1", 0,
       "[UPGRADE]Mismatch Code Image and Target Image\n", nullptr, 0, "1"},
      {"another type is a mismatch", [](Firmware&) {}, 5, "1", 0, "[UPGRADE]Mismatch Code Image and Target Image\n",
       nullptr, 0, "1"},
      {"other option bits are ignored", [](Firmware& f) { f.options = 0xF4; }, 9, "1", 1, "DSP image upgrade done.\n",
       "DSP", 61, "1"},
      {"a file shorter than wrapper and header is refused", [](Firmware&) {}, 1, "1", 0,
       "[UPGRADE]WARNING: Wrong image length\n", nullptr, 0, "1", 60},
  };
  return c;
}

TEST(ImageWrite, EachFileAndIndexEndsAsItsCaseSays) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    run([&] {
      std::strcpy(upgrade_param.mainapp_name, "app.bin");
      std::strcpy(upgrade_param.dsp_name, "dsp.bin");
      std::strcpy(upgrade_param.bootrom_name, "boot.bin");
      if (k.indexBefore != nullptr) {
        sys_setenv("IMAGE_INDEX", k.indexBefore);
      }
      sys_setenv("PHONE_ID", "2001");
      Firmware f = app();
      k.make(f);
      const Bytes file = f.bytes();
      const auto length = static_cast<uint32_t>(k.lengthGiven >= 0 ? k.lengthGiven : static_cast<long>(file.size()));
      // Reading the console also empties it. This call drops the text of the set-up, so that the
      // next one returns just what the write printed.
      console();
      // The pointer skips the first 25 bytes, but the length still counts them. Passing the length
      // of the rest instead would shift the 512-byte limit and the check for a short file.
      const int r = upgrade_image_write_flash(file.data() + 25, length, 123, k.type, 0, "2024-05-06");
      const std::string out = console();
      EXPECT_EQ(r, k.result);
      EXPECT_NE(out.find(k.says), std::string::npos) << out;
      for (const char* s : kSections) {
        if (k.written != nullptr && std::strcmp(s, k.written) == 0) {
          const Bytes got = section(s, kCode);
          EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin() + k.source)) << s;
        } else {
          EXPECT_TRUE(erased(s)) << s << " was written";
        }
      }
      EXPECT_EQ(env("IMAGE_INDEX").value_or("<absent>"), k.indexAfter);
      EXPECT_EQ(env("PHONE_ID"), "2001");
      if (k.result == 0) {
        for (const char* key : {"IMAGE1_VER", "IMAGE2_VER", "DSP_VER", "BOOT_VER"}) {
          EXPECT_FALSE(env(key).has_value()) << key;
        }
      }
    });
  }
}

TEST(ImageWrite, TheKeysOfEachTypeInTheirFormats) {
  struct Keys {
    int type;
    uint32_t options;
    const char* index;
    std::map<std::string, std::string> want;
    std::vector<std::string> absent;
  };
  const Keys table[] = {
      {1, 0x2, "1",
       {{"IMAGE2_NAME", "app.bin"}, {"IMAGE2_VER", "0123"}, {"IMAGE2_SIZE", "3000"}, {"IMAGE2_DATE", "2024-05-06"},
        {"IMAGE_INDEX", "2"}},
       {"IMAGE1_VER"}},
      {1, 0x2, "2",
       {{"IMAGE1_NAME", "app.bin"}, {"IMAGE1_VER", "0123"}, {"IMAGE1_SIZE", "3000"}, {"IMAGE1_DATE", "2024-05-06"},
        {"IMAGE_INDEX", "1"}},
       {"IMAGE2_VER"}},
      {9, 0x4, "1",
       {{"DSP_NAME", "dsp.bin"}, {"DSP_SIZE", "3000"}, {"DSP_VER", "0123"}, {"DSP_DATE", "2024-05-06"}},
       {"IMAGE2_VER"}},
      {0, 0x8, "1", {{"BOOT_NAME", "boot.bin"}, {"BOOT_VER", "0123"}, {"BOOT_DATE", "2024-05-06"}}, {"BOOT_SIZE"}},
  };
  for (const Keys& k : table) {
    SCOPED_TRACE(k.type);
    run([&] {
      std::strcpy(upgrade_param.mainapp_name, "app.bin");
      std::strcpy(upgrade_param.dsp_name, "dsp.bin");
      std::strcpy(upgrade_param.bootrom_name, "boot.bin");
      sys_setenv("IMAGE_INDEX", k.index);
      Firmware f = app();
      f.options = k.options;
      if (k.type == 0) {
        // A boot loader is read from 32 bytes behind its offset, so 4 + 32 = 36 reaches the code
        // where the other types find it with the default offset.
        f.offset = 4;
      }
      const Bytes file = f.bytes();
      // ASSERT_EQ returns from this lambda alone: a failed write skips its own key checks, and the
      // loop goes on with the next row.
      ASSERT_EQ(upgrade_image_write_flash(file.data() + 25, static_cast<uint32_t>(file.size()), 123, k.type, 0,
                                          "2024-05-06"),
                1);
      for (const auto& [key, value] : k.want) {
        EXPECT_EQ(env(key.c_str()).value_or("<absent>"), value) << key;
      }
      for (const std::string& key : k.absent) {
        EXPECT_FALSE(env(key.c_str()).has_value()) << key;
      }
    });
  }
}

TEST(ImageWrite, ADspImageOfTheSectionsSizeFitsAndOneByteMoreIsRefusedBeforeAnyErase) {
  run([] {
    const uint32_t size = upg_test::sectionSize("DSP");
    for (const uint32_t extra : {0U, 1U}) {
      Firmware f;
      f.options = 0x4;
      f.code = upg_test::pattern(size + extra, 3);
      const Bytes file = f.bytes();
      // Both rounds share one flash, and the first leaves a full DSP section behind, so blankness
      // cannot show that the second wrote nothing. The operation count can: setting an empty fault
      // plan restarts it, and a refusal has to leave it at 0.
      flashSetFaults({});
      const int r = upgrade_image_write_flash(file.data() + 25, static_cast<uint32_t>(file.size()), 1, 9, 0, "d");
      const uint32_t ops = flashOpCount();
      const std::string out = console();
      if (extra == 0) {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(section("DSP"), Bytes(file.begin() + 61, file.begin() + 61 + size));
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_NE(out.find("\nFailed. Aborting image update(size big).\n"), std::string::npos);
        EXPECT_EQ(ops, 0U) << "nothing erased or programmed";
      }
    }
  });
}

TEST(ImageWrite, AByteThatCannotBeProgrammedEndsTheWriteAndLeavesTheKeys) {
  run([] {
    sys_setenv("IMAGE_INDEX", "1");
    sys_setenv("IMAGE2_VER", "0007");
    const Firmware f = app();
    const Bytes file = f.bytes();
    FlashFaults faults;
    // The failure falls in the middle of the 3000 code bytes, after programming has begun. It is
    // armed after the two settings are stored, so that it hits the image write and not them.
    faults.failProgramAt = 1500;
    flashSetFaults(faults);
    EXPECT_EQ(upgrade_image_write_flash(file.data() + 25, static_cast<uint32_t>(file.size()), 123, 1, 0, "d"), 0);
    flashPowerOn();
    EXPECT_EQ(env("IMAGE_INDEX"), "1");
    // The target bank already had a version, and that old text must survive. IMAGE2_SIZE was
    // absent before, so finding it would show that the new keys had been started.
    EXPECT_EQ(env("IMAGE2_VER"), "0007");
    EXPECT_FALSE(env("IMAGE2_SIZE").has_value());
  });
}

// A power cut anywhere in an application write: after the restart the
// module starts its old bank, untouched, or the new one, whole and named by
// all its keys; no other setting changed.
TEST(ImageWrite, APowerCutAnywhereLeavesTheOldBankOrTheWholeNewOne) {
  run([] {
    sys_setenv("IMAGE_INDEX", "1");
    sys_setenv("IMAGE1_VER", "0100");
    sys_setenv("PHONE_ID", "2001");
    const Bytes old = upg_test::pattern(4096, 9);
    FWBWriteBytes(upg_test::sectionBase("IMG1"), old.data(), static_cast<uint32_t>(old.size()));
    Firmware f;
    f.code = upg_test::pattern(600, 4); // a file of 512 bytes or more
    const Bytes file = f.bytes();
    const stor_test::EnvMap before = stor_test::envSnapshot();
    const auto write = [&] {
      (void)upgrade_image_write_flash(file.data() + 25, static_cast<uint32_t>(file.size()), 123, 1, 0, "2024-05-06");
    };
    // Has to hold after a cut at any point. Bank 1 is unchanged, earlier keys keep their values
    // apart from IMAGE_INDEX, and nothing but the four IMAGE2 keys may appear. Those may be there
    // in part while the index is still "1", because the index decides which bank counts.
    const auto check = [&] {
      EXPECT_EQ(section("IMG1", 4096), old);
      const stor_test::EnvMap now = stor_test::envSnapshot();
      const std::set<std::string> newKeys = {"IMAGE2_NAME", "IMAGE2_VER", "IMAGE2_SIZE", "IMAGE2_DATE"};
      for (const auto& [k, v] : before) {
        EXPECT_TRUE(now.count(k) != 0 && (now.at(k) == v || k == "IMAGE_INDEX")) << k;
      }
      for (const auto& [k, v] : now) {
        EXPECT_TRUE(before.count(k) != 0 || newKeys.count(k) != 0) << k << " appeared";
      }
      // Switching the index has to be the last step: once it reads "2", the whole code and the new
      // keys must already be in place.
      if (now.at("IMAGE_INDEX") == "2") {
        EXPECT_EQ(section("IMG2", 600), Bytes(file.begin() + 61, file.end()));
        EXPECT_EQ(now.count("IMAGE2_DATE"), 1U);
        EXPECT_EQ(now.at("IMAGE2_VER"), "0123");
      } else {
        EXPECT_EQ(now.at("IMAGE_INDEX"), "1");
      }
    };
    const uint32_t ops = stor_test::sweepPowerCuts(write, check, 7);
    // The write's result is discarded and check accepts the old state, so a write that failed at
    // once would pass the whole sweep. More than 600 operations for 600 code bytes show that the
    // cuts really ran through the programming.
    EXPECT_GT(ops, 600U);
  });
}

} // namespace
