// The application core's interface for the other subsystems: the event
// message of the main queue and its senders, the application control block
// `main_mcb` and its accessors, the LED requests, the start-up's entry and
// completion, the key handlers the board's scans call, the reboot entries,
// and the address checks the front-ends share.
#pragma once

#include <cstdint>

// ---- the main queue's event message ----------------------------------------------------

// Classes (the dispatcher looks at the low byte).
inline constexpr uint32_t EVENT_UIU = 0;
inline constexpr uint32_t EVENT_DSP = 1;
inline constexpr uint32_t EVENT_RTP = 2;
inline constexpr uint32_t EVENT_RTCP = 3;
inline constexpr uint32_t EVENT_LCD = 4;
inline constexpr uint32_t EVENT_LED = 5;
inline constexpr uint32_t EVENT_NETWORK = 7;

// Key and hook events (class EVENT_UIU).
inline constexpr uint32_t UIU_EVENT_KEY_DOWN = 0;
inline constexpr uint32_t UIU_EVENT_KEY_UP = 1;
inline constexpr uint32_t UIU_EVENT_HOOK_OFF = 2;
inline constexpr uint32_t UIU_EVENT_HOOK_ON = 3;
inline constexpr uint32_t UIU_EVENT_SHORT_KEY_TIMEOUT = 4;
inline constexpr uint32_t UIU_EVENT_LONG_KEY_TIMEOUT = 5;
inline constexpr uint32_t UIU_EVENT_CONTINUE_TIMEOUT = 6;
inline constexpr uint32_t UIU_EVENT_SAME_KEY_TIMEOUT = 7;
inline constexpr uint32_t UIU_EVENT_MIN_KEY_TIMEOUT = 8;
inline constexpr uint32_t UIU_EVENT_KEY_REST_TIMEOUT = 9;

// Network events (class EVENT_NETWORK).
inline constexpr uint32_t NETWORK_EVENT_LINK = 0;
inline constexpr uint32_t NETWORK_EVENT_PPPOE = 2;
inline constexpr uint32_t NETWORK_EVENT_IP_CONFLICT = 3;
inline constexpr uint32_t NETWORK_EVENT_MAC_CONFLICT = 4;
inline constexpr uint32_t NETWORK_EVENT_IP_CHANGED = 5;
inline constexpr uint32_t NETWORK_EVENT_IP_CONFLICT_RELEASE = 6;

// Link event data: ports and states.
inline constexpr uint8_t LINK_PORT_WAN = 0;
inline constexpr uint8_t LINK_PORT_PC = 1;
inline constexpr uint8_t LINK_STATE_UP = 0;
inline constexpr uint8_t LINK_STATE_DOWN = 1;

inline constexpr uint32_t CM_DATA_BYTES = 88;
// A MAC text of a conflict event: at most 87 characters and a NUL.
inline constexpr uint32_t CM_TEXT_MAX = CM_DATA_BYTES - 1;

struct cm_uiu_data {
  uint8_t key;
  uint32_t duration; // the press duration of a release, else 0
};

struct cm_led_data {
  uint32_t led;
  uint8_t colour;
  uint8_t action; // 0 off, 1-6 flicker at that rate, 7 on
};

struct cm_link_data {
  uint8_t port;
  uint8_t state;
};

struct cm_rtcp_data {
  uint32_t a;
  uint16_t b;
  uint16_t c;
  uint8_t d;
};

struct cm_message {
  uint32_t msg_class;
  uint32_t event;
  union {
    uint8_t raw[CM_DATA_BYTES];
    cm_uiu_data uiu;
    cm_led_data led;
    cm_link_data link;
    char text[CM_DATA_BYTES]; // conflict events: NUL-terminated MAC text
    uint8_t reason;           // NETWORK_EVENT_PPPOE: 0 link failure, 1 authentication failure
    cm_rtcp_data rtcp;
  } data;
};
static_assert(sizeof(cm_message) == 96, "the main queue's message is 96 bytes");

// A key timer of the main task: the message its expiry posts, its handle
// and whether it runs.
struct uiu_timer_block {
  cm_message msg;
  uint32_t timer;
  uint32_t running;
};

// ---- the application control block ----------------------------------------------------

struct gw_config_record_t;

// The word that marks an unset value: the start treats some keys holding it
// as missing, the pages and "show" print it for missing values.
inline constexpr const char* APP_PLACEHOLDER_WORD = "novalue";

// Network modes.
inline constexpr uint8_t APP_NET_UNKNOWN = 0;
inline constexpr uint8_t APP_NET_STATIC = 1;
inline constexpr uint8_t APP_NET_DHCP = 2;
inline constexpr uint8_t APP_NET_PPPD = 3;
inline constexpr uint8_t APP_NET_PPPS = 4;

