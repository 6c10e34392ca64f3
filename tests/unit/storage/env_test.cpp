// The environment block: record format, lookups, sets, compaction,
// damaged blocks and the printers.
#include "storage_fixture.h"

#include "flash/flash.h"
#include "flash/flash_host.h"
#include "storage/env.h"
#include "os/shell.h"
#include "storage/fwb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using aom_test::runInKernel;
using aom_test::takeConsole;
using stor_test::sections;
using stor_test::startStorage;

// The bytes are copied out, so a result taken before an operation stays as it was and can be
// compared with the flash afterwards.
std::vector<uint8_t> flashBytes(uint32_t addr, size_t n) {
  const volatile uint8_t* p = sysFlashPtr(addr);
  return std::vector<uint8_t>(p, p + n);
}

class Env : public ::testing::Test {
protected:
  stor_test::TempImage image_;
};

TEST_F(Env, NewBlockGetsTheVersionTextAndRecordsHaveTheirFormat) {
  runInKernel([] {
    startStorage();
    // The version text with its NUL fills the first 16-byte unit, padded with erased bytes; the
    // first record therefore starts at env + 16.
    const uint32_t env = sections().envBase;
    EXPECT_EQ(flashBytes(env, 16), (std::vector<uint8_t>{'T', 'I', 'E', 'N', 'V', '0', '.', '4', 0, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sys_setenv("IPA", "10.0.0.2"), 0);
    EXPECT_EQ(sys_setenv("NETWORK_MODE", "DHCP"), 0);
    // id 11, flags 0xFF, 0xFF 0xFF, 1 unit, "10.0.0.2" NUL, rest erased
    EXPECT_EQ(flashBytes(env + 16, 16), (std::vector<uint8_t>{0x0B, 0xFF, 0xFF, 0xFF, 0x01, '1', '0', '.', '0', '.',
                                                               '0', '.', '2', 0, 0xFF, 0xFF}));
    // id 0, flags 0xFD, 2 units: "NETWORK_MODE" NUL "DHCP" NUL (23 bytes)
    const std::vector<uint8_t> named = flashBytes(env + 32, 33);
    EXPECT_EQ(std::vector<uint8_t>(named.begin(), named.begin() + 5),
              (std::vector<uint8_t>{0x00, 0xFD, 0xFF, 0xFF, 0x02}));
    // The explicit length of 18 keeps the inner NULs in the comparison: 12 + 1 for the key and 4 +
    // 1 for the value. With the 5 header bytes that is 23, so padding starts at index 23.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&named[5]), 18), std::string("NETWORK_MODE\0DHCP\0", 18));
    EXPECT_EQ(named[23], 0xFF);
    EXPECT_EQ(named[32], 0xFF) << "list ends after the second record";
    EXPECT_STREQ(sys_getenv("IPA"), "10.0.0.2");
    EXPECT_STREQ(sys_getenv("NETWORK_MODE"), "DHCP");
    EXPECT_EQ(sys_getenv("DNS1"), nullptr);
  });
}

TEST_F(Env, RecordUnitsAtTheSixteenByteEdge) {
  runInKernel([] {
    startStorage();
    const uint32_t env = sections().envBase;
    // Predefined: 5 + value + NUL; named: 5 + key + NUL + value + NUL.
    struct Case {
      const char* key;
      std::string value;
      uint8_t units;
    };
    // The length is stored in one byte as a count of 16-byte units, rounded up. 255 units are 4080
    // bytes, which leaves 4080 - 5 - 3 - 1 = 4071 characters of value for a two-letter key.
    const Case cases[] = {
        {"HOSTNAME", std::string(10, 'a'), 1}, // 16 bytes
        {"HOSTNAME", std::string(11, 'b'), 2}, // 17 bytes
        {"AB", std::string(7, 'c'), 1},        // 5 + 3 + 8 = 16
        {"AB", std::string(8, 'd'), 2},        // 17
        {"AB", std::string(4071, 'e'), 255},   // 4080 bytes: the largest record
    };
    uint32_t at = env + 16;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value.size());
      ASSERT_EQ(sys_setenv(c.key, c.value.c_str()), 0);
      EXPECT_EQ(*sysFlashPtr(at + 4), c.units);
      EXPECT_EQ(sys_getenv(c.key), c.value);
      // Setting a key again does not reuse its old place: the new record is appended behind the
      // last one, so the position moves on even when the key repeats.
      at += c.units * 16;
    }
    takeConsole();
    // One more character makes 4081 bytes, which rounds up to 256 units and no longer fits the
    // length byte. The set is refused before the old record is given up.
    EXPECT_EQ(sys_setenv("AB", std::string(4072, 'f').c_str()), -2) << "256 units";
    EXPECT_EQ(takeConsole(), "Error: Out of Environment space\n");
    EXPECT_EQ(sys_getenv("AB"), std::string(4071, 'e'));
  });
}

