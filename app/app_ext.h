// What the application core calls in subsystems that do not have a header
// of their own yet; each owner defines them with these shapes. Until an
// owner exists, app/placeholders.cpp answers for it.
#pragma once

#include <cstdint>

struct appmain_mcb;

// ---- call-server client ------------------------------------------------------------
// Creates the client; level is the trace level of its key "CM". Gives 1.
int kp_Task_create(uint32_t level);
int kpi_uiu_report_key_down(uint32_t key);
int kpi_uiu_report_key_up(uint32_t key);
int kpi_network_report_wan_link(uint32_t up);
int kpi_network_report_conflict();
int kpi_network_report_conflict_release();
// Server slot in use (1-4) and whether slots 2-4 hold servers.
extern uint32_t current_server_index;
extern uint32_t multi_server_support;

// ---- network attachment -------------------------------------------------------------
// DHCP client: 1 when it runs. dhcp_success becomes 1 at the first lease.
int dhcpc_init(uint32_t level);
extern uint32_t dhcp_success;
// PPPoE: tear-down of an earlier session, then the set-up; pppoe_success
// becomes 1 when the connection opened.
void close_old_pppoe_connection();
void windnetPPPDemoStartup();
extern uint32_t pppoe_success;
// NAT mode set-up.
void natModuleInit(uint32_t networkMode);
// PC-side DHCP server: 1 ready.
int gw_dhcpsInit(appmain_mcb* mcb);
int gw_dhcpsActivate();
// Switch VLAN set-ups.
int hwu_vlan_init();
int trunk_lan2virt(int lanVid, int lanPri, int pcVid);
int trunk_lan2virt_n_lan2pc(int lanVid, int pcVid, int lanPri, int pcPri);
int trunk_lan2pc(int pcVid, int pcPri);
int all_port_vlan_off(int pcVid);
// 802.1X supplicant: 0 or -1.
int usrDot1xSuppInit(const char* identity, const char* password);
// The Ethernet link word of the network type in use: bit 0x80 link of the
// LAN (WAN) port, 0x8000 of the PC port; 0x40 / 0x4000 100 Mbit/s,
// 0x20 / 0x2000 full duplex.
uint32_t eimLinkConfigShow(int print);

// ---- IP-conflict handling -----------------------------------------------------------
void save_conflict_macaddress(const char* text);

// ---- management front-ends ----------------------------------------------------------
// Web server: 0 started.
int vxhttp();
// "show" and "set" of the debug shell.
int show_cmd_proc(int argc, char** argv);
int set_cmd_proc(int argc, char** argv);

// ---- firmware upgrade -----------------------------------------------------------------
// Registers the "dl" command once.
void sw_upgrade_init();
