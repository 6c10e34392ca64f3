// The set files: their fetch over TFTP or HTTP, the cleaning, the key
// lookup, and what each file stores.
#include "upgrade_internal.h"

#include "app/app.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The two buffers of the file being read: the fetched text and the cleaned one.
char* g_raw = nullptr;
// Both are heap blocks of UPGRADE_INI_LEN bytes that exist while download runs; the store routines
// write through these pointers and refuse to work when they are null. One pair serves the whole
// file, so two downloads must not overlap.
char* g_clean = nullptr;
// Each successful lookup overwrites this buffer, so a caller has to copy its value before looking
// up the next key.
char g_value[UPGRADE_VALUE_LEN];

// The first and the second set file use this same key; the mode decides which directory it fills.
constexpr const char* kDirKey = "[VRAm3817]";

// Links a word of the [PROGRAM] list to the flag it sets; the member pointer lets one loop serve
// all the parts.
struct PartKey {
  const char* program_word; // in "[PROGRAM]"
  const char* said;
  uint32_t upgrade_param_t::*wanted;
};
constexpr PartKey kParts[] = {
    {"MAINAPP", "Upgrade Main App Image\n", &upgrade_param_t::want_main},
    {"DSP", "Upgrade DSP Image\n", &upgrade_param_t::want_dsp},
    {"BOOTROM", "Upgrade Bootrom Image\n", &upgrade_param_t::want_boot},
};

// Links a key of the third set file to the name slot it fills.
struct NameKey {
  const char* key;
  char (upgrade_param_t::*slot)[UPGRADE_TEXT_LEN];
};
constexpr NameKey kNames[] = {
    {"[BOOTROM]", &upgrade_param_t::bootrom_name},
    {"[MAINAPP]", &upgrade_param_t::mainapp_name},
    {"[DSP]", &upgrade_param_t::dsp_name},
};

void trace(uint32_t level, const char* text) { Xspy(main_mcb.spy_upgr, level, "%s", text); }

// Fills a slot from a key: 1 stored or absent (the slot as it was), 0 when
// the value is over its limit.
int fillSlot(const char* text, const char* key, char* slot) {
  const char* value = nullptr;
  const int found = upgrade_ini_lookup(text, key, &value);
  if (found < 0) {
    osPrintf("[UPGRADE]WARNING: Value of %s too long\n", key);
    return 0;
  }
  // An absent key skips the copy, so a name from an earlier set stays in the slot. A key with
  // nothing behind its '=' counts as found and empties the slot.
  if (found == 1) {
    std::snprintf(slot, UPGRADE_TEXT_LEN, "%s", value);
  }
  return 1;
}

// What one file stores, by its mode: 1, or 0 for a value over its limit.
int storeValues(const char* text, int mode) {
  switch (mode) {
  case UPGRADE_INI_FIRST:
  case UPGRADE_INI_SECOND: {
    char* slot = mode == UPGRADE_INI_FIRST ? upgrade_param.project_dir : upgrade_param.upgrade_dir;
    const char* value = nullptr;
    const int found = upgrade_ini_lookup(text, kDirKey, &value);
    if (found < 0) {
      osPrintf("[UPGRADE]WARNING: Value of %s too long\n", kDirKey);
      return 0;
    }
    if (found == 1) {
      std::snprintf(slot, UPGRADE_TEXT_LEN, "%s", value);
      // The setting is written from the slot, not from the looked-up value, so both hold the same
      // text even if the copy was cut to the slot's size. runSet reads these settings back when
      // the second file cannot be had.
      sys_setenv(mode == UPGRADE_INI_FIRST ? KEY_PROJECT_DIR : KEY_UPGRADE_DIR, slot);
    }
    return 1;
  }
  case UPGRADE_INI_THIRD: {
    const char* list = nullptr;
    const int found = upgrade_ini_lookup(text, "[PROGRAM]", &list);
    if (found < 0) {
      osPrintf("[UPGRADE]WARNING: Value of %s too long\n", "[PROGRAM]");
      return 0;
    }
    // Without a [PROGRAM] key the flags keep their earlier state. With one, all three are
    // rewritten: a list of "MAINAPP,DSP" sets main and DSP to 1 and boot to 0.
    if (found == 1) {
      for (const PartKey& p : kParts) {
        upgrade_param.*p.wanted = std::strstr(list, p.program_word) != nullptr ? 1 : 0;
        if (upgrade_param.*p.wanted != 0) {
          osPrintf("%s", p.said);
        }
      }
      // STRING is announced on the console but has no flag, so it starts no download.
      if (std::strstr(list, "STRING") != nullptr) {
        osPrintf("Upgrade String Image\n");
      }
    }
    for (const NameKey& n : kNames) {
      // The first name over its limit ends the file with 0; the flags and names stored before it
      // stay changed.
      if (fillSlot(text, n.key, upgrade_param.*n.slot) == 0) {
        return 0;
      }
    }
    return 1;
  }
  default:
    return 1;
  }
}

// Clearing the pointers makes a second call harmless and lets the store routines see that no
// buffers are there.
void freeBuffers() {
  std::free(g_raw);
  std::free(g_clean);
  g_raw = nullptr;
  g_clean = nullptr;
}

using Store = int (*)(const char* server, const char* file);