TEST_F(Env, LookupsSetsAndUnsets) {
  runInKernel([] {
    startStorage();
    // The value is deliberately the name of another key. A lookup that compared texts without
    // looking at the id would take it for PHONE_ID.
    EXPECT_EQ(sys_setenv("HOSTNAME", "PHONE_ID"), 0);
    EXPECT_EQ(sys_getenv("PHONE_ID"), nullptr) << "a predefined record's value is no key";
    EXPECT_EQ(sys_setenv("PHONE_ID", ""), 0);
    ASSERT_NE(sys_getenv("PHONE_ID"), nullptr);
    EXPECT_STREQ(sys_getenv("PHONE_ID"), "") << "an empty value is not a missing key";
    EXPECT_EQ(sys_getenv("phone_id"), nullptr) << "case-sensitive";

    // Passing an empty fault setting also restarts the operation count, so the zero below covers
    // just the set that follows.
    flashSetFaults({});
    EXPECT_EQ(sys_setenv("PHONE_ID", ""), 0);
    EXPECT_EQ(flashOpCount(), 0U) << "an equal value writes nothing";

    EXPECT_EQ(sys_setenv("PHONE_ID", "4711"), 0);
    EXPECT_STREQ(sys_getenv("PHONE_ID"), "4711");
    EXPECT_EQ(stor_test::envSnapshot().count("PHONE_ID"), 1U) << "the old record is deleted";
    EXPECT_EQ(sys_unsetenv("PHONE_ID"), 0);
    EXPECT_EQ(sys_getenv("PHONE_ID"), nullptr);
    // Removing a key that is not there returns -1, and removing it does not block its name: the
    // next set brings it back.
    EXPECT_EQ(sys_unsetenv("PHONE_ID"), -1);
    EXPECT_EQ(sys_setenv("PHONE_ID", "again"), 0);
    EXPECT_STREQ(sys_getenv("PHONE_ID"), "again");

    char buf[4];
    // The return value is the full length of the value, 5, although the buffer holds three
    // characters and the NUL. A result not smaller than the buffer size tells the caller that the
    // text was cut.
    EXPECT_EQ(sys_getenv_copy("PHONE_ID", buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "aga");
    EXPECT_EQ(sys_getenv_copy("NOPE", buf, sizeof buf), -1);

    // Predefined ids run from 1 to 34. 0 means "not predefined", and it is also the id byte of
    // records that carry their key as text.
    EXPECT_EQ(IsPreDefinedVar("TFTPCFG"), 34);
    EXPECT_EQ(IsPreDefinedVar("NETWORK_MODE"), 0);
    EXPECT_STREQ(GetPreDefinedVarName(1), "CPUFREQ");
    EXPECT_EQ(GetPreDefinedVarName(35), nullptr);
    // A null or empty key and a null value are refused with -1, whereas an empty value is
    // accepted, as PHONE_ID showed above.
    EXPECT_EQ(sys_setenv(nullptr, "x"), -1);
    EXPECT_EQ(sys_setenv("", "x"), -1);
    EXPECT_EQ(sys_setenv("X", nullptr), -1);
  });
}

TEST_F(Env, ReadOnlyKeysAndCompactionKeepsThem) {
  runInKernel([] {
    startStorage();
    const uint32_t env = sections().envBase;
    // The boot loader writes the clock keys.
    const uint8_t cpu[16] = {0x01, 0xFF, 0xFF, 0xFF, 0x01, '1', '2', '5', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The record goes straight into the flash because sys_setenv refuses this key. Its id 1 is
    // CPUFREQ and its value "125".
    flashHostWrite(env + 16, cpu, sizeof cpu);
    takeConsole();
    EXPECT_EQ(sys_setenv("CPUFREQ", "1"), -1);
    // SYSFREQ has no record in this block, yet the answer is the read-only message: the name is
    // checked, not the presence of a record.
    EXPECT_EQ(sys_unsetenv("SYSFREQ"), -1);
    EXPECT_EQ(takeConsole(), "Env: CPUFREQ is read-only.Env: SYSFREQ is read-only.");
    // Before the compaction the block holds CPUFREQ at +16, the deleted A=1 at +32 and A=2 at +48.
    // Afterwards A=2 has moved down to +32, which leaves +48 erased.
    sys_setenv("A", "1");
    sys_setenv("A", "2");
    EXPECT_EQ(sys_defragenv(), 0);
    EXPECT_STREQ(sys_getenv("CPUFREQ"), "125");
    EXPECT_STREQ(sys_getenv("A"), "2");
    EXPECT_EQ(flashBytes(env + 16, 16), std::vector<uint8_t>(cpu, cpu + 16)) << "order kept";
    EXPECT_EQ(*sysFlashPtr(env + 48), 0xFF) << "deleted records are gone";
  });
}

// Fills the block with live 16-byte records up to the last unit.
void fillBlock(int deleteEvery) {
  const uint32_t size = sections().envSize;
  // The header takes one unit, hence the minus one. A key such as K0000 with the value "v" needs 5
  // + 6 + 2 = 13 bytes, so one record fills exactly one unit.
  const int records = static_cast<int>(size / 16) - 1;
  for (int i = 0; i < records; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i);
    ASSERT_EQ(sys_setenv(key, "v"), 0) << key;
  }
  // deleteEvery is the step of the loop as well, so 0 has to be ruled out in the condition or the
  // loop would not advance. With 100, K0000, K0100, K0200 and so on are removed.
  for (int i = 0; deleteEvery != 0 && i < records; i += deleteEvery) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i);
    ASSERT_EQ(sys_unsetenv(key), 0);
  }
}

