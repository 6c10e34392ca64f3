// The "show" and "set" commands of the "ZIZ>" shell, by group: "net",
// "sys", "coding" and "kp", with their option tables and usage texts.
#include "mgmt_internal.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Group answers: done, refused (its error line printed), not stored.
constexpr int SET_OK = 1;
// Makes runOption print the option's error line, and set_cmd_proc print the whole usage for the
// "sys" group.
constexpr int SET_REFUSED = 0;
// The failure line is already out when this is returned; set_cmd_proc then ends without its "OK".
constexpr int SET_NOT_STORED = -1;
// Stays between an apply function and runOption, which skips the error line and passes SET_REFUSED
// on.
constexpr int SET_REFUSED_SAID = -2; // refused, the reason printed already

void put(const char* text) { XdbgPutS(text); }

void putf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Output beyond 511 characters is cut. The format attribute on the declaration lets the compiler
// check the arguments; fixed texts go through put, where a percent sign has no meaning.
void putf(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  XdbgPutS(line);
}

void putLines(const char* const* lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    put(lines[i]);
  }
}

template <size_t N>
void putLines(const char* const (&lines)[N]) {
  // The array length is deduced from the argument, so a usage table can grow without a count to
  // keep in step.
  putLines(lines, N);
}

// Shows that a secret is set without printing it; an empty one stays empty.
const char* masked(const char* secret) { return secret[0] != '\0' ? VHTTP_PASSWORD_MASK : ""; }

// A decimal number of digits only (a leading '-' allowed): false for other text.
bool number(const char* text, long* value) {
  if (text == nullptr) {
    return false;
  }
  // One leading minus is stepped over, so the tests below see digits only. A lone "-" leaves an
  // empty string and is refused.
  const char* p = text[0] == '-' ? text + 1 : text;
  // Nine digits at most keep the value within a 32-bit long: 999999999 is below 2147483647.
  // Spaces, a plus sign and trailing letters are refused as well, and *value is then untouched.
  if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p) || std::strlen(p) > 9) {
    return false;
  }
  *value = std::strtol(text, nullptr, 10);
  return true;
}

// Both bounds are included. A number outside them has already been written to *value, so use it
// only after true.
bool inRange(const char* text, long low, long high, long* value) {
  return number(text, value) && *value >= low && *value <= high;
}

// The length must match exactly and each character must be a hexadecimal digit, in either case.
// Text must not be null.
bool hexText(const char* text, size_t length) {
  return std::strlen(text) == length && std::strspn(text, "0123456789abcdefABCDEF") == length;
}

// The record after a successful option; "OK\n", or the failure.
int storeRecord() {
  // appConfigStore reports success with 1, unlike sys_setenv, which uses 0.
  if (appConfigStore() != 1) {
    put("Setting not stored\n");
    return SET_NOT_STORED;
  }
  put("OK\n");
  return SET_OK;
}

// A setting, then the record.
int setKey(const char* key, const char* value) {
  // The setting is written first; if that fails the record is not stored, and the failure line is
  // printed once.
  if (sys_setenv(key, value) != 0) {
    put("Setting not stored\n");
    return SET_NOT_STORED;
  }
  return storeRecord();
}

// Cuts a value that is too long and always terminates it; netWeb checks the length first so that
// nothing is cut.
void setField(char* field, size_t size, const char* value) {
  std::snprintf(field, size, "%s", value);
}

// ---- usage texts -----------------------------------------------------------------------

const char* const kNetUsage[] = {
    "\n[ NETWORK COMMAND ] \n",
    " set net    mac            [xxxxxxxxxxxx]    (Mac Address\n",
    " set net    type           [nat|switch]\n",
    " set net    mode           [static|dhcp|pppd|ppps]\n",
    " set net    ip             [x.x.x.x]         (only static mode)\n",
    " set net    netmask        [x.x.x.x]         (only static mode)\n",
    " set net    gateway        [x.x.x.x]         (only static mode)\n",
    " set net    dns1           [x.x.x.x]         (ip address for DNS)\n",
    " set net    dns2           [x.x.x.x]         (ip address for DNS)\n",
    " set net    adsl_id        [string]          (PPPoE User ID)\n",
    " set net    adsl_pass      [string]          (PPPoE User Password)\n",
    " set net    web_admin_id   [string]          (WEB Admin ID)\n",
    " set net    web_admin_pw   [string]          (WEB Admin Password)\n",
    " set net    web_user_id    [string]          (WEB User ID)\n",
    " set net    web_user_pw    [string]          (WEB User Password)\n",
    " set net    ipv6           [0|off|1|on]      (IPV6)\n",
    " set net    ipsec          [0|off|1|on]      (IPSEC)\n\n",
};

// The image keys and spylevel are accepted by kSysOptions but are not listed here.
const char* const kSysUsage[] = {
    "\n[ SYSTEM COMMAND ] \n",
    " set sys    vlan_enable          [0|1|on|off]      (vlan usage)\n",
    " set sys    vlan_pri             [0-7]             (vlan priority)\n",
    " set sys    vlan_id              [0-4095]          (vlan id)\n",
    " set sys    tos_enable           [0|1|on|off]      (Type of Services usage)\n",
    " set sys    tos                  [numberic value]  (Type of Services : DSCP)\n\n",
    " set sys    hs_txvol             [1-14]            (Handset Tx Volume)\n",
    " set sys    hs_rxvol             [1-14]            (Handset Rx Volume)\n",
    " set sys    hf_txvol             [1-14]            (Handsfree Tx Volume)\n",
    " set sys    hf_rxvol             [1-14]            (Handsfree Rx Volume)\n",
};

