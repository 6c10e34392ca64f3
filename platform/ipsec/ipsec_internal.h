// The suite's own: the pieces of its texts and the parsers that read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ipsec {

// The comma-separated fields of a text; with rest > 0 the rest of the text
// from field number rest on (0-based) is kept whole as the last field.
// False for an empty field or too many fields (more than max).
bool splitFields(std::string_view text, size_t max, size_t rest, std::vector<std::string_view>* out);

bool parseName(std::string_view s);
// Decimal, no sign, within [lo, hi].
bool parseNumber(std::string_view s, uint64_t lo, uint64_t hi, uint64_t* out);
// Four decimal octets, nothing else; host order.
bool parseAddr(std::string_view s, uint32_t* out);
std::string addrText(uint32_t addr);

// An address with a prefix length (32 when none given).
struct Net {
  uint32_t addr = 0;
  uint32_t prefix = 32;
  bool operator==(const Net& o) const = default;
};
bool parseNet(std::string_view s, Net* out);

// A traffic selector; -1 stands for ANY.
struct Selector {
  int32_t proto = -1;
  int32_t sport = -1;
  int32_t dport = -1;
  bool operator==(const Selector& o) const = default;
};
bool parseSelector(std::string_view s, Selector* out);
std::string selectorText(const Selector& s);

// Even-length hexadecimal digits.
bool parseHex(std::string_view s, size_t digits);

} // namespace ipsec
