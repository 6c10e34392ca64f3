// Boot environment block.
#include "storage/env.h"

#include "flash/flash.h"
#include "os/console.h"
#include "os/shell.h"
#include "stor_util.h"
#include "storage/ffs.h"
#include "flash_stage.h"
#include "storage/fmm.h"
#include "storage/fwb.h"
#include "storage/settings_keys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

int MaxEnvVarsNum = 0;

namespace {

struct env_name {
  int id;
  const char* name;
};
// The boot loader's predefined keys, stored by number.
constexpr env_name env_ns[ENV_PREDEFINED_IDS] = {
    {1, "CPUFREQ"},       {2, "MEMSZ"},        {3, "FLASHSZ"},     {4, "MODETTY0"},    {5, "MODETTY1"},
    {6, "PROMPT"},        {7, "BOOTCFG"},      {8, "HWA_0"},       {9, "HWA_1"},       {10, "HWA_RNDIS"},
    {11, "IPA"},          {12, "IPA_SVR"},     {13, "BLINE_MAC0"}, {14, "BLINE_MAC1"}, {15, "BLINE_RNDIS"},
    {16, "USB_PID"},      {17, "USB_VID"},     {18, "USB_EPPOLLI"}, {19, "IPA_GATEWAY"}, {20, "SUBNET_MASK"},
    {21, "BLINE_ESWITCH"}, {22, "USB_SERIAL"}, {23, "HWA_HRNDIS"}, {24, "MTD0"},        {25, "MTD1"},
    {26, "REMOTE_USER"},  {27, "REMOTE_PASS"}, {28, "REMOTE_DIR"}, {29, "SYSFREQ"},     {30, "LINK_TIMEOUT"},
    {31, "MAC_PORT"},     {32, "PATH"},        {33, "HOSTNAME"},   {34, "TFTPCFG"},
};

constexpr uint32_t kHeader = 16;
constexpr uint32_t kUnit = 16;
constexpr uint8_t kFlagLive = 0x01;
constexpr uint8_t kFlagPredefined = 0x02;

uint32_t g_base = 0;
uint32_t g_size = 0;

// One record as found in the flash.
struct EnvRec {
  uint32_t addr = 0;
  uint32_t length = 0;
  uint8_t id = 0;
  uint8_t flags = 0;
  bool sound = false; // key and value are NUL-terminated inside the record
  const char* key = nullptr;
  const char* value = nullptr;
  bool live() const { return sound && (flags & kFlagLive) != 0; }
};

EnvRec parse(uint32_t addr, uint32_t length) {
  EnvRec r;
  const uint8_t* p = FWBPtr(addr);
  r.addr = addr;
  r.length = length;
  r.id = p[0];
  r.flags = p[1];
  const uint8_t* body = p + 5;
  const size_t room = length - 5;
  if ((r.flags & kFlagPredefined) != 0) {
    r.key = GetPreDefinedVarName(r.id);
    r.value = reinterpret_cast<const char*>(body);
    r.sound = r.key != nullptr && stor::bounded_strlen(body, room) >= 0;
  } else {
    const long klen = stor::bounded_strlen(body, room);
    if (klen >= 0) {
      r.key = reinterpret_cast<const char*>(body);
      r.value = reinterpret_cast<const char*>(body + klen + 1);
      r.sound = stor::bounded_strlen(body + klen + 1, room - static_cast<size_t>(klen) - 1) >= 0;
    }
  }
  return r;
}

// A record as the format writes it: its header bytes, a known id for a
// predefined key, key and value ending inside it and nothing but erased
// bytes after them. (A named record's id byte is not looked at: a cut while
// it was programmed, last, leaves it torn on a whole record.)
bool formatted(const EnvRec& r) {
  const uint8_t* p = FWBPtr(r.addr);
  if (!r.sound || (r.flags & 0xFC) != 0xFC || p[2] != 0xFF || p[3] != 0xFF) {
    return false;
  }
  const uint32_t used = static_cast<uint32_t>(r.value - reinterpret_cast<const char*>(p)) +
                        static_cast<uint32_t>(std::strlen(r.value)) + 1;
  return FWBIsErased(r.addr + used, r.length - used);
}

enum class Found { record, end, damaged };

// What starts at off: a formatted record, the list end, or damage. An
// erased first byte ends the list only when the unit after the record
// that may have been cut there (its id is programmed last) is erased too:
// a record whose id byte was lost has others after it. An erased length
// byte was not programmed yet, and neither was anything after it.
Found look(uint32_t off, uint32_t* units) {
  const uint8_t* p = FWBPtr(g_base + off);
  *units = p[4];
  if (p[0] == 0xFF) {
    const uint32_t after = off + (*units == 0 || *units == 0xFF ? 1 : *units) * kUnit;
    return after + kUnit > g_size || FWBPtr(g_base + after)[0] == 0xFF ? Found::end : Found::damaged;
  }
  if (*units == 0 || *units * kUnit > g_size - off) {
    return Found::damaged;
  }
  return formatted(parse(g_base + off, *units * kUnit)) ? Found::record : Found::damaged;
}

// Where the walk goes on after damage at off: the next unit where a
// record or the end sits (its stated length may be the damaged byte, and
// no unit inside a record looks like one: records are as short as their
// texts allow, and texts hold no 0xFF); 0 when none does.
uint32_t resume(uint32_t off) {
  uint32_t ignored = 0;
  for (uint32_t next = off + kUnit; next + kUnit <= g_size; next += kUnit) {
    if (look(next, &ignored) != Found::damaged) {
      return next;
    }
  }
  return 0;
}

// Visits the records in flash order until fn gives true; gives the end of
// the list. Damaged records are not visited and stay where they are (their
// offsets go to damage); the walk goes on behind them where it can.
template <typename Fn>
uint32_t walk(Fn&& fn, std::vector<uint32_t>* damage = nullptr) {
  if (g_base == 0 || !sysFlashPresent()) {
    return 0;
  }
  uint32_t off = kHeader;
  for (int n = 0; n < MaxEnvVarsNum && off + kUnit <= g_size; ++n) {
    uint32_t units = 0;
    const Found f = look(off, &units);
    if (f == Found::end) {
      break;
    }
    if (f == Found::record) {
      if (fn(parse(g_base + off, units * kUnit))) {
        break;
      }
      off += units * kUnit;
      continue;
    }
    if (damage != nullptr) {
      damage->push_back(off);
    }
    const uint32_t next = resume(off);
    if (next == 0) {
      break;
    }
    off = next;
  }
  return g_base + off;
}

std::vector<uint32_t> damagedRecords() {
  std::vector<uint32_t> damage;
  walk([](const EnvRec&) { return false; }, &damage);
  return damage;
}

bool matches(const EnvRec& r, const char* key, int id) {
  if (!r.live()) {
    return false;
  }
  if (id != 0) {
    return (r.flags & kFlagPredefined) != 0 && r.id == id;
  }
  return (r.flags & kFlagPredefined) == 0 && r.key != nullptr && std::strcmp(r.key, key) == 0;
}

bool find(const char* key, EnvRec* out) {
  const int id = IsPreDefinedVar(key);
  bool found = false;
  walk([&](const EnvRec& r) {
    if (matches(r, key, id)) {
      *out = r;
      found = true;
    }
    return found;
  });
  return found;
}

// The newest live record of each key: an older duplicate is stale.
std::unordered_map<std::string, uint32_t> newestRecords() {
  std::unordered_map<std::string, uint32_t> newest;
  walk([&](const EnvRec& r) {
    if (r.live()) {
      newest[std::string(1, (r.flags & kFlagPredefined) != 0 ? 'p' : 'n') + r.key] = r.addr;
    }
    return false;
  });
  return newest;
}

bool superseded(const EnvRec& r, const std::unordered_map<std::string, uint32_t>& newest) {
  const auto it = newest.find(std::string(1, (r.flags & kFlagPredefined) != 0 ? 'p' : 'n') + r.key);
  return it != newest.end() && it->second != r.addr;
}

bool isReadOnly(const char* key) { return std::strcmp(key, "CPUFREQ") == 0 || std::strcmp(key, "SYSFREQ") == 0; }

// The record bytes of a key and value; false when it needs more than 255 units.
bool buildRecord(const char* key, const char* value, std::vector<uint8_t>* rec) {
  const int id = IsPreDefinedVar(key);
  const size_t klen = id != 0 ? 0 : std::strlen(key) + 1;
  const size_t vlen = std::strlen(value) + 1;
  const size_t units = (5 + klen + vlen + kUnit - 1) / kUnit;
  if (units > 255) {
    return false;
  }
  rec->assign(units * kUnit, 0xFF);
  (*rec)[0] = static_cast<uint8_t>(id);
  (*rec)[1] = id != 0 ? 0xFF : 0xFD;
  (*rec)[4] = static_cast<uint8_t>(units);
  if (id == 0) {
    std::memcpy(rec->data() + 5, key, klen);
  }
  std::memcpy(rec->data() + 5 + klen, value, vlen);
  return true;
}

// The body first, the id byte last: until that program the erased first
// byte still ends the list, so a cut leaves no half record behind.
bool append(uint32_t at, const std::vector<uint8_t>& rec) {
  return FWBWriteBytes(at + 1, rec.data() + 1, static_cast<uint32_t>(rec.size() - 1)) != 0 &&
         FWBWriteBytes(at, rec.data(), 1) != 0;
}

// Rewrites the block with its live records in order (the newest of
// duplicates kept), leaving out replaceKey's records and adding newRec at
// the end. 0, -1 flash failure, -2 no space.
int compact(const char* replaceKey, const std::vector<uint8_t>* newRec) {
  if (!damagedRecords().empty()) {
    // a rewrite keeps only what it can read: damage is never compacted away
    osPrintf("Env: the block holds damaged records; not compacted\n");
    return -1;
  }
  std::vector<uint8_t> image;
  const int replaceId = replaceKey != nullptr ? IsPreDefinedVar(replaceKey) : 0;
  std::vector<uint8_t> rec;
  const auto newest = newestRecords();
  walk([&](const EnvRec& r) {
    if (r.live() && (replaceKey == nullptr || !matches(r, replaceKey, replaceId)) && !superseded(r, newest) &&
        buildRecord(r.key, r.value, &rec)) {
      image.insert(image.end(), rec.begin(), rec.end());
    }
    return false;
  });
  if (newRec != nullptr) {
    image.insert(image.end(), newRec->begin(), newRec->end());
  }
  if (image.size() > g_size - kHeader || !flash_stage_fits(image)) {
    osPrintf("Error: Out of Environment space\n");
    return -2;
  }
  return flash_stage_rewrite(STAGE_KIND_ENV, g_base, g_size, kHeader, image) == 0 ? 0 : -1;
}

int setLocked(const char* key, const char* value) {
  std::vector<uint8_t> rec;
  if (!buildRecord(key, value, &rec)) {
    osPrintf("Error: Out of Environment space\n");
    return -2;
  }
  EnvRec old;
  const bool had = find(key, &old);
  if (had && std::strcmp(old.value, value) == 0) {
    return 0;
  }
  const uint32_t end = walk([](const EnvRec&) { return false; });
  const uint32_t limit = g_base + g_size;
  if (end + rec.size() <= limit && FWBIsErased(end, limit - end)) {
    if (!append(end, rec)) {
      return -1; // the old record is still live; the dirty tail is compacted away later
    }
    const int id = IsPreDefinedVar(key);
    int rc = 0;
    walk([&](const EnvRec& r) {
      if (r.addr < end && matches(r, key, id) && EnvMakeGarbage(FWBPtr(r.addr)) != 0) {
        rc = -1;
      }
      return false;
    });
    return rc;
  }
  return compact(key, &rec);
}

// After a power cut: the newest of duplicate records wins, and a tail that
// holds the remains of one interrupted append (erased bytes after one
// partial record) is compacted away. Any other damage is reported and left
// where it is.
void tidy() {
  if (FWBIsErased(g_base, g_size)) {
    FWBWriteBytes(g_base, reinterpret_cast<const uint8_t*>(envVersion), sizeof envVersion);
    return;
  }
  if (std::memcmp(FWBPtr(g_base), envVersion, sizeof envVersion) != 0) {
    return; // not ours to touch
  }
  const auto newest = newestRecords();
  walk([&](const EnvRec& r) {
    if (r.live() && superseded(r, newest)) {
      EnvMakeGarbage(FWBPtr(r.addr));
    }
    return false;
  });
  std::vector<uint32_t> damage;
  const uint32_t end = walk([](const EnvRec&) { return false; }, &damage);
  for (uint32_t off : damage) {
    osPrintf("Env: damaged record at offset 0x%x left in place\n", static_cast<unsigned>(off));
  }
  const uint32_t limit = g_base + g_size;
  if (FWBIsErased(end, limit - end)) {
    return;
  }
  const uint32_t units = FWBPtr(end)[4];
  const uint32_t partialEnd = end + (units == 0 || units == 0xFF ? 1 : units) * kUnit;
  const bool oneAppend = FWBPtr(end)[0] == 0xFF && (partialEnd >= limit || FWBIsErased(partialEnd, limit - partialEnd));
  if (!damage.empty() || !oneAppend) {
    osPrintf("Env: data after the end of the list at offset 0x%x left in place\n",
             static_cast<unsigned>(end - g_base));
    return;
  }
  uint32_t spare = 0;
  uint32_t spareSize = 0;
  if (flash_stage_block(&spare, &spareSize)) {
    compact(nullptr, nullptr);
  }
}

const char* shown(const char* key, const char* value) {
  return (sys_env_is_secret(key) && *value != '\0') ? "********" : value;
}

} // namespace