const char* const kCodingUsage[] = {
    "\n[ CODING COMMAND ] \n",
    " set coding type           [codec_type<711a|711u|723_1|729_ab|726>]\n",
    " set coding ptime          [10|20|30|40]\n",
    " set coding vad            [0|off|1|on]\n",
    " set coding cng            [0|off|1|on]\n",
    " set coding ec             [0|off|1|on]\n",
    " set coding agc            [0|off|1|on]\n",
    " set coding nlp            [0|off|1|on]\n",
};

const char* const kKpUsage[] = {
    "\n[ KP COMMAND ] \n",
    " set kp     system_index      [1~4]         (KP system index[1~4])\n",
    " set kp     systemip       [x.x.x.x]         (KP system IP)\n",
    " set kp     phone_id       [string]          (KP phone user id)\n",
    " set kp     phone_pass     [string]          (KP phone user password)\n",
    " set kp     ring_vol       [numeric value]   (ring_volume:0~7)\n",
    " set kp     hs_rx_vol      [numeric value]   (handset_rx_volume:0~7)\n",
    " set kp     spk_rx_vol     [numeric value]   (speaker_rx_volume:0~15)\n",
    " set kp     ring_freq      [numeric value]   (ring_frequency)\n",
    " set kp     side_vol       [numeric value]   (side_tone_volume:0~7)\n",
    " set kp     key_vol        [numeric value]   (key_touch_tone_volume:0~7)\n",
    " set kp     tx_vol         [numeric value]   (tx_volume:0~7)\n",
    " set kp     off_ring_vol   [numeric value]   (off_hook_ring_volume:0~7)\n",
};

// ---- set net -----------------------------------------------------------------------------

struct net_option {
  const char* name;
  // Null prints no line; the "sys" rows use this because set_cmd_proc prints their group's usage
  // instead.
  const char* error; // line printed for a missing or refused value
  // When true, words after the value are ignored; when false, an extra word refuses the command.
  bool more;         // further words allowed
  // Gets the option's name so that one function can serve several rows. The value is not const
  // because some functions upper-case it in place.
  int (*apply)(const char* option, char* value);
};

