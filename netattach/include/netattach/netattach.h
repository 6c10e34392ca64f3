// The network attachment's interface for the other subsystems: the address
// helpers and the file retrieval service, the address conversions and the
// resolver's list, the network set-ups the start-up runs (NAT, the PC-side
// DHCP server, PPPoE, the switch VLANs, 802.1X), the IPsec commands' registration
// and the Ethernet link word.
// IPv4 values are in network byte order.
#pragma once

#include "net/drv/mux.h"
#include "net/sock/resolv.h"

#include <cstddef>
#include <cstdint>

// ---- Address helpers and retrieval -----------------------------------------------

// ---- Address helpers --------------------------------------------------------

// The current address: the PPP local address once a PPPoE connection
// completed in mode "PPPD", else the WAN-side interface's ("cpmac0" in NAT
// mode, "esw3" in switch mode). 0, or -1 (0 stored) when the interface has
// no address.
int hwu_get_ip_address(uint32_t* addr);
// 255.255.255.255 over PPP, else the interface's mask; 0 or -1.
int hwu_get_netmask(uint32_t* mask);
// The PPP peer over PPP, else the g= gateway of the WAN interface's kept
// boot line (the last kept line's when none names it; 0xFFFFFFFF when none
// is kept). Stores it and gives it.
uint32_t hwu_get_gateway_ip_address(uint32_t* gw);
uint32_t hwu_get_gateway_address(uint32_t* gw);
// The device's MAC address from HWA_0: 0, or -1 (mac untouched) when the
// setting is absent or no MAC text.
int hwu_get_mac_address(uint8_t mac[6]);
// The MAC address frames of the module carry: HWA_0's, else the WAN-side
// device's own (its frames never go out from 00:00:00:00:00:00).
void hwu_get_wan_mac(uint8_t mac[6]);
// Writes HWA_0; the result of sys_setenv.
int hwu_set_mac_address(const char* text);
// Nothing to do: addresses are set through the interface calls. 0.
int hwu_set_ip_address();
int hwu_set_netmask();
int hwu_set_gateway_ip_address();

// The workers behind the first three.
int netutl_get_ip_address(uint32_t* addr);
int netutl_get_netmask(uint32_t* mask);
uint32_t netutl_get_gateway(uint32_t* gw);

// ---- Retrieval service ------------------------------------------------------

inline constexpr uint32_t HWU_METHOD_TFTP = 1;
inline constexpr uint32_t HWU_METHOD_NONE = 3; // the record owns no data
inline constexpr uint32_t HWU_METHOD_FLASH = 5;
// Longest file path the service takes.
inline constexpr size_t HWU_PATH_MAX = 79;

// A retrieved file. The data block belongs to the record: the next
// retrieval into it or the owner (hwu_free) frees it.
struct hwu_image_data {
  uint32_t size;   // bytes in data
  uint8_t* data;   // heap block, or NULL
  uint8_t* end;    // last byte of data (NULL when empty)
  uint32_t method; // HWU_METHOD_*
  uint32_t owner;  // the owner's word, kept by every retrieval
};

// Always the fixed flash area: *name = "flash", result HWU_METHOD_FLASH.
uint32_t hwu_get_retrieval_method(uint32_t kind, const char** name);
// Frees what the record owned, clears it (but its owner word) and fetches
// name by method. 1 success, 0 failure (any method but TFTP and flash).
int hwu_retrieve_image(uint32_t method, hwu_image_data* rec, const char* name);
// From the image server IPA_SVR. 1 or 0.
int hwu_retrieve_tftp_image(hwu_image_data* rec, const char* path);
// DSP_SIZE bytes from the start of flash section "DSP"; refused (0) for a
// size outside 1 .. the section's size. 1 or 0.
int hwu_retrieve_flash_image(hwu_image_data* rec, const char* name);
// From IPA_SVR with FTP_SERVER_USER / FTP_SERVER_PASS; the directory is the
// path's (or FTP_SERVER_DIR). 1 only for exactly the listed size; on
// failure the record holds no data.
int hwu_retrieve_ftp_image(hwu_image_data* rec, const char* path);
// One TFTP transfer into rec. 1, or 0 on an error (the bytes received stay
// in rec), for an empty file or when memory ran out (then rec holds none).
int hwu_get_tftp_image(const char* host, const char* file, hwu_image_data* rec);
// The file's size from the server's listing of dir; 0 when not found or on
// failure.
uint32_t hwu_get_ftp_file_size(const char* host, const char* user, const char* password,
                               const char* dir, const char* file);
