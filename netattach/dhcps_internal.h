// The PC-side DHCP server's own pieces: the lease table, a received
// request as the server reads it, the handlers and the reply. The table's
// functions run under dhcpsLeaseTabSem unless said otherwise.
#pragma once

#include "os/kernel.h"

#include <cstddef>
#include <cstdint>

// ---- address plan -----------------------------------------------------------------------

inline constexpr uint32_t DHCPS_LEASE_SECONDS = 259200;
inline constexpr int DHCPS_LEASE_ENTRIES = 254;
inline constexpr size_t DHCPS_KEY_MAX = 16;
// Below this a message holds no magic cookie: nothing to read.
inline constexpr size_t DHCPS_MIN_LENGTH = 240;
inline constexpr size_t DHCPS_RX_BUFFER = 2048;
// A reply: 300 bytes, the options (with the end option) included.
inline constexpr size_t DHCPS_REPLY_LENGTH = 300;
inline constexpr size_t DHCPS_FRAME_BUFFER = 1024;
// Ethernet, IPv4 and UDP headers in front of a message.
inline constexpr size_t DHCPS_FRAME_HEADERS = 42;

extern uint32_t dhcpsIpAddr;   // 192.168.100.1
extern uint32_t dhcpsIpMask;   // 255.255.255.0
extern uint32_t dhcpsDnsIpAddr1; // 0: none
extern uint32_t dhcpsDnsIpAddr2;

// Message types.
inline constexpr uint8_t DHCPS_DISCOVER = 1;
inline constexpr uint8_t DHCPS_OFFER = 2;
inline constexpr uint8_t DHCPS_REQUEST = 3;
inline constexpr uint8_t DHCPS_ACK = 5;
inline constexpr uint8_t DHCPS_NAK = 6;
inline constexpr uint8_t DHCPS_RELEASE = 7;

// ---- lease table ------------------------------------------------------------------------

inline constexpr uint16_t DHCPS_FREE = 0;
inline constexpr uint16_t DHCPS_PEND = 1;
inline constexpr uint16_t DHCPS_IN_USE = 2;

struct dhcpsLeaseEntry {
  uint32_t address; // network order
  uint8_t key[DHCPS_KEY_MAX];
  uint8_t hwaddr[DHCPS_KEY_MAX];
  uint16_t status;
  uint8_t keyLen;
  uint8_t hwLen;
  uint8_t reserved; // 1: the address is kept for hwaddr
  uint8_t bound;    // an acknowledged lease, held until leaseEnd
  uint32_t leaseEnd; // tick at which the acknowledged lease ends
};

extern dhcpsLeaseEntry dhcpsLeaseTab[DHCPS_LEASE_ENTRIES];
extern SEM_ID dhcpsLeaseTabSem;

// The pool's size: 199 (192.168.100.2 to .200).
int get_max_cpes();
// 1 with mac filled when a used reservation of the configuration record
// names address; else 0. A reservation whose MAC text is not 12 hexadecimal
// digits is skipped with a line.
int search_was_reserved(uint32_t address, uint8_t* mac);
// The pool's entries in address order, with their reservations, all free.
void dhcps_FillLeaseTable();
// Frees every used entry; reserved ones keep their hardware address.
// Without the semaphore (before any client is admitted).
void dhcps_ClearLeaseTable();

// ---- a received message -----------------------------------------------------------------

struct dhcps_request {
  const uint8_t* msg; // the received bytes
  size_t length;
  uint8_t msgType; // option 53; 0 none
  uint8_t hlen;    // bounded to DHCPS_KEY_MAX
  uint8_t chaddr[DHCPS_KEY_MAX];
  uint32_t ciaddr;
  bool clientIdSeen; // option 61
  uint8_t clientIdLen; // bounded to DHCPS_KEY_MAX
  uint8_t clientId[DHCPS_KEY_MAX];
  bool reqAddrSeen; // option 50
  uint32_t reqAddr;
  uint8_t replyType; // 0: no reply
  uint32_t yiaddr;   // the address the reply gives
};

// Reads a received message: false (nothing filled but msg and length) when
// it is shorter than DHCPS_MIN_LENGTH, not a request (op 1) or has no magic
// cookie. Options are read only inside the received bytes.
bool dhcps_parse_request(const uint8_t* msg, size_t length, dhcps_request* r);

// The handlers; each sets replyType (and yiaddr) when a reply is due.
void dhcps_process_discover(dhcps_request* r, uint32_t now);
void dhcps_process_request(dhcps_request* r, uint32_t now);
void dhcps_process_release(dhcps_request* r);
// One cleanup pass (takes the semaphore itself): acknowledged leases stay
// until they end; any other entry in use becomes pending, a pending one free.
void gw_dhcpsCleanup();
// The same at tick now, under the semaphore.
void dhcps_age_table(uint32_t now);

// 1 when the client may be served: NAT mode and its hardware address was
// seen on the PC side.
int chk_mac_and_port(const dhcps_request* r);

// The reply of type for r into reply (at least DHCPS_REPLY_LENGTH bytes):
// the request's header, op 2, yiaddr, the options. Gives its length.
size_t gw_dhcpsConstrReply(const dhcps_request* r, uint8_t type, uint8_t* reply);
// The Ethernet frame of a reply into frame (DHCPS_FRAME_BUFFER bytes):
// broadcast from the PC-side MAC (src), 192.168.100.1:67 to
// 255.255.255.255:68, TTL 128. Gives the frame's length.
size_t dhcps_build_frame(const uint8_t* reply, size_t length, const uint8_t src[6], uint8_t* frame);
// Sends a reply out of the PC-side device (NAT mode only). 0.
int dhcps_send_if_cmci(const uint8_t* reply, size_t length);

// ---- state, status and debug ------------------------------------------------------------

inline constexpr uint32_t DHCPS_STATE_INIT = 1;
inline constexpr uint32_t DHCPS_STATE_ACTIVE = 3;
inline constexpr uint32_t DHCPS_STATE_SUSPENDED = 4;
inline constexpr uint32_t DHCPS_STATE_SHUTDOWN = 5;

extern uint32_t dhcpsState;
extern uint32_t dhcpEnabled;
extern uint32_t dhcpActive;
extern uint32_t dhcpsDebug;
extern uint16_t dhcpsSpyKey; // "DHCPS"

// The address plan, the name servers, the semaphore and the filled table:
// 0, or -1 without a semaphore.
int dhcps_table_init();
// One received message, whole: parse, admission, handler, reply.
void dhcps_handle_message(const uint8_t* msg, size_t length);

int gw_dhcpsSuspend();
int gw_dhcpsGetActiveState(uint32_t* v);
int gw_dhcpsGetEnableFlag(uint32_t* v);
int gw_dhcpsSetEnableFlag(uint32_t v);
int gw_dhcpsSetDebug(uint32_t v);
// The status text into text (at least 32 bytes).
void gw_dhcpsGetDhcpsStatusString(char* text);
void gw_dhcpsPrintDhcpsStatus();
void gw_dhcpsPrintDhcpsTable();
void gw_dhcpsPrintDhcpMsg(const dhcps_request* r);

// Trace lines of the server (key "DHCPS").
void dhcps_trace(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
