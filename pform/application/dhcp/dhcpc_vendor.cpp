// The plug-and-play vendor text of option 43: a maker tag, a "tftp://"
// provisioning location and an optional VLAN, comma-separated. The host
// and directory go into requests to the provisioning server, so only a
// dotted address or a host name, and a directory without ".." or control
// characters, are taken.
#include "dhcpc_internal.h"

#include "os/console.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Offers two separate entry points over the same text: checkKDXOrOption only judges its form,
// while dhcpc_parse_vendor extracts host, directory and VLAN into the caller's struct. Both cut
// the text into a stack buffer, since splitting and trimming write NULs in place, then split it at
// commas and treat the items by position. Neither calls the other, and no state is kept between
// calls.
constexpr const char* VENDOR_FILE = "dhcpc_vendor.cpp";
constexpr const char* TFTP_SCHEME = "tftp://";
// Must equal the length of TFTP_SCHEME, because both callers step over the scheme by this amount.
constexpr size_t TFTP_SCHEME_LEN = 7;
constexpr size_t MIN_HOST_LEN = 7;
// 802.1Q reserves 0 and 4095, so 1 to 4094 can name a VLAN; the priority field has 3 bits, hence 0
// to 7.
constexpr long VLAN_ID_MIN = 1;
constexpr long VLAN_ID_MAX = 4094;
constexpr long VLAN_PRI_MAX = 7;

bool blank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isspace(u) != 0 || std::iscntrl(u) != 0;
}

// The next comma-separated item of *p, terminated in place; empty items
// (two commas in a row, a leading comma) do not count. NULL when none is left.
char* next_item(char** p) {
  char* s = *p;
  while (*s == ',') {
    ++s;
  }
  if (*s == '\0') {
    *p = s;
    return nullptr;
  }
  char* item = s;
  while (*s != '\0' && *s != ',') {
    ++s;
  }
  if (*s == ',') {
    *s++ = '\0';
  }
  *p = s;
  return item;
}

// Splits up to max items off text (changed in place); gives how many.
int split_items(char* text, char** items, int max) {
  // Text after the max-th item is dropped. With max 4, "a,,b,c" gives 3 items, as the empty one
  // takes no slot.
  int n = 0;
  char* p = text;
  while (n < max) {
    char* item = next_item(&p);
    if (item == nullptr) {
      break;
    }
    items[n++] = item;
  }
  return n;
}

// The rule number in the trace tells which test refused the text; the result is the same -1 for
// each.
int check_failed(int rule) {
  osPrintf("%s() %s:%d\n", "checkKDXOrOption", VENDOR_FILE, rule);
  return -1;
}

void copy_cut(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text);
}

