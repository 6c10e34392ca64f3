/*
 * Brings up the settings and file system on the test image, records what they hold, and replays an
 * operation with a power cut at chosen points. The snapshots walk the raw records in flash, which
 * lets them notice two live copies of one key or path that a lookup would hide. A sweep traces the
 * operation once, then for each cut restores the saved sections, restarts the stack, arms the
 * fault, runs the operation and restarts again before the caller's check. The flash must be open,
 * and the file system must be started before a file snapshot.
 */
#include "storage_fixture.h"

#include "flash/flash.h"
#include "flash/flash_host.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/fmm.h"
#include "storage/fwb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace stor_test {

void startStorage() {
  sys_initenv();
  ffs_init();
}

Sections sections() {
  Sections s{};
  FMMGetSectionInfo("ENV", &s.envBase, &s.envSize);
  FMMGetSectionInfo("FFS", &s.ffsBase, &s.ffsSize);
  return s;
}

EnvMap envSnapshot() {
  EnvMap m;
  uint32_t size = 0;
  const uint32_t base = GetEnvBaseAndSize(&size);
  // One pass over the records (GetEnvBlockByNumber walks from the start each time).
  for (uint32_t off = 16; base != 0 && off + 16 <= size;) {
    const uint8_t* rec = FWBPtr(base + off);
    // Byte 4 is the record's length in units of 16 bytes, so 3 means 48. The walk ends at erased
    // flash, at a length of zero, which would never advance, and at a record that would run past
    // the section.
    if (rec[0] == 0xFF || rec[4] == 0 || rec[4] * 16U > size - off) {
      break;
    }
    const char* key = nullptr;
    const char* value = nullptr;
    // A record counts only with bit 0 of byte 1 set. With bit 1 clear it counts only if its key is
    // not a predefined one.
    if ((rec[1] & 1) != 0 && GetNameAndValueFromEnvVar(rec, &key, &value) == 0 &&
        ((rec[1] & 2) != 0 || IsPreDefinedVar(key) == 0)) {
      EXPECT_EQ(m.count(key), 0U) << "two live records for " << key;
      m[key] = value;
    }
    off += rec[4] * 16U;
  }
  return m;
}

std::vector<uint8_t> readFile(const char* path, bool* found) {
  std::vector<uint8_t> data;
  FFS_FILE* f = ffs_fopen(path, "rb");
  if (found != nullptr) {
    *found = f != nullptr;
  }
  if (f == nullptr) {
    return data;
  }
  uint8_t buf[4096];
  size_t n = 0;
  while ((n = ffs_fread2(buf, 1, sizeof buf, f)) > 0) {
    data.insert(data.end(), buf, buf + n);
  }
  ffs_fclose(f);
  return data;
}

int writeFile(const char* path, const std::vector<uint8_t>& data) {
  FFS_FILE* f = ffs_fopen_replace(path);
  if (f == nullptr) {
    return -2;
  }
  // The data goes out as one item, so success is 1 and not a byte count. An empty vector skips the
  // write and goes straight to the close.
  if (!data.empty() && ffs_fwrite(data.data(), data.size(), 1, f) != 1) {
    ffs_fdiscard(f);
    return -3;
  }
  return ffs_fclose(f);
}

