// Address conversions, byte order, time and the resolver's name-server
// list, as the other subsystems and the operator use them. Addresses are in
// network byte order.
#pragma once

#include "net/sock/resolv.h"

#include <cstdint>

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
