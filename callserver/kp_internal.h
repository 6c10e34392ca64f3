// What the client's own files share: the trace helper, the builders and
// handlers of each message family, the state machine's entry and the slots.
#pragma once

#include "kp_mcb.h"
#include "kp_slots.h"
#include "mapi.h"
#include "mgmt/mgmt.h"
#include "upgrade/upgrade.h"

#include <cstdint>

// ---- trace ------------------------------------------------------------------

// A line under key "CM" at level (skipped cheaply while the key is off).
void kp_trace(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line under key "UPGR".
void kp_trace_upgr(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void kp_trace_rx(const char* name, uint32_t type);
inline constexpr uint32_t KP_TRACE_LEVEL = 2;

// ---- building and sending ---------------------------------------------------

// The address of a dotted text; 0 for anything that cannot be a server
// (not dotted, or the broadcast address).
uint32_t kp_server_addr(const char* text);

// A zero-filled heap buffer of KP_MSG_BUF_LEN bytes, or NULL.
uint8_t* kp_malloc_header();
// Header for the flavour in use with the client's lpm_port.
void kp_make_header(uint8_t* header, size_t payload_length, uint8_t cls, uint8_t type);
// One datagram out: not sent (WAN link down), sent, or failed (printed).
enum class kp_tx_result { none, sent, failed };
kp_tx_result kp_tx_server(const uint8_t* buffer, int length);
kp_tx_result kp_tx_primary(const uint8_t* buffer, int length);
kp_tx_result kp_tx_rotation(const uint8_t* buffer, int length);
using kp_sender = kp_tx_result (*)(const uint8_t* buffer, int length);
// Builds one message (payload copied in, or zeros when payload is NULL),
// traces its name (unless trace is false), sends it, frees the buffer and
// then pauses a tick when it went out (so no buffer is held across the
// pause). lpm_port other than -1 overrides the header's. Gives 1.
int kp_send_message(uint8_t cls, uint8_t type, const uint8_t* payload, size_t length,
                    kp_sender send = kp_tx_server, int lpm_port = -1, bool trace = true);

int kp_fn_wide_event_data(uint8_t code, uint8_t key);
int kp_fn_wide_initial_req();
int kp_fn_wide_initial_end();
int kp_fn_wide_program_busy(uint32_t busy);
int kp_fn_wide_data_req(uint8_t data_id);
int kp_fn_wide_link_test();
int kp_fn_wide_request_aominfo();
int kp_fn_large_aom_alive_res();
int kp_fn_large_aom_setup_res();
uint8_t kp_get_req_data_sid(uint32_t index);

// ---- registration -----------------------------------------------------------

int kp_make_iap_phone_start(kp_mcb_t* mcb);
int kp_make_kp_phone_start(kp_mcb_t* mcb);
int kp_fn_wide_phone_start(kp_mcb_t* mcb);
int kp_fn_primary_phone_start(kp_mcb_t* mcb);
void kp_fn_large_vers_check(const kp_rx_view& m);
void kp_fn_vers_check_success(kp_payload p);
void kp_fn_large_initial_ind(const kp_rx_view& m);
void iap_fn_download_req(const kp_rx_view& m);
// The image version text of the running bank.
void kp_image_version(char* out, size_t size);

// ---- orders -----------------------------------------------------------------

void kp_fn_large_led_data(const kp_rx_view& m);
void iap_fn_aom_led(const kp_rx_view& m);
void kp_fn_aom_kdxor_led(const kp_rx_view& m);
void kp_fn_large_aom_alive_req(const kp_rx_view& m);
void kp_fn_large_aom_setup_req(const kp_rx_view& m);
bool check_aom_info(kp_payload p, kp_setup_req* req);
bool save_aom_info(const kp_setup_req& req);
void kp_fn_aom_register_allowed(const kp_rx_view& m);
void kp_fn_aom_re_register(const kp_rx_view& m);
void iap_fn_ipp_restart();
void kp_fn_large_link_test(const kp_rx_view& m);
void kp_fn_normal_dgp_date(const kp_rx_view& m);
void printSavedLedInfo();
void test_led_control(uint32_t count, uint32_t event, uint32_t rate, uint32_t pause);
// Passes one order to the LED task; LEDs outside 0-63 never get there.
void kp_led_order_send(kp_led_order order, uint32_t led, uint8_t colour);

// ---- receive dispatch -------------------------------------------------------

void kp_fn_normal_parser(const kp_rx_view& m);
void kp_fn_large_parser(const kp_rx_view& m);
// Runs one received datagram (after the sender check) through the parsers
// and the IAP orders.
void kp_rx_dispatch(const kp_rx_view& m);

// ---- state machine ----------------------------------------------------------

void kp_msg_tx_event_handler();
extern uint32_t max_link_test_fail_count;
extern uint32_t toggle_led;

// ---- server slots (callserver/kp_slots.h), and ------------------------------

// The same value as get_ip_aom_port without keeping it (the primary
// request must not change the slot in use).
uint32_t kp_read_aom_port(uint32_t slot);
// The slot's settings into bounded buffers (address empty when it is not a
// dotted address).
void kp_read_slot(uint32_t slot, char* address /*16*/, char* id /*17*/, char* password /*16*/);

// ---- plug-and-play ----------------------------------------------------------

// Fetches and reads the boot profile and, when the server expects another
// firmware version, runs the upgrade set it names (a restart follows a
// written image). Runs in the creating task, before the first event.
void kp_run_boot_profile();
extern char aomRegisterReqMsg[512];
extern uint32_t mcast_timer_id;
extern kp_event_msg mcast_timer_msg;
extern uint32_t mcast_try_count;
extern uint32_t mcast_timer_ttl;
// The multicast search runs (its timer is armed): the sender check is off
// in plug-and-play server mode meanwhile.
extern uint32_t mcast_search_running;
int kp_make_mcast_request();
// The group and port of the requests (tests in the host's own namespace
// point the group at a loopback address, so nothing leaves the machine).
extern char mApi_group[16];
extern uint16_t mApi_port;

// ---- power-on state of each file --------------------------------------------

void kp_sock_power_on();
void kp_event_power_on();
void kp_task_power_on();
void kp_rx_power_on();
void kp_state_power_on();
void kp_orders_power_on();
void kp_slots_power_on();
void kp_mapi_power_on();

// ---- debug shell ------------------------------------------------------------

void kp_shell_register();
void kp_dormant_shell_register();
