// IPsec switching towards one peer and the peer capability check: entry
// points of the target shell (nothing else in the module calls them).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Switching ---------------------------------------------------------------------

// 1 while a tunnel set up by ipsec_open is in force. Plain words written
// only by the operator's commands.
extern uint32_t g_bIPSecLastCallUsing;
extern uint32_t g_bIPSecCallDirect;
extern uint32_t g_bIPSecConfigured;

uint32_t ipsec_get_status();
void ipsec_set_status(uint32_t value);
uint32_t ipsec_get_call_direct();
void ipsec_set_call_direct(uint32_t value);
void ipsec_set_configured(uint32_t value);
// The flag ipsec_set_configured wrote.
uint32_t ipsec_get_configured();

// The tunnel towards peer (a dotted address) from the module's own address,
// unless one is in force: 1 in force, 0 when the set-up failed (what it had
// added is removed again and the status stays 0) or peer is no address.
int ipsec_open(const char* peer);
// Removes the tunnel's policies and detaches IPsec when a tunnel is in
// force: 1 done (or nothing was open), 0 when the removal failed (the
// status stays 1).
int ipsec_close(const char* peer);

// The suite's components: 0, or -1 after the failed one's message.
int ipsecComponentsInit();
// The IKE-keyed tunnel (AH with MD5, ESP with 3DES and MD5) between own and
// peer: 0, or -1 after the failed step's and phase's messages; what the
// steps before it added stays in the suite.
int ipsecIKETunnelInit(const char* own, const char* peer);
// The manually keyed transport (ESP NULL with MD5): 0 or -1, the same way.
int ipsecMKMNullTransportInit(const char* own, const char* peer);
// Removes the policy between peer and own (and the bypasses either set-up
// adds) and detaches IPsec from own: 1, or -1 after the failed call's message.
int ipsecMKMNullTransportClose(const char* own, const char* peer);

// Sets one of the keys (IPSEC_IKE_PSK, IPSEC_MKM_PSK, IPSEC_MKM_KEY); a
// missing value returns it to the delivered key. Pre-shared keys are 1-64
// printable characters without commas, the ESP key 32 hexadecimal digits.
// 0, or -1 with the reason; the value is never printed.
int ipsec_set_key(const char* key, const char* value);

// ---- Capability check --------------------------------------------------------------

inline constexpr const char* IPSEC_CHK_PORT = "10009";
// What every module sends and expects, 22 printable characters.
inline constexpr const char* IPSEC_CHK_TEXT = "AOM-IPSEC-CAPABLE-V1.0";
inline constexpr size_t IPSEC_CHK_RECV_MAX = 512;

// The parameter block of a check task: texts, each NUL-terminated in its field.
struct ipsec_chk_param {
  char own[32];
  char peer[32];
  char port[8];
  char time[12]; // receiver: its window; sender: its sending time (ms)
  char text[120];
  char period[4]; // sender: ms between sends
};

// Handles of the check that runs (0 when none).
extern uint32_t g_IPSecChk_q_id;
extern uint32_t g_IPSec_recvT_id;
extern uint32_t g_IPSec_sendT_id;

// Both modules run it towards each other within about 30 ms: 1 when the
// peer's text came from the peer in the window, else 0 (also for a bad
// address, a check already running, or a failed creation, whose leftovers
// are deleted).
int ipsec_chk_by_udp_string(const char* own, const char* peer);
// The two tasks' bodies; block is the address of their parameter block.
void udp_str_recv_poll(uint32_t block);
void udp_str_send_poll(uint32_t block);
// One window on own:port: 1 when the first datagram came from peer and holds
// exactly text, else 0.
int udp_str_recv(const char* own, const char* peer, const char* port, const char* window,
                 const char* text);
// text in one datagram to peer:port: 1 sent, 0 not.
int udp_str_send(const char* own, const char* peer, const char* port, const char* time,
                 const char* text);

// A dotted address text that the suite's texts can carry: four decimal
// octets, not 0.0.0.0 nor 255.255.255.255.
bool ipsec_addr_ok(const char* text);

void ipsec_power_on();
void ipsec_chk_power_on();
