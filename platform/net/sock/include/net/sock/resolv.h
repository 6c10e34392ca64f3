// The DNS resolver client: up to three name servers asked over UDP for
// addresses (A) and names (PTR), with a parameter record read and written
// whole. Look-ups wait on the emulated clock and give up the CPU meanwhile;
// task level only.
#pragma once

#include "os/os_types.h"

#include <cstdint>

inline constexpr int NET_RESOLV_MAX_SERVERS = 3;
inline constexpr int NET_RESOLV_ADDR_LEN = 20;    // a dotted text and its NUL
inline constexpr int NET_RESOLV_DOMAIN_LEN = 256; // the default domain and its NUL

// The resolver's parameters. Server texts are dotted addresses, an empty
// text meaning no server; they are asked in order.
struct ResolvParams {
  char queryOrder; // kept for its callers; there is no host table to ask first
  char domainName[NET_RESOLV_DOMAIN_LEN]; // appended to names without a dot
  char nameServersAddr[NET_RESOLV_MAX_SERVERS][NET_RESOLV_ADDR_LEN];
  int retransmitSeconds; // wait for each answer
  int retries;           // rounds over the servers
};

namespace net {
// A host entry, built inside the caller's buffer by the look-ups.
struct hostent {
  char* h_name;       // the official (canonical) name
  char** h_aliases;   // empty list
  int h_addrtype;     // NET_AF_INET
  int h_length;       // 4
  char** h_addr_list; // addresses in network byte order, NULL-terminated
};
} // namespace net

// Starts the resolver with one name server (a dotted text) and a default
// domain (may be NULL or empty); the other servers are cleared. The debug
// routine is kept for the caller and never called. OK, or ERROR (EINVAL)
// for a bad address text or an over-long domain.
STATUS resolvInit(const char* nameServer, const char* defaultDomain, FUNCPTR debugRoutine);
STATUS resolvParamsGet(ResolvParams* params);
// Refuses (ERROR, EINVAL, nothing changed) a record with a server text that
// is neither empty nor a dotted address, a text without its NUL, or
// retransmission values below 1.
STATUS resolvParamsSet(const ResolvParams* params);

// The addresses of a name (a dotted text is taken as it is) as a host entry
// built in buf, or NULL with errno: EINVAL bad name, ENOENT no such host,
// ETIMEDOUT no server answered, ERANGE buf too small (512 bytes always do).
net::hostent* resolvGetHostByName(const char* name, char* buf, int bufLen);
// The name of a dotted address (a PTR look-up); NULL as above.
net::hostent* resolvGetHostByAddr(const char* addrText, char* buf, int bufLen);

// The address (network byte order) of a host given as a dotted text or a
// name; OK or ERROR. Used by the clients for their server argument.
STATUS resolvHostAddr(const char* host, uint32_t* addr);

// The servers' UDP port, 53 unless a test runs its server elsewhere.
void resolvPortSet(uint16_t port);
