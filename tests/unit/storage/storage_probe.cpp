// Runs the module's storage stack on a flash image file, for the format
// tests written in Python:
//   storage_probe IMAGE CMD... with CMD one of
//     set KEY VALUE | unset KEY | write PATH HEXDATA | remove PATH |
//     defragenv | defragffs | config | dump
// dump prints "env HEXKEY HEXVALUE" and "file HEXPATH HEXDATA" lines.
#include "flash/flash.h"
#include "flash/flash_host.h"
#include "kernel_fixture.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/ffs_defrag.h"
#include "storage/fwb.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Two lower-case digits a byte, and "-" for no bytes, so that an empty value still fills its field
// in the output line.
std::string hex(const void* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(p)[i]);
    s += b;
  }
  return s.empty() ? "-" : s;
}

// The reverse of hex: "-" and the empty string give no bytes, and a last digit without a partner
// is dropped, so "abc" gives the single byte AB.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; s != "-" && i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Results are gathered here while the kernel runs and printed by main after it has stopped, which
// keeps them apart from the console text sent to stderr.
std::string g_out;
int g_rc = 0;

void dump() {
  // Records are fetched by number until there is none left. One whose name and value cannot be
  // read is passed over without ending the list.
  for (int n = 0;; ++n) {
    const uint8_t* rec = GetEnvBlockByNumber(n);
    const char* key = nullptr;
    const char* value = nullptr;
    if (rec == nullptr) {
      break;
    }
    if (GetNameAndValueFromEnvVar(rec, &key, &value) == 0) {
      g_out += "env " + hex(key, std::strlen(key)) + " " + hex(value, std::strlen(value)) + "\n";
    }
  }
  const uint32_t base = ffs_sFlashFileSystemsMounts[0].address;
  std::vector<std::pair<uint16_t, std::string>> dirs{{0, ""}};
  ffs_entry_info e{};
  for (uint32_t a = base + FFS_HEADER; ffs_ParseEntry(a, ffs_MountLimit(0), &e); a += e.length) {
    // Only directories directly below the root are taken, so the dump covers files in the root and
    // one level down. Files with another parent match no entry in the second pass and give no
    // line.
    if ((e.mode & FFS_MODE_LIVE) != 0 && (e.mode & FFS_MODE_DIR) != 0 && e.size == 2 && e.parent == 0) {
      const uint8_t* d = FWBPtr(e.data);
      // The directory's number is stored low byte first in its two data bytes, and files refer to
      // it as their parent.
      dirs.emplace_back(static_cast<uint16_t>(d[0] | (d[1] << 8)),
                        "/" + std::string(reinterpret_cast<const char*>(FWBPtr(e.name)), e.nameLength));
    }
  }
  for (uint32_t a = base + FFS_HEADER; ffs_ParseEntry(a, ffs_MountLimit(0), &e); a += e.length) {
    if ((e.mode & FFS_MODE_LIVE) == 0 || (e.mode & FFS_MODE_DIR) != 0) {
      continue;
    }
    for (const auto& [n, p] : dirs) {
      if (n != e.parent) {
        continue;
      }
      const std::string path = p + "/" + std::string(reinterpret_cast<const char*>(FWBPtr(e.name)), e.nameLength);
      std::vector<uint8_t> data;
      FFS_FILE* f = ffs_fopen(path.c_str(), "r");
      uint8_t buf[1024];
      // An empty read ends the loop, and a file that did not open skips it.
      for (size_t got = 0; f != nullptr && (got = ffs_fread2(buf, 1, sizeof buf, f)) > 0;) {
        data.insert(data.end(), buf, buf + got);
      }
      ffs_fclose(f);
      g_out += "file " + hex(path.data(), path.size()) + " " + hex(data.data(), data.size()) + "\n";
    }
  }
}

void run(int argc, char** argv) {
  sys_initenv();
  ffs_init();
  // Commands start after the program name and the image path. A branch that takes arguments moves
  // i past them, and the loop's own step moves past the command word.
  for (int i = 2; i < argc; ++i) {
    const std::string cmd = argv[i];
    // An argument missing at the end of the line reads as an empty string, so argv is not read
    // beyond argc.
    const auto arg = [&](int k) { return i + k < argc ? std::string(argv[i + k]) : std::string(); };
    int rc = 0;
    if (cmd == "set") {
      // "-" stands for an empty value, as in the dump's output, so a setting whose value is
      // literally "-" cannot be made here.
      rc = sys_setenv(arg(1).c_str(), arg(2) == "-" ? "" : arg(2).c_str());
      i += 2;
    } else if (cmd == "unset") {
      rc = sys_unsetenv(arg(1).c_str());
      i += 1;
    } else if (cmd == "write") {
      const std::vector<uint8_t> data = unhex(arg(2));
      FFS_FILE* f = ffs_fopen_replace(arg(1).c_str());
      rc = f == nullptr ? -1 : 0;
      if (f != nullptr && !data.empty() && ffs_fwrite(data.data(), data.size(), 1, f) != 1) {
        rc = -1;
      }
      if (f != nullptr && ffs_fclose(f) != 0) {
        rc = -1;
      }
      i += 2;
    } else if (cmd == "remove") {
      rc = ffs_remove(arg(1).c_str());
      i += 1;
    } else if (cmd == "defragenv") {
      rc = sys_defragenv();
    } else if (cmd == "defragffs") {
      // defragffs and appConfigRestore report success as 1, which is turned into the 0 that the
      // other commands use.
      rc = defragffs() == 1 ? 0 : -1;
    } else if (cmd == "config") {
      rc = appConfigRestore() == 1 ? 0 : -1;
    } else if (cmd == "dump") {
      dump();
    } else {
      rc = -1;
    }
    // A failed or unknown command adds an error line and makes the exit status 1, but the commands
    // after it still run.
    if (rc != 0) {
      g_out += "error " + cmd + " " + std::to_string(rc) + "\n";
      g_rc = 1;
    }
  }
}

} // namespace

// The exit status is 2 for a missing argument or an image that does not open, 1 when a command
// failed and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2 || flashOpen(argv[1]) != 0) {
    std::fprintf(stderr, "usage: storage_probe IMAGE CMD...\n");
    return 2;
  }
  aom_test::runInKernel([&] { run(argc, argv); });
  std::fputs(g_out.c_str(), stdout);
  std::fputs(aom_test::takeConsole().c_str(), stderr);
  flashClose();
  return g_rc;
}