// Boot-key modes (copy of BOOT_KEY).
inline constexpr uint8_t APP_BOOT_NORMAL = 0;
inline constexpr uint8_t APP_BOOT_SELF_TEST = 1;
inline constexpr uint8_t APP_BOOT_SETUP = 2;
inline constexpr uint8_t APP_BOOT_TEST = 3;

struct appmain_mcb {
  uint32_t network_configured; // 0 while the configuration runs, 1 once it completed
  uint32_t wan_link;           // NAT mode: LAN/WAN port link (start-up check, main task)
  uint32_t pc_link;            // NAT mode: PC port link
  uint32_t switch_link;        // switch mode: link
  char ppp_ifname[32];
  char ppp_local_addr[20]; // dotted texts handed over by the PPP layer
  char ppp_remote_addr[20];
  char ppp_dns1[20];
  char ppp_dns2[20];
  uint32_t ppp_reboot_flag;
  uint32_t dhcps_on;          // the PC-side DHCP server started
  uint32_t main_task_created; // main task module
  uint32_t ppp_addr_flag;     // configured in mode PPPD: the address helpers take the PPP addresses
  uint8_t boot_mode;          // APP_BOOT_*
  uint32_t setup_started;     // the set-up key of the boot-key menu started the client
  gw_config_record_t* config_record;
  uint32_t call_state[4]; // nothing sets them
  uint32_t hook_flag;     // 1 off hook (main task)
  uiu_timer_block short_key_timer;
  uiu_timer_block long_key_timer;
  uiu_timer_block continue_timer;
  uiu_timer_block same_key_timer;
  uint8_t last_key; // 255 = none
  uiu_timer_block min_key_timer;
  uiu_timer_block key_rest_timer;
  uint16_t trace_level; // level of the keys registered here and handed to the subsystems
  uint16_t spy_sm;
  uint16_t spy_uiu;
  uint16_t spy_dsp;
  uint16_t spy_rtp;
  uint16_t spy_dhcpc;
  uint16_t spy_dhcps;
  uint16_t spy_prov;
  uint16_t spy_dsptone;
  uint16_t spy_upgr;
  uint16_t spy_cm;
  uint16_t spy_led;
  uint16_t ring_vol; // volume words, RAM only
  uint16_t hs_rx_vol;
  uint16_t spk_rx_vol;
  uint16_t ring_freq;
  uint16_t side_vol;
  uint16_t key_vol;
  uint16_t tx_vol;
  uint16_t off_ring_vol;
  uint16_t ring_cadence_index; // call-server client
  uint8_t network_mode;        // APP_NET_*
  char adsl_id[128];
  char adsl_pass[128];
  uint32_t lan2virt_enable; // LAN-to-device VLAN
  uint16_t lan2virt_id;
  uint8_t lan2virt_pri;
  uint32_t lan2pc_enable; // LAN-to-PC VLAN
  uint16_t lan2pc_id;
  uint8_t lan2pc_pri;
  uint16_t pcport_vlan_id; // VLAN ids reach 4095, so 16 bits
  uint8_t tos;
  uint32_t dot1x_on;
  char dot1x_id[33];
  char dot1x_pwd[35];
  uint32_t pnp_enable;
  uint32_t pnp_kdxorvane; // plug-and-play call server, from the DHCP lease
  char dhcps_dns[2][16];  // read by the PC-side DHCP server
  char prov_host[64];     // provisioning host and directory, from the DHCP lease
  char prov_dir[128];
  char server_ip[16]; // the call-server slot in use
  char server_id[16];
  char server_pass[20];
  uint32_t self_test; // boot-key mode 1
  uint16_t opp_device;
};

extern appmain_mcb main_mcb;

// ---- accessors (no locking) ----------------------------------------------------
appmain_mcb* app_get_appmain_mcb();
void ppp_set_ifName(const char* name);
void ppp_set_localAddr(const char* text);
void ppp_set_remoteAddr(const char* text);
void ppp_set_dns1(const char* text);
void ppp_set_dns2(const char* text);
char* ppp_get_ifName();
// Print "PPP: Local Address : %s" / "PPP: Remote Address : %s" first.
char* ppp_get_localAddr();
char* ppp_get_remoteAddr();
// Stores the flag and posts NETWORK_EVENT_IP_CHANGED: the module restarts 5 s later.
void ppp_set_reboot_flag(uint32_t value);
uint32_t ppp_get_reboot_flag();
uint32_t app_get_ppp_addr_flag();
char* app_get_system_ip();
char* app_get_phone_id();
// IMAGE1_VER when IMAGE_INDEX is "1", else IMAGE2_VER (a copy; "" when missing).
const char* app_get_phone_ver();
uint8_t app_get_network_mode();
uint32_t app_get_pnp_enable();
uint32_t app_get_pnp_enable_kdxorvane();
uint8_t get_bootMode();
uint8_t get_sys_spy_level();
uint8_t get_ipsec_enable();

