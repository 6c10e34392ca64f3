// Shared by the network attachment's own files; not for other subsystems.
#pragma once

#include "net/drv/mux.h"

#include <cstdint>

// ---- the Ethernet receive hooks (eth_hooks.cpp, arp_conflict.cpp) ----------------------

// Frame layout the hooks look at.
inline constexpr int NA_ETH_HDR = 14;
inline constexpr int NA_ARP_LEN = 28;
inline constexpr int NA_ARP_FRAME = 60;
inline constexpr uint16_t NA_ETHERTYPE_IP = 0x0800;
inline constexpr uint16_t NA_ETHERTYPE_ARP = 0x0806;

// ---- what the hooks read in a frame (eth_frames.cpp) -----------------------------------
// f holds length bytes from the destination MAC on; nothing past them is read.

// A DHCP server reply (IPv4 without options, UDP 67 to 68) to mac.
bool eth_dhcp_reply_to(const uint8_t* f, int length, const uint8_t* mac);
// Turns such a reply into a broadcast: destination MAC and IP all ones, a
// fresh IP header checksum, no UDP checksum.
void eth_dhcp_reply_rewrite(uint8_t* f);
// A DHCP client's broadcast (to ff:ff:ff:ff:ff:ff, UDP 68 to 67).
bool eth_dhcp_client_broadcast(const uint8_t* f, int length);
// Any DHCP server reply (UDP 67 to 68).
bool eth_dhcp_server_reply(const uint8_t* f, int length);
// EtherType 0x0806.
bool eth_is_arp(const uint8_t* f, int length);
// An ARP request from source MAC host whose sender address is not own.
bool eth_arp_request_from(const uint8_t* f, int length, const uint8_t* host, uint32_t own);
// An Ethernet/IPv4 ARP packet whose sender claims own (network order): from
// mac itself, from a broadcast or multicast sender (no host has such an
// address), a request, or another operation.
enum class arp_claim { none, own_packet, broadcast_sender, multicast_sender, request, other };
arp_claim eth_arp_claim(const uint8_t* f, int length, const uint8_t* mac, uint32_t own);
// The 60-byte ARP reply that defends own against an ARP request: our MAC for
// the address, to the requester.
void arp_defence_frame(const uint8_t* mac, const uint8_t* request, uint32_t own, uint8_t* frame);
// Each takes the receiving device and a frame held in one buffer from its
// destination MAC on; TRUE drops the frame.

// The switch's receive path: the DHCP reply rewrite and the ARP drop while
// the client has no lease, the end of an IP conflict. Counts psp_pkts_recv.
BOOL eSwitch_hal_receive(END_OBJ* device, M_BLK_ID frame);
// The WAN-side MAC's: the rewrite and the ARP drop as in switch mode.
BOOL cpmac_wan_receive(END_OBJ* device, M_BLK_ID frame);
// The PC-side MAC's: lists the PCs that broadcast DHCP requests, drops DHCP
// server replies (the module's client takes none from the PC side).
BOOL chk_and_save_cpmac1_broadcast(END_OBJ* device, M_BLK_ID frame);
// Every interface's: the ARP conflict check.
BOOL arp_conflict_receive(END_OBJ* device, M_BLK_ID frame);
// A DHCP reply (port 67 to 68, IPv4 without options) to the device's MAC
// turned into a broadcast with a fresh IP header checksum and no UDP
// checksum; true when rewritten. The second only for MAC unit 0.
bool esw_chk_and_change_destination_address(END_OBJ* device, M_BLK_ID frame);
bool chk_and_change_destination_address(END_OBJ* device, M_BLK_ID frame);
// An ARP frame (EtherType 0x0806).
bool is_arp(END_OBJ* device, M_BLK_ID frame);
// An ARP request from the host of the conflict for another address than ours.
bool chk_arp(END_OBJ* device, M_BLK_ID frame);
// A 16-bit ones' complement checksum with old bytes replaced by new ones.
uint16_t chksum_fixup(uint16_t checksum, const uint8_t* old, int oldLen, const uint8_t* now, int newLen);
// Frames seen by the switch hook; the conflict check's MAC print (shell).
extern uint32_t psp_pkts_recv;
extern uint32_t pelterDebug;

// ---- link status words and diagnostics of the driver hooks (eim_hooks.cpp) ---------------
uint32_t esw_eimLinkConfigShow(int print);
uint32_t cpmacLinkShow(int print);
extern uint32_t CpmacLinkStatus;
int cpmacPrivFlagChange(int unit, uint32_t flags, int set, int arg);
int phy_test(int mode);
int phy_send(int seconds);
int showCpmacConfig(int unit);
void pelterDebugSet(uint32_t on);
void eim_shell_register();

// Power-on state of each file's statics; netattach_power_on_reset runs them all.
void pppoe_power_on();
void eim_hooks_power_on();
void mac_list_power_on();
void dhcps_power_on();

// NAT mode's set-up: writes the NAT kit's configuration text for the global
// interface (the ICMP default address is the PPP local address in mode 3,
// else the module's own); 1 when every character of text is a decimal digit
// (also for an empty text), else 0.
void natModuleConfig(const char* globalInterface, uint32_t mode);
int _isnums(const char* text);
void eth_hooks_power_on();