TEST_F(Env, FullBlockWithoutDeletedRecordsRefusesANewKey) {
  runInKernel([] {
    startStorage();
    fillBlock(0);
    takeConsole();
    // Out of space is -2, distinct from the -1 for a bad argument, a read-only key or a failed
    // write.
    EXPECT_EQ(sys_setenv("NEW", "x"), -2);
    EXPECT_EQ(takeConsole(), "Error: Out of Environment space\n");
    EXPECT_STREQ(sys_getenv("K0000"), "v");
    // A block this full cannot be staged for a compaction: the change is
    // refused and the old value stays.
    EXPECT_EQ(sys_setenv("K0007", "w"), -2);
    EXPECT_STREQ(sys_getenv("K0007"), "v");
    // With a few units to spare, changing a key compacts its old record away.
    sys_unsetenv("K0001");
    sys_unsetenv("K0002");
    sys_unsetenv("K0003");
    EXPECT_EQ(sys_setenv("K0007", "w"), 0);
    EXPECT_STREQ(sys_getenv("K0007"), "w");
    // The block started with size / 16 - 1 records and three were unset, which gives size / 16 -
    // 4. K0007 must count once, with its old record gone.
    EXPECT_EQ(stor_test::envSnapshot().size(), sections().envSize / 16 - 4);
  });
}

