// The form handlers: login, the network and server settings, the restart
// confirmation, the error pages' buttons and the upgrade request. Each
// answers a result code that, with the page index, chooses the answer page.
#include "mgmt_internal.h"

#include "mvx_dbg.h"
#include "storage/appconfig.h"
#include "net/sock/sock.h"
#include "os/console.h"
#include "upgrade/upgrade.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Carries out a form post whose fields already stand in the form data table, and leaves a result
// code in g_html_result. vhttpWriteDataToMem picks the handler by page index; the handler checks
// the login where one is needed, sees which button was sent and reads its fields through the
// post_get functions. A network save first collects and judges all rows, then writes them, then
// stores the configuration record. These two buffers are shared: parseUpgradeSvrUrl fills them,
// and both the save and the upgrade start check the address left there.
char upgrade_svr_addr[64];
char upgrade_svr_path[32];

namespace {

constexpr int FORM_TEXT = 128; // a value read from the form: 127 characters

bool secretName(const char* name) {
  // Both tests are needed: "phone_pw" matches the first, while "login_passwd" contains no "pw" and
  // matches only the second. A new password field needs one of these parts in its name to be
  // masked in the debug output.
  return std::strstr(name, "pw") != nullptr || std::strstr(name, "passwd") != nullptr;
}

bool present(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, VHTTP_VOID) != 0;
}

bool pressed(const char* name) {
  const char* v = vhttpGetDataWithName(name);
  // Unlike present, this accepts the empty-value marker, so a button sent without a value still
  // counts as pressed.
  return v != nullptr && v[0] != '\0';
}

void copyBounded(char* dst, size_t size, const char* src) {
  http_strcpy(dst, src, static_cast<int>(size));
}

uint32_t ipError(const char* item, const char* text) {
  // The item and the text are kept in a global record because the result code alone cannot tell
  // the answer page which field was refused.
  copyBounded(g_IP_Addr_Error.Error_Item, sizeof g_IP_Addr_Error.Error_Item, item);
  copyBounded(g_IP_Addr_Error.Error_IP_Addr, sizeof g_IP_Addr_Error.Error_IP_Addr, text);
  return HTML_RESULT_IP_ERROR;
}

uint32_t vlanError(const char* item, int id) {
  copyBounded(g_vlanId_Error.Error_Item, sizeof g_vlanId_Error.Error_Item, item);
  std::snprintf(g_vlanId_Error.Error_Vlan_Id, sizeof g_vlanId_Error.Error_Vlan_Id, "%d", id);
  return HTML_RESULT_VLAN_ERROR;
}

bool loggedIn() { return check_web_login_status() == 2; }

// ---- the save of the network page ---------------------------------------------------

// One setting the save writes: its key, the new text, whether a difference
// counts as a change of the call-server settings, and whether the posted
// value was the password mask (the stored password then stays).
struct form_setting {
  // Only the pointer is kept, so a key must outlive the save; the callers pass string literals.
  const char* key;
  char value[FORM_TEXT];
  bool counts; // "changed"
  bool keep;
};

struct network_save {
  // A static-address post with 802.1X on fills the most rows: 4 for the first server, 12 for the
  // other three, 1 for the mode, 3 addresses, 2 VLAN, 1 PC port, 3 for 802.1X and 1 upgrade
  // address, 27 in all. add does not test the bound, so count again when adding settings.
  form_setting rows[32];
  int count;
  bool rebuild_boot_lines;
};

form_setting& add(network_save& s, const char* key, const char* value, bool counts) {
  form_setting& r = s.rows[s.count++];
  r.key = key;
  copyBounded(r.value, sizeof r.value, value);
  r.counts = counts;
  r.keep = false;
  // The reference points into s.rows, which lets addPassword set keep on the row just added.
  return r;
}

void addText(network_save& s, const char* key, const char* field, bool counts) {
  char value[FORM_TEXT];
  post_get_str(field, value, "", sizeof value);
  add(s, key, value, counts);
}

void addPassword(network_save& s, const char* key, const char* field, bool counts) {
  char value[FORM_TEXT];
  post_get_str(field, value, "", sizeof value);
  // Only the exact mask keeps the stored password. An absent or empty field is not the mask, so it
  // is written as an empty text.
  add(s, key, value, counts).keep = std::strcmp(value, VHTTP_PASSWORD_MASK) == 0;
}

