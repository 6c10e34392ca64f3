// The module's current address, mask, gateway and MAC address.
#include "board/board.h"
#include "netattach/netattach.h"
#include "app/app.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/if/bootline.h"
#include "net/if/net_if.h"
#include "net/sock/sock.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kModePppd = 3;

// Made afresh at each call: the flag is set once the first PPPoE connection
// completed; mode "PPPS" never takes the PPP addresses.
bool pppAddressesApply() {
  return app_get_ppp_addr_flag() != 0 && app_get_network_mode() == kModePppd;
}

const char* wanInterface() { return QVP70XX_get_network_type() != 0 ? "cpmac0" : "esw3"; }

// The interface name ("%s%d" of device and unit) and the g= item of a kept
// boot line; false for a line that does not parse.
bool crackBootLine(const char* line, char* ifName, size_t ifRoom, char* gateway, size_t gwRoom) {
  char text[BOOTLINE_KEPT_LEN + 1];
  std::snprintf(text, sizeof text, "%.*s", BOOTLINE_KEPT_LEN,
                line); // a slot holds at most its size
  BOOT_PARAMS params;
  if (usrBootLineCrack(text, &params) != OK) {
    return false;
  }
  std::snprintf(ifName, ifRoom, "%s%d", params.bootDev, params.unitNum);
  std::snprintf(gateway, gwRoom, "%s", params.gad);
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
    *mask = NET_HTONL(static_cast<uint32_t>(m)); // the stack gives it in host order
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
  char lastGateway[BOOT_ADDR_LEN] = "";
  bool any = false;
  for (int slot = 0;
       slot < BOOTLINE_KEPT_SLOTS && p_bootline[slot] != nullptr && p_bootline[slot][0] != '\0';
       ++slot) {
    char ifName[32];
    char gateway[BOOT_ADDR_LEN];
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

void hwu_get_wan_mac(uint8_t mac[6]) {
  if (hwu_get_mac_address(mac) == 0) {
    return;
  }
  const END_OBJ* dev = QVP70XX_get_network_type() != 0 ? getEndObj(0) : dhcpc_end_obj;
  if (dev != nullptr) {
    std::memcpy(mac, dev->mib2Tbl.ifPhysAddress.phyAddress, 6);
  } else {
    std::memset(mac, 0, 6);
  }
}

int hwu_set_mac_address(const char* text) { return sys_setenv("HWA_0", text); }

int hwu_set_ip_address() { return 0; }
int hwu_set_netmask() { return 0; }
int hwu_set_gateway_ip_address() { return 0; }
