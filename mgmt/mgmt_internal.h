// What the front-ends' own files share: the web server's state and reply
// writers, the pages and their fillers, the form handlers, and the
// command line's helpers.
#pragma once

#include "mgmt/mgmt.h"
#include "vhttp_parse.h"

#include "os/kernel.h"

#include <cstddef>
#include <cstdint>

// A task entry of the kernel for a function without arguments.
template <auto F>
int mgmt_task_entry(os_arg_t /*a1*/, os_arg_t /*a2*/, os_arg_t /*a3*/, os_arg_t /*a4*/,
                    os_arg_t /*a5*/, os_arg_t /*a6*/, os_arg_t /*a7*/, os_arg_t /*a8*/,
                    os_arg_t /*a9*/, os_arg_t /*a10*/) {
  F();
  return 0;
}

// ---- web server state -------------------------------------------------------------

inline constexpr uint16_t HTTP_PORT = 8080;
inline constexpr uint32_t HTML_INDEX_UNREAD = 0xFFFFFFFFU; // a post whose header was unreadable
inline constexpr uint32_t LOGIN_IDLE_PERIODS = 10;          // of 30 s

extern int http_fd;
extern int tHTTPD_ID;
extern SEM_ID sem_html_usable;
extern uint32_t login_status;
extern uint32_t permit_login_addr;
extern uint32_t remote_login_addr;
extern uint32_t before_login_addr;
extern uint32_t login_timer;
extern uint32_t g_html_index;
extern uint32_t g_pre_html_index;
extern uint32_t g_html_result;
extern int http_debug;
extern int kludge_delay;

inline constexpr size_t IMAGE_TOP_LEN = 9387;
extern const uint8_t image_top[IMAGE_TOP_LEN];

// ---- web server core ----------------------------------------------------------------

int _httpd_Task();
void _http_timer_task();
int vhttpProcess(int fd);
int vhttpReadInputLine(int fd, char* buf, int max);
int vhttpProcessURL(int fd, const char* url);
void vhttpSendErr(int fd, int code, const char* text);
int vhttpWriteSock(int fd, const char* text);
void vhttpSendGIF(int fd, const char* name);
void vhttpSendJPEG(int fd, const char* name);
int vhttpSendIndex(int fd);
int vhttpSendLogin(int fd);
void vhttpSendText(int fd, const char* name);
void vhttpSendCGI(int fd, const char* name);
uint32_t check_web_login_status();
void set_login_status(uint32_t on);
int http_login_timer();
int http_reset_task();
int upgrade_task();
void errorMsg(const char* text);

// The connection being handled (one at a time), for the reader and the writers.
vhttp_conn* vhttp_connection(int fd);
// Status line and headers of the reply, once per connection: code with its
// reason, the content type, and the body's length when known (-1 unknown).
void vhttp_begin_reply(int fd, int code, const char* type, long length);
// Body bytes out through the connection's buffer (sent when full and at the
// end): 0, or -1 once a write failed (later ones are dropped).
int vhttp_send(int fd, const char* data, size_t length);
int vhttp_flush(int fd);

// ---- pages (vhttp_pages.cpp) ------------------------------------------------------

inline constexpr int HTML_FILES = 20;
struct HTML_FILE {
  char name[32];
  const char* text;
};
extern HTML_FILE g_HTMLFiles[HTML_FILES];

struct IP_ADDR_ERROR {
  char Error_Item[64];
  char Error_IP_Addr[32];
};
struct VLAN_ID_ERROR {
  char Error_Item[64];
  char Error_Vlan_Id[32];
};
extern IP_ADDR_ERROR g_IP_Addr_Error;
extern VLAN_ID_ERROR g_vlanId_Error;
extern uint32_t noinform_chk;
extern const char* beforeAddr;
extern const char* afterAddr;

// Fills the page table (the server's start).
void vhttp_pages_init();
int vhttpSendHTML(int fd, const char* name);
int vhttpGetDataFromWeb(int fd, const char* url);
int get_html_by_index(uint32_t index, char* buf);
void changeHTML_setnetwork(int fd, const char* tmpl);
void changeHTML_ip_error(int fd, const char* tmpl);
void changeHTML_vlanId_error(int fd, const char* tmpl);
void changeHTML_upgrade(int fd, const char* tmpl);
void sendHTML_partial(int fd, const char* text);
void change_param_ptr(const char* text, int fd);
void change_param_int(int n, int fd);
void change_param_radio_button(int sel, int count, int fd);
void change_param_dropdown_box(int sel, int count, int fd);
void change_param_radio_button2(int sel, int count, int fd);
int get_vlan_val(const char* text, int* enable, int* id, int* priority);
// Value shown in a password box for a stored password (never the password).
inline constexpr const char* VHTTP_PASSWORD_MASK = "********";

