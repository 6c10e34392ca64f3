// Shared by the DHCP client's own files (and its tests): the message
// layout, the option index, the client's state, the lease record and the
// routines of the task, the messages and the lease application.
#pragma once

#include "dhcp/dhcpc.h"
#include "net/sock/sock.h"

#include <cstddef>
#include <cstdint>

// ---- the message ---------------------------------------------------------------------

// A message buffer: the message in bytes 0-747; the send buffer keeps the
// length to send, big-endian, in its last 4 bytes.
inline constexpr size_t DHCP_BUF_LEN = 752;
inline constexpr size_t DHCP_MSG_MAX = 748;
inline constexpr size_t DHCP_LEN_AT = 748;
// The fixed fields and the magic cookie; the options follow.
inline constexpr size_t DHCP_OPTIONS_AT = 240;
inline constexpr size_t DHCP_MIN_SEND = 300;

inline constexpr size_t DHO_OP = 0;
inline constexpr size_t DHO_HTYPE = 1;
inline constexpr size_t DHO_HLEN = 2;
inline constexpr size_t DHO_HOPS = 3;
inline constexpr size_t DHO_XID = 4;
inline constexpr size_t DHO_SECS = 8;
inline constexpr size_t DHO_FLAGS = 10;
inline constexpr size_t DHO_CIADDR = 12;
inline constexpr size_t DHO_YIADDR = 16;
inline constexpr size_t DHO_SIADDR = 20;
inline constexpr size_t DHO_GIADDR = 24;
inline constexpr size_t DHO_CHADDR = 28;
inline constexpr size_t DHO_SNAME = 44;
inline constexpr size_t DHO_FILE = 108;
inline constexpr size_t DHO_COOKIE = 236;
inline constexpr size_t DHCP_FILE_LEN = 128;

// Option codes the client writes or reads.
inline constexpr uint8_t DHO_PAD = 0;
inline constexpr uint8_t DHO_SUBNET_MASK = 1;
inline constexpr uint8_t DHO_TIME_OFFSET = 2;
inline constexpr uint8_t DHO_ROUTERS = 3;
inline constexpr uint8_t DHO_TIME_SERVERS = 4;
inline constexpr uint8_t DHO_DNS_SERVERS = 6;
inline constexpr uint8_t DHO_HOST_NAME = 12;
inline constexpr uint8_t DHO_VENDOR = 43;
inline constexpr uint8_t DHO_REQUESTED_ADDR = 50;
inline constexpr uint8_t DHO_LEASE_TIME = 51;
inline constexpr uint8_t DHO_MSG_TYPE = 53;
inline constexpr uint8_t DHO_SERVER_ID = 54;
inline constexpr uint8_t DHO_PARAM_LIST = 55;
inline constexpr uint8_t DHO_CLIENT_ID = 61;
inline constexpr uint8_t DHO_AUTOCONF = 116;
inline constexpr uint8_t DHO_END = 255;

// Message types (option 53).
inline constexpr int DHCPDISCOVER = 1;
inline constexpr int DHCPOFFER = 2;
inline constexpr int DHCPREQUEST = 3;
inline constexpr int DHCPACK = 5;
inline constexpr int DHCPNAK = 6;
inline constexpr int DHCPRELEASE = 7;

// The client's vendor text (option 43 of what it sends, option 66 of a
// plug-and-play server) and host name.
inline constexpr const char* DHCPC_VENDOR_TEXT = "TVR_QVP";
inline constexpr const char* DHCPC_HOST_NAME = "voipdev";

// ---- the option walk and index (dhcpc_parse.cpp) ---------------------------------------

// Pointers into a received message: the list gives each listed option's
// code byte in order of appearance; the index gives, per slot, the length
// byte of the last occurrence of the slot's option (the value follows it).
inline constexpr int DHCP_OPT_SLOTS = 512;
using dhcp_opt_list = const uint8_t* [DHCP_OPT_SLOTS];

