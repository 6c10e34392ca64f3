// The application control block and the application stage's settings.
#include "app_mcb.h"

#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "app_internal.h"
#include "appmain.h"
#include "board/board.h"
#include "mvx_dbg.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds main_mcb, the block the application shares, and fills it from the environment.
// app_initialize_main clears the block, registers the trace keys and shell commands, then walks
// tables of settings: app_setting reads a key or writes its default back, and the row's function
// stores the value in the block. The VLAN groups take a path of their own, because an older single
// key may stand in for three. The server slot in use is read last, after the tables have supplied
// missing slot keys. The accessors at the end mostly work on the filled block, and several hand
// out pointers into it.
appmain_mcb main_mcb{};

namespace {

constexpr size_t VALUE_MAX = 256;

struct spy_key {
  const char* name;
  uint16_t appmain_mcb::*field;
};

// Registration order of the trace keys.
constexpr spy_key spy_keys[] = {
    {"UIU", &appmain_mcb::spy_uiu},     {"SM", &appmain_mcb::spy_sm},
    {"DSP", &appmain_mcb::spy_dsp},     {"DSPTONE", &appmain_mcb::spy_dsptone},
    {"RTP", &appmain_mcb::spy_rtp},     {"DHCPC", &appmain_mcb::spy_dhcpc},
    {"DHCPS", &appmain_mcb::spy_dhcps}, {"PROV", &appmain_mcb::spy_prov},
    {"UPGR", &appmain_mcb::spy_upgr},   {"CM", &appmain_mcb::spy_cm},
    {"LED", &appmain_mcb::spy_led},
};

// Reads a setting of the application stage into out. A missing key (or,
// where placeholder is set, one holding the placeholder word) prints its
// line and, when there is a default, is written with it; out then holds
// the default ("" without one). Gives whether the key was there.
bool app_setting(const char* key, bool placeholder, const char* dflt, char* out, size_t size) {
  const bool found = sys_getenv_copy(key, out, size) >= 0;
  // A key that exists counts as found whatever its text, apart from the placeholder word in rows
  // that ask for it; checking the value's form is left to the caller.
  if (found && !(placeholder && std::strcmp(out, APP_PLACEHOLDER_WORD) == 0)) {
    return true;
  }
  osPrintf("[BOOTMSG] Parameter empty : %s\n", key);
  app_copy_text(out, size, dflt != nullptr ? dflt : "");
  if (dflt != nullptr) {
    sys_setenv(key, dflt);
  }
  return false;
}

// Takes a decimal number within lo..hi from p (leading blanks allowed)
// and leaves p after it.
bool scan_number(const char*& p, long lo, long hi, long* value) {
  char* end = nullptr;
  // strtol reports overflow only through errno and leaves an old error standing, so errno is
  // cleared first. end == p means no digits were found. On failure p and value keep what they had.
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || errno != 0 || v < lo || v > hi) {
    return false;
  }
  p = end;
  *value = v;
  return true;
}

bool rest_blank(const char* p) {
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  return *p == '\0';
}

// A whole text that is one number within lo..hi.
bool parse_number(const char* text, long lo, long hi, long* value) {
  long v = 0;
  // scan_number moves text past the number, so rest_blank sees only what follows: "12 " passes,
  // "12x" does not. value is written only on success, which lets vlan_from_keys preload its
  // defaults.
  if (!scan_number(text, lo, hi, &v) || !rest_blank(text)) {
    return false;
  }
  *value = v;
  return true;
}

// The id field of an 802.1Q tag has 12 bits and the priority 3. These are the limits for reading;
// app_apply_vlan_setup narrows the ids to 2 to 4094.
constexpr long VLAN_ID_MAX = 4095;
constexpr long VLAN_PRI_MAX = 7;
constexpr uint16_t VLAN_ID_DEFAULT = 2;
constexpr long TOS_DEFAULT = 30;

// Describes one VLAN group by its keys, its names in messages and its fields in the block, so the
// same functions serve both groups.
struct vlan_group {
  const char* port_key; // "%d %d %d" of the three values below
  const char* enable_key;
  const char* id_key;
  const char* pri_key;
  const char* tag_key;     // an older key, removed by the migration
  const char* name;        // "LAN2VIRT" / "LAN2PC"
  const char* port_name;   // "lan vlan = ..."
  const char* stored_name; // "[VLAN of VIRT en = ..."
  uint32_t appmain_mcb::*enable;
  uint16_t appmain_mcb::*id;
  uint8_t appmain_mcb::*pri;
};

