// Device-menu checks, text entry and settings helpers.
#include "menu_helpers.h"

#include "app_internal.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "storage/env.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Checks typed addresses and numbers, turns repeated digit-key presses into characters, and reads
// and writes the settings a device menu shows. The setters for address, mask and gateway go
// through set_address_key, which normalises the text, stores it and then rebuilds both boot lines
// from the stored values. The getters return function-owned static buffers and, in DHCP mode,
// fixed values for the three network settings. Text entry and cursor state are plain globals
// without a lock, set to their start values by menu_helpers_power_on.
uint8_t key_shift_flag = 0;
uint8_t INPUT_KEY = 255;
char Addr_char[64];
char Dspy_char[64];
uint32_t Addr_count = 0;
uint8_t CURSOR_POSITION = 0;
uint8_t CURSOR_UP = 0;
uint8_t MENU_STATE = 0;

namespace {

// Key of the previous press; 255 matches no digit, so the first press starts at a key's first
// character.
uint8_t last_digit_key = 255;

// Characters of each digit key, in the order repeated presses give them.
constexpr const char* multi_tap[10] = {"0@+-_.|%&!?~", "1",        "2ABCabc", "3DEFdef",
                                       "4GHIghi",      "5JKLjkl",  "6MNOmno", "7PQRSpqrs",
                                       "8TUVtuv",      "9WXYZwxyz"};

constexpr size_t IP_TEXT_MAX = 39;

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Digits and dots only; the count of dots followed by a digit, -1 for
// another character.
int digit_dots(const char* text) {
  int dots = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      // A dot at the end or before another dot is not counted: "1.2.3." gives 2. Reading p[1]
      // stays inside the text because the terminator is there at the latest.
      dots += is_digit(p[1]) ? 1 : 0;
    } else if (!is_digit(*p)) {
      return -1;
    }
  }
  return dots;
}

// A setting's value copied into out; "" when missing.
const char* setting_copy(const char* key, char* out, size_t size) {
  if (sys_getenv_copy(key, out, size) < 0) {
    out[0] = '\0';
  }
  return out;
}

// A missing NETWORK_MODE reads as "", so it counts as not DHCP and the stored values are shown.
bool dhcp_mode() {
  char mode[16];
  return std::strcmp(setting_copy("NETWORK_MODE", mode, sizeof mode), "DHCP") == 0;
}

// In DHCP mode the menu shows the set-up values instead of the stored ones.
const char* network_value(const char* key, const char* dhcpValue, char* out, size_t size) {
  if (dhcp_mode()) {
    app_copy_text(out, size, dhcpValue);
    return out;
  }
  return setting_copy(key, out, size);
}

// Reads the three stored settings back, so it must run after the changed one is written. The
// longest boot line has 96 characters (two 31-character addresses and 8 mask digits), which fits
// line.
void rebuild_boot_lines() {
  char ip[32];
  char mask[32];
  char gw[32];
  setting_copy("IPA", ip, sizeof ip);
  setting_copy("SUBNET_MASK", mask, sizeof mask);
  setting_copy("IPA_GATEWAY", gw, sizeof gw);
  // The boot line's mask is the hexadecimal value as written: ffffff00.
  const unsigned long m = nwx_ntohl(nwx_inet_addr(mask));
  char line[128];
  std::snprintf(line, sizeof line, "cpmac(0,0)host:file e=%s:%lx g=%s", ip, m, gw);
  sys_setenv("BLINE_MAC0", line);
  std::snprintf(line, sizeof line, "esw(3,0)host:file e=%s:%lx g=%s", ip, m, gw);
  sys_setenv("BLINE_ESWITCH", line);
}

// The result is that of writing the key itself; the boot lines are rebuilt either way, and the
// results of their writes are not passed on.
int set_address_key(const char* key, const char* text) {
  const int rc = sys_setenv(key, ip_check(text));
  rebuild_boot_lines();
  return rc;
}

} // namespace

int IPisValid(const char* text) {
  if (text == nullptr || std::strlen(text) < 7) {
    return 0;
  }
  const uint32_t addr = nwx_inet_addr(text);
  // the last octet as written, whatever the host's byte order
  if (addr == 0xFFFFFFFFU || (nwx_ntohl(addr) & 0xFF) == 0) {
    return 0;
  }
  return digit_dots(text) == 3 ? 1 : 0;
}

int check_ip_format(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  char copy[IP_TEXT_MAX + 1];
  app_copy_text(copy, sizeof copy, text);
  for (char* p = copy; *p != '\0'; ++p) {
    if (*p == '*') {
      *p = '.';
    }
  }
  return IPisValid(copy);
}