enum dhcp_opt_slot : int {
  OPT_MSG_TYPE = 0,     // 53
  OPT_SERVER_ID = 1,    // 54
  OPT_LEASE_TIME = 2,   // 51
  OPT_T1 = 3,           // 58
  OPT_T2 = 4,           // 59
  OPT_SUBNET_MASK = 5,  // 1
  OPT_BROADCAST = 6,    // 28
  OPT_MESSAGE = 7,      // 56
  OPT_CLASS_ID = 8,     // 60
  OPT_NTP_SERVERS = 9,  // 42
  OPT_TIME_SERVERS = 10, // 4
  OPT_DNS_SERVERS = 15, // 6
  OPT_LPR_SERVERS = 16, // 9
  OPT_HOST_NAME = 17,   // 12
  OPT_DOMAIN_NAME = 18, // 15
  OPT_NIS_DOMAIN = 19,  // 40
  OPT_ROUTERS = 20,     // 3
  OPT_TIME_OFFSET = 25, // 2
  OPT_LOG_SERVERS = 26, // 7
  OPT_TFTP_NAME = 27,   // 66
  OPT_BOOT_FILE = 28,   // 67
  OPT_VENDOR = 43,      // 43
  OPT_122 = 122,        // 122
  OPT_CALL_SERVER = 128 // 128
};

// Lists the options of a message of length bytes (cut at 748): codes 1-177,
// from byte 240 to the end option. An option whose value runs past the
// message ends the walk; one of a size the standard fixes, given with
// another length, is stepped over and not listed. Clears the list first;
// gives how many were listed.
int getOptions(dhcp_opt_list list, const uint8_t* message, size_t length);
// Builds the index from a list; options 3, 4, 6, 7, 9, 42 and 60 whose
// length is no multiple of 4 are left out.
void dhcpc_index_options(dhcp_opt_list index, const dhcp_opt_list list, int count);
// An indexed option: present or not, its length byte, its value.
inline bool dhcpc_opt_has(const dhcp_opt_list index, int slot) { return index[slot] != nullptr; }
inline size_t dhcpc_opt_len(const dhcp_opt_list index, int slot) {
  return index[slot] != nullptr ? index[slot][0] : 0;
}
inline const uint8_t* dhcpc_opt_value(const dhcp_opt_list index, int slot) {
  return index[slot] != nullptr ? index[slot] + 1 : nullptr;
}
// A 4-byte option: its value as an address (network order, as in the
// message) or as a big-endian number. false when absent or of another length.
bool dhcpc_opt_addr(const dhcp_opt_list index, int slot, uint32_t* addr);
bool dhcpc_opt_be32(const dhcp_opt_list index, int slot, uint32_t* value);
// The value as text in out (size bytes, always terminated), at most as
// many bytes as its length byte gives. 0 when absent.
size_t dhcpc_opt_text(const dhcp_opt_list index, int slot, char* out, size_t size);
// Option 53, or 0.
int dhcpc_msg_type(const dhcp_opt_list index);

// Why a received message is refused.
enum class dhcpc_verdict {
  accepted,
  not_ours,          // too short, not a reply, another xid or chaddr
  no_type,           // no option 53
  pnp_none,          // plug-and-play: neither option 128 nor 43
  pnp_no_tftp_name,  // option 128 without 43, and no option 66
  pnp_tftp_mismatch, // option 66 is not the vendor text
  pnp_vendor_bad,    // option 43 fails its check
  offer_no_lease,    // an OFFER without option 51
  ack_no_server,     // an ACK without option 54
  ack_no_address,    // an ACK for address 0.0.0.0 is no lease
};

struct dhcpc_reply {
  dhcpc_verdict verdict;
  int type;              // option 53, 0 when absent
  bool tftp_name_ok;     // plug-and-play: option 66 matched the vendor text
  bool vendor_ok;        // plug-and-play: option 43 passed its check
  char tftp_name[256];   // option 66 as text (plug-and-play)
  char vendor[256];      // option 43 as text (plug-and-play)
};

// Checks a received message (length bytes) against the sent one and fills
// the index. The plug-and-play rules (pnp) apply to OFFERs and ACKs only.
dhcpc_reply dhcpc_check_reply(const uint8_t* message, size_t length, const uint8_t* sent,
                              dhcp_opt_list index, bool pnp);

