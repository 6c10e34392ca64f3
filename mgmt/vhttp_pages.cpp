// The embedded pages: the page table, the choice of the page that answers
// a request (by name, the page index of the last post and its handler's
// result), and the filling of the templates' value slots in order.
#include "mgmt_internal.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "mvx_dbg.h"
#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "upgrade/upgrade.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Chooses and sends the embedded pages. vhttpSendHTML takes the requested name, lets choosePage
// replace it according to the last post, and sends the text either whole or through a filler. A
// filler walks the template from one placeholder word to the next, so its calls must match the
// slots in order and number. The position of that walk and the error texts are globals; the
// semaphore is held for the whole of a page.
HTML_FILE g_HTMLFiles[HTML_FILES];
IP_ADDR_ERROR g_IP_Addr_Error;
VLAN_ID_ERROR g_vlanId_Error;
// While this is zero a confirmed restart after a post with index 3 shows "inform_restart.html",
// otherwise "re_login.html".
uint32_t noinform_chk = 0;
// The start of the template text not yet sent; it is set only between startFilling and
// finishFilling.
const char* beforeAddr = nullptr;
const char* afterAddr = nullptr;

namespace {

constexpr size_t textLength(const char* s) { return *s == '\0' ? 0 : 1 + textLength(s + 1); }
constexpr size_t PLACEHOLDER_LEN = textLength(APP_PLACEHOLDER_WORD);
static_assert(PLACEHOLDER_LEN == 7, "the placeholder word has seven letters");

// Indexed by the page index of the earlier post, 0 to 4.
const char* const kPrevious[] = {"setnetwork.html", "log_in.html", "setnetwork.html",
                                 "confirm_restart.html", "ipaddr_error.html"};

// The page for the last post's index and result; *restart when a restart
// follows it.
const char* choosePage(const char* requested, bool* restart, char* previous) {
  // An index or result without a rule below leaves the requested page. The returned pointer may be
  // the caller's buffer previous, which must hold 64 bytes and outlive its use.
  const uint32_t index = g_html_index;
  const uint32_t result = g_html_result;
  *restart = false;
  if (index == 1) {
    return result == HTML_RESULT_NONE ? "retry_login.html" : requested;
  }
  if (index == 2) {
    switch (result) {
    case HTML_RESULT_CONFIRM:
      return "confirm_restart.html";
    case HTML_RESULT_IP_ERROR:
      return "ipaddr_error.html";
    case HTML_RESULT_NOT_LOGGED_IN:
      return "retry_login.html";
    case HTML_RESULT_UPGRADE:
      return "upgrade.html";
    case HTML_RESULT_UPGRADE_FAIL:
      return "upgrade_fail.html";
    case HTML_RESULT_VLAN_ERROR:
      return "vlanid_error.html";
    case HTML_RESULT_SAVE_FAIL:
      return "save_fail.html";
    default:
      return requested;
    }
  }
  if (index == 3 && result == HTML_RESULT_RESTART) {
    *restart = true;
    return noinform_chk == 0 ? "inform_restart.html" : "re_login.html";
  }
  if (index == 5 && result == HTML_RESULT_RESTART) {
    *restart = true;
    return "re_login.html";
  }
  if ((index == 3 || index == 5) && result == HTML_RESULT_NOT_LOGGED_IN) {
    return "retry_login.html";
  }
  if (index >= 3 && index <= 6 && result == HTML_RESULT_BACK) {
    // Here the index of the post before this one counts, since g_html_index already holds the post
    // that asked to go back.
    get_html_by_index(g_pre_html_index, previous);
    return previous;
  }
  return requested;
}

const HTML_FILE* findPage(const char* name) {
  for (const HTML_FILE& f : g_HTMLFiles) {
    // Unused entries have empty names and are passed over, so an empty name finds no page. Case
    // matters here.
    if (f.name[0] != '\0' && std::strcmp(f.name, name) == 0) {
      return &f;
    }
  }
  return nullptr;
}

using filler = void (*)(int fd, const char* tmpl);

// A null result means that the page has no slots to fill and goes out unchanged with its exact
// length.
filler fillerOf(const char* name) {
  struct row {
    const char* name;
    filler fill;
  };
  static constexpr row rows[] = {
      {"ipaddr_error.html", changeHTML_ip_error},      {"setnetwork.html", changeHTML_setnetwork},
      {"upgrade.html", changeHTML_upgrade},            {"upgrade_complete.html", changeHTML_upgrade},
      {"vlanid_error.html", changeHTML_vlanId_error},
  };
  for (const row& r : rows) {
    if (std::strcmp(r.name, name) == 0) {
      return r.fill;
    }
  }
  return nullptr;
}

void sendPiece(int fd, const char* from, size_t length) {
  if (length > 0) {
    vhttp_send(fd, from, length);
  }
}

void startFilling(const char* tmpl) {
  beforeAddr = tmpl;
  afterAddr = tmpl;
}

// Sends what follows the last slot. No slot may be filled after this, as beforeAddr is null again.
void finishFilling(int fd) {
  sendPiece(fd, beforeAddr, std::strlen(beforeAddr));
  beforeAddr = nullptr;
  afterAddr = nullptr;
}

// Uses up one slot per option and marks the one numbered sel, counting from 1: 2 of 3 gives an
// empty slot, the word, and an empty slot. A sel out of range marks none, but the slots are still
// used up, so those that follow stay in step.
void sendSlots(const char* word, int sel, int count, int fd) {
  for (int i = 1; i <= count; ++i) {
    sendHTML_partial(fd, i == sel ? word : "");
  }
}

// A setting into a slot, escaped; a missing key fills nothing.
void settingSlot(const char* key, int fd) {
  char value[256];
  mgmt_getenv(key, value, sizeof value);
  change_param_ptr(value, fd);
}

// A stored password is never sent: its box shows the mask.
void passwordSlot(const char* key, int fd) {
  char value[256];
  mgmt_getenv(key, value, sizeof value);
  change_param_ptr(value[0] != '\0' ? VHTTP_PASSWORD_MASK : "", fd);
}

void portSlot(const char* key, int fd) {
  char value[256];
  // Unlike the other slots this one also writes: showing the page stores a missing port as
  // "FFFFFFFF", while the page itself shows "0xFFFFFFFF".
  if (!mgmt_getenv(key, value, sizeof value)) {
    bool changed = false;
    mgmt_setenv_changed(key, "FFFFFFFF", &changed);
    change_param_ptr("0xFFFFFFFF", fd);
    return;
  }
  change_param_ptr(value, fd);
}

void addressSlot(int (*get)(uint32_t*), int fd) {
  // The getter's result is not read; one that writes nothing shows as the all-zero address.
  uint32_t addr = 0;
  get(&addr);
  char text[NET_INET_ADDR_LEN + 2];
  nwx_inet_ntoa_b(addr, text);
  change_param_ptr(text, fd);
}

// Gives the gateway call the signature that addressSlot takes.
int gatewayOf(uint32_t* gw) {
  hwu_get_gateway_ip_address(gw);
  return 0;
}

struct vlan_value {
  int enable, id, priority;
};

// A missing or unreadable setting gives 0 for all three values, which the page shows as a disabled
// VLAN.
vlan_value vlanSetting(const char* key) {
  char text[64];
  vlan_value v{0, 0, 0};
  if (mgmt_getenv(key, text, sizeof text) &&
      get_vlan_val(text, &v.enable, &v.id, &v.priority) != 2) {
    v = vlan_value{0, 0, 0};
  }
  return v;
}

} // namespace

