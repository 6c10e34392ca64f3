// The pieces of the suite's texts.
#include "ipsec_internal.h"

#include <cctype>
#include <cstdio>

namespace ipsec {

// The fields are views into text, so the caller must keep that buffer alive while using them. On
// false, out may still hold the fields cut so far.
bool splitFields(std::string_view text, size_t max, size_t rest, std::vector<std::string_view>* out) {
  out->clear();
  size_t at = 0;
  for (;;) {
    // With rest 5, the sixth field takes everything left, so a pre-shared key may itself contain
    // commas.
    if (rest > 0 && out->size() == rest) {
      out->push_back(text.substr(at));
      break;
    }
    const size_t comma = text.find(',', at);
    out->push_back(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
    if (comma == std::string_view::npos) {
      break;
    }
    at = comma + 1;
    // Stops early, so a long text full of commas never grows the vector past max + 1 entries.
    if (out->size() > max) {
      return false;
    }
  }
  if (out->size() > max) {
    return false;
  }
  // An empty text, a doubled comma and a trailing comma each leave an empty field and are refused
  // here.
  for (std::string_view f : *out) {
    if (f.empty()) {
      return false;
    }
  }
  return true;
}

bool parseName(std::string_view s) {
  if (s.empty() || s.size() > 31) {
    return false;
  }
  for (char c : s) {
    // The cast matters: isalnum is undefined for a negative char, which bytes above 0x7F can be.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool parseNumber(std::string_view s, uint64_t lo, uint64_t hi, uint64_t* out) {
  // Ten digits are enough for 4294967295 and keep v far below the 64-bit limit, so the loop cannot
  // overflow. Leading zeros count as digits.
  if (s.empty() || s.size() > 10) {
    return false;
  }
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

bool parseAddr(std::string_view s, uint32_t* out) {
  uint32_t addr = 0;
  for (int octet = 0; octet < 4; ++octet) {
    // The last octet takes all that is left: in "1.2.3.4.5" it is "4.5", which parseNumber refuses
    // for its dot.
    const size_t dot = octet < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) {
      return false;
    }
    uint64_t v = 0;
    if (!parseNumber(s.substr(0, dot), 0, 255, &v)) {
      return false;
    }
    addr = (addr << 8) | static_cast<uint32_t>(v);
    s.remove_prefix(octet < 3 ? dot + 1 : dot);
  }
  *out = addr;
  return true;
}

std::string addrText(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

bool parseNet(std::string_view s, Net* out) {
  Net n;
  const size_t slash = s.find('/');
  if (slash != std::string_view::npos) {
    uint64_t p = 0;
    if (!parseNumber(s.substr(slash + 1), 0, 32, &p)) {
      return false;
    }
    n.prefix = static_cast<uint32_t>(p);
    s = s.substr(0, slash);
  }
  if (!parseAddr(s, &n.addr)) {
    return false;
  }
  *out = n;
  return true;
}

namespace {
// hi must fit in int32_t; numbers start at 0, so none can collide with the -1 for ANY.
bool anyOr(std::string_view s, uint64_t hi, int32_t* out) {
  if (s == "ANY") {
    *out = -1;
    return true;
  }
  uint64_t v = 0;
  if (!parseNumber(s, 0, hi, &v)) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}
} // namespace

bool parseSelector(std::string_view s, Selector* out) {
  Selector sel;
  const size_t a = s.find('/');
  if (a == std::string_view::npos) {
    if (!anyOr(s, 255, &sel.proto)) {
      return false;
    }
  } else {
    const size_t b = s.find('/', a + 1);
    // Either no slash or exactly two: "17/500" is refused, "17/500/500" splits at 2 and 6.
    if (b == std::string_view::npos || s.find('/', b + 1) != std::string_view::npos ||
        !anyOr(s.substr(0, a), 255, &sel.proto) || !anyOr(s.substr(a + 1, b - a - 1), 65535, &sel.sport) ||
        !anyOr(s.substr(b + 1), 65535, &sel.dport)) {
      return false;
    }
  }
  *out = sel;
  return true;
}

std::string selectorText(const Selector& s) {
  auto one = [](int32_t v) { return v < 0 ? std::string("ANY") : std::to_string(v); };
  // "17/ANY/ANY" and "17" parse to equal selectors, and both print as "17".
  if (s.sport < 0 && s.dport < 0) {
    return one(s.proto);
  }
  return one(s.proto) + "/" + one(s.sport) + "/" + one(s.dport);
}

bool parseHex(std::string_view s, size_t digits) {
  if (s.size() != digits) {
    return false;
  }
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
  }
  return true;
}

} // namespace ipsec