// The page texts (vhttp_templates.cpp), in page-table order: the twelve
// pages, then "save_fail.html", the answer to a save whose settings did not
// reach the flash.
inline constexpr int VHTTP_PAGES = 13;
extern const char* const vhttp_page_names[VHTTP_PAGES];
extern const char* const vhttp_page_texts[VHTTP_PAGES];
// Slots each page's filler writes.
extern const int vhttp_page_slots[VHTTP_PAGES];

// ---- form handlers (vhttp_post.cpp) -----------------------------------------------

// Results of the handlers (the page choice reads them).
enum : uint32_t {
  HTML_RESULT_NONE = 1,
  HTML_RESULT_LOGIN_OK = 2,
  HTML_RESULT_BACK = 3,
  HTML_RESULT_CONFIRM = 4,
  HTML_RESULT_RESTART = 5,
  HTML_RESULT_IP_ERROR = 6,
  HTML_RESULT_NOT_LOGGED_IN = 7,
  HTML_RESULT_UPGRADE = 8,
  HTML_RESULT_UPGRADE_FAIL = 9,
  HTML_RESULT_VLAN_ERROR = 10,
  HTML_RESULT_SAVE_FAIL = 11, // settings not stored
};

extern char upgrade_svr_addr[64];
extern char upgrade_svr_path[32];

void vhttpWriteDataToMem(int index);
int post_get_str(const char* name, char* buf, const char* def, int size);
int post_get_int(const char* name, int* out, int def);
int post_get_radio2(const char* name, int* out, int on, int off);
int check_ip_validation(const char* text);
// Host and directory of the upgrade server text: 1, or 0 (both empty) when
// a part does not fit its field.
int parseUpgradeSvrUrl(const char* text);
uint32_t POST_login();
uint32_t POST_setnetwork();
uint32_t POST_conf_reset();
uint32_t POST_ipaddr_error();
uint32_t POST_upgrade_complete();
uint32_t POST_vlan_Id_error();

// ---- command line (cmd_*.cpp) -----------------------------------------------------

// Group handlers: the words from the group word on (group, option,
// value). The set handlers answer 1 done, 0 refused, -1 not stored.
int network_cmd_set(int argc, char** argv);
int system_cmd_set(int argc, char** argv);
int coding_cmd_set(int argc, char** argv);
int kp_cmd_set(int argc, char** argv);
void network_cmd_show();
void system_cmd_show();
void coding_cmd_show();
void kp_cmd_show();
void network_cmd_usage();
void system_cmd_usage();
void coding_cmd_usage();
void kp_cmd_usage();
void show_cmd_usage();
void set_cmd_usage();
int util_on_off_parse_value(char* text);
void str_upr(char* text);
int setNetworkMode(int mode);
int getNetworkMode();
int get_network_info(char* ip, char* gw, char* mask, char* dns);
int setNetworkIP(const char* ip, const char* gw, const char* mask, const char* dns);
int setPPPoE(const char* id, const char* pass);
const char* getCurrentImageVersion();
// The text of a setting into buf (size bytes), "" when missing: true when present.
bool mgmt_getenv(const char* key, char* buf, size_t size);
// Writes a setting only when its stored text differs (a missing key
// differs): 0 unchanged or written, -1 not stored. *changed tells which.
int mgmt_setenv_changed(const char* key, const char* value, bool* changed);
// true when IPA, SUBNET_MASK and IPA_GATEWAY all hold addresses.
bool mgmt_boot_addresses_set();
// "V%2.2d.%2.2d(%s)\n" or "00.00"-style version texts of the running bank.
bool mgmt_image_version(int* version, char* date, size_t size);

// ---- power-on state of each file ---------------------------------------------------

void vhttp_core_power_on();
void vhttp_pages_power_on();
void vhttp_post_power_on();
void mgmt_shell_register();
void mgmt_shell_power_on();