int ip_valid(const char* text) {
  if (text == nullptr || std::strlen(text) < 7) {
    return 0;
  }
  int a[4] = {-1, -1, -1, -1};
  if (std::sscanf(text, "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) != 4) {
    return 0;
  }
  for (const int n : a) {
    if (n < 0 || n > 255) {
      return 0;
    }
  }
  return digit_dots(text) == 3 && text[std::strlen(text) - 1] != '.' ? 1 : 0;
}

const char* ip_check(const char* text) {
  static char out[20];
  int a[4] = {0, 0, 0, 0};
  if (text != nullptr) {
    std::sscanf(text, "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]);
  }
  std::snprintf(out, sizeof out, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return out;
}

int vlan_valid(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  // Starting at -1 makes a missing number fail the range checks below, so "1 100" is refused for
  // want of a priority.
  int en = -1;
  int id = -1;
  int pri = -1;
  std::sscanf(text, "%d %d %d", &en, &id, &pri);
  osPrintf("Vlan_Value = %s\n", text);
  osPrintf("vlan_check before: en = %d, id = %d, pri = %d\n", en, id, pri);
  // With enable 0 the other two numbers are not looked at, so "0" alone is enough.
  if (en == 0) {
    return 1;
  }
  osPrintf("vlan_valid, len = %d\n", static_cast<int>(std::strlen(text)));
  if (std::strlen(text) < 5 || en != 1 || id < 2 || id > 4094 || pri < 0 || pri > 7) {
    return 0;
  }
  osPrintf("vlan_check: en = %d, id = %d, pri = %d\n", en, id, pri);
  return 1;
}

int tos_valid(const char* text) {
  int v = 0;
  if (text == nullptr || std::sscanf(text, "%d", &v) != 1) {
    return 0;
  }
  // The cast turns a negative number into a large one, so a single comparison refuses both -1 and
  // 256.
  return static_cast<unsigned>(v) < 256 ? 1 : 0;
}

int index_valid(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  // atoi gives 0 for text without a leading number, which the lower bound refuses.
  const int n = std::atoi(text);
  return n >= 1 && n <= 4 ? 1 : 0;
}

// Presses of key 2 give 2, A, B, C, a, b, c and then 2 again. key_shift_flag indexes the string of
// last_digit_key, so the two must change together: another key's string may be shorter. Keys above
// 9 give 0 and leave the state alone.
int key_dial_digit_to_ascii(uint32_t key) {
  if (key > 9) {
    return 0;
  }
  const char* chars = multi_tap[key];
  if (key == last_digit_key && key != 1) {
    ++key_shift_flag;
    if (chars[key_shift_flag] == '\0') {
      key_shift_flag = 0;
    }
  } else {
    last_digit_key = static_cast<uint8_t>(key);
    key_shift_flag = 0;
  }
  return chars[key_shift_flag];
}

// Accepts either of two keys. With CURSOR_POSITION 3, CURSOR_UP 1 and offset 2, base is 4, so keys
// 4 and 2 both give 1.
int confirm_key(uint32_t key, uint32_t offset) {
  const int base = CURSOR_POSITION - CURSOR_UP + 2;
  const int k = static_cast<int>(key);
  return k == base || k == base - static_cast<int>(offset) ? 1 : 0;
}

// Empties both texts by their first byte only. The 255 it returns is the same value it puts in
// INPUT_KEY.
int Char_param_clear() {
  Addr_char[0] = '\0';
  Dspy_char[0] = '\0';
  Addr_count = 0;
  INPUT_KEY = 255;
  key_shift_flag = 0;
  return 255;
}

int app_get_ip_addr(char* buffer) {
  uint32_t addr = 0;
  hwu_get_ip_address(&addr);
  nwx_inet_ntoa_b(addr, buffer);
  return 1;
}

const char* show_ip_addr() {
  // Each getter has its own buffer, so address, mask and gateway can be used side by side; a
  // second call of the same getter overwrites its earlier result.
  static char v[32];
  return network_value("IPA", "10.0.0.3", v, sizeof v);
}

const char* show_netmask() {
  static char v[32];
  return network_value("SUBNET_MASK", "255.255.255.0", v, sizeof v);
}

const char* show_gateway() {
  static char v[32];
  return network_value("IPA_GATEWAY", "10.0.0.1", v, sizeof v);
}

int set_ip_addr(const char* text) { return set_address_key("IPA", text); }
int set_netmask(const char* text) { return set_address_key("SUBNET_MASK", text); }
int set_gateway(const char* text) { return set_address_key("IPA_GATEWAY", text); }

const char* show_system_ip() {
  static char v[64];
  return setting_copy("SYSTEM_IP", v, sizeof v);
}
int set_system_ip(const char* text) { return sys_setenv("SYSTEM_IP", text); }

const char* show_phone_id() {
  static char v[64];
  return setting_copy("PHONE_ID", v, sizeof v);
}
int set_phone_id(const char* text) { return sys_setenv("PHONE_ID", text); }

const char* show_phone_pass() {
  static char v[64];
  return setting_copy("PHONE_PASS", v, sizeof v);
}
int set_phone_pass(const char* text) { return sys_setenv("PHONE_PASS", text); }

const char* show_pppoe_id() {
  static char v[128];
  return setting_copy("ADSL_ID", v, sizeof v);
}
int set_pppoe_id(const char* text) { return sys_setenv("ADSL_ID", text); }

const char* show_pppoe_pass() {
  static char v[128];
  return setting_copy("ADSL_PASS", v, sizeof v);
}
int set_pppoe_pass(const char* text) { return sys_setenv("ADSL_PASS", text); }

void menu_config_keyup(uint32_t key) { osPrintf("menu_config_keyup, keyid = %d\n", key); }
void menu_config_keydown() { osPrintf("menu_config_keydown, MENU_STATE = 0x%x\n", MENU_STATE); }
void menu_easy_keyup(uint32_t /*key*/) {}
void menu_easy_keydown(uint32_t /*key*/) {}

void menu_helpers_power_on() {
  Char_param_clear();
  last_digit_key = 255;
  CURSOR_POSITION = 0;
  CURSOR_UP = 0;
  MENU_STATE = 0;
}