int sys_initenv() {
  FWBGet_flash_type();
  FMMInit();
  FMMConfigSections();
  sys_flash_lock_init();
  g_base = 0;
  g_size = 0;
  MaxEnvVarsNum = 0;
  uint32_t base = 0;
  uint32_t size = 0;
  if (!sysFlashPresent()) {
    osPrintf("Env: no flash\n");
    return 0;
  }
  if (FMMGetSectionInfo("ENV", &base, &size) != 0 || size < 2 * kUnit || !FWBInFlash(base, size)) {
    osPrintf("Env: no environment section\n");
    return 0;
  }
  g_base = base;
  g_size = size;
  MaxEnvVarsNum = static_cast<int>(size / kUnit) - 1;
  osShellAdd<&FMMDumpAllSections>("FMMDumpAllSections");
  osShellAdd<&sh_printenv>("sh_printenv");
  osShellAdd<&echo>("echo");
  osShellAdd<&EnvInit>("EnvInit");
  osShellAdd<&FormatEnvBlock>("FormatEnvBlock");
  osShellAdd<&FormatEnv>("FormatEnv");
  FlashLockGuard lock;
  flash_stage_recover();
  tidy();
  return 1;
}

const char* sys_getenv(const char* key) {
  EnvRec r;
  return (key != nullptr && find(key, &r)) ? r.value : nullptr;
}