TEST_F(Env, FullBlockWithDeletedRecordsCompactsAndSets) {
  runInKernel([] {
    startStorage();
    fillBlock(100);
    const stor_test::EnvMap before = stor_test::envSnapshot();
    // No erased unit is left at the end, so this set has to compact the block first and then
    // append into the space of the deleted records.
    EXPECT_EQ(sys_setenv("NEW", "x"), 0);
    stor_test::EnvMap after = stor_test::envSnapshot();
    EXPECT_EQ(after["NEW"], "x");
    after.erase("NEW");
    // With the new key taken out, the contents must match the earlier snapshot exactly: a
    // compaction may lose, change or revive nothing.
    EXPECT_EQ(after, before);
  });
}

TEST_F(Env, FailedSetKeepsTheOldValue) {
  runInKernel([] {
    startStorage();
    ASSERT_EQ(sys_setenv("PHONE_ID", "old"), 0);
    flashSetFaults({0, false, false, 3, 0});
    takeConsole();
    // The old record must stay valid until the new one is complete; deleting it first would leave
    // PHONE_ID without a value after a failed write.
    EXPECT_EQ(sys_setenv("PHONE_ID", "newer"), -1);
    flashPowerOn();
    EXPECT_STREQ(sys_getenv("PHONE_ID"), "old");
    EXPECT_EQ(sys_setenv("PHONE_ID", "newest"), 0) << "the dirty tail is compacted away";
    EXPECT_STREQ(sys_getenv("PHONE_ID"), "newest");
    // Starting the storage again shows that the value is found from what the flash holds, and that
    // the start-up tidy accepts the block.
    startStorage();
    EXPECT_STREQ(sys_getenv("PHONE_ID"), "newest");
  });
}

// Hostile blocks: every walk stays inside the section.
TEST_F(Env, DamagedRecordsEndOrSkipTheWalk) {
  runInKernel([] {
    startStorage();
    const uint32_t env = sections().envBase;
    const uint32_t size = sections().envSize;
    sys_setenv("GOOD", "1");
    // A named record whose value has no NUL before its end.
    std::vector<uint8_t> bad(16, 'x');
    bad[0] = 0;
    bad[1] = 0xFD;
    bad[4] = 1;
    bad[6] = 0;
    flashHostWrite(env + 32, bad.data(), 16);
    // A record near the end claiming 255 units.
    const uint8_t longRec[5] = {0, 0xFD, 0xFF, 0xFF, 0xFF};
    flashHostWrite(env + 48, longRec, 5);
    EXPECT_STREQ(sys_getenv("GOOD"), "1");
    EXPECT_EQ(sys_getenv("x"), nullptr);
    // Number 0 is GOOD. The record without a NUL gets no number, so asking for the next one finds
    // nothing.
    EXPECT_EQ(GetEnvBlockByNumber(1), nullptr);
    // A block full of records whose last one runs past the section.
    std::vector<uint8_t> junk(size - 16, 0x01);
    // junk starts at env + 16, so this index is byte 4, the length, of the last unit in the
    // section. Two units from there would end 16 bytes past the section, and a walk must not
    // follow that.
    junk[size - 32 + 4] = 2; // the last unit claims two
    flashHostWrite(env + 16, junk.data(), static_cast<uint32_t>(junk.size()));
    EXPECT_EQ(sys_getenv("GOOD"), nullptr);
    takeConsole();
    sh_printenv();
    EXPECT_EQ(takeConsole(), "\n");
  });
}