bool dotted_address(const char* s) {
  for (int part = 0; part < 4; ++part) {
    int value = 0;
    int digits = 0;
    // Reads a fourth digit if there is one, so that "1234" fails on digits > 3, while value stays
    // at 9999 or less.
    while (*s >= '0' && *s <= '9' && digits < 4) {
      value = value * 10 + (*s++ - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || *s != (part < 3 ? '.' : '\0')) {
      return false;
    }
    if (part < 3) {
      ++s;
    }
  }
  return true;
}

// Labels of letters, digits and inner hyphens, joined by single dots.
bool host_name(const char* s) {
  if (*s == '\0') {
    return false;
  }
  size_t label = 0;
  // Starting as if after a dot keeps the final test simple: label is 0 after a trailing dot, so
  // "a.b." is refused.
  char last = '.';
  for (; *s != '\0'; ++s) {
    const auto c = static_cast<unsigned char>(*s);
    if (c == '.') {
      if (label == 0 || last == '-') {
        return false;
      }
      label = 0;
    } else if (std::isalnum(c) != 0 || (c == '-' && label > 0)) {
      if (++label > 63) {
        return false;
      }
    } else {
      return false;
    }
    last = static_cast<char>(c);
  }
  return label > 0 && last != '-';
}

// Refuses ".." anywhere, even inside a name such as "a..b". An empty directory passes, which
// covers a location without a slash.
bool safe_dir(const char* s) {
  if (std::strstr(s, "..") != nullptr) {
    return false;
  }
  for (; *s != '\0'; ++s) {
    // As a signed char, bytes from 0x80 up would be negative and fail the control test.
    const auto c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// "key=number" with the number in min..max: true and *value. The key has
// been matched by the caller.
bool number_after_equals(const char* item, long min, long max, long* value) {
  const char* eq = std::strchr(item, '=');
  if (eq == nullptr) {
    return false;
  }
  const char* p = eq + 1;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  long v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    // Five digits bound v to 99999, so it cannot overflow. Leading zeros count: "00100" gives 100,
    // "000100" is refused.
    if (++digits > 5) {
      return false;
    }
    v = v * 10 + (*p++ - '0');
  }
  if (digits == 0 || *p != '\0' || v < min || v > max) {
    return false;
  }
  *value = v;
  return true;
}

bool starts_with_nocase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++prefix, ++text) {
    // A text shorter than the prefix mismatches at its NUL, so nothing past its end is read.
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

} // namespace

char* strtrim(char* text) {
  if (text == nullptr || text[0] == '\0') {
    return text;
  }
  size_t n = std::strlen(text);
  // The tail goes first, so n is already the final end when the front is scanned; an all-blank
  // text ends with n at 0.
  while (n > 0 && blank(text[n - 1])) {
    text[--n] = '\0';
  }
  size_t start = 0;
  while (start < n && blank(text[start])) {
    ++start;
  }
  if (start > 0) {
    // The regions overlap, hence memmove; the extra byte carries the NUL along.
    std::memmove(text, text + start, n - start + 1);
  }
  return text;
}

int checkKDXOrOption(const char* text) {
  if (text == nullptr) {
    return check_failed(423);
  }
  osPrintf("[%s: %d] info = %s\n", "checkKDXOrOption", 427, text);
  char buf[255];
  copy_cut(buf, sizeof buf, text);
  char* items[2] = {};
  const int n = split_items(buf, items, 2);
  // The first item is not trimmed, so a blank before "tvr" makes the check fail.
  if (n < 1 || !starts_with_nocase(items[0], "tvr")) {
    return check_failed(438);
  }
  if (n < 2) {
    return check_failed(445);
  }
  char* location = strtrim(items[1]);
  if (!starts_with_nocase(location, TFTP_SCHEME)) {
    return check_failed(452);
  }
  char* host = location + TFTP_SCHEME_LEN;
  if (char* slash = std::strchr(host, '/')) {
    *slash = '\0';
  }
  if (std::strlen(host) < MIN_HOST_LEN) {
    return check_failed(466);
  }
  return 0;
}

int dhcpc_parse_vendor(const char* text, dhcpc_vendor_info* info) {
  *info = dhcpc_vendor_info{};
  if (text == nullptr) {
    return -1;
  }
  char buf[256];
  copy_cut(buf, sizeof buf, text);
  char* items[4] = {};
  const int n = split_items(buf, items, 4);
  if (n < 2) {
    return -1;
  }
  char* location = strtrim(items[1]);
  if (!starts_with_nocase(location, TFTP_SCHEME)) {
    return -1;
  }
  char* p = location + TFTP_SCHEME_LEN;
  osPrintf("[%s:%d] p = %s\n", "parseDhcpVlanInfo", 522, p);
  if (char* slash = std::strchr(p, '/')) {
    copy_cut(info->dir, sizeof info->dir, slash + 1);
    osPrintf("[%s:%d] config_dir = %s\n", "parseDhcpVlanInfo", 534, info->dir);
    *slash = '\0';
  }
  copy_cut(info->host, sizeof info->host, p);
  // Tests the stored copies, after any cut to the field sizes, so the accepted text is exactly
  // what the caller reads. A refusal clears both fields again.
  if (!(dotted_address(info->host) || host_name(info->host)) || !safe_dir(info->dir)) {
    osPrintf("DHCP: provisioning location refused\n");
    *info = dhcpc_vendor_info{};
    return -1;
  }
  // From here on the location stands: a missing or refused VLAN item still gives 0, with
  // info->vlan left unset.
  if (n < 3) {
    return 0;
  }
  const char* id = strtrim(items[2]);
  if (!starts_with_nocase(id, "vlan-id") || std::strchr(id, '=') == nullptr) {
    return 0;
  }
  long value = 0;
  if (!number_after_equals(id, VLAN_ID_MIN, VLAN_ID_MAX, &value)) {
    osPrintf("DHCP: VLAN id refused: %s\n", id);
    return 0;
  }
  info->vlan = true;
  info->vlan_id = static_cast<uint16_t>(value);
  if (n < 4) {
    return 0;
  }
  const char* qos = strtrim(items[3]);
  if (!starts_with_nocase(qos, "vlan-qos") || std::strchr(qos, '=') == nullptr) {
    return 0;
  }
  // A refused priority keeps the VLAN id and leaves vlan_pri as cleared at the start.
  if (number_after_equals(qos, 0, VLAN_PRI_MAX, &value)) {
    info->vlan_pri = static_cast<uint8_t>(value);
  } else {
    osPrintf("DHCP: VLAN priority refused: %s\n", qos);
  }
  return 0;
}
