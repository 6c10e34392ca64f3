// What the upgrade's own files share: the firmware file format and the
// flash write, the LED bands, the image downloads over TFTP and HTTP, the
// HTTP client, the set files and the "dl" command.
#pragma once

#include "upgrade/upgrade.h"

#include "net/sock/sock.h"

#include <cstddef>
#include <cstdint>

// ---- the firmware file ------------------------------------------------------------------

// The vendor wrapper in front of the image header.
inline constexpr uint32_t UPGRADE_WRAPPER_LEN = 25;
inline constexpr uint32_t UPGRADE_HEADER_LEN = 36;
inline constexpr char UPGRADE_VENDOR[] = "TAVIRON"; // compared over 7 bytes
inline constexpr uint32_t UPGRADE_VENDOR_LEN = 7;
inline constexpr uint32_t UPGRADE_VERSION_AT = 8; // 4 ASCII digits
inline constexpr uint32_t UPGRADE_DATE_AT = 13;   // 10 characters
inline constexpr uint32_t UPGRADE_DATE_LEN = 10;
inline constexpr uint32_t UPGRADE_CODE_LENGTH_AT = 29; // the header's Code length in the file
// Bytes of the file the vendor check needs.
inline constexpr uint32_t UPGRADE_WRAPPER_CHECK_LEN = 33;

// Image types as every caller passes them.
inline constexpr int UPGRADE_TYPE_PSP = 0;
inline constexpr int UPGRADE_TYPE_IMAGE = 1;
inline constexpr int UPGRADE_TYPE_DSP = 9;

// The nine header words, in file order.
struct upgrade_header {
  uint32_t magic;
  uint32_t code_length;
  uint32_t offset;
  uint32_t dest_addr;
  uint32_t exec_addr;
  uint32_t header_sum;
  uint32_t code_sum;
  uint32_t next_header;
  uint32_t options;
};

// Copies the header words of image (the header's start) into header; gives
// the read position behind it (36).
uint32_t flash_sw_update_read_header(const uint8_t* image, upgrade_header* header);
// Checks the image (header start, file start + 25) of a file of fileLength
// bytes and writes it into the section of its type, then records its keys:
// 1 written, 0 refused or failed.
int upgrade_image_write_flash(const uint8_t* image, uint32_t fileLength, uint16_t version, int type,
                              int report, const char* date);
// The name the next image write records in its NAME key; NULL (the default)
// takes the name slot of the last set. Cleared by every write.
void upgrade_image_name_set(const char* name);

// Upgrade progress on the key LEDs: phase 1 start, 2 download, 4 flash write.
void KPLED_Upgrade(int phase, int percent);
void KPLCD_Upgrade();

// ---- the image downloads -------------------------------------------------------------------

// One heap block per image download.
inline constexpr uint32_t UPGRADE_BUF_SIZE = 1769491;

// Only a dotted IPv4 address reaches a request.
bool upgrade_server_ok(const char* server);
// A path reaches a request only without controls, blanks and DEL.
bool upgrade_path_ok(const char* path);

// Progress of one image arriving in the download buffer: the wrapper check
// as soon as its bytes are in, the LED bands at every step-th read.
struct upgrade_rx {
  uint32_t block = 512; // bytes a read delivers at most, for the pacing
  bool say_size = true; // the TFTP download prints the image size it expects
  bool checked = false; // the wrapper passed
  uint32_t blocks = 0;  // Code length / block
  uint32_t step = 1;
  uint32_t percent = 0; // the last band shown: 10, 20, ...
  uint16_t version = 0;
  char date[UPGRADE_DATE_LEN + 1] = {};
  char version_text[5] = {};
};
// Called after read number n (from 0) that left length bytes of the file in
// buffer: dots, LED bands and, once 33 bytes are in, the wrapper check (with
// its console line, UPGRADE and IPA_SVR). 0 for a wrong vendor (already said
// and the call server unlocked), else 1.
int upgrade_rx_step(upgrade_rx* rx, uint32_t n, const uint8_t* buffer, uint32_t length, const char* server);
// TRUE when the bands came as far as they must for the whole file (a short
// image of fewer than ten blocks is not held to it).
bool upgrade_rx_complete(const upgrade_rx& rx, uint32_t percent);

// The end every image download shares once the file is in: the write and
// the UPGRADE key, then without reboot the unlock message. 0 failed, 1
// written, 2 written and the reboot is due (the caller frees its buffer and
// calls upgrade_reboot).
int upgrade_write_and_finish(const uint8_t* file, uint32_t length, uint16_t version, int type, int reboot,
                             int report, const char* date);
[[noreturn]] void upgrade_reboot();

// The TFTP transfer: the file into buffer (at most size bytes). Gives the
// byte count, -1 when the transfer did not start, -2 when the server sent an
// error (also after data), -3 when the file is larger than the buffer, -4
// for a server or file that may not reach a request.
long upgrade_tftp_get(const char* server, const char* file, uint8_t* buffer, uint32_t size);
// The same with a look at every read that delivered data (its number from 0
// and the bytes in so far): a look that gives false ends the transfer (-5).
using upgrade_tftp_look = bool (*)(void* context, uint32_t read, uint32_t length);
long upgrade_tftp_transfer(const char* server, const char* file, uint8_t* buffer, uint32_t size,
                           upgrade_tftp_look look, void* context);

int upgrade_by_tftp(int type, const char* server, const char* file, int reboot, int report);
int upgrade_by_http(int type, const char* server, const char* path, int reboot, int report);