// Fetches file into rec->data, which holds maxBytes. 1 only when exactly
// maxBytes arrived and the server reported the transfer complete.
int hwu_get_ftp_image(const char* host, const char* user, const char* password, const char* dir,
                      const char* file, hwu_image_data* rec, uint32_t maxBytes);
void* hwu_malloc(size_t n);
void hwu_free(void* p);
// Copies the stored text to out (which must hold it) unchanged; 1.
int decrypt(const char* stored, char* out);

// ---- Conversions, byte order, time and name servers ------------------------------

// Name servers these helpers put in the resolver's list (0 to 3).
extern int32_t nwxp_num_dns_servers;

// Writes the dotted text of addr into buf (at least 18 bytes); gives buf.
char* nwx_inet_ntoa_b(uint32_t addr, char* buf);
// A heap text of 18 bytes with the dotted address (the caller frees it), or
// NULL when no memory.
char* nwx_inet_ntoa(uint32_t addr);
// The value of a dotted text, 0xFFFFFFFF for a text that is no address.
uint32_t nwx_inet_addr(const char* text);
// Host to network order and back (the low 16 bits for the short ones).
uint16_t nwx_htons(uint32_t x);
uint16_t nwx_ntohs(uint32_t x);
uint32_t nwx_htonl(uint32_t x);
uint32_t nwx_ntohl(uint32_t x);
// Calendar seconds of the module's clock.
uint32_t nwx_get_ntp_timestamp();

// Starts the resolver with one server and a default domain: 1 (count 1) or 0.
int nwx_dns_init(const char* nameServer, const char* domain);
int nwx_dns_debug_rtn();
// Appends a server: 1, or 0 when three are there or the resolver refuses.
int nwx_add_dns_server(uint32_t addr);
// Removes a server, moving the later ones down: 1, or 0 when not found or
// refused.
int nwx_del_dns_server(uint32_t addr);
net::hostent* nwx_dns_get_host_by_name(const char* name, char* buf, int len);
net::hostent* nwx_dns_get_host_by_addr(const char* addrText, char* buf, int len);
// The entry's name; NULL for no entry.
char* nwx_get_name_address(const net::hostent* entry);
// The entry's first address (network byte order); 0 for no entry.
uint32_t nwx_get_num_address(const net::hostent* entry);

// Four decimal octets read from the start of text; a missing octet or one of
// 256 or more is 0, and nothing past the text's end is read.
uint32_t parse_ip_addr(const char* text);

// ---- Ethernet link word (the driver hooks) ------------------------------------------

// The link word of the network type in use: bit 0x80 link of the LAN port
// (switch mode) or the WAN MAC (NAT mode), 0x8000 of the PC port or PC-side
// MAC; in switch mode also 0x40 / 0x4000 100 Mbit/s and 0x20 / 0x2000 full
// duplex. With print set the state is also logged.
uint32_t eimLinkConfigShow(int print);
inline constexpr uint32_t EIM_LINK_LAN = 0x80;
inline constexpr uint32_t EIM_LINK_PC = 0x8000;
inline constexpr uint32_t EIM_100M_LAN = 0x40;
inline constexpr uint32_t EIM_100M_PC = 0x4000;
inline constexpr uint32_t EIM_FDX_LAN = 0x20;
inline constexpr uint32_t EIM_FDX_PC = 0x2000;

// Puts the module's hooks into the receive paths of the loaded Ethernet
// devices (DHCP reply rewrite and ARP drop while no lease is held, IP
// conflict detection and its end, the PC-side MAC list) and registers the
// drivers' diagnostics with the target shell. The start-up calls it once
// the main queue exists; a second call changes nothing.
void eim_hooks_init();

