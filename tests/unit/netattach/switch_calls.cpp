// Records the switch calls (see switch_calls.h). The linker sends every call
// of the four functions here (--wrap with their mangled names); each is
// logged and passed on to the switch model.
#include "switch_calls.h"

#include "net/drv/esw.h"
#include "os/console.h"

#include <cctype>
#include <sstream>

// Sits between the callers of four switch functions and the switch model: a call lands in a
// wrapper, which writes one line to the log and hands the arguments on to the real function. The
// assembler labels tie each declaration to the exact symbol that --wrap makes from a mangled name,
// so a changed parameter type needs new labels and a new linker option. Reading the result back
// goes another way: state() parses the model's printed tables and adds the priorities noted by the
// wrappers.
int real_bridgeConfig(int op, int port, int value) __asm__("__real__Z12bridgeConfigiii");
int real_bridgeVlanConfig(int op, int vid, unsigned members, unsigned untagged) __asm__(
    "__real__Z16bridgeVlanConfigiijj");
int real_BridgeVlanFwdAllConfig(int vid, unsigned all, unsigned unregistered) __asm__(
    "__real__Z22BridgeVlanFwdAllConfigijj");
int real_bridgePriorityMap(int port, int in, int out) __asm__("__real__Z17bridgePriorityMapiii");

namespace switch_calls {
namespace {
// Indexed by port number, 1 to 3, with entry 0 unused. Only the priority wrapper and clear() write
// it.
int g_pri[4] = {-1, -1, -1, -1};

std::string n(int v) { return std::to_string(v); }
std::string n(unsigned v) { return std::to_string(v); }
} // namespace

// A static inside the function is built on first use, so a call recorded during start-up already
// finds a vector.
std::vector<std::string>& log() {
  static std::vector<std::string> l;
  return l;
}

// Forgets the recorded calls and priorities only; the model keeps its VLANs and port ids until the
// driver itself is reset.
void clear() {
  log().clear();
  for (int& p : g_pri) {
    p = -1;
  }
}

State state() {
  // eswShow is the model's own view of its tables
  std::string text;
  // The sink has no capture and reaches the local text through this pointer, set anew on each
  // call. The old sink must be back in place before the function returns, since the text is gone
  // after that.
  static std::string* sink = nullptr;
  sink = &text;
  OsConsoleSink old = osConsoleGetSink();
  osConsoleSetSink([](const char* t, size_t n) { sink->append(t, n); });
  eswShow();
  osConsoleSetSink(old);
  State s{};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "LAN" || first == "PC" || first == "VIRT") {
      std::string pvid;
      int vid = 0;
      if (words >> pvid >> vid && pvid == "pvid") {
        s.pvid[first == "LAN" ? 1 : first == "PC" ? 2 : 3] = vid;
      }
      continue;
    }
    // "vid members untagged fwd-all fwd-unreg"
    unsigned v[4] = {};
    // Takes only rows that begin with a digit and have four more numbers, so headings are skipped
    // and stoi has a number to read. "100 7 4 7 7" becomes VLAN 100 with {7, 4, 7, 7}.
    if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) != 0 &&
        words >> v[0] >> v[1] >> v[2] >> v[3]) {
      s.vlans[std::stoi(first)] = Vlan{v[0], v[1], v[2], v[3]};
    }
  }
  for (int p = 1; p <= 3; ++p) {
    s.pri[p] = g_pri[p];
  }
  return s;
}

} // namespace switch_calls

using switch_calls::n;

int wrap_bridgeConfig(int op, int port, int value) __asm__("__wrap__Z12bridgeConfigiii");
int wrap_bridgeConfig(int op, int port, int value) {
  // Operation 4 sets the port id and gets its own wording: (4, 3, 100) gives "pvid 3=100", while
  // (1, 3, 0) gives "cfg 3 1=0". The line is written before the call, so refused calls appear too.
  switch_calls::log().push_back(op == 4 ? "pvid " + n(port) + "=" + n(value)
                                        : "cfg " + n(port) + " " + n(op) + "=" + n(value));
  return real_bridgeConfig(op, port, value);
}

int wrap_bridgeVlanConfig(int op, int vid, unsigned members, unsigned untagged) __asm__(
    "__wrap__Z16bridgeVlanConfigiijj");
int wrap_bridgeVlanConfig(int op, int vid, unsigned members, unsigned untagged) {
  // Operation 1 adds; another one is written as a delete, without the port masks.
  switch_calls::log().push_back(op == 1 ? "add " + n(vid) + " " + n(members) + "/" + n(untagged)
                                        : "del " + n(vid));
  return real_bridgeVlanConfig(op, vid, members, untagged);
}

int wrap_BridgeVlanFwdAllConfig(int vid, unsigned all, unsigned unregistered) __asm__(
    "__wrap__Z22BridgeVlanFwdAllConfigijj");
int wrap_BridgeVlanFwdAllConfig(int vid, unsigned all, unsigned unregistered) {
  switch_calls::log().push_back("fwd " + n(vid) + " " + n(all) + "/" + n(unregistered));
  return real_BridgeVlanFwdAllConfig(vid, all, unregistered);
}

int wrap_bridgePriorityMap(int port, int in, int out) __asm__("__wrap__Z17bridgePriorityMapiii");
int wrap_bridgePriorityMap(int port, int in, int out) {
  // The model is asked first, because a priority is noted only if it was accepted. The port check
  // keeps the index inside g_pri.
  const int rc = real_bridgePriorityMap(port, in, out);
  if (in == 0 && rc == 0 && port >= 1 && port <= 3) {
    switch_calls::g_pri[port] = out;
  }
  switch_calls::log().push_back(in == 0 ? "pri " + n(port) + "=" + n(out)
                                        : "map " + n(port) + " " + n(in) + "=" + n(out));
  return rc;
}
