// Power cuts at every flash operation of every write sequence: after a
// restart each setting and file holds its old or its new value, and
// nothing else changed.
#include "storage_fixture.h"

#include "flash/flash_host.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/ffs_defrag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using aom_test::runInKernel;
using stor_test::EnvMap;
using stor_test::envSnapshot;
using stor_test::FileMap;
using stor_test::fileSnapshot;
using stor_test::startStorage;
using stor_test::sweepPowerCuts;
using stor_test::writeFile;
using Bytes = std::vector<uint8_t>;

// Every key in `changing` holds its value in `before` or in `after`
// (absent counts as a value); every other key is as in `before`.
void expectOldOrNew(const EnvMap& before, const EnvMap& after, const std::set<std::string>& changing) {
  const EnvMap now = envSnapshot();
  // The keys of all three snapshots are joined, so a key that turned up or vanished unexpectedly
  // in the restarted stack is checked as well, not just the keys known before.
  std::set<std::string> keys;
  for (const auto& m : {before, after, now}) {
    for (const auto& [k, v] : m) {
      keys.insert(k);
    }
  }
  for (const std::string& k : keys) {
    // A missing key reads as the text "<absent>", so creation and removal compare like any other
    // change. For the unset of KEY_6 the old value is thirty 'v' characters and the new one is
    // "<absent>", and a cut may leave either.
    const auto get = [&](const EnvMap& m) { return m.count(k) != 0 ? m.at(k) : std::string("<absent>"); };
    if (changing.count(k) != 0) {
      EXPECT_TRUE(get(now) == get(before) || get(now) == get(after)) << k << " = " << get(now);
    } else {
      EXPECT_EQ(get(now), get(before)) << k;
    }
  }
}

void expectFilesOldOrNew(const FileMap& before, const FileMap& after, const std::string& changing) {
  const FileMap now = fileSnapshot();
  std::set<std::string> paths;
  for (const auto& m : {before, after, now}) {
    for (const auto& [p, d] : m) {
      paths.insert(p);
    }
  }
  for (const std::string& p : paths) {
    // A missing file reads as the two bytes AB CD, so it differs from an empty file. A test file
    // with exactly these two bytes could not be told from a missing one.
    const auto get = [&](const FileMap& m) { return m.count(p) != 0 ? m.at(p) : Bytes{0xAB, 0xCD}; };
    // Snapshot paths start with "/", so an empty `changing` matches none of them and each file
    // must then be as it was before.
    if (p == changing) {
      EXPECT_TRUE(get(now) == get(before) || get(now) == get(after)) << p;
    } else {
      EXPECT_EQ(get(now), get(before)) << p;
    }
  }
}

// A block with settings of both kinds, some deleted records, and a file.
void populate() {
  startStorage();
  for (int i = 0; i < 40; ++i) {
    // The value lengths run 0, 5, 10 up to 30 and start over, so KEY_0 and KEY_7 hold empty
    // strings and KEY_6 holds 30 characters. The records therefore differ in size.
    sys_setenv(("KEY_" + std::to_string(i)).c_str(), std::string(static_cast<size_t>(i % 7) * 5, 'v').c_str());
  }
  sys_setenv("IPA", "10.0.0.9");
  sys_setenv("CPUFREQ_X", "1");
  sys_setenv("KEY_3", "changed");
  sys_unsetenv("KEY_5");
  writeFile("/etc/other", Bytes(300, 0x42));
}

