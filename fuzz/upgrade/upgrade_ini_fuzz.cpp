// Set files and HTTP answers as a server may send them: the cleaning and
// every key lookup of the set files, and the status-line reader on each
// line of the text.
#include "upgrade_fuzz_doubles.h"

#include "upgrade/upgrade_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {
volatile size_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // a set file is at most 1023 bytes, fetched into a buffer of 1024
  char raw[UPGRADE_INI_LEN] = {};
  std::memcpy(raw, data, size < sizeof raw - 1 ? size : sizeof raw - 1);
  char clean[UPGRADE_INI_LEN] = {};
  SharpToReturnSkip(raw, clean);
  for (const char* key : {"[VRAm3817]", "[PROGRAM]", "[BOOTROM]", "[MAINAPP]", "[DSP]", "[COMPANY]"}) {
    const char* value = nullptr;
    if (upgrade_ini_lookup(clean, key, &value) == 1) {
      g_sink = g_sink + std::strlen(value);
    }
  }
  for (char* line = raw; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) {
      *end = '\0';
    }
    int code = 0;
    g_sink = g_sink + static_cast<size_t>(http_parse_status_line(line, &code)) + static_cast<size_t>(code);
    if (end == nullptr) {
      break;
    }
    line = end + 1;
  }
  return 0;
}