int netMac(const char* /*option*/, char* v) {
  // twelve hexadecimal digits: the text becomes the MAC address of the boot
  if (!hexText(v, 12)) {
    return SET_REFUSED;
  }
  // Twelve digits, five colons and the terminator make 18 bytes: "001122334455" becomes
  // "00:11:22:33:44:55".
  char mac[18];
  std::snprintf(mac, sizeof mac, "%c%c:%c%c:%c%c:%c%c:%c%c:%c%c", v[0], v[1], v[2], v[3], v[4],
                v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
  // Zero means the address was accepted; only then is the record stored.
  if (hwu_set_mac_address(mac) != 0) {
    put("Setting not stored\n");
    return SET_NOT_STORED;
  }
  return storeRecord();
}

int netType(const char* /*option*/, char* v) {
  // Upper-casing first makes the match independent of case, so "nat", "Nat" and "NAT" are all
  // taken.
  str_upr(v);
  if (std::strcmp(v, "NAT") != 0 && std::strcmp(v, "SWITCH") != 0) {
    return SET_REFUSED;
  }
  return setKey("NET_NAT_MODE", std::strcmp(v, "NAT") == 0 ? "TRUE" : "FALSE");
}

// Unlike netType, this matches the lower-case words exactly, so "DHCP" is refused. The words it
// stores are the upper-case ones that getNetworkMode compares with.
int netMode(const char* /*option*/, char* v) {
  struct row {
    const char* in;
    const char* out;
  };
  static constexpr row kModes[] = {
      {"static", "STATIC"}, {"dhcp", "DHCP"}, {"pppd", "PPPD"}, {"ppps", "PPPS"}};
  for (const row& r : kModes) {
    if (std::strcmp(v, r.in) == 0) {
      if (sys_setenv("NETWORK_MODE", r.out) != 0) {
        put("Setting not stored\n");
        return SET_NOT_STORED;
      }
      // A mode chosen by hand switches PNP_ENABLE off. setKey also stores the record, so this must
      // be the last step.
      return setKey("PNP_ENABLE", "FALSE");
    }
  }
  return SET_REFUSED;
}

// Serves ip, netmask and gateway: checks the mode and the address, stores the setting, rebuilds
// the boot lines from all three stored addresses, then switches PNP_ENABLE off and stores the
// record.
int netAddress(const char* option, char* v) {
  struct row {
    const char* option;
    const char* key;
  };
  static constexpr row kKeys[] = {
      {"ip", "IPA"}, {"netmask", "SUBNET_MASK"}, {"gateway", "IPA_GATEWAY"}};
  char mode[32];
  mgmt_getenv("NETWORK_MODE", mode, sizeof mode);
  // A missing mode reads as empty text and is refused like any mode other than STATIC.
  if (std::strcmp(mode, "STATIC") != 0) {
    put(" This Command must append to static lan mode\n");
    // The reason has been printed, so the usual syntax line is held back.
    return SET_REFUSED_SAID;
  }
  if (check_ip_valid(v) == 0) {
    return SET_REFUSED;
  }
  for (const row& r : kKeys) {
    // Just the row whose name matches reaches sys_setenv; the other rows fail the first test.
    if (std::strcmp(option, r.option) == 0 && sys_setenv(r.key, v) != 0) {
      put("Setting not stored\n");
      return SET_NOT_STORED;
    }
  }
  // the boot lines need all three; until then they stay as they are
  if (!mgmt_boot_addresses_set()) {
    // This is a normal state, not a failure: on a unit with no addresses, the first and second
    // commands end here and the third writes the boot lines.
    put(" Boot lines wait for ip, netmask and gateway\n");
  } else if (network_save_to_boot() != 1) {
    put("Setting not stored\n");
    return SET_NOT_STORED;
  }
  if (sys_setenv("PNP_ENABLE", "FALSE") != 0) {
    put("Setting not stored\n");
    return SET_NOT_STORED;
  }
  put("This change must be required rebooting!!!\n");
  return storeRecord();
}

// Works in every network mode, unlike netAddress. The table sends only dns1 and dns2 here, so the
// second choice needs no test of its own.
int netDns(const char* option, char* v) {
  if (check_ip_valid(v) == 0) {
    return SET_REFUSED;
  }
  return setKey(std::strcmp(option, "dns1") == 0 ? "DNS1" : "DNS2", v);
}

// Takes the text as typed, with upper and lower case kept.
int netAdsl(const char* option, char* v) {
  return setKey(std::strcmp(option, "adsl_id") == 0 ? "ADSL_ID" : "ADSL_PASS", v);
}

int netWeb(const char* option, char* v) {
  gw_config_record_t& r = gw_config_record;
  // The length must leave room for the terminator; a longer value is refused rather than cut. One
  // size is used for all four fields, so they must stay equally long.
  if (std::strlen(v) >= sizeof r.web_admin_id) {
    return SET_REFUSED;
  }
  struct row {
    const char* option;
    char* field;
  };
  // The rows point into the live record, so the value is in use in memory before storeRecord is
  // called.
  const row kFields[] = {{"web_admin_id", r.web_admin_id},
                         {"web_admin_pw", r.web_admin_pw},
                         {"web_user_id", r.web_user_id},
                         {"web_user_pw", r.web_user_pw}};
  for (const row& f : kFields) {
    if (std::strcmp(option, f.option) == 0) {
      setField(f.field, sizeof r.web_admin_id, v);
    }
  }
  return storeRecord();
}

int netOnOff(const char* option, char* v) {
  // The conditional below chooses the field to assign, ipv6 or ipsec, and not a value. The table
  // gives only these two names.
  const int on = util_on_off_parse_value(v);
  if (on < 0) {
    return SET_REFUSED;
  }
  (std::strcmp(option, "ipv6") == 0 ? gw_config_record.ipv6 : gw_config_record.ipsec) =
      static_cast<uint8_t>(on);
  return storeRecord();
}

// Each name must match the text its apply function compares with: a new row that shares a function
// needs an entry there too, or the function falls through to its default choice or stores nothing
// new.
const net_option kNetOptions[] = {
    {"mac", " set net    mac            [xxxxxxxxxxxx]    (Mac Address\n", true, netMac},
    {"type", " set net    type           [nat|switch]\n", true, netType},
    {"mode", " set sys    mode           [static|dhcp|pppd|ppps]\n", true, netMode},
    {"ip", " set net    ip             [x.x.x.x]         (only static mode)\n", false, netAddress},
    {"netmask", " set net    netmask        [x.x.x.x]         (only static mode)\n", false,
     netAddress},
    {"gateway", " set net    gateway        [x.x.x.x]         (only static mode)\n", false,
     netAddress},
    {"dns1", " set net    dns1           [x.x.x.x]         (ip address for DNS)\n", false, netDns},
    {"dns2", " set net    dns2           [x.x.x.x]         (ip address for DNS)\n", false, netDns},
    {"adsl_id", " set net    adsl_id        [string]          (PPPoE User ID)\n", false, netAdsl},
    {"adsl_pass", " set net    adsl_pass      [string]          (PPPoE User Password)\n", false,
     netAdsl},
    {"web_admin_id", " set net    web_admin_id   [string]          (WEB Admin ID)\n", false,
     netWeb},
    {"web_admin_pw", " set net    web_admin_pw   [string]          (WEB Admin Password)\n", false,
     netWeb},
    {"web_user_id", " set net    web_user_id    [string]          (WEB User ID)\n", false, netWeb},
    {"web_user_pw", " set net    web_user_pw    [string]          (WEB User Password)\n", false,
     netWeb},
    {"ipv6", " set net    ipv6           [0|off|1|on]\t   (IPV6)\n", false, netOnOff},
    {"ipsec", " set net    ipsec          [0|off|1|on]\t   (IPSEC)\n", false, netOnOff},
};

// Runs an option of a table: the value count, then the option's apply;
// a refused value prints the option's error line.
template <typename Option, size_t N>
int runOption(const Option (&table)[N], int argc, char** argv, const char* group) {
  for (const Option& o : table) {
    if (std::strcmp(argv[1], o.name) != 0) {
      continue;
    }
    // The count must be checked before argv[2] is used. A missing value is treated like a refused
    // one and gives the same error line.
    const bool countOk = o.more ? argc >= 3 : argc == 3;
    const int r = countOk ? o.apply(o.name, argv[2]) : SET_REFUSED;
    if (r == SET_REFUSED && o.error != nullptr) {
      put(o.error);
    }
    // Callers know only done, refused and not stored, so the fourth code is folded into
    // SET_REFUSED.
    return r == SET_REFUSED_SAID ? SET_REFUSED : r;
  }
  // Reached only when no row has this name, since a matching row returns from the loop.
  put("Command not recognized\n");
  putf("use 'set %s' command\n", group);
  return SET_REFUSED;
}

// ---- set sys -----------------------------------------------------------------------------

int sysImageKey(const char* option, char* v) { return setKey(option, v); }

int sysSpy(const char* /*option*/, char* v) {
  long level = 0;
  // Level 6 is the highest, matching the seven texts that system_cmd_show indexes with it.
  if (!inRange(v, 0, 6, &level)) {
    return SET_REFUSED;
  }
  gw_config_record.spylevel = static_cast<uint8_t>(level);
  // Applies the level at once; the record field carries the same value into the store.
  XspySetLevel(0, static_cast<uint32_t>(level));
  return storeRecord();
}

int sysBool(const char* option, char* v) {
  const int on = util_on_off_parse_value(v);
  if (on < 0) {
    return SET_REFUSED;
  }
  // The on/off word is stored as "TRUE" or "FALSE", whichever form was typed: "1", "on" and "ON"
  // all give "TRUE".
  return setKey(std::strcmp(option, "tos_enable") == 0 ? "TOS_ENABLE" : "VLAN_ENABLE",
                on != 0 ? "TRUE" : "FALSE");
}

int sysTos(const char* /*option*/, char* v) {
  if (std::atoi(v) < 0) {
    return SET_REFUSED;
  }
  return setKey("TOS_ID", v);
}

int sysVlanNumber(const char* option, char* v) {
  const bool pri = std::strcmp(option, "vlan_pri") == 0;
  // The cast refuses negative numbers with the same comparison: -1 becomes 4294967295, far above
  // either limit. For vlan_pri this leaves 0 to 7.
  if (static_cast<unsigned>(std::atoi(v)) >= (pri ? 8U : 4097U)) {
    return SET_REFUSED;
  }
  return setKey(pri ? "VLAN_PRI" : "VLAN_ID", v);
}

int sysVolume(const char* option, char* v) {
  long vol = 0;
  // The range is checked before any field is touched, and 14 fits the one-byte fields.
  if (!inRange(v, 1, 14, &vol)) {
    return SET_REFUSED;
  }
  gw_config_record_t& r = gw_config_record;
  struct row {
    const char* option;
    uint8_t* field;
  };
  // Maps option names to fields of the live record. Only one row matches, and storeRecord runs
  // after the loop.
  const row kFields[] = {{"hs_txvol", &r.hs_txvol},
                         {"hs_rxvol", &r.hs_rxvol},
                         {"hf_txvol", &r.hf_txvol},
                         {"hf_rxvol", &r.hf_rxvol}};
  for (const row& f : kFields) {
    if (std::strcmp(option, f.option) == 0) {
      *f.field = static_cast<uint8_t>(vol);
    }
  }
  return storeRecord();
}

// Image rows use the setting's own name as the option, so sysImageKey can pass it on unchanged.
// Names are compared with their case: "BOOT_VER" is found, "boot_ver" is not.
const net_option kSysOptions[] = {
    {"BOOT_NAME", nullptr, false, sysImageKey},   {"BOOT_SIZE", nullptr, false, sysImageKey},
    {"BOOT_VER", nullptr, false, sysImageKey},    {"DSP_NAME", nullptr, false, sysImageKey},
    {"DSP_SIZE", nullptr, false, sysImageKey},    {"DSP_VER", nullptr, false, sysImageKey},
    {"IMAGE1_NAME", nullptr, false, sysImageKey}, {"IMAGE1_SIZE", nullptr, false, sysImageKey},
    {"IMAGE1_VER", nullptr, false, sysImageKey},  {"IMAGE2_NAME", nullptr, false, sysImageKey},
    {"IMAGE2_SIZE", nullptr, false, sysImageKey}, {"IMAGE2_VER", nullptr, false, sysImageKey},
    {"IMAGE_INDEX", nullptr, false, sysImageKey}, {"spylevel", nullptr, false, sysSpy},
    {"tos_enable", nullptr, false, sysBool},      {"tos_id", nullptr, false, sysTos},
    {"vlan_enable", nullptr, false, sysBool},     {"vlan_pri", nullptr, false, sysVlanNumber},
    {"vlan_id", nullptr, false, sysVlanNumber},   {"hs_txvol", nullptr, false, sysVolume},
    {"hs_rxvol", nullptr, false, sysVolume},      {"hf_txvol", nullptr, false, sysVolume},
    {"hf_rxvol", nullptr, false, sysVolume},
};

// ---- set coding --------------------------------------------------------------------------

int codingType(const char* /*option*/, char* v) {
  struct row {
    const char* name;
    uint8_t type;
  };
  static constexpr row kTypes[] = {
      {"711a", 4}, {"711u", 3}, {"723_1", 1}, {"729_ab", 2}, {"726", 5}};
  for (const row& t : kTypes) {
    if (std::strcmp(v, t.name) == 0) {
      gw_config_record.coding_type = t.type;
      return storeRecord();
    }
  }
  return SET_REFUSED;
}

int codingPtime(const char* /*option*/, char* v) {
  long ms = 0;
  // Only these four values pass, so the later cast to one byte loses nothing.
  if (!number(v, &ms) || (ms != 10 && ms != 20 && ms != 30 && ms != 40)) {
    return SET_REFUSED;
  }
  // Type 1 is the "723_1" row of codingType. That codec works in 30 ms frames, so another ptime is
  // reported and the stored value is kept.
  if (gw_config_record.coding_type == 1 && ms != 30) {
    putf(" 723.1 Codec is invalid value(%ld)\n", ms);
  } else {
    gw_config_record.ptime = static_cast<uint8_t>(ms);
  }
  return storeRecord();
}

// Serves five switches. The value is reduced to 0 or 1 before the table picks the field, so a
// refused word leaves the record unchanged.
int codingOnOff(const char* option, char* v) {
  const int on = util_on_off_parse_value(v);
  if (on < 0) {
    return SET_REFUSED;
  }
  gw_config_record_t& r = gw_config_record;
  struct row {
    const char* option;
    uint8_t* field;
  };
  // Built at run time because the rows hold addresses inside the live record. The names must be
  // those of kCodingOptions.
  const row kFields[] = {
      {"vad", &r.vad}, {"cng", &r.cng}, {"ec", &r.ec}, {"agc", &r.agc}, {"nlp", &r.nlp}};
  for (const row& f : kFields) {
    if (std::strcmp(option, f.option) == 0) {
      *f.field = static_cast<uint8_t>(on);
    }
  }
  return storeRecord();
}

const net_option kCodingOptions[] = {
    {"type", " set coding type           [codec_type<711a|711u|723_1|729_ab|726>]\n", false,
     codingType},
    {"ptime", " set coding ptime          [10|20|30|40]\n", false, codingPtime},
    {"vad", " set coding vad            [0|off|1|on]\n", false, codingOnOff},
    {"cng", " set coding cng            [0|off|1|on]\n", false, codingOnOff},
    {"ec", " set coding ec             [0|off|1|on]\n", false, codingOnOff},
    {"agc", " set coding agc             [0|off|1|on]\n", false, codingOnOff},
    {"nlp", " set coding nlp             [0|off|1|on]\n", false, codingOnOff},
};

// ---- set kp ------------------------------------------------------------------------------

const char* slotSuffix() {
  switch (current_server_index) {
  case 2:
    return "_2";
  case 3:
    return "_3";
  case 4:
    return "_4";
  default:
    return "";
  }
}

int kpIndex(const char* /*option*/, char* v) {
  if (index_valid(v) == 0) {
    return SET_REFUSED;
  }
  // The setting is written before the index in memory changes, so a failed write leaves the old
  // server selected.
  if (sys_setenv("CURRENT_SVR", v) != 0) {
    put("Setting not stored\n");
    return SET_NOT_STORED;
  }
  // slotSuffix reads this variable, so the kp settings entered after this command go to the newly
  // chosen server.
  current_server_index = static_cast<uint32_t>(get_current_server_index());
  return storeRecord();
}

// Stores a value for the server that is current now. To fill another slot, system_index has to be
// set first.
int kpSlotKey(const char* option, char* v) {
  struct row {
    const char* option;
    const char* key;
    // Longest text accepted, without the terminator.
    size_t max;
  };
  static constexpr row kKeys[] = {{"systemip", "SYSTEM_IP", 15},
                                  {"phone_id", "PHONE_ID", 16},
                                  {"phone_pass", "PHONE_PASS", 8},
                                  {"aom_port", "AOM_PORT", 8}};
  for (const row& r : kKeys) {
    if (std::strcmp(option, r.option) != 0) {
      continue;
    }
    // The limit 15 doubles as the mark of the address row: only systemip has it. Another row with
    // 15 would be checked as an IP address too.
    if (std::strlen(v) > r.max || (r.max == 15 && check_ip_valid(v) == 0)) {
      return SET_REFUSED;
    }
    char key[32];
    // With server 3 current, "PHONE_ID" becomes "PHONE_ID_3"; with server 1 it stays "PHONE_ID".
    std::snprintf(key, sizeof key, "%s%s", r.key, slotSuffix());
    // The second write runs only if the first succeeded, so PNP_ENABLE is not switched off for a
    // value that was not stored.
    if (sys_setenv(key, v) != 0 || sys_setenv("PNP_ENABLE", "FALSE") != 0) {
      put("Setting not stored\n");
      return SET_NOT_STORED;
    }
  }
  return storeRecord();
}

// Changes words of main_mcb rather than of gw_config_record, so the new value is in memory before
// storeRecord runs.
int kpVolume(const char* option, char* v) {
  appmain_mcb& m = main_mcb;
  struct row {
    const char* option;
    uint16_t* word;
    // Highest value accepted; the lowest is 0 for each row.
    long max;
  };
  // 65535 is the most a 16-bit word holds, so ring_freq can use its full range and the cast below
  // cannot cut a value.
  const row kWords[] = {{"ring_vol", &m.ring_vol, 7},       {"hs_rx_vol", &m.hs_rx_vol, 7},
                        {"spk_rx_vol", &m.spk_rx_vol, 15},  {"ring_freq", &m.ring_freq, 65535},
                        {"side_vol", &m.side_vol, 7},       {"key_vol", &m.key_vol, 7},
                        {"tx_vol", &m.tx_vol, 7},           {"off_ring_vol", &m.off_ring_vol, 7}};
  for (const row& w : kWords) {
    if (std::strcmp(option, w.option) != 0) {
      continue;
    }
    long value = 0;
    // Refusing here returns before the word is written or the record stored.
    if (!inRange(v, 0, w.max, &value)) {
      return SET_REFUSED;
    }
    *w.word = static_cast<uint16_t>(value);
  }
  return storeRecord();
}

// The volume rows and ring_freq ignore extra words; the others take exactly one value. Each name
// must also be in the table of its apply function.
const net_option kKpOptions[] = {
    {"system_index", " set kp     system_index       [1~4]         (KP system index[1~4])\n",
     false, kpIndex},
    {"systemip", " set kp     systemip       [x.x.x.x]         (KP system IP)\n", false,
     kpSlotKey},
    {"phone_id", " set kp     phone_id       [string]          (KP phone user id)\n", false,
     kpSlotKey},
    {"phone_pass", " set kp     phone_pass     [string]          (KP phone user password)\n",
     false, kpSlotKey},
    {"aom_port", " set kp     aom_port     [string]          (AOM port(IAP only))\n", false,
     kpSlotKey},
    {"ring_vol", " set kp     ring_vol       [numeric value]   (ring_volume:0~7)\n", true,
     kpVolume},
    {"hs_rx_vol", " set kp     hs_rx_vol      [numeric value]   (handset_rx_volume:0~7)\n", true,
     kpVolume},
    {"spk_rx_vol", " set kp     spk_rx_vol     [numeric value]   (speaker_rx_volume:0~15)\n",
     true, kpVolume},
    {"ring_freq", " set kp     ring_freq      [numeric value]   (ring_frequency)\n", true,
     kpVolume},
    {"side_vol", " set kp     side_vol       [numeric value]   (side_tone_volume:0~7)\n", true,
     kpVolume},
    {"key_vol", " set kp     key_vol        [numeric value]   (key_touch_tone_volume:0~7)\n", true,
     kpVolume},
    {"tx_vol", " set kp     tx_vol         [numeric value]   (tx_volume:0~7)\n", true, kpVolume},
    {"off_ring_vol", " set kp     off_ring_vol   [numeric value]   (off_hook_ring_volume:0~7)\n",
     true, kpVolume},
};

// ---- show groups -------------------------------------------------------------------------

// A setting with its default written first when missing.
void withDefault(const char* key, const char* value, char* out, size_t size,
                 const char* announce = nullptr) {
  // Unlike defaultSetting this also fills out, so the caller can print the default even if writing
  // it failed. It means that a "show" command can create settings.
  if (!mgmt_getenv(key, out, size)) {
    sys_setenv(key, value);
    if (announce != nullptr) {
      put(announce);
    }
    std::snprintf(out, size, "%s", value);
  }
}

void showWebField(const char* label, const char* field, size_t size, bool secret) {
  // The field may fill its whole size without a terminator, so strnlen bounds the copy and the
  // zeroed buffer ends the text. Size must stay below 24 for that to hold.
  char text[24] = {};
  std::memcpy(text, field, strnlen(field, size));
  if (text[0] == '\0') {
    putf("show net    %-15s:    \n", label);
  } else {
    // The secret itself is never printed, only the mask; an empty secret takes the branch above
    // and shows as blank.
    putf("show net    %-15s:  %s\n", label, secret ? VHTTP_PASSWORD_MASK : text);
  }
}

} // namespace