// A port as the page shows a missing one ("0x" and eight digits) is stored
// without its "0x": the stored form is the bare hexadecimal text.
void addPort(network_save& s, const char* key, const char* field) {
  char value[FORM_TEXT];
  post_get_str(field, value, "", sizeof value);
  const char* text = value;
  // "0x00001F90" becomes "00001F90"; text without the prefix passes unchanged.
  if (value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    text = value + 2;
  }
  add(s, key, text, true);
}

// Server slot 2-4 (n 1-3 in the field names): 0 or an address error.
uint32_t addServer(network_save& s, int n, const char* item) {
  // The tables are indexed by n - 1, so n must be 1 to 3: n = 1 reads "multi_serv1_ipaddr" and
  // writes SYSTEM_IP_2.
  static constexpr const char* kIp[] = {"SYSTEM_IP_2", "SYSTEM_IP_3", "SYSTEM_IP_4"};
  static constexpr const char* kId[] = {"PHONE_ID_2", "PHONE_ID_3", "PHONE_ID_4"};
  static constexpr const char* kPass[] = {"PHONE_PASS_2", "PHONE_PASS_3", "PHONE_PASS_4"};
  static constexpr const char* kPort[] = {"AOM_PORT_2", "AOM_PORT_3", "AOM_PORT_4"};
  char field[32];
  char value[FORM_TEXT];
  std::snprintf(field, sizeof field, "multi_serv%d_ipaddr", n);
  // An empty address is allowed here and clears the slot. That row does not count as a change, but
  // the slot's ID, password and port rows below still do.
  if (post_get_str(field, value, "", sizeof value) == 0) {
    add(s, kIp[n - 1], "", false);
  } else {
    if (check_ip_validation(value) == 0) {
      return ipError(item, value);
    }
    add(s, kIp[n - 1], value, true);
  }
  std::snprintf(field, sizeof field, "multi_serv%d_id", n);
  addText(s, kId[n - 1], field, true);
  std::snprintf(field, sizeof field, "multi_serv%d_pw", n);
  addPassword(s, kPass[n - 1], field, true);
  std::snprintf(field, sizeof field, "multi_serv%d_port", n);
  addPort(s, kPort[n - 1], field);
  return 0;
}

// VLAN_LAN_PORT or VLAN_PC_PORT: 0 or a VLAN error.
uint32_t addVlan(network_save& s, const char* key, const char* prefix, int defId, int defPri,
                 int keptId, int keptPri, const char* item) {
  char field[32];
  int enable = 0;
  int id = defId;
  int priority = defPri;
  std::snprintf(field, sizeof field, "%s_vlan_enable", prefix);
  post_get_int(field, &enable, 0);
  std::snprintf(field, sizeof field, "%s_vlan_id", prefix);
  post_get_int(field, &id, defId);
  std::snprintf(field, sizeof field, "%s_vlan_priority", prefix);
  post_get_int(field, &priority, defPri);
  // With the VLAN off, the posted ID and priority are ignored and the stored pair is written back,
  // so switching it off does not lose them. If nothing usable is stored the kept values apply: a
  // first save of the PC port with VLAN off gives "0 2 4".
  if (enable == 0) {
    char stored[64];
    int e = 0;
    if (!mgmt_getenv(key, stored, sizeof stored) ||
        get_vlan_val(stored, &e, &id, &priority) != 2) {
      id = keptId;
      priority = keptPri;
    }
  } else if (id < 2 || id > 4094) {
    return vlanError(item, id);
  }
  char text[48];
  std::snprintf(text, sizeof text, "%d %d %d", enable, id, priority);
  add(s, key, text, false);
  return 0;
}