// ---- page choice and sending ----------------------------------------------------------

int vhttpSendHTML(int fd, const char* name) {
  // Each return below has to give the semaphore back, or the next page would wait forever.
  semTake(sem_html_usable, WAIT_FOREVER);
  if (http_debug != 0) {
    osPrintf("[WEB] g_html_index value is %d !!\n", static_cast<int>(g_html_index));
  }
  bool restart = false;
  char previous[64] = "";
  const char* chosen = choosePage(name, &restart, previous);
  // Overrules choosePage, so that polling this name follows the running upgrade and not the last
  // post.
  if (stricmp(name, "upgrade_wait.html") == 0) {
    chosen = upgrade_processing != 0 ? "upgrade.html" : "upgrade_complete.html";
  }
  if (http_debug != 0) {
    osPrintf("[WEB] html_name is [%s ] !!\n", chosen);
  }
  const HTML_FILE* page = findPage(chosen);
  // No reply has begun at this point, so an unknown page sends nothing and returns 0.
  if (page == nullptr || page->text == nullptr) {
    semGive(sem_html_usable);
    return 0;
  }
  const filler fill = fillerOf(page->name);
  // The length of a filled page is not known before its values are in, so it is left out and the
  // close marks the end.
  vhttp_begin_reply(fd, 200, "text/html; charset=utf-8",
                    fill != nullptr ? -1 : static_cast<long>(std::strlen(page->text)));
  if (std::strcmp(page->name, "log_in.html") == 0 || std::strcmp(page->name, "re_login.html") == 0 ||
      std::strcmp(page->name, "retry_login.html") == 0 ||
      std::strcmp(page->name, "inform_restart.html") == 0) {
    // Showing one of these pages ends the session of the client it goes to, if that client is the
    // permitted one.
    set_login_status(0);
  }
  if (fill != nullptr) {
    fill(fd, page->text);
  } else {
    vhttpWriteSock(fd, page->text);
  }
  // Only a confirmed restart restarts: asking for the page itself does not.
  if (restart) {
    // The helper resets the hardware about a second after it starts, so the page must have left
    // the buffer by then.
    vhttp_flush(fd);
    http_reset_task();
  }
  semGive(sem_html_usable);
  return 1;
}