// ---- the plug-and-play vendor text (dhcpc_vendor.cpp) ----------------------------------

// Trims blanks and control characters at both ends in place; gives text.
char* strtrim(char* text);
// 0 when the option-43 text names a provisioning location (maker tag and
// "tftp://" host of 7 characters or more), else -1 (printed).
int checkKDXOrOption(const char* text);

struct dhcpc_vendor_info {
  char host[64];
  char dir[128];
  bool vlan;
  uint16_t vlan_id;
  uint8_t vlan_pri;
};
// The location and VLAN of an option-43 text: 0, or -1 when the location
// is missing, malformed, or names a host or directory the module does not
// take (info then cleared). A VLAN id outside 1-4094 leaves the VLAN off;
// a priority outside 0-7 leaves it 0.
int dhcpc_parse_vendor(const char* text, dhcpc_vendor_info* info);

// ---- the client's state (dhcpc_task.cpp) ---------------------------------------------

extern uint32_t CurrState;
extern uint32_t PrevState;
extern uint8_t DhcpMsgSend[DHCP_BUF_LEN];
extern uint8_t DhcpMsgRecv[DHCP_BUF_LEN];
extern int Ssend;
extern int Srecv;
extern dhcp_opt_list OptPtr;

extern uint32_t MY_IP_Address;
extern uint32_t MY_Subnet_Mask;
extern uint32_t MY_Routers[5];
extern uint32_t NumOfRouters;
extern uint32_t MY_DnsServers[4];
extern uint32_t MY_TimeServers[5];
extern uint32_t MY_TimeOffset;
extern uint32_t MY_TftpServerAddr;
extern char MY_BootFilename[DHCP_FILE_LEN];
extern uint32_t MY_ServerInaddr;
extern uint32_t Call_Server_Addr;
extern uint32_t LeaseTime;
extern uint32_t RenewTime;
extern uint32_t RebindTime;
// The send from which the lease is timed, on the client's 64-bit tick count.
extern uint64_t ReqSentTime;
extern int32_t prevTimeout;
extern uint32_t firstTime;
extern uint32_t DhcpMsgQ;
extern uint32_t GeneralTimer;
extern uint32_t DhcpTimerMsg;
extern uint16_t dhcpc_spy_key;

// A lease time, T1 or T2 that never ends.
inline constexpr uint32_t DHCP_INFINITE = 0xFFFFFFFFU;

// Queue message values: what the word a message points at holds.
inline constexpr uint32_t DHCPC_MSG_RESET = 0;
inline constexpr uint32_t DHCPC_MSG_START = 1;
inline constexpr uint32_t DHCPC_MSG_BACKOFF = 2;
inline constexpr uint32_t DHCPC_MSG_RENEW = 3;

// 0-32767, seeded by dhcpc_init from the MAC address and the time of day.
int dhcpc_rand();
void dhcpc_srand(uint32_t seed);
// The tick count in 64 bits (the client task reads it often enough to see
// every wrap).
uint64_t dhcpc_ticks();

// The longest the timer runs in one go (ticks); a longer wait takes several.
extern uint64_t dhcpc_timer_chunk;

int32_t getNextTimeout(uint32_t again);
int sec_2_ticks(int seconds);
int32_t WaitForQueMsg(uint32_t state, uint32_t wanted);
int rcvAndCheckDhcpMsg(int socket, uint8_t* buffer, uint32_t wantedTypes, dhcp_opt_list options,
                       int32_t seconds);
void setWaitMsgType(int type, uint32_t* mask);
int waitChkReXmitMsg(int rsock, uint8_t* rbuf, int ssock, uint8_t* sbuf, uint32_t server,
                     uint32_t wantedTypes, dhcp_opt_list options, uint32_t rounds, int flags);
// T1 and T2 of a lease: the server's values when 0 < T1 <= T2 <= lease,
// else half and seven eighths of it; an infinite lease has both infinite.
void dhcpc_lease_times(uint32_t lease, const uint32_t* t1, const uint32_t* t2, uint32_t* renew,
                       uint32_t* rebind);