// Every field is judged before the first setting is written, so a form
// with one bad field leaves all settings as they were.
uint32_t collectNetwork(network_save& s) {
  char value[FORM_TEXT];
  // post_get_str fills value even when the field is absent, so ipError gets an empty text and not
  // leftovers.
  if (post_get_str("server_ip_addr", value, "", sizeof value) == 0 ||
      check_ip_validation(value) == 0) {
    return ipError("Server IP Address", value);
  }
  add(s, "SYSTEM_IP", value, true);
  addText(s, "PHONE_ID", "phone_id", true);
  addPort(s, "AOM_PORT", "aom_port");
  addPassword(s, "PHONE_PASS", "phone_pw", true);
  static constexpr const char* kItems[] = {"2nd Server IP Address", "3rd Server IP Address",
                                           "4th Server IP Address"};
  for (int n = 1; n <= 3; ++n) {
    if (const uint32_t r = addServer(s, n, kItems[n - 1]); r != 0) {
      return r;
    }
  }
  post_get_str("network_mode", value, "", sizeof value);
  // Anything but the exact lower-case "static", a missing field included, selects DHCP. The three
  // address fields are then neither judged nor written, and their stored values stay.
  const bool isStatic = std::strcmp(value, "static") == 0;
  add(s, "NETWORK_MODE", isStatic ? "STATIC" : "DHCP", true);
  if (isStatic) {
    struct field {
      const char* name;
      const char* key;
      const char* item;
    };
    static constexpr field kAddr[] = {{"network_ip_address", "IPA", "IP Address"},
                                      {"network_subnet_mask", "SUBNET_MASK", "Subnet Mask"},
                                      {"network_gateway_address", "IPA_GATEWAY", "Default Gateway"}};
    for (const field& f : kAddr) {
      if (post_get_str(f.name, value, "", sizeof value) == 0 || check_ip_validation(value) == 0) {
        return ipError(f.item, value);
      }
      add(s, f.key, value, true);
    }
    s.rebuild_boot_lines = true;
  }
  if (const uint32_t r = addVlan(s, "VLAN_LAN_PORT", "h2l", 2, 7, 2, 7, "VLAN_TO_WAN"); r != 0) {
    return r;
  }
  if (const uint32_t r = addVlan(s, "VLAN_PC_PORT", "p2l", 1, 4, 2, 4, "VLAN_TO_PHONE"); r != 0) {
    return r;
  }
  // The default 1 lies outside the accepted range on purpose of the test below: a form without
  // this field ends in the VLAN error.
  int pcport = 1;
  post_get_int("pc_vlan_p2l_id", &pcport, 1);
  if (pcport < 2 || pcport > 4094) {
    return vlanError("VLAN_TO_PHONE'S PC PORT", pcport);
  }
  std::snprintf(value, sizeof value, "%d", pcport);
  add(s, "VLAN_ID_PHONE_PCPORT", value, false);
  int dot1x = 0;
  post_get_int("k_8021x", &dot1x, 0);
  std::snprintf(value, sizeof value, "%d", dot1x);
  add(s, "8021X_ENABLE", value, false);
  // With 802.1X off, the stored ID and password are left as they are.
  if (dot1x != 0) {
    addText(s, "8021X_ID", "k_8021x_id", false);
    addPassword(s, "8021X_PWD", "k_8021x_pw", false);
  }
  const bool given = post_get_str("img_upgrade_addr", value, "", sizeof value) != 0;
  // The order matters: parseUpgradeSvrUrl must run first because it fills the upgrade_svr_addr
  // that is checked next. The row added below holds the full text, path included.
  if (!given || parseUpgradeSvrUrl(value) == 0 || check_ip_validation(upgrade_svr_addr) == 0) {
    return ipError("UPGRADE Server IP", value);
  }
  add(s, "IPA_SVR", value, false);
  return 0;
}

uint32_t saveNetwork() {
  static network_save s;
  // The object is static, so rows and count of the previous post are still in it; without this
  // reset new rows would be appended behind them.
  s = network_save{};
  if (const uint32_t r = collectNetwork(s); r != 0) {
    return r;
  }
  bool changed = false;
  bool addressChanged = false;
  for (int i = 0; i < s.count; ++i) {
    const form_setting& r = s.rows[i];
    if (r.keep) {
      continue;
    }
    bool differs = false;
    // Here 0 means success, while network_save_to_boot and appConfigStore below answer 1. A
    // failure ends the save at once, before the configuration record is stored.
    if (mgmt_setenv_changed(r.key, r.value, &differs) != 0) {
      osPrintf("[WEB] %s not stored\n", r.key);
      return HTML_RESULT_SAVE_FAIL;
    }
    // Both conditions are needed: posting the same server address again changes nothing, and a new
    // VLAN ID differs but does not count.
    changed = changed || (differs && r.counts);
    const bool address = std::strcmp(r.key, "IPA") == 0 || std::strcmp(r.key, "SUBNET_MASK") == 0 ||
                         std::strcmp(r.key, "IPA_GATEWAY") == 0;
    addressChanged = addressChanged || (differs && address);
  }
  // The boot lines are rebuilt only after every row has been written, and only when a static-mode
  // post altered the address, mask or gateway.
  if (s.rebuild_boot_lines && addressChanged && network_save_to_boot() != 1) {
    osPrintf("[WEB] boot lines not stored\n");
    return HTML_RESULT_SAVE_FAIL;
  }
  if (changed) {
    // The helper needs somewhere to report a difference, but the answer has no use here.
    // PNP_ENABLE is set before appConfigStore, which comes after all the setting writes.
    bool unused = false;
    if (mgmt_setenv_changed("PNP_ENABLE", "FALSE", &unused) != 0) {
      return HTML_RESULT_SAVE_FAIL;
    }
  }
  if (appConfigStore() != 1) {
    osPrintf("[WEB] configuration record not stored\n");
    return HTML_RESULT_SAVE_FAIL;
  }
  if (http_debug != 0) {
    osPrintf("KP Set OK !!!!\n");
  }
  return HTML_RESULT_CONFIRM;
}

