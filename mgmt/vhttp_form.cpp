// The form data table and the decoding of a posted body into it.
#include "vhttp_parse.h"

#include <array>
#include <cstdio>
#include <cstring>

// Keeps a fixed table of form fields and fills it from a posted body. vhttp_form_reset has to run
// first, because a value is stored only under a name already in the table. vhttp_form_parse then
// splits the body, storePiece decodes each value, and vhttpGetDataWithName returns a pointer into
// the table itself. A field that was not posted reads as an empty string, while one posted with
// blanks only reads as VHTTP_VOID_TEXT.
HTML_DATA g_HTMLData[HTML_DATA_ENTRIES];

namespace {

// Copied in this order to the front of g_HTMLData, which must have room for all of them. The 44
// has to match the list: with fewer strings the last pointers would be null when vhttp_form_reset
// prints them.
constexpr std::array<const char*, 44> kFormNames = {
    "loginid",
    "login_passwd",
    "server_ip_addr",
    "phone_id",
    "aom_port",
    "phone_pw",
    "multi_serv1_ipaddr",
    "multi_serv1_id",
    "multi_serv1_port",
    "multi_serv1_pw",
    "multi_serv2_ipaddr",
    "multi_serv2_id",
    "multi_serv2_port",
    "multi_serv2_pw",
    "multi_serv3_ipaddr",
    "multi_serv3_id",
    "multi_serv3_port",
    "multi_serv3_pw",
    "network_mode",
    "network_ip_address",
    "network_subnet_mask",
    "network_gateway_address",
    "h2l_vlan_enable",
    "h2l_vlan_id",
    "h2l_vlan_priority",
    "p2l_vlan_enable",
    "p2l_vlan_id",
    "p2l_vlan_priority",
    "pc_vlan_p2l_id",
    "k_8021x",
    "k_8021x_id",
    "k_8021x_pw",
    "img_upgrade_addr",
    "upgrade_cmd_ok",
    "restart_cmd",
    "network_cmd_ok",
    "aom_restart",
    "aom_cancel",
    "aom_retry_login",
    "aom_back",
    "upgrade_restart",
    "upgrade_cancel",
    "aom_ip_error",
    "aom_vlanid_error",
};

bool separator(char c) { return c == '&' || c == ' ' || c == '\t' || c == '\n'; }

HTML_DATA* entryNamed(const char* name, size_t length) {
  if (length == 0 || length > static_cast<size_t>(VHTTP_NAME_MAX)) {
    return nullptr;
  }
  for (HTML_DATA& e : g_HTMLData) {
    if (e.szName[0] == '\0') {
      return nullptr; // the named entries come first
    }
    // The name is not terminated, so its length is checked as well: "login" does not match
    // "loginid".
    if (std::strncmp(e.szName, name, length) == 0 && e.szName[length] == '\0') {
      return &e;
    }
  }
  return nullptr;
}

// One piece "name=value": the value decoded into the entry of that name.
void storePiece(const char* piece, size_t length) {
  // A piece without '=' is ignored. Leading '=' are skipped and a third part is dropped, so
  // "==a=b=c" stores "b" under "a".
  const char* eq = static_cast<const char*>(std::memchr(piece, '=', length));
  if (eq == nullptr) {
    return;
  }
  const char* end = piece + length;
  const char* name = piece;
  while (name < end && *name == '=') {
    ++name;
  }
  const char* name_end = static_cast<const char*>(std::memchr(name, '=', end - name));
  if (name_end == nullptr) {
    return; // only '=' characters
  }
  const char* value = name_end + 1;
  const char* value_end = static_cast<const char*>(std::memchr(value, '=', end - value));
  if (value_end == nullptr) {
    value_end = end;
  }
  // An unknown name or an empty value changes nothing. When a name comes twice, the later value
  // replaces the earlier.
  HTML_DATA* e = entryNamed(name, static_cast<size_t>(name_end - name));
  if (e == nullptr || value == value_end) {
    return;
  }
  // decoding only shrinks a value, so the whole piece is decoded before
  // the stored value is cut to its field
  static char text[VHTTP_LINE_MAX + 1];
  const auto n = static_cast<size_t>(value_end - value);
  // The caller must keep a piece within VHTTP_LINE_MAX, the room that text has.
  std::memcpy(text, value, n);
  text[n] = '\0';
  trans_specialchars(text);
  // Clearing the whole field also supplies the terminator, which the copy below does not write.
  std::memset(e->szData, 0, sizeof e->szData);
  std::memcpy(e->szData, text, strnlen(text, VHTTP_VALUE_MAX));
}

} // namespace

void vhttp_form_reset() {
  std::memset(g_HTMLData, 0, sizeof g_HTMLData);
  for (size_t i = 0; i < kFormNames.size(); ++i) {
    std::snprintf(g_HTMLData[i].szName, sizeof g_HTMLData[i].szName, "%s", kFormNames[i]);
  }
}

void vhttp_form_clear_values() {
  for (HTML_DATA& e : g_HTMLData) {
    if (e.szName[0] == '\0') {
      break;
    }
    std::memset(e.szData, 0, sizeof e.szData);
  }
}

void vhttp_form_parse(const char* body, int length) {
  const char* p = body;
  // A zero or negative length gives an empty range, and body is not read.
  const char* end = body + (length > 0 ? length : 0);
  while (p < end) {
    while (p < end && separator(*p)) {
      ++p;
    }
    const char* start = p;
    while (p < end && !separator(*p)) {
      ++p;
    }
    if (p > start) {
      storePiece(start, static_cast<size_t>(p - start));
    }
  }
}

char* vhttpGetDataWithName(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (HTML_DATA& e : g_HTMLData) {
    if (e.szName[0] == '\0') {
      return nullptr;
    }
    // At most 31 characters are compared.
    if (std::strncmp(e.szName, name, 31) == 0) {
      return e.szData;
    }
  }
  return nullptr;
}

// Decodes in place. '+' is replaced first, so that a "%2B" decoded later stays a plus sign:
// "+ab%20+" becomes " ab%20 ", is trimmed to "ab%20" and ends as "ab ".
void trans_specialchars(char* text) {
  if (text == nullptr) {
    return;
  }
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '+') {
      *p = ' ';
    }
  }
  size_t start = 0;
  while (text[start] == ' ') {
    ++start;
  }
  size_t len = std::strlen(text + start);
  while (len > 0 && text[start + len - 1] == ' ') {
    --len;
  }
  std::memmove(text, text + start, len);
  text[len] = '\0';
  // The buffer must have room for VHTTP_VOID_TEXT, even when the text was a single blank.
  if (len == 0) {
    std::memcpy(text, VHTTP_VOID_TEXT, sizeof VHTTP_VOID_TEXT);
    return;
  }
  // %XX after the empty test: "%20" gives a blank that stays
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    // "%41" gives 4 * 16 + 1 = 65, the letter A. A '%' without two hex digits inside the text is
    // kept as it is. "%00" puts in a terminator, and storePiece cuts the value there.
    if (text[i] == '%') {
      const int hi = i + 1 < len ? vhttp_hex_digit(text[i + 1]) : -1;
      const int lo = i + 2 < len ? vhttp_hex_digit(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        text[out++] = static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    text[out++] = text[i];
  }
  text[out] = '\0';
}