// buf must hold 64 bytes. The answer is 2 with a name, or 1 with an empty string for an index
// above 4.
int get_html_by_index(uint32_t index, char* buf) {
  buf[0] = '\0';
  if (index >= sizeof kPrevious / sizeof kPrevious[0]) {
    return 1;
  }
  std::snprintf(buf, 64, "%s", kPrevious[index]);
  return 2;
}

// ---- template filling --------------------------------------------------------------------

void sendHTML_partial(int fd, const char* text) {
  // Sends the text up to the next placeholder, then the value, and moves past the word, which
  // itself is never sent. A value beyond the last slot is dropped without a message.
  const char* slot = std::strstr(beforeAddr, APP_PLACEHOLDER_WORD);
  if (slot == nullptr) {
    return;
  }
  afterAddr = slot;
  sendPiece(fd, beforeAddr, static_cast<size_t>(slot - beforeAddr));
  sendPiece(fd, text, std::strlen(text));
  beforeAddr = slot + PLACEHOLDER_LEN;
}

void change_param_ptr(const char* text, int fd) {
  char out[VHTTP_VALUE_MAX + 1];
  // Text values are escaped here; numbers and the fixed words of sendSlots go to sendHTML_partial
  // directly, as they hold nothing to escape.
  vhttp_escape(text, out, sizeof out, VHTTP_VALUE_MAX);
  sendHTML_partial(fd, out);
}

void change_param_int(int n, int fd) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", n);
  sendHTML_partial(fd, text);
}

void change_param_radio_button(int sel, int count, int fd) { sendSlots("checked", sel, count, fd); }

void change_param_dropdown_box(int sel, int count, int fd) {
  sendSlots("selected", sel, count, fd);
}

// For options numbered from 2: sel 2 with count 3 fills two slots and marks the first, and sel 1
// marks none.
void change_param_radio_button2(int sel, int count, int fd) {
  sendSlots("checked", sel - 1, count - 1, fd);
}