int sys_getenv_copy(const char* key, char* buffer, size_t size) {
  if (key == nullptr) {
    return -1;
  }
  FlashLockGuard lock;
  EnvRec r;
  if (!find(key, &r)) {
    return -1;
  }
  const size_t len = std::strlen(r.value);
  if (buffer != nullptr && size > 0) {
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(buffer, r.value, n);
    buffer[n] = '\0';
  }
  return static_cast<int>(len);
}

int sys_setenv(const char* key, const char* value) {
  if (key == nullptr || value == nullptr || *key == '\0' || g_base == 0 || !sysFlashPresent()) {
    return -1;
  }
  if (isReadOnly(key)) {
    osPrintf("Env: %s is read-only.", key);
    return -1;
  }
  FlashLockGuard lock;
  return setLocked(key, value);
}

int sys_unsetenv(const char* key) {
  if (key == nullptr || g_base == 0 || !sysFlashPresent()) {
    return -1;
  }
  if (isReadOnly(key)) {
    osPrintf("Env: %s is read-only.", key);
    return -1;
  }
  FlashLockGuard lock;
  const int id = IsPreDefinedVar(key);
  bool found = false;
  bool failed = false;
  walk([&](const EnvRec& r) {
    if (matches(r, key, id)) {
      found = true;
      failed = EnvMakeGarbage(FWBPtr(r.addr)) != 0 || failed;
    }
    return false;
  });
  return (found && !failed) ? 0 : -1;
}