// Runs an environment operation through the sweep.
void sweepEnv(const std::function<void()>& op, const std::set<std::string>& changing, uint32_t stride = 1) {
  // Learns the expected result by running op once without faults, then puts the image back and
  // restarts the stack so that the sweep begins from the old state. Must be called inside a
  // running kernel, and op must give the same result when it is run again on its own outcome.
  const EnvMap before = envSnapshot();
  const FileMap files = fileSnapshot();
  const std::vector<uint8_t> image = stor_test::sectionBytes();
  op();
  const EnvMap after = envSnapshot();
  stor_test::restoreSectionBytes(image);
  startStorage();
  const uint32_t ops = sweepPowerCuts(op, [&] {
    expectOldOrNew(before, after, changing);
    EXPECT_EQ(fileSnapshot(), files);
    // The cut may have left the old or the new state, and from both this run must reach `after` in
    // full: the empty set in the next check allows no key to differ.
    op(); // the stack still works after the restart
    expectOldOrNew(after, after, {});
  }, stride);
  // An op that never touched the flash would have no cut points, and the sweep would pass without
  // checking anything.
  EXPECT_GT(ops, 0U);
}

class PowerCut : public ::testing::Test {
protected:
  stor_test::TempImage image_;
};

TEST_F(PowerCut, SetNewAndChangedKeysAndUnset) {
  runInKernel([] {
    populate();
    // A sweep that passes leaves the image as it was before its op, so the next one starts from
    // the populated block again and not from the result of this one.
    sweepEnv([] { sys_setenv("NEWKEY", "a value"); }, {"NEWKEY"});
    sweepEnv([] { sys_setenv("KEY_4", "another value"); }, {"KEY_4"});
    sweepEnv([] { sys_setenv("IPA", "10.0.0.77"); }, {"IPA"});
    sweepEnv([] { sys_unsetenv("KEY_6"); }, {"KEY_6"});
  });
}

TEST_F(PowerCut, DefragAndASetThatCompacts) {
  runInKernel([] {
    populate();
    // A defragmentation changes no setting, hence the empty set: whatever the cut, each key must
    // keep its value.
    sweepEnv([] { sys_defragenv(); }, {}, 31);
    // Fill the block so that the next change needs a compaction.
    int big = 0;
    while (sys_setenv(("FILL_" + std::to_string(big)).c_str(), std::string(200, 'f').c_str()) == 0) {
      ++big;
    }
    // The 200-character values stop fitting while a smaller gap may remain, so records with short
    // keys and empty values use up the rest.
    for (int i = 0; sys_setenv(("S" + std::to_string(i)).c_str(), "") == 0; ++i) {
    }
    // These two removals provide the space that a compaction can win back. Without them the set
    // below would have nowhere to put its longer value.
    sys_unsetenv("FILL_0");
    sys_unsetenv("FILL_1");
    // KEY_2 grows from 10 characters to a longer text. The large stride thins out the cuts within
    // long uniform runs, while the changes of phase are still cut closely.
    sweepEnv([] { sys_setenv("KEY_2", "needs the room of a compaction"); }, {"KEY_2"}, 1999);
  });
}

// The counterpart of sweepEnv for one file path: settings must not change at all, and op is not
// run again after the restart. An empty `changing` means that no file may change.
void sweepFiles(const std::function<void()>& op, const std::string& changing, uint32_t stride = 1) {
  const FileMap before = fileSnapshot();
  const EnvMap env = envSnapshot();
  const std::vector<uint8_t> image = stor_test::sectionBytes();
  op();
  const FileMap after = fileSnapshot();
  stor_test::restoreSectionBytes(image);
  startStorage();
  sweepPowerCuts(op, [&] {
    expectFilesOldOrNew(before, after, changing);
    EXPECT_EQ(envSnapshot(), env);
  }, stride);
}

