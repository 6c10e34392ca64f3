// The call-server client: its control block kp_mcb, the event message of
// the transmit queue "KPTQ", the two sockets, the receive task "tMVX_KPRX"
// and the transmit task "KPTX" with its timers, and the entry points the
// rest of the module calls.
//
// kp_mcb is shared by the receive task (priority 2) and the transmit task
// (priority 3) without locks, as everything in the module: one CPU, and a
// task switch only at a kernel call.
#pragma once

#include "callserver/callserver.h"
#include "kp_msg.h"
#include "mvx_ring.h"

#include "net/sock/sock.h"

#include <cstdint>

// ---- events of the transmit task --------------------------------------------

inline constexpr uint32_t KP_IDLE = 0;
inline constexpr uint32_t KP_EVENT_PHONE_START_TIMER = 1;
inline constexpr uint32_t KP_EVENT_PHONE_START_SUCCESS = 2;
inline constexpr uint32_t KP_EVENT_AUTH_ERROR = 3;
inline constexpr uint32_t LINK_TEST_TIMER = 4;
inline constexpr uint32_t KP_EVENT_LINK_TEST_SUCCESS = 5;
inline constexpr uint32_t KP_EVENT_LINK_TEST_FAIL = 6;
inline constexpr uint32_t KP_EVENT_DATA_REQ = 7;
inline constexpr uint32_t KP_EVENT_HOOK_ON = 8;
inline constexpr uint32_t KP_EVENT_HOOK_OFF = 9;
inline constexpr uint32_t KP_EVENT_KEY = 10;
// KP_EVENT_DIGIT (11) is in callserver.h: the production tests dial with it.
inline constexpr uint32_t KP_EVENT_KEY_41 = 12;
inline constexpr uint32_t KP_EVENT_KEY_42 = 13;
inline constexpr uint32_t KP_EVENT_WAN_DOWN = 14;
inline constexpr uint32_t KP_EVENT_WAN_UP = 15;
inline constexpr uint32_t KP_EVENT_IP_CONFLICT = 16;
inline constexpr uint32_t KP_EVENT_IP_CONFLICT_RELEASE = 17;
inline constexpr uint32_t KP_EVENT_LED_TOGGLE_TIMER = 18;
inline constexpr uint32_t PRIMARY_SERVER_CHECK_TIMER = 19;
inline constexpr uint32_t KP_EVENT_PRIMARY_ANSWERED = 20;
inline constexpr uint32_t KP_EVENT_MCAST_REGISTER = 21;
inline constexpr uint32_t KP_EVENT_MCAST_TIMER = 22;
inline constexpr uint32_t KP_EVENT_MCAST_DONE = 23;
inline constexpr uint32_t KP_EVENT_COUNT = 24;

// The message of "KPTQ" (72 bytes); the queue carries its address.
inline constexpr uint32_t KP_EVENT_TEXT_LEN = 30;
struct kp_event_msg {
  uint32_t code; // low 16 bits of the code given
  uint32_t value1;
  uint32_t value2;
  char text1[KP_EVENT_TEXT_LEN];
  char text2[KP_EVENT_TEXT_LEN];
};
static_assert(sizeof(kp_event_msg) == 72, "the transmit queue's message is 72 bytes");

inline constexpr uint32_t KP_RING_SLOTS = 50;
inline constexpr uint32_t KP_QUEUE_DEPTH = 200;
inline constexpr uint32_t KP_QUEUE_EVENT = 0x10;

// One client timer: whether the client runs it, the executive timer and
// the message its expiry posts.
struct kp_timer {
  uint32_t running;
  uint32_t handle;
  kp_event_msg msg;
};