int sys_defragenv() {
  if (g_base == 0) {
    return -1;
  }
  FlashLockGuard lock;
  return compact(nullptr, nullptr) == 0 ? 0 : -1;
}

int IsPreDefinedVar(const char* key) {
  if (key == nullptr) {
    return 0;
  }
  for (const env_name& e : env_ns) {
    if (std::strcmp(e.name, key) == 0) {
      return e.id;
    }
  }
  return 0;
}

const char* GetPreDefinedVarName(int id) {
  return (id >= 1 && id <= ENV_PREDEFINED_IDS) ? env_ns[id - 1].name : nullptr;
}

const uint8_t* GetEnvBlockByNumber(int n) {
  const uint8_t* found = nullptr;
  int i = 0;
  walk([&](const EnvRec& r) {
    if (r.live() && i++ == n) {
      found = FWBPtr(r.addr);
    }
    return found != nullptr;
  });
  return found;
}

const uint8_t* GetEnvBlockByName(const char* key) {
  EnvRec r;
  return (key != nullptr && find(key, &r)) ? FWBPtr(r.addr) : nullptr;
}

int GetNameAndValueFromEnvVar(const uint8_t* record, const char** key, const char** value) {
  const uint32_t addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  if (g_base == 0 || addr < g_base + kHeader || addr >= g_base + g_size || (addr - g_base) % kUnit != 0) {
    return -1;
  }
  const uint32_t units = record[4];
  if (units == 0 || units * kUnit > g_base + g_size - addr) {
    return -1;
  }
  const EnvRec r = parse(addr, units * kUnit);
  if (!r.sound) {
    return -1;
  }
  if (key != nullptr) {
    *key = r.key;
  }
  if (value != nullptr) {
    *value = r.value;
  }
  return 0;
}