// ---- senders to the main task ----------------------------------------------------------
// They never block and may be called at interrupt level: 1 posted, 0
// dropped (no queue yet, 20 messages of the sender's kind waiting - 10 for
// RTCP - or a failed post).

int cm_send_to_uiu_message(uint32_t event, uint32_t key, uint32_t data);
// Link event: b1 port, b2 state; events 3 and 4: the MAC text (cut to 87
// characters); event 2: b1 the reason.
int cm_send_to_network_message(uint32_t event, uint32_t b1, uint32_t b2, const char* text);
int cm_send_to_rtcp_message(uint32_t ignored, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// The call-server client's LED orders, straight to the LED task; the
// result is led_report_message's.
int cm_send_to_led_message(uint32_t event, uint32_t led, uint32_t colour, uint32_t rate);
int cm_send_to_dsp_message();
int cm_send_to_lcd_message();
int cm_send_to_rtp_message();

// ---- LEDs ---------------------------------------------------------------------------------

inline constexpr uint32_t LED_COUNT = 64;

// Events of a request.
inline constexpr uint32_t LED_ONOFF_TIMER = 0;
inline constexpr uint32_t LED_ON_EVENT = 1;
inline constexpr uint32_t LED_FLICKER_EVENT = 2;
inline constexpr uint32_t LED_OFF_EVENT = 3;
inline constexpr uint32_t LED_RING_TIMER = 4;
inline constexpr uint32_t LED_RING_EVENT = 5;

// Queues a request for the LED task: 1 queued, 0 dropped (40 waiting, or
// no queue). Any task may call it.
int led_report_message(uint32_t event, uint32_t led, uint32_t colour, uint32_t rate);

// state 1 on, 0 off. LEDs of 64 or more and other states print an error
// line and change nothing.
void led_control_3817(uint32_t led, uint32_t state);
void led_control(uint32_t led, uint32_t state);
// All 64 LEDs, LEDs 0-35, and LEDs from to to - 1 (to clamped to 64).
// Blink timers keep running through them.
void key_led_all(uint32_t state);
void key_led_half(uint32_t state);
void key_led_from_to(uint32_t from, uint32_t to, uint32_t state);

// ---- start-up, network configuration and reboot ----------------------------------------

// The board start-up's last step: the application's start. 1 done.
int appCreate();
// Called by whoever completes the configuration (static start, DHCP
// callback, PPPoE route task).
void app_completed_network_config();
// The VLAN set-up of main_mcb on the switch (the start-up's hardware step
// without 802.1X and the key controller); the DHCP lease runs it again when
// its plug-and-play options changed the VLAN.
void app_apply_vlan_setup();

// Locks interrupts, stops the external-watchdog feed and resets the chip.
// Any task may call it. The reason is neither printed nor stored.
[[noreturn]] void reset_reason(const char* reason);
void app_hw_reset();
// A reboot one second from now, from "reset_task": 0, or -1.
int reset_task_init();

// ---- keys -----------------------------------------------------------------------------------
// The board's 10 ms scan calls the handlers at interrupt level with matrix
// positions; they post key events to "MAIQ", except while an upgrade holds
// the busy word.

int KeypadDownHandler(int row, int column);
int KeypadUpHandler(int row, int column, int duration);
void hook_report(int state);
void set_key_mapping();

// ---- IP-conflict handling ------------------------------------------------------------------
// The receive path reads these from the network task; none of them blocks.

// 1 while a defence of the address runs (the conflicting host may end it
// early by using another address).
uint32_t get_conflict_flag();
// Clears the flag and ends the defence: the release is posted and "IpCflt"
// ends. Never waits.
void clean_conflict_flag();
// The 6-byte MAC address of the host of the last conflict.
void get_conflict_macaddress(uint8_t* buffer);

// ---- address checks ----------------------------------------------------------------------

// 1 for a usable dotted address: 7 characters or more, digits and dots
// only, three dots each followed by a digit, not 255.255.255.255, last
// octet not 0.
int IPisValid(const char* text);
// A server slot 1-4.
int index_valid(const char* text);

// The application's statics as at power-on, for a kernel started again in
// the same process (tests). The chip and the board have their own.
void app_power_on_reset();