// The last argument is the group name for the hint after an unknown option: "use 'set net'
// command".
int network_cmd_set(int argc, char** argv) { return runOption(kNetOptions, argc, argv, "net"); }
int system_cmd_set(int argc, char** argv) { return runOption(kSysOptions, argc, argv, "sys"); }
int coding_cmd_set(int argc, char** argv) {
  return runOption(kCodingOptions, argc, argv, "coding");
}
int kp_cmd_set(int argc, char** argv) { return runOption(kKpOptions, argc, argv, "kp"); }

void network_cmd_usage() { putLines(kNetUsage); }
void system_cmd_usage() { putLines(kSysUsage); }
void coding_cmd_usage() { putLines(kCodingUsage); }
void kp_cmd_usage() { putLines(kKpUsage); }

void show_cmd_usage() {
  put("[Show Command] \n");
  put(" show net      \n");
  put(" show sys      \n");
  put(" show coding   \n");
  put(" show kp       \n\n");
}

void set_cmd_usage() {
  put("[Set Command]\n");
  put(" set net     \n");
  put(" set sys     \n");
  put(" set coding  \n");
  put(" set kp      \n\n");
}

// Prints the network settings and repairs as it goes: a missing or unknown mode and missing
// addresses are written with their defaults, so that what is shown is also what is stored.
void network_cmd_show() {
  put((eimLinkConfigShow(0) & EIM_LINK_LAN) != 0 ? "Netwrok Status             :  CONNECTED\n\n"
                                                  : "Netwrok Status             :  NOT CONNECTED\n\n");
  put("\n");
  int version = 0;
  char date[64];
  if (mgmt_image_version(&version, date, sizeof date)) {
    // The version number holds two parts: 312 prints as 03.12, from 312 / 100 and 312 % 100.
    putf("show net    ver            :  %2.2d.%2.2d(%s)\n", version / 100, version % 100, date);
  } else {
    put("show net    ver            :  00.00\n");
  }
  uint8_t mac[6] = {};
  hwu_get_mac_address(mac);
  putf("show net    mac            :  %02x-%02x-%02x-%02x-%02x-%02x\n", mac[0], mac[1], mac[2],
       mac[3], mac[4], mac[5]);
  char text[256];
  mgmt_getenv("NET_NAT_MODE", text, sizeof text);
  if (std::strcmp(text, "TRUE") == 0) {
    put("show net    type           :  NAT\n");
  } else {
    // Missing or unknown text is shown as SWITCH, so the setting is rewritten to agree. A valid
    // "FALSE" is not written again.
    if (std::strcmp(text, "FALSE") != 0) {
      sys_setenv("NET_NAT_MODE", "FALSE");
    }
    put("show net    type           :  SWITCH\n");
  }
  mgmt_getenv("NETWORK_MODE", text, sizeof text);
  // These are the four words getNetworkMode knows; it also reads anything else as static.
  if (std::strcmp(text, "STATIC") != 0 && std::strcmp(text, "DHCP") != 0 &&
      std::strcmp(text, "PPPD") != 0 && std::strcmp(text, "PPPS") != 0) {
    sys_setenv("NETWORK_MODE", "STATIC");
    // The buffer has to be corrected along with the setting, because it is printed below.
    std::snprintf(text, sizeof text, "STATIC");
  }
  putf("show net    mode           :  %s\n", text);
  struct address {
    const char* key;
    const char* value;
    // Printed only when the default had to be written; null means no message.
    const char* announce;
    const char* label;
  };
  static constexpr address kAddresses[] = {
      {"IPA", "10.0.0.3", "######################## DEFAULT_WAN_IP 1111111111\n", "ip"},
      {"SUBNET_MASK", "255.255.255.0", nullptr, "netmask"},
      {"IPA_GATEWAY", "10.0.0.1", nullptr, "gateway"},
      {"DNS1", "0.0.0.0", nullptr, "dns1"},
      {"DNS2", "0.0.0.0", nullptr, "dns2"},
  };
  for (const address& a : kAddresses) {
    // The same buffer serves each address and is refilled on every pass, so it must be printed
    // before the next one.
    withDefault(a.key, a.value, text, sizeof text, a.announce);
    putf("show net    %-15s:  %s\n", a.label, text);
  }
  withDefault("ADSL_ID", APP_PLACEHOLDER_WORD, text, sizeof text);
  putf("show net    adsl_id        :  %s\n", text);
  withDefault("ADSL_PASS", APP_PLACEHOLDER_WORD, text, sizeof text);
  // Goes through masked, so the password does not appear on the console.
  putf("show net    adsl_pass      :  %s\n", masked(text));
  const gw_config_record_t& r = gw_config_record;
  showWebField("web_admin_id", r.web_admin_id, sizeof r.web_admin_id, false);
  showWebField("web_admin_pw", r.web_admin_pw, sizeof r.web_admin_pw, true);
  showWebField("web_user_id", r.web_user_id, sizeof r.web_user_id, false);
  showWebField("web_user_pw", r.web_user_pw, sizeof r.web_user_pw, true);
  // Exactly 1 counts as on, and netOnOff stores only 0 or 1.
  putf("show net    ipv6           :  %s\n", r.ipv6 == 1 ? "On" : "Off");
  putf("show net    ipsec          :  %s\n", r.ipsec == 1 ? "On" : "Off");
  put("\n");
}