FileMap fileSnapshot() {
  FileMap m;
  const uint32_t base = ffs_sFlashFileSystemsMounts[0].address;
  const uint32_t limit = ffs_MountLimit(0);
  // The first pass gathers directory numbers and paths, with 0 as the root, and the second names
  // the files by them. A directory's parent has to come earlier in the chain for its path to be
  // complete.
  std::map<uint16_t, std::string> dirs{{0, ""}};
  ffs_entry_info e{};
  for (uint32_t a = base + FFS_HEADER; ffs_ParseEntry(a, limit, &e); a += e.length) {
    const std::string name(reinterpret_cast<const char*>(FWBPtr(e.name)), e.nameLength);
    if ((e.mode & FFS_MODE_LIVE) != 0 && (e.mode & FFS_MODE_DIR) != 0 && e.size == 2) {
      const uint8_t* d = FWBPtr(e.data);
      // The two data bytes are the directory's own number, low byte first: 05 01 gives 0x0105, or
      // 261.
      dirs[static_cast<uint16_t>(d[0] | (d[1] << 8))] = dirs[e.parent] + "/" + name;
    }
  }
  for (uint32_t a = base + FFS_HEADER; ffs_ParseEntry(a, limit, &e); a += e.length) {
    if ((e.mode & FFS_MODE_LIVE) != 0 && (e.mode & FFS_MODE_DIR) == 0) {
      // A file whose parent is unknown gets a path such as "/?7", so a lost directory shows up as
      // a difference instead of dropping the file.
      const std::string dir = dirs.count(e.parent) != 0 ? dirs[e.parent] : "/?" + std::to_string(e.parent);
      const std::string path = dir + "/" + std::string(reinterpret_cast<const char*>(FWBPtr(e.name)), e.nameLength);
      EXPECT_EQ(m.count(path), 0U) << "two live copies of " << path;
      m[path] = readFile(path.c_str());
    }
  }
  return m;
}

std::vector<uint8_t> sectionBytes() {
  const Sections s = sections();
  // One span from the start of "ENV" to the end of "FFS", which relies on "ENV" lying lower in the
  // flash.
  std::vector<uint8_t> bytes(s.ffsBase + s.ffsSize - s.envBase);
  flashHostRead(s.envBase, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

void restoreSectionBytes(const std::vector<uint8_t>& bytes) {
  flashHostWrite(sections().envBase, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint32_t sweepPowerCuts(const std::function<void()>& op, const std::function<void()>& check, uint32_t stride) {
  const std::vector<uint8_t> before = sectionBytes();
  flashSetFaults({});
  flashTraceOps(true);
  op();
  flashTraceOps(false);
  const std::vector<FlashOpInfo>& trace = flashOpTrace();
  const auto total = static_cast<uint32_t>(trace.size());
  // Every operation, or with a stride every one near the start, the end and
  // each change of kind or block (where one phase of a sequence hands over
  // to the next), and every stride-th in between.
  std::vector<bool> pick(total + 1, stride <= 1);
  for (uint32_t n = 1; n <= total; ++n) {
    // Operations count from 1, so trace[n - 1] is operation n.
    const bool change = n > 1 && (trace[n - 1].erase != trace[n - 2].erase || trace[n - 1].block != trace[n - 2].block);
    if (n <= 16 || n + 16 > total || (n - 1) % stride == 0 || change) {
      // Around a change the four operations on either side are picked too: a change at 100 picks
      // 96 to 104. For the other reasons only n itself is picked.
      for (uint32_t k = n > 4 ? n - 4 : 1; k <= n + 4 && k <= total; ++k) {
        pick[k] = pick[k] || change || k == n;
      }
    }
  }
  struct Mode {
    const char* name;
    bool before;
    bool tear;
  };
  constexpr Mode kModes[] = {{"after", false, false}, {"before", true, false}, {"torn", false, true}};
  for (const Mode& mode : kModes) {
    for (uint32_t n = 1; n <= total; ++n) {
      if (!pick[n]) {
        continue;
      }
      SCOPED_TRACE(std::string("cut ") + mode.name + " operation " + std::to_string(n) + " of " +
                   std::to_string(total));
      flashPowerOn();
      restoreSectionBytes(before);
      startStorage();
      // Armed only after the restart, so that flash operations made by starting the stack cannot
      // use up the count to n.
      flashSetFaults({n, mode.before, mode.tear, 0, 0});
      op();
      // Replays must repeat the traced sequence. If op ended before its n-th operation, no cut
      // happened and the check would prove nothing.
      EXPECT_TRUE(flashPowerIsCut());
      flashPowerOn();
      startStorage();
      check();
      // Stops at the first failure, since later cuts would mostly repeat it. The image is then not
      // put back, and a failure from earlier in the same test also ends the sweep after its first
      // cut.
      if (::testing::Test::HasFailure()) {
        return total;
      }
    }
  }
  flashPowerOn();
  restoreSectionBytes(before);
  startStorage();
  return total;
}

} // namespace stor_test