// One damaged byte costs at most its own record: the others stay readable,
// nothing in the block is erased or compacted at start-up, the damage is
// reported, later sets still append, and a compaction refuses to drop it.
TEST_F(Env, ADamagedRecordIsReportedAndLeftInPlaceAndTheOthersStay) {
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"IPA", "192.168.1.3"},   {"SYSTEM_IP", "192.168.1.1"}, {"PHONE_ID", "2001"},
      {"NETWORK_MODE", "STATIC"}, {"TELNET_USER", "admin"},     {"HOSTNAME", "aom"},
      {"AOM_PORT", "00ABCDEF"}};
  struct Case {
    const char* what;
    size_t record; // which of the settings
    uint32_t byte; // offset in its record
    uint8_t xorWith;
    bool setDamaged; // the damaged record's byte is set to xorWith instead
  } cases[] = {
      {"the first id byte erased", 0, 0, 0xFF, true},
      {"a named record's id byte erased", 2, 0, 0xFF, true},
      {"a length one bit longer", 3, 4, 0x01, false},   // 2 units -> 3
      {"a length one bit shorter", 3, 4, 0x02, false},  // 2 units -> 0
      {"a length far too long", 1, 4, 0x80, false},
      {"flags of no record", 4, 1, 0x80, false},
      {"a value without its end", 5, 8, 0xFF, true},
  };
  for (const Case& c : cases) {
    // A new image per case keeps the damage of one case out of the next.
    stor_test::TempImage image;
    runInKernel([&] {
      SCOPED_TRACE(c.what);
      startStorage();
      for (const auto& [k, v] : settings) {
        ASSERT_EQ(sys_setenv(k.c_str(), v.c_str()), 0);
      }
      const uint32_t env = sections().envBase;
      uint32_t at = env + 16;
      // The offset is found by adding up the length bytes, which must happen before the damage
      // because two of the cases and more change such a byte.
      for (size_t i = 0; i < c.record; ++i) {
        at += *sysFlashPtr(at + 4) * 16U;
      }
      const uint8_t old = *sysFlashPtr(at + c.byte);
      const uint8_t damaged = c.setDamaged ? c.xorWith : static_cast<uint8_t>(old ^ c.xorWith);
      flashHostWrite(at + c.byte, &damaged, 1);
      // This copy already contains the damage; start-up has to leave the whole block identical to
      // it.
      const std::vector<uint8_t> before = flashBytes(env, sections().envSize);
      takeConsole();
      startStorage(); // the start-up tidy
      const std::string console = takeConsole();
      EXPECT_NE(console.find("Env: damaged record at offset 0x"), std::string::npos) << console;
      EXPECT_EQ(flashBytes(env, sections().envSize), before) << "nothing written at start-up";
      for (size_t i = 0; i < settings.size(); ++i) {
        if (i != c.record) {
          EXPECT_STREQ(sys_getenv(settings[i].first.c_str()), settings[i].second.c_str()) << settings[i].first;
        }
      }
      EXPECT_EQ(sys_setenv("NEWKEY", "1"), 0);
      EXPECT_STREQ(sys_getenv("NEWKEY"), "1") << "a set appends after the damage";
      // A compaction moves the readable records and erases the rest, so with damage in the block
      // it is refused with -1 and the unreadable bytes remain.
      EXPECT_EQ(sys_defragenv(), -1);
      EXPECT_NE(takeConsole().find("Env: the block holds damaged records; not compacted\n"), std::string::npos);
      // The comparison stops after the first unit of the damaged record, because NEWKEY has since
      // been appended further back and changed the bytes there.
      EXPECT_EQ(std::vector<uint8_t>(before.begin(), before.begin() + (at - env) + 16),
                flashBytes(env, at - env + 16))
          << "the damaged record is still there";
    });
  }
}