int get_vlan_val(const char* text, int* enable, int* id, int* priority) {
  // Three one-digit numbers with two blanks, such as "1 2 3", already take five characters.
  if (text == nullptr || std::strlen(text) < 5) {
    return 1;
  }
  int e = 0;
  int i = 0;
  int p = 0;
  // Read into locals first, so that a partial match such as "1 200" returns 1 and leaves the
  // caller's values alone.
  if (std::sscanf(text, "%d %d %d", &e, &i, &p) != 3) {
    return 1;
  }
  *enable = e;
  *id = i;
  *priority = p;
  return 2;
}

namespace {
// A page of two text slots; with the debug words set each value is traced
// under its name.
void fillTwo(int fd, const char* tmpl, const char* first, const char* second,
             const char* firstName = nullptr, const char* secondName = nullptr) {
  startFilling(tmpl);
  if (http_debug != 0 && firstName != nullptr) {
    // Only firstName is tested above, so a caller that gives it must give secondName too.
    osPrintf("[WEB] %s = [%s]\n", firstName, first);
    osPrintf("[WEB] %s = [%s]\n", secondName, second);
  }
  change_param_ptr(first, fd);
  change_param_ptr(second, fd);
  finishFilling(fd);
}
} // namespace

void changeHTML_ip_error(int fd, const char* tmpl) {
  fillTwo(fd, tmpl, g_IP_Addr_Error.Error_Item, g_IP_Addr_Error.Error_IP_Addr,
          "g_IP_Addr_Error.Error_Item", "g_IP_Addr_Error.Error_IP_Addr");
}

void changeHTML_vlanId_error(int fd, const char* tmpl) {
  fillTwo(fd, tmpl, g_vlanId_Error.Error_Item, g_vlanId_Error.Error_Vlan_Id,
          "g_vlanId_Error.Error_Item", "g_vlanId_Error.Error_Vlan_Id");
}

void changeHTML_upgrade(int fd, const char* tmpl) {
  fillTwo(fd, tmpl, module_str_boot, module_str_main);
}

