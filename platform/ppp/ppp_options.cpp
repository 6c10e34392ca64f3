// Option texts: parsing them into the two sides of an option, and the
// decisions a negotiation takes from them.
#include "ppp_options.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace ppp {

namespace {

// Turns a profile's option texts into OptSide records and answers the questions a negotiation puts
// to them. optionTextApply fills one side, text by text, each building on what earlier texts left.
// From that record sideAsks tells what this end requests, sideAccepts judges the peer's request,
// sideSuggest picks a counter-proposal, and sideMayTake judges a value the peer proposes for our
// own option. Values are held as bytes in wire order, so they compare directly with received
// option data. Nothing is remembered between calls, and the parsers write their output only on
// success.
constexpr uint8_t kChapMd5 = 5;

// The view moves on only when the word matches, so after a failed try the caller can test another
// word at the same place.
bool consume(std::string_view& t, std::string_view word) {
  if (t.substr(0, word.size()) != word) {
    return false;
  }
  t.remove_prefix(word.size());
  return true;
}

bool decimal(std::string_view t, uint32_t max, uint32_t* out) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the limit can be
  // checked once, after the loop.
  if (t.empty() || t.size() > 10) {
    return false;
  }
  uint64_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) {
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool hexNumber(std::string_view t, size_t maxDigits, uint32_t* out) {
  // The prefix is dropped only when something follows it: a bare "0x" stays and fails on the x.
  // The digit limit counts what is left, so "0xc223" passes with maxDigits 4.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
  }
  if (t.empty() || t.size() > maxDigits) {
    return false;
  }
  uint32_t v = 0;
  for (const char c : t) {
    const int d = hexDigit(c);
    if (d < 0) {
      return false;
    }
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

bool dotted(std::string_view t, Bytes* out) {
  Bytes b;
  for (int i = 0; i < 4; ++i) {
    // The first three octets end at a dot, the last at the end of the text. In "1.2.3.4.5" the
    // last part would be "4.5", which decimal refuses.
    const size_t dot = i < 3 ? t.find('.') : t.size();
    if (dot == std::string_view::npos || dot == 0 || dot > 3) {
      return false;
    }
    uint32_t octet = 0;
    if (!decimal(t.substr(0, dot), 255, &octet)) {
      return false;
    }
    b.push_back(static_cast<uint8_t>(octet));
    t.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  *out = std::move(b);
  return true;
}

bool numeric(OptKind k) { return k == OptKind::mru || k == OptKind::magic || k == OptKind::fcs; }

// The default is meant for accm, magic and address. It would also answer 4 for auth and vjc, so
// optionLengthValid deals with those two before it asks here.
size_t widthOf(OptKind k) {
  switch (k) {
  case OptKind::mru:
    return 2;
  case OptKind::fcs:
    return 1;
  case OptKind::flag:
    return 0;
  default:
    return 4;
  }
}

Bytes encode(OptKind k, uint32_t v) {
  Bytes b(widthOf(k));
  for (size_t i = 0; i < b.size(); ++i) {
    // Filled from the last byte backwards to get network order: an mru of 1492 is 0x05D4 and
    // becomes 05 D4.
    b[b.size() - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return b;
}

// The length is part of the match: PAP is exactly two bytes, CHAP three with MD5 as the last. CHAP
// with another algorithm is refused.
bool authSupported(const uint8_t* d, size_t n) {
  return (n == 2 && d[0] == 0xC0 && d[1] == 0x23) ||
         (n == 3 && d[0] == 0xC2 && d[1] == 0x23 && d[2] == kChapMd5);
}

bool same(const Bytes& b, const uint8_t* d, size_t n) {
  // memcmp is skipped for empty data, where either pointer may be null.
  return b.size() == n && (n == 0 || std::memcmp(b.data(), d, n) == 0);
}

bool allZero(const uint8_t* d, size_t n) {
  return std::all_of(d, d + n, [](uint8_t x) { return x == 0; });
}

bool inRange(const OptSide& s, const uint8_t* d, size_t n) {
  const uint32_t v = optionNumber(d, n);
  return v >= s.low && v <= s.high;
}

bool equalsListed(const OptSide& s, const uint8_t* d, size_t n) {
  if (s.hasValue && same(s.value, d, n)) {
    return true;
  }
  return std::any_of(s.alternates.begin(), s.alternates.end(),
                     [&](const Bytes& a) { return same(a, d, n); });
}

// "<low>,<high>[,<step>]": the step is accepted and not used.
bool parseRange(OptKind k, std::string_view t, OptSide* s) {
  if (!numeric(k)) {
    return false;
  }
  // The bounds are held to the width of the encoded option, so encode loses no bits when
  // sideSuggest proposes the low one.
  const uint32_t max = k == OptKind::mru ? 0xFFFFU : k == OptKind::fcs ? 0xFFU : 0xFFFFFFFFU;
  const size_t c1 = t.find(',');
  if (c1 == std::string_view::npos) {
    return false;
  }
  std::string_view rest = t.substr(c1 + 1);
  const size_t c2 = rest.find(',');
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t step = 0;
  // Without a second comma c2 is npos and the high bound is all of the rest: "1000,1500" gives
  // 1000 and 1500. Equal bounds pass, reversed ones do not.
  if (!decimal(t.substr(0, c1), max, &low) || !decimal(rest.substr(0, c2), max, &high) ||
      low > high) {
    return false;
  }
  if (c2 != std::string_view::npos && !decimal(rest.substr(c2 + 1), 0xFFFFFFFFU, &step)) {
    return false;
  }
  s->hasRange = true;
  s->low = low;
  s->high = high;
  return true;
}

} // namespace

// The type alone is not enough, as the two protocols number their options separately: type 3 is
// the authentication protocol in LCP and the address in IPCP.
int optIndex(CpProto proto, uint8_t type) {
  for (size_t i = 0; i < kOptCount; ++i) {
    if (kOptDefs[i].proto == proto && kOptDefs[i].type == type) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int optIndexOfParam(const char* param) {
  if (param == nullptr) {
    return -1;
  }
  for (size_t i = 0; i < kOptCount; ++i) {
    if (std::strcmp(kOptDefs[i].param, param) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool optionValueParse(OptKind kind, const char* text, Bytes* out) {
  if (text == nullptr) {
    return false;
  }
  const std::string_view t(text);
  uint32_t v = 0;
  switch (kind) {
  case OptKind::mru:
    if (!decimal(t, 0xFFFF, &v)) {
      return false;
    }
    break;
  case OptKind::magic:
    if (!decimal(t, 0xFFFFFFFFU, &v)) {
      return false;
    }
    break;
  case OptKind::fcs:
    if (!decimal(t, 0xFF, &v)) {
      return false;
    }
    break;
  case OptKind::accm:
    if (!hexNumber(t, 8, &v)) {
      return false;
    }
    break;
  case OptKind::auth:
    if (!hexNumber(t, 4, &v)) {
      return false;
    }
    // Just the two protocols that authSupported knows can be configured. For CHAP the algorithm
    // byte is added here, since the text names the protocol only.
    if (v == 0xC223) {
      *out = {0xC2, 0x23, kChapMd5};
      return true;
    }
    if (v == 0xC023) {
      *out = {0xC0, 0x23};
      return true;
    }
    return false;
  case OptKind::vjc: {
    // protocol (2 bytes), max slot id, compress slot id
    if (t.size() != 8) {
      return false;
    }
    // Two digits make one byte: "002d0f01" gives 00 2D 0F 01.
    Bytes b;
    for (size_t i = 0; i < t.size(); i += 2) {
      const int hi = hexDigit(t[i]);
      const int lo = hexDigit(t[i + 1]);
      if (hi < 0 || lo < 0) {
        return false;
      }
      b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    *out = std::move(b);
    return true;
  }
  case OptKind::address:
    return dotted(t, out);
  case OptKind::flag:
    return false;
  }
  *out = encode(kind, v);
  return true;
}

bool optionTextApply(OptConfig& cfg, OptKind kind, const char* text) {
  if (text == nullptr) {
    return false;
  }
  std::string_view t(text);
  OptSide* side = nullptr;
  if (consume(t, "Local")) {
    side = &cfg.local;
  } else if (consume(t, "Remote")) {
    side = &cfg.remote;
  } else {
    return false;
  }
  if (t.empty() || t == ":") {
    *side = OptSide{}; // no value for this side
    return true;
  }
  if (!consume(t, ":")) {
    return false;
  }
  // Work goes on in a copy that replaces the side only at the end, so a text refused halfway
  // leaves cfg untouched. Starting from the present side is what lets Range, Alternate and
  // Negotiation texts add up.
  OptSide s = *side;
  if (consume(t, "Range:")) {
    if (!parseRange(kind, t, &s)) {
      return false;
    }
  } else if (consume(t, "Alternate:")) {
    Bytes v;
    if (!optionValueParse(kind, std::string(t).c_str(), &v)) {
      return false;
    }
    s.alternates.push_back(std::move(v));
  } else {
    // For example, "Local:Negotiation Required,Negotiable:1492" for an mru sets both flags and the
    // value 05 D4. The value may be left out; for a flag it has to be, since optionValueParse
    // refuses that kind.
    bool required = false;
    if (consume(t, "Negotiation Required")) {
      required = true;
    } else if (!consume(t, "Negotiation Not Required")) {
      return false;
    }
    bool negotiable = false;
    if (consume(t, ",Negotiable")) {
      negotiable = true;
    } else if (!consume(t, ",Not Negotiable")) {
      return false;
    }
    Bytes v;
    if (!t.empty()) {
      if (!consume(t, ":")) {
        return false;
      }
      if (!t.empty() && !optionValueParse(kind, std::string(t).c_str(), &v)) {
        return false;
      }
    }
    s.required = required;
    s.negotiable = negotiable;
    // A text without a value clears an earlier one, while range and alternates stay as copied.
    s.hasValue = !v.empty();
    s.value = std::move(v);
  }
  s.configured = true;
  *side = std::move(s);
  return true;
}

bool optionLengthValid(OptKind kind, size_t n) {
  if (kind == OptKind::auth || kind == OptKind::vjc) {
    return n >= 2; // a protocol, and what it takes
  }
  return n == widthOf(kind);
}

uint32_t optionNumber(const uint8_t* data, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && i < 4; ++i) {
    v = (v << 8) | data[i];
  }
  return v;
}

bool sideAccepts(const OptSide& s, OptKind kind, const uint8_t* d, size_t n) {
  if (!s.configured || !optionLengthValid(kind, n) || kind == OptKind::vjc) {
    return false; // headers are sent and taken whole
  }
  if (kind == OptKind::flag) {
    return s.negotiable || s.required; // "Not Negotiable": not done
  }
  if (kind == OptKind::auth && !authSupported(d, n)) {
    return false;
  }
  if (kind == OptKind::address && allZero(d, n)) {
    return false; // a request for an address, answered only by a value
  }
  // A listed value wins before the range is looked at, so it is accepted even when it lies outside
  // low and high.
  if (equalsListed(s, d, n)) {
    return true;
  }
  if (s.hasRange) {
    return inRange(s, d, n);
  }
  // Authentication is stricter than the other kinds: once a value or an alternate is set, nothing
  // unlisted passes, negotiable or not.
  if (kind == OptKind::auth) {
    return s.negotiable && !s.hasValue && s.alternates.empty();
  }
  // With the value 1492, a request for 1400 passes if the side is negotiable and fails if not.
  // With no value set there is nothing to hold the peer to.
  return s.negotiable || !s.hasValue;
}

bool sideMayTake(const OptSide& s, OptKind kind, const uint8_t* d, size_t n) {
  if (!s.configured || !s.negotiable || !optionLengthValid(kind, n) || kind == OptKind::flag) {
    return false;
  }
  if (kind == OptKind::auth && !authSupported(d, n)) {
    return false;
  }
  if (kind == OptKind::address && allZero(d, n)) {
    return false;
  }
  // Here a range decides alone, even against our own listed values, unlike in sideAccepts. Without
  // one, alternates limit the choice to the list and our own value; with neither, what passed the
  // checks above is taken.
  if (s.hasRange) {
    return inRange(s, d, n);
  }
  if (!s.alternates.empty()) {
    return equalsListed(s, d, n);
  }
  return true;
}

bool sideSuggest(const OptSide& s, OptKind kind, uint32_t (*random)(), Bytes* out) {
  if (!s.configured || kind == OptKind::flag) {
    return false;
  }
  // Zero is kept out by raising the low bound to 1. Without a range, low is 1 and span + 1 is
  // 0xFFFFFFFF, so the result runs from 1 to 0xFFFFFFFF. With no random source a magic number is
  // chosen like the other kinds below.
  if (kind == OptKind::magic && random != nullptr) {
    const uint32_t low = s.hasRange ? std::max<uint32_t>(s.low, 1) : 1;
    const uint32_t high = s.hasRange ? s.high : 0xFFFFFFFFU;
    const uint32_t span = high - low;
    const uint32_t r = random();
    *out = encode(kind, span == 0xFFFFFFFFU ? std::max<uint32_t>(r, 1) : low + r % (span + 1));
    return true;
  }
  // The order of preference is own value, first alternate, low end of the range. An all-zero
  // address is passed over, as it is itself a request and answers nothing.
  if (s.hasValue && !(kind == OptKind::address && allZero(s.value.data(), s.value.size()))) {
    *out = s.value;
    return true;
  }
  if (!s.alternates.empty()) {
    *out = s.alternates.front();
    return true;
  }
  if (s.hasRange && numeric(kind)) {
    *out = encode(kind, s.low);
    return true;
  }
  return false;
}

// A flag is asked for only when required, and carries no data. The other kinds need a configured
// value to start from, except an address, which can start as 0.0.0.0.
bool sideAsks(const OptSide& s, OptKind kind, Bytes* start) {
  if (!s.configured || kind == OptKind::vjc) {
    return false;
  }
  if (kind == OptKind::flag) {
    start->clear();
    return s.required;
  }
  if (s.hasValue) {
    *start = s.value;
    return true;
  }
  if (kind == OptKind::address) {
    *start = Bytes(4, 0); // the peer names the address
    return true;
  }
  return false;
}

} // namespace ppp
