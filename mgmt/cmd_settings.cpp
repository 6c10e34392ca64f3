// The boot-line writer, the value checks of the command line, and the
// small setting helpers reached from the target shell.
#include "mgmt_internal.h"

#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads one stored setting into buf for the rest of the shell code. A failed lookup returns false
// and leaves an empty string, so callers that ignore the result can still compare or print buf.
// Size must be at least 1. A setting that is present but empty counts as found.
bool mgmt_getenv(const char* key, char* buf, size_t size) {
  const int n = sys_getenv_copy(key, buf, size);
  if (n < 0) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

// Writes only when the value differs from the stored one, and returns 0 without writing when they
// match. *changed is set before the write, so it is true even when -1 reports that the write
// failed.
int mgmt_setenv_changed(const char* key, const char* value, bool* changed) {
  char stored[256];
  // A result of 256 or more means the stored text did not fit here, so it cannot be compared and
  // counts as changed.
  const int n = sys_getenv_copy(key, stored, sizeof stored);
  *changed = n < 0 || static_cast<size_t>(n) >= sizeof stored || std::strcmp(stored, value) != 0;
  if (!*changed) {
    return 0;
  }
  return sys_setenv(key, value) == 0 ? 0 : -1;
}

// Only index "1" selects the first image; a missing index or other text selects the second.
// Without a version setting it returns false and leaves version and date untouched. A missing date
// gives an empty string and still returns true.
bool mgmt_image_version(int* version, char* date, size_t size) {
  char index[16];
  mgmt_getenv("IMAGE_INDEX", index, sizeof index);
  const bool first = std::strcmp(index, "1") == 0;
  char ver[32];
  if (!mgmt_getenv(first ? "IMAGE1_VER" : "IMAGE2_VER", ver, sizeof ver)) {
    return false;
  }
  *version = std::atoi(ver);
  mgmt_getenv(first ? "IMAGE1_DATE" : "IMAGE2_DATE", date, size);
  return true;
}

// ---- checks ------------------------------------------------------------------------------

int check_ip_valid(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  const size_t len = std::strlen(text);
  if (len < 7 || text[len - 1] == '.') {
    return 0;
  }
  // every part 0-255 too: the text goes into boot lines and server slots
  net::in_addr a{};
  // inet_aton returns 0 for success here, so a zero result is what makes the address valid.
  return vhttp_dotted_parts(text) == 3 && net::inet_aton(text, &a) == 0 ? 1 : 0;
}

// Works in place and accepts null. The cast to unsigned char is needed because toupper is
// undefined for negative char values.
void str_upr(char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
  }
}

// Returns 1, 0 or -1 for other text or null. Text other than "1" and "0" is upper-cased in the
// caller's buffer, so "On" becomes "ON" and gives 1; the buffer must be writable.
int util_on_off_parse_value(char* text) {
  if (text == nullptr) {
    return -1;
  }
  if (std::strcmp(text, "1") == 0) {
    return 1;
  }
  if (std::strcmp(text, "0") == 0) {
    return 0;
  }
  str_upr(text);
  if (std::strcmp(text, "ON") == 0) {
    return 1;
  }
  if (std::strcmp(text, "OFF") == 0) {
    return 0;
  }
  return -1;
}

// ---- boot lines --------------------------------------------------------------------------

namespace {
// All three buffers share one size. The chain stops at the first missing setting, so later buffers
// may be unset when it returns false; read them only after true.
bool bootAddresses(char* ip, char* mask, char* gw, size_t size) {
  return mgmt_getenv("IPA", ip, size) && mgmt_getenv("SUBNET_MASK", mask, size) &&
         mgmt_getenv("IPA_GATEWAY", gw, size) && check_ip_valid(ip) != 0 &&
         check_ip_valid(mask) != 0 && check_ip_valid(gw) != 0;
}
} // namespace

// Lets netAddress tell an incomplete set of addresses from a failed write, since
// network_save_to_boot returns 0 for both.
bool mgmt_boot_addresses_set() {
  char ip[32];
  char mask[32];
  char gw[32];
  return bootAddresses(ip, mask, gw, sizeof ip);
}

int network_save_to_boot() {
  char ip[32];
  char mask[32];
  char gw[32];
  // A boot line is parsed by the next start: only addresses go into it.
  if (!bootAddresses(ip, mask, gw, sizeof ip)) {
    osPrintf("network_save_to_boot: IPA, SUBNET_MASK or IPA_GATEWAY is no address\n");
    return 0;
  }
  const unsigned long bits = NET_NTOHL(net::inet_addr(mask));
  char line[128];
  std::snprintf(line, sizeof line, "cpmac(0,0)host:file e=%s:%lx g=%s", ip, bits, gw);
  if (sys_setenv("BLINE_MAC0", line) != 0) {
    return 0;
  }
  std::snprintf(line, sizeof line, "esw(3,0)host:file e=%s:%lx g=%s", ip, bits, gw);
  return sys_setenv("BLINE_ESWITCH", line) == 0 ? 1 : 0;
}

