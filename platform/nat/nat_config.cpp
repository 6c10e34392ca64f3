// The keyword text: one "keyword = value" line per setting.
#include "nat_internal.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string_view>

namespace nat {
namespace {

// Turns the keyword text into a Config. parseConfig cuts it into lines, and readLine splits each
// at its first equals sign and looks the key up in kKeywords, whose setter checks the value before
// writing its field. A refused line adds a message to errors and leaves the Config as it was, so
// reading goes on with the next line. Settings not mentioned keep the Config's defaults, and a
// later line overrides an earlier one for the same setting.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) {
    s.remove_suffix(1);
  }
  return s;
}

// The match is exact and case-sensitive. Any other word leaves *out untouched, which lets setters
// pass a Config field directly.
bool onOff(std::string_view v, bool* out) {
  if (v == "enabled") {
    *out = true;
    return true;
  }
  if (v == "disabled") {
    *out = false;
    return true;
  }
  return false;
}

// "N, rest": the port and the rest, trimmed.
bool portValue(std::string_view v, int* port, std::string_view* rest) {
  const size_t comma = v.find(',');
  if (comma == std::string_view::npos) {
    return false;
  }
  const std::string_view n = trim(v.substr(0, comma));
  // Exactly one digit below NAT_PORTS: with four ports "3" passes, while "4" and "03" are refused.
  // The setters index the port array with the result and rely on this.
  if (n.size() != 1 || n[0] < '0' || n[0] >= '0' + NAT_PORTS) {
    return false;
  }
  *port = n[0] - '0';
  *rest = trim(v.substr(comma + 1));
  return true;
}

using Setter = bool (*)(Config& c, std::string_view value);

// Makes a plain function for each bool member, so it fits the Setter pointer in the keyword table.
template <bool Config::*F> bool flag(Config& c, std::string_view v) { return onOff(v, &(c.*F)); }

// Settings that change nothing here still need a valid value.
bool ignored(Config& /*c*/, std::string_view v) {
  bool b = false;
  return onOff(v, &b);
}

bool portEnable(Config& c, std::string_view v) {
  int p = 0;
  std::string_view rest;
  return portValue(v, &p, &rest) && onOff(rest, &c.ports[static_cast<size_t>(p)].enabled);
}

bool portInterface(Config& c, std::string_view v) {
  int p = 0;
  std::string_view rest;
  if (!portValue(v, &p, &rest)) {
    return false;
  }
  const std::string name(rest);
  // An empty name is allowed here although ifNameValid refuses it, because it has its own meaning
  // for a port.
  if (!name.empty() && !ifNameValid(name)) {
    return false;
  }
  Port& port = c.ports[static_cast<size_t>(p)];
  // Records that a line was given, which an empty ifName alone could not show.
  port.named = true;
  port.ifName = name;
  return true;
}

bool portType(Config& c, std::string_view v) {
  int p = 0;
  std::string_view rest;
  if (!portValue(v, &p, &rest)) {
    return false;
  }
  Port& port = c.ports[static_cast<size_t>(p)];
  if (rest == "global") {
    port.type = PortType::global;
  } else if (rest == "local") {
    port.type = PortType::local;
  } else {
    return false;
  }
  return true;
}

bool icmpDefault(Config& c, std::string_view v) {
  if (v.empty()) {
    c.icmpDefault = 0;
    return true;
  }
  // inet_pton needs a terminated string, and the view ends in the middle of the configuration
  // text.
  const std::string text(v);
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
    return false;
  }
  // Kept in network byte order, as inet_pton delivers it.
  c.icmpDefault = a.s_addr;
  return true;
}

struct Keyword {
  std::string_view name;
  Setter set;
};

// Keys are compared whole, so "NAT" does not catch the longer names and the order of entries is
// free.
constexpr Keyword kKeywords[] = {
    {"NAT", flag<&Config::enabled>},
    {"NAT Single Global Address", flag<&Config::singleGlobal>},
    {"NAT IP Port Enable", portEnable},
    {"NAT IP Port Interface", portInterface},
    {"NAT IP Port Type", portType},
    {"NAT Dynamic Global Address", ignored},
    {"NAT Filter Non Corporate Addresses", ignored},
    {"NAT Unknown Protocol Filter", flag<&Config::unknownProtocolFilter>},
    {"NAT Printf", ignored},
    {"NAT Printf Initialization", ignored},
    {"NAT Printf Debug", ignored},
    {"NAT Printf Trace", ignored},
    {"NAT Printf Data", ignored},
    {"NAT Printf Error", ignored},
    {"NAT Logging", ignored},
    {"NAT Logging Initialization", ignored},
    {"NAT Logging Trace", ignored},
    {"NAT Logging Data", ignored},
    {"NAT Static Entries Enabled", flag<&Config::staticEntries>},
    {"NAT ICMP Default Address", icmpDefault},
};

// Cuts the line to 60 characters and masks unprintable ones, so a garbled text cannot disturb the
// message output.
std::string quoted(std::string_view line) {
  constexpr size_t kShown = 60;
  std::string s(line.substr(0, kShown));
  for (char& ch : s) {
    if (std::isprint(static_cast<unsigned char>(ch)) == 0) {
      ch = '?';
    }
  }
  return "\"" + s + (line.size() > kShown ? "...\"" : "\"");
}

void readLine(std::string_view line, Config* c, std::vector<std::string>* errors) {
  line = trim(line);
  if (line.empty() || line.substr(0, 2) == "[[") {
    return;
  }
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    errors->push_back("NAT: no setting in line " + quoted(line));
    return;
  }
  const std::string_view key = trim(line.substr(0, eq));
  const std::string_view value = trim(line.substr(eq + 1));
  for (const Keyword& k : kKeywords) {
    if (k.name == key) {
      if (!k.set(*c, value)) {
        errors->push_back("NAT: bad value in line " + quoted(line));
      }
      return;
    }
  }
  errors->push_back("NAT: unknown setting in line " + quoted(line));
}

} // namespace

bool ifNameValid(const std::string& name) {
  // Linux interface names hold at most 15 characters plus the terminator.
  if (name.empty() || name.size() > 15) {
    return false;
  }
  for (const char ch : name) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0 && ch != '.' && ch != '-' && ch != '_') {
      return false;
    }
  }
  return true;
}

Config parseConfig(const char* text, std::vector<std::string>* errors) {
  Config c;
  if (text == nullptr) {
    return c;
  }
  // The length is bounded by the array size, so a text that fills the array without a terminator
  // is not read past its end.
  const std::string_view all(text, strnlen(text, NAT_CONFIG_TEXT_SIZE));
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    // A last line without a newline is still read; at then passes the end and stops the loop.
    if (end == std::string_view::npos) {
      end = all.size();
    }
    readLine(all.substr(at, end - at), &c, errors);
    at = end + 1;
  }
  return c;
}

} // namespace nat