constexpr vlan_group vlan_groups[] = {
    {"VLAN_LAN_PORT", "VLAN_ENABLE_LAN2VIRT", "VLAN_ID_LAN2VIRT", "VLAN_PRI_LAN2VIRT",
     "VLAN_TAG_LAN2VIRT", "LAN2VIRT", "lan", "VIRT", &appmain_mcb::lan2virt_enable,
     &appmain_mcb::lan2virt_id, &appmain_mcb::lan2virt_pri},
    {"VLAN_PC_PORT", "VLAN_ENABLE_LAN2PC", "VLAN_ID_LAN2PC", "VLAN_PRI_LAN2PC", "VLAN_TAG_LAN2PC",
     "LAN2PC", "pc", "PC", &appmain_mcb::lan2pc_enable, &appmain_mcb::lan2pc_id,
     &appmain_mcb::lan2pc_pri},
};

// Enable, id and priority of a VLAN group, with their ranges.
struct vlan_part {
  const char* label;
  const char* dflt;
  long hi;
};
// Index 0, 1 and 2 match the key lists and the v arrays below. The default texts must agree with
// the numbers those arrays start from: 0, VLAN_ID_DEFAULT, 0.
constexpr vlan_part vlan_parts[3] = {
    {"ENABLE", "0", 1}, {"ID", "2", VLAN_ID_MAX}, {"PRI", "0", VLAN_PRI_MAX}};

// Stores the values; a bad one switches the VLAN off, so that a broken
// setting never puts the module into a VLAN nobody configured.
void vlan_store(const vlan_group& g, const long (&v)[3], const char* badKey) {
  if (badKey != nullptr) {
    osPrintf("[BOOTMSG] Invalid Parameter : %s\n", badKey);
  }
  // Only the enable flag is forced to 0; id and priority are stored as given, so callers must pass
  // values within range even with a bad key.
  main_mcb.*g.enable = badKey != nullptr ? 0 : static_cast<uint32_t>(v[0]);
  main_mcb.*g.id = static_cast<uint16_t>(v[1]);
  main_mcb.*g.pri = static_cast<uint8_t>(v[2]);
}

// The older single key: read, stored as the three keys, the tag key removed.
void vlan_from_triple(const vlan_group& g, const char* text) {
  osPrintf("%s vlan = %s\n", g.port_name, text);
  long v[3] = {0, VLAN_ID_DEFAULT, 0};
  const char* p = text;
  bool ok = true;
  // Takes the numbers in turn, each scan going on where the last stopped. "1 100 5" gives enabled,
  // id 100, priority 5; "1 5000 0" stops at the id, which is above 4095.
  for (size_t i = 0; i < 3 && ok; ++i) {
    ok = scan_number(p, 0, vlan_parts[i].hi, &v[i]);
  }
  if (!ok || !rest_blank(p)) {
    // The scan may have taken some numbers before failing, such as the 1 in that example.
    // Resetting all three keeps them from being written to the environment below.
    v[0] = 0;
    v[1] = VLAN_ID_DEFAULT;
    v[2] = 0;
    ok = false;
  }
  vlan_store(g, v, ok ? nullptr : g.port_key);
  const char* keys[3] = {g.enable_key, g.id_key, g.pri_key};
  for (size_t i = 0; i < 3; ++i) {
    char num[16];
    std::snprintf(num, sizeof num, "%ld", v[i]);
    sys_setenv(keys[i], num);
  }
  osPrintf("[VLAN of %s en = %d, id = %d, pri = %d\n", g.stored_name, main_mcb.*g.enable,
           main_mcb.*g.id, main_mcb.*g.pri);
  sys_unsetenv(g.tag_key);
}

void vlan_from_keys(const vlan_group& g) {
  const char* keys[3] = {g.enable_key, g.id_key, g.pri_key};
  long v[3] = {0, VLAN_ID_DEFAULT, 0};
  const char* bad = nullptr;
  for (size_t i = 0; i < 3; ++i) {
    char value[VALUE_MAX];
    if (app_setting(keys[i], false, vlan_parts[i].dflt, value, sizeof value)) {
      osPrintf("[VLAN] %s ==> %s(%s)\n", g.name, vlan_parts[i].label, value);
    }
    // Each key is read even after a bad one, but only the first bad one is reported. With 1, 5000
    // and 3, the id stays 2, the priority becomes 3 and the group is stored as off; the
    // environment keeps the 5000.
    if (!parse_number(value, 0, vlan_parts[i].hi, &v[i]) && bad == nullptr) {
      bad = keys[i];
    }
  }
  vlan_store(g, v, bad);
}