// 4 for an ACK (taking its server, lease, T1 and T2), 0 for a NAK, -1 else.
int32_t setDhcpInfo(const dhcp_opt_list options, const uint8_t* message);
int DHCP_restart();
void dhcpMsgInit(uint32_t address);
uint32_t gw_dhcpGetRebindTime(uint32_t* t);
int updateDhcpTime(int32_t delta);
// The mask of an address's class, and of the leading bits two addresses share.
uint32_t classMask(uint32_t addr);
uint32_t classCommon(uint32_t a, uint32_t b);

// The states, indexed by number.
int32_t DHCP_idle();
int32_t DHCP_init();
int32_t DHCP_selecting();
int32_t DHCP_requesting();
int32_t DHCP_bound();
int32_t DHCP_renewing();
int32_t DHCP_rebinding();
void DHCP_task(uint32_t argument);

// ---- messages (dhcpc_msg.cpp) ------------------------------------------------------------

// The length a send buffer keeps (its last 4 bytes).
uint32_t dhcpc_send_length(const uint8_t* buffer);
void mkDhcpDiscoverMsg(const uint8_t mac[6], uint8_t* buffer);
void mkDhcpRequestMsg(uint32_t kind, uint32_t server, uint32_t lease, uint32_t xid,
                      uint32_t address, uint8_t* buffer);
void mkDhcpReleaseMsg(uint32_t server, uint32_t address, uint8_t* buffer);
// 1 when a received message (length bytes) is accepted; fills options.
int parseDhcpMsg(dhcp_opt_list options, const uint8_t* message, size_t length);
void freeOptInfo(dhcp_opt_list table);
// The module's MAC for the messages (HWA_0, else the WAN-side device's).
void dhcpc_mac(uint8_t mac[6]);
// Builds the raw broadcast frame of a message into frame (length + 42
// bytes); gives the frame's length, 0 for a message too long.
size_t dhcpc_build_frame(uint8_t* frame, const uint8_t mac[6], const uint8_t* message,
                         size_t length);
int send_ifgateway(const uint8_t* message, size_t length);
// send_ifgateway of a send buffer with the length it keeps.
void dhcpc_send_broadcast(const uint8_t* buffer);
// The header checksum of a 20-byte IPv4 header (its checksum field taken as 0).
uint16_t dhcpc_ip_cksum(const uint8_t* header);
void setSockAddrIn(uint16_t port, uint32_t address, net::sockaddr_in* record);

// ---- the lease (dhcpc_lease.cpp) -------------------------------------------------------------

struct dhcpc_lease_record {
  uint32_t address;
  uint32_t mask;
  uint32_t router; // 0 when the OFFER named none
  uint32_t server_id;
  uint32_t num_dns; // 0-4
  uint32_t dns[4];
  uint8_t num_time_servers; // 0-5
  uint32_t time_offset;
  uint32_t time_servers[4];
  uint32_t tftp_server;
  char boot_file[DHCP_FILE_LEN];
  uint32_t call_server; // option 128
};
extern dhcpc_lease_record network_data;
extern dhcpc_lease_record* gw_network_data;
using dhcpc_callback = void (*)(dhcpc_lease_record* lease, uint32_t configured);
extern dhcpc_callback dhcpc_cb_list;

void network_data_init();
void save_all_inform();
void change_current_ip();
void reset_current_ip();
void onDhcpcEvConfig(dhcpc_lease_record* lease, uint32_t configured);
// The option-43 location and VLAN into main_mcb: 0, or -1 (fields cleared).
int parseDhcpVlanInfo(const char* text);
uint32_t get_NumOfDnsAddr();
int DHCP_set_Ethernet_route();
int DHCP_reset_Ethernet_route();
int sendSyslog(const char* text, const char* host);
// The WAN-side interface of the network type: "cpmac0" or "esw3".
const char* dhcpc_ifname();

// ---- power-on state ------------------------------------------------------------------
void dhcpc_task_power_on();
void dhcpc_lease_power_on();
void dhcpc_shell_register();