// What a cut in the middle of an append leaves (erased bytes after one
// partial record) is sealed at start-up; the same bytes with a record after
// them are damage, and stay.
TEST_F(Env, OnlyATailLikeAnInterruptedAppendIsSealed) {
  runInKernel([] {
    startStorage();
    ASSERT_EQ(sys_setenv("A", "1"), 0);
    const uint32_t env = sections().envBase;
    const uint32_t end = env + 32;
    // a named record of 2 units cut before its id byte
    const uint8_t partial[] = {0xFF, 0xFD, 0xFF, 0xFF, 0x02, 'B', 0, 'x', 'y'};
    flashHostWrite(end, partial, sizeof partial);
    startStorage();
    EXPECT_STREQ(sys_getenv("A"), "1");
    EXPECT_EQ(sys_getenv("B"), nullptr);
    EXPECT_TRUE(FWBIsErased(end, 64)) << "the remains are compacted away";
    EXPECT_EQ(sys_setenv("C", "3"), 0);
    // the same remains with a record after them
    flashHostWrite(env + 48, partial, sizeof partial);
    const uint8_t after[] = {0x00, 0xFD, 0xFF, 0xFF, 0x01, 'D', 0, '4', 0};
    flashHostWrite(env + 80, after, sizeof after);
    takeConsole();
    startStorage();
    const std::string console = takeConsole();
    EXPECT_NE(console.find("Env: damaged record at offset 0x30 left in place\n"), std::string::npos) << console;
    EXPECT_EQ(*sysFlashPtr(env + 48 + 5), 'B') << "not erased";
    EXPECT_STREQ(sys_getenv("A"), "1");
    EXPECT_STREQ(sys_getenv("C"), "3");
    EXPECT_STREQ(sys_getenv("D"), "4");
  });
}

TEST_F(Env, PrintersMaskSecrets) {
  runInKernel([] {
    startStorage();
    sys_setenv("IPA", "10.0.0.3");
    sys_setenv("PHONE_PASS", "0917");
    sys_setenv("8021X_PWD", "");
    takeConsole();
    sh_printenv();
    // Names are padded to 13 characters before the tab. Secret values become eight asterisks
    // whatever their length, while an empty one stays empty, so the reader can still tell that it
    // is not set.
    EXPECT_EQ(takeConsole(), "\nIPA          \t10.0.0.3\nPHONE_PASS   \t********\n8021X_PWD    \t\n");
    char line[64];
    // 13 for the name, 1 for the tab, 8 asterisks and the newline make 23. An index past the last
    // record returns 0, which lets a caller stop its loop.
    EXPECT_EQ(get_envstring(1, line, sizeof line), 23);
    EXPECT_STREQ(line, "PHONE_PASS   \t********\n");
    EXPECT_EQ(get_envstring(3, line, sizeof line), 0);
    // Seven characters and the NUL fill the 8 bytes; here the return value is the cut length,
    // unlike that of sys_getenv_copy.
    EXPECT_EQ(get_envstring(0, line, 8), 7) << "cut to the buffer";
    echo("envlist");
    const std::string list = takeConsole();
    // rfind with position 0 can match at the very start only, so this is a test for a prefix.
    EXPECT_EQ(list.rfind("Pre-defined Variable list:\n\nCPUFREQ      \nMEMSZ        \n", 0), 0U);
    EXPECT_NE(list.find("TFTPCFG      \n"), std::string::npos);
    osShellExecute("sh_printenv"); // registered for the target shell
    EXPECT_EQ(takeConsole().rfind("\nIPA          \t10.0.0.3\nPHONE_PASS   \t********\n", 0), 0U);
  });
}

TEST_F(Env, FormatAndInit) {
  runInKernel([] {
    startStorage();
    sys_setenv("A", "1");
    // The two calls report success differently: EnvInit returns 0 and FormatEnvBlock returns 1.
    // Init leaves a block with a valid header alone, while formatting drops the records and writes
    // the header anew.
    EXPECT_EQ(EnvInit(), 0);
    EXPECT_STREQ(sys_getenv("A"), "1") << "a block with its header is kept";
    EXPECT_EQ(FormatEnvBlock(), 1);
    EXPECT_EQ(sys_getenv("A"), nullptr);
    EXPECT_EQ(std::memcmp(FWBPtr(sections().envBase), "TIENV0.4", 9), 0);
  });
}

} // namespace
