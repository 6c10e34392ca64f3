// Boot profiles as a provisioning server (or anyone who can answer its
// TFTP or HTTP request) may send them: the XML reader and every element
// handler, with the results they leave held to their sizes.
#include "callserver/kp_profile.h"

#include "os/console.h"
#include "os/host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void quiet(const char* /*text*/, size_t /*length*/) {}
struct Silence {
  Silence() { osConsoleSetSink(quiet); }
} g_silence;

void bounded(const char* text, size_t size) {
  if (std::memchr(text, '\0', size) == nullptr) {
    std::abort();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // a profile is at most 1 MB of text; the fetch leaves it NUL-terminated
  constexpr size_t kMax = 1024 * 1024 - 1;
  const size_t n = size < kMax ? size : kMax;
  char* text = static_cast<char*>(std::malloc(n + 1));
  if (text == nullptr) {
    return 0;
  }
  std::memcpy(text, data, n);
  text[n] = '\0';
  kp_profile_power_on();
  kp_profile_read(text, std::strlen(text), "10.0.0.10");
  bounded(gImg_ver, sizeof gImg_ver);
  bounded(gUpg_serv, sizeof gUpg_serv);
  bounded(gUpg_type, sizeof gUpg_type);
  bounded(gUpg_dir, sizeof gUpg_dir);
  if (gLocation > 1) {
    std::abort();
  }
  std::free(text);
  return 0;
}
