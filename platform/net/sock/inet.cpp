// Dotted address texts. Only the plain four-number form is an address:
// settings and form fields are checked with these, so "10.1" or "0x0a.1.2.3"
// must not slip through as something the operator did not mean.
#include "net/sock/sock.h"

#include <cstdio>

namespace net {

namespace {

bool parseDotted(const char* text, uint32_t* value) {
  if (text == nullptr) {
    return false;
  }
  uint32_t v = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') {
        return false;
      }
      ++p;
    }
    int digits = 0;
    unsigned octet = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 3) {
        return false;
      }
      octet = octet * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (digits == 0 || octet > 255) {
      return false;
    }
    v = (v << 8) | octet;
  }
  if (*p != '\0') {
    return false;
  }
  *value = NET_HTONL(v);
  return true;
}

} // namespace

uint32_t inet_addr(const char* text) {
  uint32_t v;
  return parseDotted(text, &v) ? v : NET_INADDR_NONE;
}

int inet_aton(const char* text, in_addr* addr) {
  uint32_t v;
  if (addr == nullptr || !parseDotted(text, &v)) {
    return -1;
  }
  addr->s_addr = v;
  return 0;
}

void inet_ntoa_b(in_addr addr, char* buf) {
  const uint32_t h = NET_NTOHL(addr.s_addr);
  std::snprintf(buf, NET_INET_ADDR_LEN, "%u.%u.%u.%u", (h >> 24) & 0xFFU, (h >> 16) & 0xFFU,
                (h >> 8) & 0xFFU, h & 0xFFU);
}

char* inet_ntoa(in_addr addr) {
  thread_local char buf[NET_INET_ADDR_LEN]; // each task is its own thread
  inet_ntoa_b(addr, buf);
  return buf;
}

} // namespace net
