// Address conversions, byte order, time and the resolver's server list.
#include "netattach/netattach.h"

#include "net/sock/sock.h"
#include "os/kernel.h"

#include <cstdlib>
#include <cstring>

// Set after the resolver has accepted a new list, so that the count and the list stay in step. The
// one other change is the clamp in nwx_add_dns_server.
int32_t nwxp_num_dns_servers = 0;

char* nwx_inet_ntoa_b(uint32_t addr, char* buf) {
  net::inet_ntoa_b(net::in_addr{addr}, buf);
  return buf;
}

char* nwx_inet_ntoa(uint32_t addr) {
  char* text = static_cast<char*>(std::malloc(NET_INET_ADDR_LEN));
  if (text != nullptr) {
    net::inet_ntoa_b(net::in_addr{addr}, text);
  }
  return text;
}

uint32_t nwx_inet_addr(const char* text) { return net::inet_addr(text); }

uint16_t nwx_htons(uint32_t x) { return NET_HTONS(static_cast<uint16_t>(x)); }
uint16_t nwx_ntohs(uint32_t x) { return NET_NTOHS(static_cast<uint16_t>(x)); }
uint32_t nwx_htonl(uint32_t x) { return NET_HTONL(x); }
uint32_t nwx_ntohl(uint32_t x) { return NET_NTOHL(x); }

uint32_t nwx_get_ntp_timestamp() { return static_cast<uint32_t>(osTime(nullptr)); }

// Does nothing; nwx_dns_init passes it to resolvInit as the debug routine.
int nwx_dns_debug_rtn() { return 0; }

int nwx_dns_init(const char* nameServer, const char* domain) {
  if (resolvInit(nameServer, domain, reinterpret_cast<FUNCPTR>(&nwx_dns_debug_rtn)) != OK) {
    return 0;
  }
  nwxp_num_dns_servers = 1;
  return 1;
}

// Reads the resolver's whole parameter record, fills the first free slot and writes the record
// back. With one server present the new text goes to index 1 and the count becomes 2.
int nwx_add_dns_server(uint32_t addr) {
  ResolvParams p;
  if (resolvParamsGet(&p) != OK) {
    return 0;
  }
  if (nwxp_num_dns_servers >= NET_RESOLV_MAX_SERVERS) {
    nwxp_num_dns_servers = NET_RESOLV_MAX_SERVERS;
    return 0;
  }
  // A negative count is taken as an empty list, so the index never falls below 0.
  const int at = nwxp_num_dns_servers < 0 ? 0 : nwxp_num_dns_servers;
  nwx_inet_ntoa_b(addr, p.nameServersAddr[at]);
  if (resolvParamsSet(&p) != OK) {
    return 0; // the count stays as the resolver's list
  }
  nwxp_num_dns_servers = at + 1;
  return 1;
}

int nwx_del_dns_server(uint32_t addr) {
  char text[NET_INET_ADDR_LEN];
  nwx_inet_ntoa_b(addr, text);
  ResolvParams p;
  if (resolvParamsGet(&p) != OK) {
    return 0;
  }
  // The clamp keeps the loops below inside the resolver's array.
  const int count =
      nwxp_num_dns_servers > NET_RESOLV_MAX_SERVERS ? NET_RESOLV_MAX_SERVERS : nwxp_num_dns_servers;
  // The match is on text, so a server is found only if its entry has the same dotted form that
  // nwx_inet_ntoa_b writes.
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i) {
    if (std::strcmp(p.nameServersAddr[i], text) == 0) {
      found = i;
    }
  }
  if (found < 0) {
    return 0;
  }
  // With three servers and the first one removed, slot 1 moves to 0 and slot 2 to 1; the loop
  // after this one then clears slot 2.
  for (int i = found; i + 1 < count; ++i) {
    std::memcpy(p.nameServersAddr[i], p.nameServersAddr[i + 1], NET_RESOLV_ADDR_LEN);
  }
  // A match means count is at least 1, so the start index is never negative.
  for (int i = count - 1; i < NET_RESOLV_MAX_SERVERS; ++i) {
    std::memset(p.nameServersAddr[i], 0, NET_RESOLV_ADDR_LEN);
  }
  if (resolvParamsSet(&p) != OK) {
    return 0;
  }
  nwxp_num_dns_servers = count - 1;
  return 1;
}

net::hostent* nwx_dns_get_host_by_name(const char* name, char* buf, int len) {
  return resolvGetHostByName(name, buf, len);
}

net::hostent* nwx_dns_get_host_by_addr(const char* addrText, char* buf, int len) {
  return resolvGetHostByAddr(addrText, buf, len);
}

char* nwx_get_name_address(const net::hostent* entry) {
  return entry != nullptr ? entry->h_name : nullptr;
}

uint32_t nwx_get_num_address(const net::hostent* entry) {
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return 0;
  }
  uint32_t a;
  std::memcpy(&a, entry->h_addr_list[0], 4); // the whole address, not its first byte
  return a;
}

uint32_t parse_ip_addr(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  const char* p = text;
  uint32_t value = 0;
  for (int step = 0; step < 4; ++step) {
    uint32_t octet = 0;
    if (*p != '\0') {
      char* end = nullptr;
      const unsigned long n = std::strtoul(p, &end, 10);
      if (n < 256 && end != p) {
        octet = static_cast<uint32_t>(n);
        p = end;
        if (*p != '\0') {
          ++p; // over the separator, never over the end
        }
      } else if (end != p) {
        p = end; // too large: the next step finds no digits here
      } else {
        ++p; // no digits: octet 0, one character on
      }
    }
    value = (value << 8) | octet;
  }
  return NET_HTONL(value);
}