// Fills 59 slots in template order; a call added, removed or moved here shifts the values after it
// unless the template changes with it. The error records are cleared first, so an item reported
// earlier does not linger once this page is shown again.
void changeHTML_setnetwork(int fd, const char* tmpl) {
  std::memset(&g_IP_Addr_Error, 0, sizeof g_IP_Addr_Error);
  std::memset(&g_vlanId_Error, 0, sizeof g_vlanId_Error);
  startFilling(tmpl);

  char mode[32];
  mgmt_getenv("NETWORK_MODE", mode, sizeof mode);
  // Any mode other than STATIC is shown as dhcp.
  const bool isStatic = std::strcmp(mode, "STATIC") == 0;
  const vlan_value lan = vlanSetting("VLAN_LAN_PORT");
  const vlan_value pc = vlanSetting("VLAN_PC_PORT");
  char dot1x[16];
  mgmt_getenv("8021X_ENABLE", dot1x, sizeof dot1x);
  const bool dot1xOn = dot1x[0] == '1';

  // slots 1-4: the values the page's script starts from
  change_param_ptr(isStatic ? "static" : "dhcp", fd);
  change_param_int(lan.enable, fd);
  change_param_int(pc.enable, fd);
  change_param_ptr(dot1xOn ? "1" : "0", fd);

  // slots 5-24: the four server slots
  static constexpr const char* kSuffix[] = {"", "_2", "_3", "_4"};
  for (uint32_t slot = 1; slot <= 4; ++slot) {
    char key[32];
    // The first server's keys have no suffix: slot 1 reads "SYSTEM_IP", slot 2 "SYSTEM_IP_2".
    std::snprintf(key, sizeof key, "SYSTEM_IP%s", kSuffix[slot - 1]);
    settingSlot(key, fd);
    // current_server_index counts from 1 like slot, and the word appears only after a successful
    // authentication.
    change_param_ptr(slot == current_server_index && kp_get_auth_success() == 1 ? "Connected" : "",
                     fd);
    std::snprintf(key, sizeof key, "PHONE_ID%s", kSuffix[slot - 1]);
    settingSlot(key, fd);
    std::snprintf(key, sizeof key, "PHONE_PASS%s", kSuffix[slot - 1]);
    passwordSlot(key, fd);
    std::snprintf(key, sizeof key, "AOM_PORT%s", kSuffix[slot - 1]);
    portSlot(key, fd);
  }

  // slot 25: MAC address
  uint8_t mac[6] = {};
  char text[128] = "";
  // When the address cannot be read, text stays empty, but the slot must still be filled.
  if (hwu_get_mac_address(mac) == 0) {
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
  }
  change_param_ptr(text, fd);

  // slots 26-30: connection mode and addresses
  change_param_radio_button(isStatic ? 1 : 2, 2, fd);
  // A static set-up shows the stored settings, any other mode the addresses in use now.
  if (isStatic) {
    settingSlot("IPA", fd);
    settingSlot("SUBNET_MASK", fd);
    settingSlot("IPA_GATEWAY", fd);
  } else {
    addressSlot(hwu_get_ip_address, fd);
    addressSlot(hwu_get_netmask, fd);
    addressSlot(gatewayOf, fd);
  }

  // slots 31-53: the VLANs
  change_param_dropdown_box(lan.enable != 0 ? 2 : 1, 2, fd);
  change_param_int(lan.id, fd);
  // Priorities 0 to 7 are options 1 to 8, so 3 selects the fourth. A value out of range selects
  // option 8, priority 7, here and option 5, priority 4, for the PC port.
  change_param_dropdown_box(lan.priority >= 0 && lan.priority < 8 ? lan.priority + 1 : 8, 8, fd);
  change_param_dropdown_box(pc.enable != 0 ? 2 : 1, 2, fd);
  change_param_int(pc.id, fd);
  change_param_dropdown_box(pc.priority >= 0 && pc.priority < 8 ? pc.priority + 1 : 5, 8, fd);
  mgmt_getenv("VLAN_ID_PHONE_PCPORT", text, sizeof text);
  // An empty text gives 0.
  change_param_int(std::atoi(text), fd);

  // slots 54-57: 802.1X
  change_param_dropdown_box(dot1xOn ? 2 : 1, 2, fd);
  settingSlot("8021X_ID", fd);
  passwordSlot("8021X_PWD", fd);

  // slots 58-59: software version and upgrade server
  int version = 0;
  char date[64];
  if (mgmt_image_version(&version, date, sizeof date)) {
    // Version 312 is printed as "V03.12" with the date in brackets.
    std::snprintf(text, sizeof text, "V%2.2d.%2.2d(%s)\n", version / 100, version % 100, date);
  } else {
    std::snprintf(text, sizeof text, "V00.00\n");
  }
  change_param_ptr(text, fd);
  settingSlot("IPA_SVR", fd);
  finishFilling(fd);
}

// Copies the names but only points to the texts. Entries beyond VHTTP_PAGES stay empty, and
// findPage skips them.
void vhttp_pages_init() {
  std::memset(g_HTMLFiles, 0, sizeof g_HTMLFiles);
  for (int i = 0; i < VHTTP_PAGES; ++i) {
    std::snprintf(g_HTMLFiles[i].name, sizeof g_HTMLFiles[i].name, "%s", vhttp_page_names[i]);
    g_HTMLFiles[i].text = vhttp_page_texts[i];
  }
}

void vhttp_pages_power_on() {
  vhttp_pages_init();
  std::memset(&g_IP_Addr_Error, 0, sizeof g_IP_Addr_Error);
  std::memset(&g_vlanId_Error, 0, sizeof g_vlanId_Error);
  noinform_chk = 0;
  beforeAddr = nullptr;
  afterAddr = nullptr;
}