uint32_t GetEnvBaseAndSize(uint32_t* size) {
  if (size != nullptr) {
    *size = g_size;
  }
  return g_base;
}

int EnvMakeGarbage(const uint8_t* record) {
  const uint32_t addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record));
  if (g_base == 0 || addr < g_base || addr + 2 > g_base + g_size) {
    return -1;
  }
  FlashLockGuard lock;
  const uint8_t flags = static_cast<uint8_t>(record[1] & ~kFlagLive);
  return FWBWriteBytes(addr + 1, &flags, 1) != 0 ? 0 : -1;
}

void sh_printenv() {
  FlashLockGuard lock; // no compaction moves the records while they print
  walk([](const EnvRec& r) {
    if (r.live()) {
      osPrintf("\n%-13s\t%s", r.key, shown(r.key, r.value));
    }
    return false;
  });
  osPrintf("\n");
}

void echo(const char* arg) {
  if (arg == nullptr || *arg == '\0') {
    sh_printenv();
  } else if (std::strcmp(arg, "envlist") == 0) {
    osPrintf("Pre-defined Variable list:\n\n");
    for (const env_name& e : env_ns) {
      osPrintf("%-13s\n", e.name);
    }
  }
}

int get_envstring(int n, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) {
    return 0;
  }
  FlashLockGuard lock;
  const char* key = nullptr;
  const char* value = nullptr;
  const uint8_t* rec = GetEnvBlockByNumber(n);
  if (rec == nullptr || GetNameAndValueFromEnvVar(rec, &key, &value) != 0) {
    buffer[0] = '\0';
    return 0;
  }
  const int len = std::snprintf(buffer, size, "%-13s\t%s\n", key, shown(key, value));
  return len < 0 ? 0 : (static_cast<size_t>(len) < size ? len : static_cast<int>(size - 1));
}

int EnvInit() {
  if (g_base == 0) {
    return -1;
  }
  MaxEnvVarsNum = static_cast<int>(g_size / kUnit) - 1;
  if (std::memcmp(FWBPtr(g_base), envVersion, sizeof envVersion - 1) != 0) {
    FormatEnvBlock();
  }
  return 0;
}

int FormatEnvBlock() {
  if (g_base == 0) {
    return 0;
  }
  FlashLockGuard lock;
  const int erased = FWBErase(g_base, g_size, 0);
  if (erased != 0) {
    FWBWriteBytes(g_base, reinterpret_cast<const uint8_t*>(envVersion), sizeof envVersion);
  }
  return erased;
}

int FormatEnv() { return FormatEnvBlock(); }