uint32_t startUpgrade() {
  char value[FORM_TEXT];
  const bool given = post_get_str("img_upgrade_addr", value, "", sizeof value) != 0;
  // An absent field is parsed as "", which empties both buffers, so the log line below cannot show
  // the address of an earlier post. Parsing "" succeeds, hence the separate test of given.
  const bool fits = parseUpgradeSvrUrl(given ? value : "") != 0;
  osPrintf("[%s: %d] buf = %s, addr = %s, path = %s\n", "POST_setnetwork", __LINE__, value,
           upgrade_svr_addr, upgrade_svr_path);
  if (!given || !fits || check_ip_validation(upgrade_svr_addr) == 0) {
    return ipError("UPGRADE Server IP", value);
  }
  if (check_upgrade_process() != 1) {
    return HTML_RESULT_UPGRADE_FAIL;
  }
  // set before the task runs: a set that ends at once clears it again
  upgrade_processing = 1;
  if (upgrade_task() != 0) {
    // A task that did not start will not clear the flag itself, so it is taken back here.
    upgrade_processing = 0;
    return HTML_RESULT_UPGRADE_FAIL;
  }
  if (http_debug != 0) {
    osPrintf("KP Upgrade Start !!!!\n");
  }
  return HTML_RESULT_UPGRADE;
}

} // namespace

void vhttpWriteDataToMem(int index) {
  using handler = uint32_t (*)();
  // The position is the page index from vhttp_page_index. Index 0, a URL that names no known page,
  // goes to the login handler like index 1; an index outside 0 to 6 runs no handler.
  static constexpr handler kHandlers[] = {POST_login,        POST_login,
                                          POST_setnetwork,   POST_conf_reset,
                                          POST_ipaddr_error, POST_upgrade_complete,
                                          POST_vlan_Id_error};
  const bool known = index >= 0 && index < static_cast<int>(sizeof kHandlers / sizeof kHandlers[0]);
  g_html_result = known ? kHandlers[index]() : HTML_RESULT_NONE;
}

int post_get_str(const char* name, char* buf, const char* def, int size) {
  const char* v = vhttpGetDataWithName(name);
  if (present(v)) {
    // The table holds up to 255 characters, so the size passed here is what limits a longer value
    // to the caller's buffer.
    http_strcpy(buf, v, size);
    if (http_debug != 0) {
      osPrintf("[Web]  post_get_str(%s) : %s \n", name,
               secretName(name) ? VHTTP_PASSWORD_MASK : buf);
    }
    return 1;
  }
  http_strcpy(buf, def != nullptr ? def : "", size);
  if (http_debug != 0) {
    osPrintf("[Web] post_get_str(%s) by Default String : %s \n", name, buf);
  }
  return 0;
}

int post_get_int(const char* name, int* out, int def) {
  const char* v = vhttpGetDataWithName(name);
  if (present(v)) {
    *out = std::atoi(v);
    if (http_debug != 0) {
      osPrintf("[Web]  post_get_int(%s) : %s \n", name, v);
    }
    return 1;
  }
  *out = def;
  if (http_debug != 0) {
    osPrintf("[Web] post_get_int(%s) by Default Value : %d \n", name, def);
  }
  return 0;
}

int post_get_radio2(const char* name, int* out, int on, int off) {
  const char* v = vhttpGetDataWithName(name);
  // The return value tells on from off, not whether the field was sent: "no" and a missing field
  // both give off and 0.
  if (present(v) && (stricmp(v, "yes") == 0 || stricmp(v, "on") == 0 || std::strcmp(v, "1") == 0)) {
    *out = on;
    return 1;
  }
  *out = off;
  if (http_debug != 0) {
    osPrintf("[Web] post_get_radio2(%s) by Off_Value : %d \n", name, off);
  }
  return 0;
}