void system_cmd_show() {
  put("\n");
  static constexpr const char* kKeys[] = {
      "BOOT_NAME",   "BOOT_SIZE",   "BOOT_VER",   "DSP_NAME",    "DSP_SIZE",
      "DSP_VER",     "IMAGE_INDEX", "IMAGE1_NAME", "IMAGE1_SIZE", "IMAGE1_VER",
      "IMAGE2_NAME", "IMAGE2_SIZE", "IMAGE2_VER"};
  char text[256];
  for (const char* key : kKeys) {
    // A setting that exists but is empty is printed as it is; only a failed lookup leads to the
    // default.
    if (mgmt_getenv(key, text, sizeof text)) {
      putf("show sys    %-20s:  %s\n", key, text);
    } else {
      putf("show sys    %-20s:  %s", key, APP_PLACEHOLDER_WORD);
      // IMAGE_INDEX gets "0", which names neither image: getCurrentImageVersion then answers
      // "99.99".
      sys_setenv(key, std::strcmp(key, "IMAGE_INDEX") == 0 ? "0" : APP_PLACEHOLDER_WORD);
    }
  }
  static constexpr const char* kLevels[] = {
      "0-superfluous information",   "1-entering function",      "2-normal and expected event",
      "3-minor unexpected event",    "4-major unexpected event", "5-fatal error",
      "6-Level to turn off Spy Information"};
  const char* level = nullptr;
  // The level indexes an array of seven texts, so a larger value must not reach it. The field is
  // unsigned and needs no lower check.
  if (gw_config_record.spylevel <= 6) {
    level = kLevels[gw_config_record.spylevel];
  } else {
    gw_config_record.spylevel = 3;
    appConfigStore();
    level = "3-level to turn off spy information";
  }
  putf("show sys    spylevel            :  %s\n", level);
  struct row {
    const char* key;
    const char* label;
    const char* range;
  };
  static constexpr row kRows[] = {{"TOS_ENABLE", "tos_enable", ""},
                                  {"TOS_ID", "tos_id", ""},
                                  {"VLAN_ENABLE", "vlan_enable", ""},
                                  {"VLAN_PRI", "vlan_pri", "[0-7]"},
                                  {"VLAN_ID", "vlan_id", "[0-4095]"}};
  for (const row& r : kRows) {
    // A failed lookup empties the buffer, so a missing setting prints as blank and not as the
    // previous row's value. No default is written here.
    mgmt_getenv(r.key, text, sizeof text);
    putf("show sys    %-20s:  %s%s\n", r.label, text, r.range);
  }
  const gw_config_record_t& c = gw_config_record;
  putf("show sys    hs_txvol            :  %d\n", c.hs_txvol);
  putf("show sys    hs_rxvol            :  %d\n", c.hs_rxvol);
  putf("show sys    hf_txvol            :  %d\n", c.hf_txvol);
  putf("show sys    hf_rxvol            :  %d\n", c.hf_rxvol);
  put("\n");
}