// ---- the HTTP client -------------------------------------------------------------------------

// Result codes of a fetch.
inline constexpr int HTTP_RESULT_FAIL = 0;
inline constexpr int HTTP_RESULT_NO_CONNECT = 1;
inline constexpr int HTTP_RESULT_SEND_FAIL = 2;
inline constexpr int HTTP_RESULT_AUTH = 4;
inline constexpr int HTTP_RESULT_BODY = 5;

inline constexpr size_t HTTP_REQUEST_LEN = 1024; // 1023 characters and a NUL
inline constexpr size_t HTTP_LINE_LEN = 1024;
inline constexpr size_t HTTP_TEXT_BODY_LEN = 5120;

// What the last image fetch left: its length, the wrapper's version text and date.
extern uint32_t gImageSize;
extern char gVersion[5];
extern char gUpgrade_date[UPGRADE_DATE_LEN + 1];

// The GET request for target on host: its length, or -1 when it does not
// fit (or a text is refused). agent NULL sends an empty User-Agent.
int http_build_request(char* out, size_t size, const char* target, const char* host, const char* agent);

// The status line's verdict.
enum class http_status_verdict { not_http, ok, bad_major, bad_minor, bad_code };
http_status_verdict http_parse_status_line(const char* line, int* code);

// Tests run their server elsewhere: the port that stands for 80 (0: 80).
void upgrade_http_port_set(uint16_t port);

int yconnect(const net::sockaddr_in* address);
int yconnect_2();
int _TCP_Send(int socket, const char* data, int length);
int _TCP_Recv(int socket, char* buffer, int length);
int prov_http_get(const char* server, int port, int auth, const char* request);
int prov_http_get_2(int socket, int auth, const char* request);
int prov_download_http(const char* server, int port, const char* path, const char* agent);
int image_http_get(const char* server, int port, int auth, const char* request, uint8_t* buffer);
// Buffers of at least 512 bytes each.
int get_auth_info_from_file(const char* file, char* realm, char* qop, char* nonce, char* algorithm,
                            char* domain);

// ---- set files --------------------------------------------------------------------------------

inline constexpr size_t UPGRADE_INI_LEN = 1024;   // 1023 bytes of text and a NUL
inline constexpr size_t UPGRADE_VALUE_LEN = 200;  // 199 characters and a NUL

// Removes comment lines (with their line ends) and every blank and tab.
void SharpToReturnSkip(const char* text, char* clean);
// The value of key in a cleaned text (a shared buffer, valid until the next
// lookup), or NULL.
const char* nmmp_util_string_search(const char* text, const char* key);
// The same with the reason: 1 found, 0 absent, -1 a value over its limit.
int upgrade_ini_lookup(const char* text, const char* key, const char** value);

// Modes: which file of a set.
inline constexpr int UPGRADE_INI_SECOND = 1; // "qvppath.ini"
inline constexpr int UPGRADE_INI_THIRD = 2;  // "qvpfile.ini"
inline constexpr int UPGRADE_INI_FIRST = 3;  // "loadrun.ini"

int config_download(const char* server, const char* file, int mode);
int config_download_by_http(const char* server, const char* file, int mode);
int store_remote_configuration(const char* server, const char* file);
int store_remote_configuration_by_http(const char* server, const char* file);
void display_fail_reason();

// ---- the "dl" command --------------------------------------------------------------------------

int sw_upgrade_dbg_cmd(int argc, char** argv);
void sw_upgrade_dbg_usage();
int upgrade_test();

// ---- the upload service ---------------------------------------------------------------------
// Started from the target shell; task "UPLT" serves one connection at a time
// on TCP port 7400.

// Registers spy key "UPLD" at level and creates "UPLT": 1, or 0 when the
// task cannot be made (1 also when the service runs already).
int autoUpload_init(int level);
// autoUpload_init(0) after 5 s; restart_upld_task runs it as the task
// "restart_upld".
void restart_upld();
void restart_upld_task();
// A progress line to the connected uploader (nothing without one).
void UPLD_upgrading_status(int percent);
// The number of the state "UPLT" runs.
extern uint32_t UpldCurrState;
uint32_t get_current_upld_status();
// One line of the client (at most 127 printable characters) into buffer
// (128 bytes), under a 30 s watchdog: its length, or -1 when the
// connection closed or failed first.
int getString_from_client(char* buffer);
// The listening socket on address (network order), port 7400, backlog 1,
// into *socket: 0, or -1 (traced).
int openTcpRecvSocket(uint32_t address, int* socket);
// The service's listening socket; on failure the service restarts itself
// in 5 s and the calling task "UPLT" ends (the call does not return).
int upldSocketInit();
// The state routines: each gives the number of the next state, 0 to go idle.
int UPLD_idle();
int UPLD_waitConnect();
int UPLD_checkLogin();
int UPLD_reqModel();
int UPLD_reqPgmver();
int UPLD_upgrading();
int UPLD_pgmReset();
int UPLD_connectionClose();
// The service's login: user of 1-127 characters without blanks, password of
// 1-127 printable characters (kept only in its stored form). 0, or -1.
int UPLD_setLogin(const char* user, const char* password);
void upld_shell_register();

// ---- power-on of each file's statics -----------------------------------------------------

void upgrade_state_power_on();
void upgrade_image_power_on();
void upgrade_http_power_on();
void upgrade_ini_power_on();
void upgrade_dl_power_on();
void upld_power_on();