// ---- Raw Ethernet frames (the driver hooks' send path) -------------------------------

// A frame buffer from the device's pool that holds length bytes (data 2
// bytes into its cluster, lengths set, a packet header), or NULL: no
// buffer left, no device, or length of 1519 or more.
M_BLK_ID dhcps_MBlkGet(int length, END_OBJ* device);
// The cluster pools the raw senders take buffers from: a MAC's, the switch's.
CL_POOL_ID getCL_POOL_ID(END_OBJ* device);
CL_POOL_ID esw_getCL_POOL_ID(END_OBJ* device);
// Hands a frame to a MAC's send routine: 0 accepted, -1 refused. The frame
// belongs to the driver either way.
int cpmac_p_END_send(END_OBJ* device, M_BLK_ID frame);
// Copies a whole Ethernet frame into a buffer of device's pool and sends it
// (nat: through the MAC's send routine, else the switch's): 0 accepted,
// RAW_FRAME_NO_BUFFER (no device, no buffer, or a frame of 1519 bytes or
// more) or RAW_FRAME_REFUSED (the driver would not take it).
inline constexpr int RAW_FRAME_REFUSED = -1;
inline constexpr int RAW_FRAME_NO_BUFFER = -2;
int raw_frame_send(END_OBJ* device, const uint8_t* frame, int length, bool nat);
// raw_frame_send from the WAN-side device (the switch in switch mode, MAC
// unit 0 in NAT mode, then kept in dhcpc_end_obj).
int wan_frame_send(const uint8_t* frame, int length);
// Sends a complete Ethernet frame from the WAN-side device (the switch in
// switch mode, MAC unit 0 in NAT mode). Always 0: a frame that cannot go is
// dropped.
int send_data(const uint8_t* frame, int length);

// ---- The PC-side MAC list ----------------------------------------------------------
// Source MACs of the DHCP broadcasts seen on the PC-side MAC, in the order
// first seen; the PC-side DHCP server serves only those. Appended from the
// receive path only; a node is whole before it is linked in.

inline constexpr int MAC_LIST_MAX = 256;
// Appends mac unless listed: 1 added, 0 listed already, the list full
// (MAC_LIST_MAX) or no memory.
int mac_list_addone(const uint8_t mac[6]);
// 1 when mac is listed.
int mac_list_is_exist(const uint8_t mac[6]);
void mac_list_alldelete();
void mac_list_printall();
// The first entry as 12 lower-case hexadecimal digits into text (13 bytes): 1,
// or 0 when the list is empty.
int get_first_maclist(char* text);

// ---- Network set-ups of the start-up ------------------------------------------------

// NAT mode: the translation for the network mode.
void natModuleInit(uint32_t networkMode);
// PC-side DHCP server (NAT mode): 1 ready.
struct appmain_mcb;
int gw_dhcpsInit(appmain_mcb* mcb);
int gw_dhcpsActivate();
// PPPoE: tear-down of an earlier session, then the set-up, which dials again
// after each closed connection; pppoe_success becomes 1 once a connection is
// up with its default route through the peer, and stays 1.
void close_old_pppoe_connection();
void windnetPPPDemoStartup();
extern uint32_t pppoe_success;
// Switch VLAN set-ups.
int hwu_vlan_init();
int trunk_lan2virt(int lanVid, int lanPri, int pcVid);
int trunk_lan2virt_n_lan2pc(int lanVid, int pcVid, int lanPri, int pcPri);
int trunk_lan2pc(int pcVid, int pcPri);
int all_port_vlan_off(int pcVid);
// 802.1X supplicant: 0 or -1.
int usrDot1xSuppInit(const char* identity, const char* password);

// ---- IPsec switching (operator commands) ---------------------------------------------

// Registers the IPsec commands and the capability check in the target shell.
void ipsec_shell_register();

// The network attachment's statics as at power-on, for a kernel started
// again in the same process (tests).
void netattach_power_on_reset();