void coding_cmd_show() {
  put("\n");
  // Position is the codec number minus one, so the order must follow the numbers in codingType.
  static constexpr const char* kTypes[] = {"G723.1", "G729A", "G711_Ulaw", "G711_Alaw", "G726"};
  gw_config_record_t& c = gw_config_record;
  // The range is repaired before the index below is formed: 0 would give -1 and 6 would give 5,
  // both outside the five names. The replacement, 3, is the number codingType gives "711u".
  if (c.coding_type < 1 || c.coding_type > 5) {
    c.coding_type = 3;
    appConfigStore();
  }
  putf("show coding type           :  %s\n", kTypes[c.coding_type - 1]);
  putf("show coding ptime          :  %d[ms]\n", c.ptime);
  // Any non-zero byte shows as on, while the network switches compare with 1.
  const auto onOff = [](uint8_t b) { return b != 0 ? "On" : "Off"; };
  putf("show coding vad            :  %s\n", onOff(c.vad));
  putf("show coding cng            :  %s\n", onOff(c.cng));
  putf("show coding ec             :  %s\n", onOff(c.ec));
  putf("show coding agc            :  %s\n", onOff(c.agc));
  putf("show coding nlp            :  %s\n", onOff(c.nlp));
  put("\n");
}

void kp_cmd_show() {
  put("\n");
  // Sized for the limits in kpSlotKey plus the terminator: 15 characters of address and 16 of id.
  // The password limit there is 8, so 16 bytes leave room.
  char address[16] = "";
  char id[17] = "";
  char password[16] = "";
  // Fills all three texts in one call; the empty initial values keep them printable if one is left
  // untouched.
  getServer(address, id, password);
  putf("Current Server Index   :  %d\n", static_cast<int>(current_server_index));
  putf("show kp     systemip       :  %s\n", address);
  putf("show kp     phone_id       :  %s\n", id);
  // Shows only whether a password is set.
  putf("show kp     phone_pass     :  %s\n", masked(password));
  putf("show kp     aom_port       :  0x%08x\n", get_ip_aom_port(current_server_index));
  const appmain_mcb& m = main_mcb;
  putf("show kp     ring_vol       :  %d\n", m.ring_vol);
  putf("show kp     hs_rx_vol      :  %d\n", m.hs_rx_vol);
  putf("show kp     spk_rx_vol     :  %d\n", m.spk_rx_vol);
  putf("show kp     ring_freq      :  %d\n", m.ring_freq);
  putf("show kp     side_vol       :  %d\n", m.side_vol);
  putf("show kp     key_vol        :  %d\n", m.key_vol);
  putf("show kp     tx_vol         :  %d\n", m.tx_vol);
  putf("show kp     off_ring_vol   :  %d\n", m.off_ring_vol);
  put("\n");
}

