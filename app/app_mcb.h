// The application control block `main_mcb`: the one global record of the
// application's state, cleared and filled from the environment block at
// start-up by app_initialize_main, then read by every task without locks.
// Each field has one writer (named beside it); nobody else writes it.
#pragma once

#include "app/cm_message.h"

#include <cstdint>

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

// Fills main_mcb from the environment (missing keys get the application
// stage's defaults, written back); gives its address.
appmain_mcb* app_initialize_main();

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