void read_vlan(const vlan_group& g) {
  char value[VALUE_MAX];
  // The single key wins whenever it exists: the three keys are then overwritten from it, not read.
  if (sys_getenv_copy(g.port_key, value, sizeof value) >= 0) {
    vlan_from_triple(g, value);
    return;
  }
  osPrintf("[BOOTMSG] Parameter empty : %s\n", g.port_key);
  vlan_from_keys(g);
}

// One row of the settings table: the key, whether the placeholder word
// counts as missing, the default (written when missing) and what the value
// sets in main_mcb.
struct app_setting_row {
  const char* key;
  bool placeholder;
  const char* dflt;
  void (*apply)(const char* value);
};

// For rows that only make sure a key exists with a default; its readers go to the environment, as
// read_current_server does for the server keys.
void no_field(const char* /*value*/) {}

void set_network_mode(const char* v) {
  constexpr const char* modes[] = {"STATIC", "DHCP", "PPPD", "PPPS"};
  main_mcb.network_mode = APP_NET_UNKNOWN;
  for (uint8_t i = 0; i < 4; ++i) {
    if (std::strcmp(v, modes[i]) == 0) {
      // Position plus one gives the mode, so the list must keep the order of the APP_NET_ values:
      // "DHCP" at index 1 gives 2. Text that matches none, including another letter case, leaves
      // APP_NET_UNKNOWN.
      main_mcb.network_mode = static_cast<uint8_t>(i + 1);
    }
  }
}

// ADSL_ID has the placeholder word as its default but does not count it as missing; otherwise each
// start would report the key as empty and write it again.
constexpr app_setting_row settings_before_vlan[] = {
    {"NETWORK_MODE", false, "STATIC", set_network_mode},
    {"PNP_ENABLE", false, "FALSE",
     [](const char* v) { main_mcb.pnp_enable = std::strcmp(v, "TRUE") == 0 ? 1 : 0; }},
    {"ADSL_ID", false, APP_PLACEHOLDER_WORD,
     [](const char* v) { app_copy_text(main_mcb.adsl_id, sizeof main_mcb.adsl_id, v); }},
    {"ADSL_PASS", false, "brindle",
     [](const char* v) { app_copy_text(main_mcb.adsl_pass, sizeof main_mcb.adsl_pass, v); }},
    {"DNS1", false, "0.0.0.0", no_field},
    {"DNS2", false, "0.0.0.0", no_field},
};

// Must be read before any_extra_server and read_current_server, which look at the slot keys these
// rows complete.
constexpr app_setting_row settings_after_vlan[] = {
    {"8021X_ENABLE", false, "0",
     [](const char* v) { main_mcb.dot1x_on = std::strcmp(v, "1") == 0 ? 1 : 0; }},
    {"8021X_ID", true, "0",
     [](const char* v) { app_copy_text(main_mcb.dot1x_id, sizeof main_mcb.dot1x_id, v); }},
    {"8021X_PWD", true, "",
     [](const char* v) { app_copy_text(main_mcb.dot1x_pwd, sizeof main_mcb.dot1x_pwd, v); }},
    {"SYSTEM_IP", true, "10.0.0.2", no_field},
    {"PHONE_ID", true, "", no_field},
    {"PHONE_PASS", true, "0917", no_field},
    {"TRAP_IP", true, "0.0.0.0", no_field},
    {"SYSTEM_IP_2", true, "", no_field},
    {"PHONE_ID_2", true, "", no_field},
    {"PHONE_PASS_2", true, "0917", no_field},
    {"SYSTEM_IP_3", true, "", no_field},
    {"PHONE_ID_3", true, "", no_field},
    {"PHONE_PASS_3", true, "0917", no_field},
    {"SYSTEM_IP_4", true, "", no_field},
    {"PHONE_ID_4", true, "", no_field},
    {"PHONE_PASS_4", true, "0917", no_field},
    {"CURRENT_SVR", true, "1", no_field},
    {"AOM_PORT", false, "FFFFFFFF", no_field},
    {"AOM_PORT_2", false, "FFFFFFFF", no_field},
    {"AOM_PORT_3", false, "FFFFFFFF", no_field},
    {"AOM_PORT_4", false, "FFFFFFFF", no_field},
};

