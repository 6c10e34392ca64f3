// Target-shell lines as an operator (or a telnet peer) may type them.
#include "os/console.h"
#include "os/shell.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
int sink3(int a, const char* b, unsigned c) { return a + static_cast<int>(c) + (b != nullptr ? b[0] : 0); }
void quiet(const char* /*text*/, size_t /*length*/) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    osConsoleSetSink(quiet);
    osShellAdd<&sink3>("f");
    return true;
  }();
  (void)once;
  const std::string line(reinterpret_cast<const char*>(data), size);
  osShellExecute(line.c_str());
  return 0;
}