int check_ip_validation(const char* text) {
  if (text == nullptr || http_strlen(text, 64) < 7) {
    return 0;
  }
  if (net::inet_addr(text) == NET_INADDR_NONE) {
    return 0;
  }
  // Requires all four parts: "192.168.1" has only two dots followed by a digit and is refused, as
  // is text with a letter in it.
  return vhttp_dotted_parts(text) == 3 ? 1 : 0;
}

int parseUpgradeSvrUrl(const char* text) {
  // Clearing first means a refused text leaves both fields empty, and an empty address fails
  // check_ip_validation.
  std::memset(upgrade_svr_addr, 0, sizeof upgrade_svr_addr);
  std::memset(upgrade_svr_path, 0, sizeof upgrade_svr_path);
  const char* slash = std::strchr(text, '/');
  const size_t host = slash != nullptr ? static_cast<size_t>(slash - text) : std::strlen(text);
  const char* dir = slash != nullptr ? slash + 1 : "";
  // a part that does not fit its field would name another server or directory
  if (host >= sizeof upgrade_svr_addr || std::strlen(dir) >= sizeof upgrade_svr_path) {
    return 0;
  }
  std::snprintf(upgrade_svr_addr, sizeof upgrade_svr_addr, "%.*s", static_cast<int>(host), text);
  std::snprintf(upgrade_svr_path, sizeof upgrade_svr_path, "%s", dir);
  return 1;
}

uint32_t POST_login() {
  char id[FORM_TEXT];
  char password[FORM_TEXT];
  if (post_get_str("loginid", id, "", sizeof id) == 0 ||
      post_get_str("login_passwd", password, "", sizeof password) == 0) {
    return HTML_RESULT_NONE;
  }
  const gw_config_record_t& rec = gw_config_record;
  const auto same = [](const char* field, size_t size, const char* posted) {
    // A stored field may fill its array without a terminator, so its length is bounded by the
    // array size. Comparing lengths first keeps "adm" from matching "admin".
    const size_t n = strnlen(field, size);
    return n == std::strlen(posted) && std::memcmp(field, posted, n) == 0;
  };
  if (!same(rec.web_admin_id, sizeof rec.web_admin_id, id) ||
      !same(rec.web_admin_pw, sizeof rec.web_admin_pw, password)) {
    return HTML_RESULT_NONE;
  }
  set_login_status(1);
  return HTML_RESULT_LOGIN_OK;
}

uint32_t POST_setnetwork() {
  if (!loggedIn()) {
    return HTML_RESULT_NOT_LOGGED_IN;
  }
  // The buttons are tried in this order and the first one found decides. An upgrade post reads
  // only the upgrade address and saves no settings.
  if (pressed("network_cmd_ok")) {
    return saveNetwork();
  }
  if (pressed("upgrade_cmd_ok")) {
    return startUpgrade();
  }
  if (pressed("restart_cmd")) {
    noinform_chk = 1;
    return HTML_RESULT_CONFIRM;
  }
  return HTML_RESULT_NONE;
}

namespace {
uint32_t twoButtons(const char* first, uint32_t firstResult, const char* second,
                    uint32_t secondResult) {
  if (!loggedIn()) {
    return HTML_RESULT_NOT_LOGGED_IN;
  }
  if (pressed(first)) {
    return firstResult;
  }
  // One-button pages pass nullptr as second, and the test keeps it from reaching the table lookup.
  // If both buttons were sent, the first wins.
  if (second != nullptr && pressed(second)) {
    return secondResult;
  }
  return HTML_RESULT_NONE;
}
} // namespace

uint32_t POST_conf_reset() {
  // The handler only reports the choice; nothing is restarted here.
  return twoButtons("aom_restart", HTML_RESULT_RESTART, "aom_cancel", HTML_RESULT_BACK);
}

uint32_t POST_ipaddr_error() {
  return twoButtons("aom_ip_error", HTML_RESULT_BACK, nullptr, HTML_RESULT_NONE);
}

uint32_t POST_upgrade_complete() {
  return twoButtons("upgrade_restart", HTML_RESULT_RESTART, "upgrade_cancel", HTML_RESULT_BACK);
}

uint32_t POST_vlan_Id_error() {
  return twoButtons("aom_vlanid_error", HTML_RESULT_BACK, nullptr, HTML_RESULT_NONE);
}

void vhttp_post_power_on() {
  // With the address empty, check_ip_validation refuses it until parseUpgradeSvrUrl has accepted a
  // new one.
  std::memset(upgrade_svr_addr, 0, sizeof upgrade_svr_addr);
  std::memset(upgrade_svr_path, 0, sizeof upgrade_svr_path);
}