namespace {

// Joins a group's name to its three functions. The two commands reach a group only through this
// table, so a new group needs one row here and no change in show_cmd_proc or set_cmd_proc.
struct group {
  const char* name;
  void (*show)();
  // Called with the command word removed, so the group name is argv[0].
  int (*set)(int argc, char** argv);
  void (*usage)();
};

const group kGroups[] = {
    {"net", network_cmd_show, network_cmd_set, network_cmd_usage},
    {"sys", system_cmd_show, system_cmd_set, system_cmd_usage},
    {"coding", coding_cmd_show, coding_cmd_set, coding_cmd_usage},
    {"kp", kp_cmd_show, kp_cmd_set, kp_cmd_usage},
};

// Matches the exact name and returns a row of the constant table, which the caller must not free.
// On null the message has already been printed, so callers just return 0.
const group* groupNamed(const char* name) {
  for (const group& g : kGroups) {
    if (std::strcmp(g.name, name) == 0) {
      return &g;
    }
  }
  // both commands name "show" here
  put("Command not recognized\n");
  put("use 'show' command\n");
  return nullptr;
}

} // namespace

int show_cmd_proc(int argc, char** argv) {
  // The command word is argv[0]; without a group the list of groups is printed and the result is
  // 0.
  if (argc < 2 || argv[1] == nullptr) {
    show_cmd_usage();
    return 0;
  }
  const group* g = groupNamed(argv[1]);
  if (g == nullptr) {
    return 0;
  }
  g->show();
  put("OK\n");
  return 1;
}

int set_cmd_proc(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) {
    set_cmd_usage();
    return 0;
  }
  const group* g = groupNamed(argv[1]);
  if (g == nullptr) {
    return 0;
  }
  // A group without an option asks for help. This also guarantees that the group's set function
  // receives at least two words.
  if (argc == 2) {
    g->usage();
    return 0;
  }
  // Dropping the first word turns "set kp ring_vol 5", four words, into "kp ring_vol 5", three
  // words, the form runOption expects.
  const int r = g->set(argc - 1, argv + 1);
  if (r == SET_NOT_STORED) {
    // a setting that did not reach the flash is never answered "OK"
    return 0;
  }
  // The "sys" rows have no error lines of their own, so the full usage answers a refused value. An
  // unknown "sys" option ends here too, after its hint. The set function's address identifies the
  // group.
  if (r == SET_REFUSED && g->set == system_cmd_set) {
    system_cmd_usage();
  }
  put("OK\n");
  // Only a stored setting returns 1; a refused one returns 0, so callers should go by the result.
  return r == SET_OK ? 1 : 0;
}