struct kp_mcb_t {
  uint32_t proto_search; // 0 while the flavour is to be detected, 1 once settled
  uint32_t protocol;     // KP_PROTOCOL_IAP or KP_PROTOCOL_KP
  uint32_t own_ip;       // network order, read once at creation
  uint16_t kp_phone_port;
  uint16_t kp_rtpport;
  char PHONE_ID[17];   // slot in use; 16 characters fill the wire field
  char PHONE_PASS[16]; // slot in use; the first 8 go on the wire
  int kp_phone_sock_fd;
  int kp_media_sock_fd;   // -1 while closed
  char server_ip[16];     // dotted, slot in use; empty when not an address
  char tftp_server[16];   // named by the last upgrade order
  uint16_t link_test_ttl; // seconds
  uint8_t kp_fail_limit;  // link-test failure limit of a KP server
  uint8_t place_mode;     // always 0
  uint16_t lpm_port;      // our number at the server, 0xFFFF until assigned
  uint32_t aom_port;      // last value of get_ip_aom_port
  uint32_t init_data_flags[12];
  uint32_t program_busy_pending;
  uint32_t init_data_done;
  uint8_t spk_use;
  uint32_t hook_status;     // 1 off hook
  uint8_t phone_start_time; // registration retry period, seconds
  uint32_t auth_success;    // 1 while registered
  kp_timer auth_timer;      // "Auth retry"
  uint8_t phone_start_fail; // requests since the last slot change
  kp_timer alive_timer;     // "Alive"
  uint8_t link_test_fail;   // link tests without answer in a row
  kp_timer led_timer;       // "State check"
  uint8_t led_period;       // seconds
  uint8_t kp_payload[KP_PHONE_START_LEN];
  uint8_t iap_payload[IAP_PHONE_START_LEN];
  uint32_t wan_link;      // 1 while the WAN link is up
  uint32_t network_error; // 1 while an IP conflict is reported
  uint8_t frame_size;
  uint8_t jitter;
  uint8_t tos;
  uint16_t spy_key;       // trace key "CM"
  kp_timer primary_timer; // "primary_svr_check_timer"
  uint32_t primary_answered;
  char primary_server[16]; // slot 1, read at creation
  char primary_id[17];
  char primary_pass[16];
  uint8_t dgp_inst[26];
};

extern kp_mcb_t kp_mcb;
extern mvx_msg_ring<kp_event_msg, KP_RING_SLOTS> mem_msg;

// Socket addresses: local (IPA, 6000), server (slot in use, 6000), media
// (any address, 9000), primary (slot 1, 6000).
extern net::sockaddr_in kp_sock_local;
extern net::sockaddr_in kp_sock_server;
extern net::sockaddr_in kp_sock_media;
extern net::sockaddr_in primary_svr_sock;
// Dotted sender of the last datagram received, and the same as an address.
extern char current_server_ip[64];
extern uint32_t current_server_addr;
// 1: the receive task dumps every datagram.
extern uint32_t LOW_RX_MESSEAGE_DEBUG;
extern uint32_t kp_msg_tx_tid;
extern uint32_t kp_msg_tx_qid;
extern int kp_msg_rx_tid;

// ---- creation and events ----------------------------------------------------

// kp_report_message is in callserver.h.

// ---- sockets and senders ----------------------------------------------------

// One datagram of length bytes to the server in use: 0 without sending while
// the WAN link is down, else 1 (also after an error, which is printed). A
// short send is an error; nothing goes to an empty or invalid address.
int tx_with_kp_system(const uint8_t* buffer, int length);
int tx_to_primary_system(const uint8_t* buffer, int length);
// The KP link test: alternately to the server's 6000 and, on a fresh media
// socket, its 9000, starting with 6000.
int tx_with_kp_system_in_rotation(const uint8_t* buffer, int length);
void init_socket_for_kp();
void make_socket_for_signal();
void init_socket_for_rtp();
void close_socket_for_rtp();
// Sets the address part of kp_sock_server from kp_mcb.server_ip.
void kp_refresh_server_sock();

// ---- tasks and timers -------------------------------------------------------

int kp_msg_rx_task();
void rx_with_kp_system();
void kp_msg_tx_task(uint32_t argument);
void kp_msg_tx_init();
uint32_t kptimer_start(uint32_t handle, uint32_t seconds, uint32_t reload);
uint32_t kptimer_abort(uint32_t handle);
void kp_timer_start(kp_timer& t, uint32_t seconds);
void kp_timer_stop(kp_timer& t);



// ---- debug entry points and accessors ---------------------------------------

int kp_show_status(int verbose, int dump);
int kp_signal_restart();
kp_mcb_t* kp_get_kp_mcb();
uint32_t kp_get_current_protocol();
int kp_get_media_fd();
uint16_t get_v_port();
uint8_t kp_get_tos();
void kp_set_tos(uint8_t tos);