TEST_F(PowerCut, FileCloseRemoveAndCompaction) {
  runInKernel([] {
    populate();
    writeFile("/etc/gone", Bytes(100, 1));
    ffs_remove("/etc/gone");
    sweepFiles([] { writeFile("/etc/new", Bytes(200, 7)); }, "/etc/new");
    sweepFiles([] { writeFile("/etc/other", Bytes(250, 8)); }, "/etc/other");
    sweepFiles([] { ffs_remove("/etc/other"); }, "/etc/other");
    sweepFiles([] { defragffs(); }, "", 31);
    // A replace that has to compact to find room.
    while (writeFile("/bin/filler", Bytes(30000, 3)) == 0 && ffs_ChainEnd(stor_test::sections().ffsBase,
                                                                          stor_test::sections().ffsSize) <
                                                                  stor_test::sections().ffsBase + 0x18000) {
    }
    // The loop above rewrites one 30,000-byte file until the chain of entries ends at least
    // 0x18000 bytes (98,304) past the section's base or a write fails. Little room is then left
    // for this replacement, which is just as large.
    sweepFiles([] { writeFile("/etc/other", Bytes(30000, 9)); }, "/etc/other", 1999);
  });
}

TEST_F(PowerCut, ConfigStoreAndFactoryReset) {
  runInKernel([] {
    populate();
    sys_setenv("HWA_0", "00:11:22:33:44:55");
    appConfigRestore();
    // The record is changed in memory after loading it, so the store has something new to write.
    // Putting the image back between cuts restores flash bytes only, and each run stores from this
    // record.
    gw_config_record.coding_type = 2;
    std::strcpy(gw_config_record.web_user_id, "operator");
    const uint32_t stride = 499; // the record's body is 31,000 like programs
    {
      const FileMap before = fileSnapshot();
      const EnvMap env = envSnapshot();
      const std::vector<uint8_t> image = stor_test::sectionBytes();
      appConfigStore();
      const FileMap after = fileSnapshot();
      stor_test::restoreSectionBytes(image);
      startStorage();
      sweepPowerCuts([] { appConfigStore(); },
                     [&] {
                       expectFilesOldOrNew(before, after, "/etc/gwconf");
                       EXPECT_EQ(envSnapshot(), env);
                     },
                     stride);
    }
    {
      const FileMap before = fileSnapshot();
      const EnvMap env = envSnapshot();
      const std::vector<uint8_t> image = stor_test::sectionBytes();
      menu_factory_reset();
      const FileMap after = fileSnapshot();
      const EnvMap envAfter = envSnapshot();
      // The keys that the reset touches are taken from its own result, so they need no list here.
      // Only keys present afterwards are looked at: one that the reset removed would be held to
      // its old value and fail the check. Changed keys are judged one by one, so a mix of old and
      // new among them passes.
      std::set<std::string> changing;
      for (const auto& [k, v] : envAfter) {
        if (env.count(k) == 0 || env.at(k) != v) {
          changing.insert(k);
        }
      }
      stor_test::restoreSectionBytes(image);
      startStorage();
      sweepPowerCuts([] { menu_factory_reset(); },
                     [&] {
                       expectFilesOldOrNew(before, after, "/etc/gwconf");
                       expectOldOrNew(env, envAfter, changing);
                     },
                     stride);
    }
  });
}

// A restart of the module on its image file keeps every setting.
TEST(PowerCutRestart, ReopeningTheImageKeepsEverything) {
  // Declared outside the kernel runs because the file has to outlive the first kernel and be
  // opened again for the second.
  stor_test::TempImage image;
  EnvMap env;
  FileMap files;
  runInKernel([&] {
    populate();
    appConfigRestore();
    gw_config_record.spylevel = 6;
    appConfigStore();
    env = envSnapshot();
    files = fileSnapshot();
  });
  flashClose();
  ASSERT_EQ(flashOpen(image.path().c_str()), 0);
  runInKernel([&] {
    startStorage();
    EXPECT_EQ(envSnapshot(), env);
    EXPECT_EQ(fileSnapshot(), files);
    // The record in memory survives the first kernel, so it is cleared here. Otherwise the 6
    // checked below could be left over from the first run and not read from flash.
    std::memset(&gw_config_record, 0, sizeof gw_config_record);
    EXPECT_EQ(appConfigRestore(), 1);
    EXPECT_EQ(gw_config_record.spylevel, 6);
  });
}

} // namespace
