// The module's current address, mask, gateway and MAC address.
#include "board/sys_hw.h"
#include "hwu.h"
#include "hwu_ext.h"
#include "net/sock/sock.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr uint8_t kModePppd = 3;

// Made afresh at each call: the flag is set once the first PPPoE connection
// completed; mode "PPPS" never takes the PPP addresses.
bool pppAddressesApply() {
  return app_get_ppp_addr_flag() != 0 && app_get_network_mode() == kModePppd;
}

const char* wanInterface() { return QVP70XX_get_network_type() != 0 ? "cpmac0" : "esw3"; }

// The interface name ("%s%d" of device and unit) and the g= item of a boot
// line "dev(unit,0)host:file e=... g=...". False for a line without a
// device and unit.
bool crackBootLine(const char* line, char* ifName, size_t ifRoom, char* gateway, size_t gwRoom) {
  const char* nul = static_cast<const char*>(std::memchr(line, '\0', P_BOOTLINE_LEN));
  const size_t len = nul != nullptr ? static_cast<size_t>(nul - line) : P_BOOTLINE_LEN;
  const std::string_view text(line, len);
  const size_t paren = text.find('(');
  if (paren == 0 || paren == std::string_view::npos || paren >= ifRoom - 4) {
    return false;
  }
  size_t p = paren + 1;
  unsigned unit = 0;
  int digits = 0;
  while (p < len && text[p] >= '0' && text[p] <= '9' && digits < 4) {
    unit = unit * 10 + static_cast<unsigned>(text[p] - '0');
    ++p;
    ++digits;
  }
  if (digits == 0) {
    return false;
  }
  std::snprintf(ifName, ifRoom, "%.*s%u", static_cast<int>(paren), line, unit);
  gateway[0] = '\0';
  for (size_t at = text.find(" g=", p); at != std::string_view::npos;
       at = text.find(" g=", at + 1)) {
    const size_t start = at + 3;
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      end = len;
    }
    std::snprintf(gateway, gwRoom, "%.*s", static_cast<int>(end - start), line + start);
    break;
  }
  return true;
}

} // namespace

int netutl_get_ip_address(uint32_t* addr) {
  if (pppAddressesApply()) {
    osPuts("PPP: get_ip()\n");
    *addr = net::inet_addr(ppp_get_localAddr());
    return 0;
  }
  char text[NET_INET_ADDR_LEN] = "";
  const STATUS rc = ifAddrGet(wanInterface(), text);
  // callers take 0 as "no address"
  *addr = rc == OK ? net::inet_addr(text) : 0;
  if (*addr == NET_INADDR_NONE) {
    *addr = 0;
  }
  return rc == OK ? 0 : -1;
}

int netutl_get_netmask(uint32_t* mask) {
  if (pppAddressesApply()) {
    osPuts("PPP: get_netmask()\n");
    *mask = 0xFFFFFFFFU;
    return 0;
  }
  int m = 0;
  const STATUS rc = ifMaskGet(wanInterface(), &m);
  if (rc == OK) {
    *mask = static_cast<uint32_t>(m);
  }
  return rc == OK ? 0 : -1;
}

uint32_t netutl_get_gateway(uint32_t* gw) {
  if (pppAddressesApply()) {
    osPuts("PPP: get_gateway()\n");
    *gw = net::inet_addr(ppp_get_remoteAddr());
    return *gw;
  }
  const char* wan = wanInterface();
  char lastGateway[NET_INET_ADDR_LEN + 8] = "";
  bool any = false;
  for (int slot = 0;
       slot < P_BOOTLINE_SLOTS && p_bootline[slot] != nullptr && p_bootline[slot][0] != '\0';
       ++slot) {
    char ifName[32];
    char gateway[NET_INET_ADDR_LEN + 8];
    if (!crackBootLine(p_bootline[slot], ifName, sizeof ifName, gateway, sizeof gateway)) {
      continue;
    }
    any = true;
    std::memcpy(lastGateway, gateway, sizeof lastGateway);
    if (std::strcmp(ifName, wan) == 0) {
      break;
    }
  }
  *gw = any ? net::inet_addr(lastGateway) : NET_INADDR_NONE;
  return *gw;
}

int hwu_get_ip_address(uint32_t* addr) { return netutl_get_ip_address(addr); }
int hwu_get_netmask(uint32_t* mask) { return netutl_get_netmask(mask); }
uint32_t hwu_get_gateway_ip_address(uint32_t* gw) { return netutl_get_gateway(gw); }
uint32_t hwu_get_gateway_address(uint32_t* gw) { return netutl_get_gateway(gw); }

int hwu_get_mac_address(uint8_t mac[6]) {
  char clone[32] = "";
  if (appCheck_MacClone(clone) != 0) {
    clone[12] = '\0';
    return sysEnetAddr2Cvt(mac, clone);
  }
  char text[64];
  if (sys_getenv_copy("HWA_0", text, sizeof text) < 0) {
    return -1;
  }
  return sysEnetAddrCvt(mac, text);
}

int hwu_set_mac_address(const char* text) { return sys_setenv("HWA_0", text); }

int hwu_set_ip_address() { return 0; }
int hwu_set_netmask() { return 0; }
int hwu_set_gateway_ip_address() { return 0; }