template <size_t N> void read_rows(const app_setting_row (&rows)[N]) {
  char value[VALUE_MAX];
  for (const app_setting_row& r : rows) {
    app_setting(r.key, r.placeholder, r.dflt, value, sizeof value);
    r.apply(value);
  }
}

void read_pcport_and_tos() {
  char value[VALUE_MAX];
  long v = 0;
  app_setting("VLAN_ID_PHONE_PCPORT", false, "2", value, sizeof value);
  if (parse_number(value, 0, VLAN_ID_MAX, &v)) {
    main_mcb.pcport_vlan_id = static_cast<uint16_t>(v);
  } else {
    osPrintf("[BOOTMSG] Invalid Parameter : %s\n", "VLAN_ID_PHONE_PCPORT");
    main_mcb.pcport_vlan_id = VLAN_ID_DEFAULT;
  }
  const bool present = app_setting("TOS_VALUE", false, "30", value, sizeof value);
  if (parse_number(value, 0, 255, &v)) {
    main_mcb.tos = static_cast<uint8_t>(v);
  } else {
    osPrintf("[BOOTMSG] Invalid Parameter : %s\n", "TOS_VALUE");
    main_mcb.tos = static_cast<uint8_t>(TOS_DEFAULT);
  }
  if (present) {
    osPrintf("tos = %d\n", main_mcb.tos);
  }
}

// The keys of a server slot: slot 1 without suffix, 2-4 with "_2" ... "_4".
void slot_key(char* out, size_t size, const char* base, uint32_t slot) {
  if (slot >= 2 && slot <= 4) {
    // Slot 3 with PHONE_ID gives PHONE_ID_3. A number outside 2 to 4, 0 included, falls back to
    // the key without suffix.
    std::snprintf(out, size, "%s_%u", base, slot);
  } else {
    std::snprintf(out, size, "%s", base);
  }
}

void read_current_server() {
  char key[32];
  char value[VALUE_MAX];
  struct server_field {
    const char* base;
    char* field;
    size_t size;
  };
  const server_field fields[] = {
      {"SYSTEM_IP", main_mcb.server_ip, sizeof main_mcb.server_ip},
      {"PHONE_ID", main_mcb.server_id, sizeof main_mcb.server_id},
      {"PHONE_PASS", main_mcb.server_pass, sizeof main_mcb.server_pass},
  };
  for (const server_field& f : fields) {
    slot_key(key, sizeof key, f.base, current_server_index);
    if (sys_getenv_copy(key, value, sizeof value) < 0) {
      // value serves all three fields in turn, so without this a missing key would take over the
      // text of the field before.
      value[0] = '\0';
    }
    app_copy_text(f.field, f.size, value);
  }
}

uint32_t any_extra_server() {
  char value[VALUE_MAX];
  for (const char* key : {"SYSTEM_IP_2", "SYSTEM_IP_3", "SYSTEM_IP_4"}) {
    // Asks for more than 0, where app_setting accepts 0 as found: the settings table has already
    // written the missing keys, so being present does not mean a server is entered.
    if (sys_getenv_copy(key, value, sizeof value) > 0) {
      return 1;
    }
  }
  return 0;
}

// Backs the pointer that app_get_phone_ver gives out; each call fills it anew, so callers must
// copy text they want to keep.
char phone_ver[64];

} // namespace