// Runs one set file from fetch to stored values: allocate both buffers, let store fill them, read
// the keys from the cleaned text, free. Each exit after the allocation frees the pair.
int download(const char* server, const char* file, int mode, Store store, bool httpResult) {
  if (server == nullptr || file == nullptr || server[0] == '\0' || file[0] == '\0') {
    trace(MINOR, "UPGRADE: Error - Parameter(server address or filename) was wrong");
    return 0;
  }
  Xspy(main_mcb.spy_upgr, INFO, "UPGRADE: Activated(%s, %s)", server, file);
  g_raw = static_cast<char*>(std::calloc(1, UPGRADE_INI_LEN));
  g_clean = static_cast<char*>(std::calloc(1, UPGRADE_INI_LEN));
  if (g_raw == nullptr || g_clean == nullptr) {
    freeBuffers();
    trace(MINOR, "UPGRADE: Error - Allocate memory error(0x400)");
    return 0;
  }
  const int got = store(server, file);
  // The two store routines report differently: TFTP gives a byte count, so 0 or less is a failure,
  // while HTTP gives 0 for success. httpResult has to match the store that was passed.
  if (httpResult ? got != 0 : got <= 0) {
    freeBuffers();
    return 0;
  }
  const int ok = storeValues(g_clean, mode);
  freeBuffers();
  return ok;
}

} // namespace

// The output cannot grow longer than the input, so a clean buffer as large as text is enough. Line
// ends outside comment lines are kept, because the lookup needs them to find where a value stops.
void SharpToReturnSkip(const char* text, char* clean) {
  size_t out = 0;
  bool lineStart = true;
  for (const char* p = text; *p != '\0'; ++p) {
    // A '#' counts as a comment in the first column alone; later in a line it is copied like other
    // characters.
    if (lineStart && *p == '#') {
      while (*p != '\0' && *p != '\n') { // the comment goes with its line end
        ++p;
      }
      if (*p == '\0') {
        break;
      }
      continue; // lineStart stays: the next line begins here
    }
    lineStart = *p == '\n';
    if (*p == ' ' || *p == '\t') {
      continue;
    }
    clean[out++] = *p;
  }
  clean[out] = '\0';
}

int upgrade_ini_lookup(const char* text, const char* key, const char** value) {
  *value = nullptr;
  const char* at = std::strstr(text, key);
  // Only the first occurrence of the key is looked at. An indented "  #[DSP]=x" is cleaned to
  // "#[DSP]=x", and the '#' right before the key makes it absent.
  if (at == nullptr || (at > text && at[-1] == '#')) {
    return 0;
  }
  const char* eq = std::strchr(at + std::strlen(key), '=');
  if (eq == nullptr) {
    return 0;
  }
  const char* v = eq + 1;
  while (*v == ' ' || *v == '\t') {
    ++v;
  }
  // Stopping at CR as well as LF keeps the CR of a CRLF line out of the value: "ABC\r\n" gives n =
  // 3.
  const size_t n = std::strcspn(v, "\r\n");
  // One byte is needed for the NUL, so 199 characters fit and 200 give -1, with *value left null.
  if (n >= sizeof g_value) {
    return -1;
  }
  std::memcpy(g_value, v, n);
  g_value[n] = '\0';
  *value = g_value;
  return 1;
}

const char* nmmp_util_string_search(const char* text, const char* key) {
  const char* value = nullptr;
  // Absent and too long both become NULL here; use upgrade_ini_lookup where the difference
  // matters.
  return upgrade_ini_lookup(text, key, &value) == 1 ? value : nullptr;
}

int store_remote_configuration(const char* server, const char* file) {
  if (g_raw == nullptr || g_clean == nullptr) {
    return 0;
  }
  // The limit of 1023 bytes leaves room for the NUL that is written at g_raw[got] below.
  const long got =
      upgrade_tftp_get(server, file, reinterpret_cast<uint8_t*>(g_raw), static_cast<uint32_t>(UPGRADE_INI_LEN - 1));
  if (got == -3) {
    osPrintf("[UPGRADE]WARNING: %s longer than %d bytes\n", file, static_cast<int>(UPGRADE_INI_LEN - 1));
  }
  if (got <= 0) {
    return 0;
  }
  g_raw[got] = '\0';
  SharpToReturnSkip(g_raw, g_clean);
  return static_cast<int>(got);
}

int store_remote_configuration_by_http(const char* server, const char* file) {
  if (g_raw == nullptr || g_clean == nullptr || file == nullptr) {
    return -1;
  }
  char target[HTTP_REQUEST_LEN];
  char request[HTTP_REQUEST_LEN];
  // snprintf returns the length it would have needed, so a result of 1024 or more means target was
  // cut. The checks run in order, and nothing is requested unless both target and request fit.
  if (std::snprintf(target, sizeof target, "/%s", file) >= static_cast<int>(sizeof target) ||
      http_build_request(request, sizeof request, target, server, nullptr) < 0 ||
      prov_http_get(server, 80, 1, request) != HTTP_RESULT_BODY) {
    return -1;
  }
  const size_t n = std::strlen(gBootFile);
  if (n > UPGRADE_INI_LEN - 1) {
    osPrintf("[UPGRADE]WARNING: %s longer than %d bytes\n", file, static_cast<int>(UPGRADE_INI_LEN - 1));
    return -1;
  }
  // n is at most 1023 here, so the text and its NUL fill no more than the buffer.
  std::memcpy(g_raw, gBootFile, n + 1);
  SharpToReturnSkip(g_raw, g_clean);
  return 0;
}

int config_download(const char* server, const char* file, int mode) {
  return download(server, file, mode, &store_remote_configuration, false);
}

int config_download_by_http(const char* server, const char* file, int mode) {
  return download(server, file, mode, &store_remote_configuration_by_http, true);
}

void upgrade_ini_power_on() {
  freeBuffers();
  g_value[0] = '\0';
}