// ---- setting helpers ---------------------------------------------------------------------

int setNetworkMode(int mode) {
  const char* text = "STATIC";
  switch (mode) {
  case 2:
    text = "DHCP";
    break;
  case 3:
    text = "PPPD";
    break;
  case 4:
    text = "PPPS";
    break;
  default:
    break;
  }
  const bool ok = sys_setenv("PNP_ENABLE", "FALSE") == 0 && sys_setenv("NETWORK_MODE", text) == 0;
  return ok ? appConfigStore() : 0;
}

// The reverse of setNetworkMode: the array position plus one is the mode, so "PPPD" at position 2
// gives 3. A missing or unknown word reads as 1, static.
int getNetworkMode() {
  char text[16];
  mgmt_getenv("NETWORK_MODE", text, sizeof text);
  static constexpr const char* kModes[] = {"STATIC", "DHCP", "PPPD", "PPPS"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(text, kModes[i]) == 0) {
      return i + 1;
    }
  }
  return 1;
}

namespace {
// Writes the default only when the lookup fails, so a setting that exists is never replaced.
void defaultSetting(const char* key, const char* value, const char* announce = nullptr) {
  char text[32];
  if (!mgmt_getenv(key, text, sizeof text)) {
    sys_setenv(key, value);
    if (announce != nullptr) {
      osPrintf("%s", announce);
    }
  }
}

// A null out is skipped, which lets a caller ask for some addresses only. Other buffers must hold
// NET_INET_ADDR_LEN - 2 bytes, the terminator included.
void copyAddress(const char* key, char* out) {
  if (out != nullptr) {
    char text[32];
    mgmt_getenv(key, text, sizeof text);
    std::snprintf(out, NET_INET_ADDR_LEN - 2, "%s", text);
  }
}
} // namespace

int get_network_info(char* ip, char* gw, char* mask, char* dns) {
  eimLinkConfigShow(0);
  // The defaults go in before the copies below, which read the settings back.
  defaultSetting("IPA", "10.0.0.3", "######################## DEFAULT_WAN_IP 2222222222\n");
  defaultSetting("SUBNET_MASK", "255.255.255.0");
  defaultSetting("IPA_GATEWAY", "10.0.0.1");
  defaultSetting("DNS1", "0.0.0.0");
  copyAddress("IPA", ip);
  copyAddress("SUBNET_MASK", mask);
  copyAddress("IPA_GATEWAY", gw);
  copyAddress("DNS1", dns);
  return 1;
}

int setNetworkIP(const char* ip, const char* gw, const char* mask, const char* dns) {
  // All four texts are checked before the first write, so a bad one changes nothing. Null is
  // refused here too.
  if (check_ip_valid(ip) == 0 || check_ip_valid(gw) == 0 || check_ip_valid(mask) == 0 ||
      check_ip_valid(dns) == 0) {
    return 0;
  }
  // The three addresses must be stored before network_save_to_boot, which reads them back from the
  // settings. The DNS address is not part of the boot lines.
  const bool ok = sys_setenv("IPA", ip) == 0 && sys_setenv("IPA_GATEWAY", gw) == 0 &&
                  sys_setenv("SUBNET_MASK", mask) == 0 && network_save_to_boot() == 1 &&
                  sys_setenv("DNS1", dns) == 0;
  return ok ? appConfigStore() : 0;
}

int setPPPoE(const char* id, const char* pass) {
  if (id == nullptr || pass == nullptr) {
    return 0;
  }
  const bool ok = sys_setenv("ADSL_ID", id) == 0 && sys_setenv("ADSL_PASS", pass) == 0;
  return ok ? appConfigStore() : 0;
}

// Returns a static buffer that the next call overwrites. The version is the stored text, not a
// number. An index other than "1" or "2", or a missing or empty version, gives "99.99", whereas
// mgmt_image_version falls back to the second image.
const char* getCurrentImageVersion() {
  static char version[40];
  char index[16];
  mgmt_getenv("IMAGE_INDEX", index, sizeof index);
  const char* key = nullptr;
  if (std::strcmp(index, "1") == 0) {
    key = "IMAGE1_VER";
  } else if (std::strcmp(index, "2") == 0) {
    key = "IMAGE2_VER";
  }
  if (key == nullptr || !mgmt_getenv(key, version, sizeof version) || version[0] == '\0') {
    std::snprintf(version, sizeof version, "99.99");
  }
  return version;
}