appmain_mcb* app_initialize_main() {
  // Drops whatever was in the block, so a value stored before this runs is lost.
  main_mcb = appmain_mcb{};
  main_mcb.config_record = appConfig_get_config_record();
  main_mcb.last_key = 255;

  // Tracing stays off until an operator changes the level; not saved here.
  gw_config_record.spylevel = OFF;
  // This copy is the level handed to tasks when they are created; get_sys_spy_level reads the
  // record, so a later change there does not reach the copy by itself.
  main_mcb.trace_level = OFF;
  mvxSpySetSysLevelSource(get_sys_spy_level);
  for (const spy_key& k : spy_keys) {
    main_mcb.*k.field = ql_spy_table_add_entry(k.name, OFF, 0);
  }

  ql_add_cmd("show", show_cmd_proc, "Show Command");
  ql_add_cmd("set", set_cmd_proc, "Set  Command");
  sw_upgrade_init();

  main_mcb.boot_mode = BOOT_KEY;

  read_rows(settings_before_vlan);
  for (const vlan_group& g : vlan_groups) {
    read_vlan(g);
  }
  osPrintf("[VLAN] (app_initialize_main) LAN2VIRT ==> ENABLE(%d), ID(%d), PRI(%d)\n",
           main_mcb.lan2virt_enable, main_mcb.lan2virt_id, main_mcb.lan2virt_pri);
  osPrintf("[VLAN] (app_initialize_main) LAN2PC    ==> ENABLE(%d), ID(%d), PRI(%d)\n",
           main_mcb.lan2pc_enable, main_mcb.lan2pc_id, main_mcb.lan2pc_pri);
  read_pcport_and_tos();
  read_rows(settings_after_vlan);

  multi_server_support = any_extra_server();
  read_current_server();
  main_mcb.setup_started = 0;
  return &main_mcb;
}

void app_mcb_power_on() {
  main_mcb = appmain_mcb{};
  phone_ver[0] = '\0';
}

appmain_mcb* app_get_appmain_mcb() { return &main_mcb; }

void ppp_set_ifName(const char* name) {
  app_copy_text(main_mcb.ppp_ifname, sizeof main_mcb.ppp_ifname, name);
}
void ppp_set_localAddr(const char* text) {
  app_copy_text(main_mcb.ppp_local_addr, sizeof main_mcb.ppp_local_addr, text);
}
void ppp_set_remoteAddr(const char* text) {
  app_copy_text(main_mcb.ppp_remote_addr, sizeof main_mcb.ppp_remote_addr, text);
}
void ppp_set_dns1(const char* text) {
  app_copy_text(main_mcb.ppp_dns1, sizeof main_mcb.ppp_dns1, text);
}
void ppp_set_dns2(const char* text) {
  app_copy_text(main_mcb.ppp_dns2, sizeof main_mcb.ppp_dns2, text);
}

// Gives the block's own buffer, not a copy: a later ppp_set_ifName changes the text the caller
// holds.
char* ppp_get_ifName() { return main_mcb.ppp_ifname; }

char* ppp_get_localAddr() {
  osPrintf("PPP: Local Address : %s\n", main_mcb.ppp_local_addr);
  return main_mcb.ppp_local_addr;
}

char* ppp_get_remoteAddr() {
  osPrintf("PPP: Remote Address : %s\n", main_mcb.ppp_remote_addr);
  return main_mcb.ppp_remote_addr;
}

void ppp_set_reboot_flag(uint32_t value) {
  // Stored before the message goes out, so a receiver that asks for the flag sees the new value.
  // The message is sent whatever the value, 0 included.
  main_mcb.ppp_reboot_flag = value;
  cm_send_to_network_message(NETWORK_EVENT_IP_CHANGED, 0, 0, nullptr);
}

uint32_t ppp_get_reboot_flag() { return main_mcb.ppp_reboot_flag; }
uint32_t app_get_ppp_addr_flag() { return main_mcb.ppp_addr_flag; }
char* app_get_system_ip() { return main_mcb.server_ip; }
char* app_get_phone_id() { return main_mcb.server_id; }

const char* app_get_phone_ver() {
  char index[8];
  const bool first =
      sys_getenv_copy("IMAGE_INDEX", index, sizeof index) >= 0 && std::strcmp(index, "1") == 0;
  // Only an IMAGE_INDEX of exactly "1" picks IMAGE1_VER; a missing key or another value picks
  // IMAGE2_VER.
  if (sys_getenv_copy(first ? "IMAGE1_VER" : "IMAGE2_VER", phone_ver, sizeof phone_ver) < 0) {
    phone_ver[0] = '\0';
  }
  return phone_ver;
}

uint8_t app_get_network_mode() { return main_mcb.network_mode; }
uint32_t app_get_pnp_enable() { return main_mcb.pnp_enable; }
uint32_t app_get_pnp_enable_kdxorvane() { return main_mcb.pnp_kdxorvane; }
uint8_t get_bootMode() { return BOOT_KEY; }
uint8_t get_sys_spy_level() { return gw_config_record.spylevel; }
uint8_t get_ipsec_enable() { return gw_config_record.ipsec; }
