// The lease as configuration: the lease record, the WAN-side interface's
// address, mask and routes, its kept boot line and the settings, the name
// servers, the plug-and-play location and VLAN, and the hand-over to the
// application.
#include "dhcpc_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "callserver/callserver.h"
#include "mvx_spy.h"
#include "net/if/net_if.h"
#include "net/sock/resolv.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/log.h"
#include "storage/env.h"

#include <cstdio>
#include <cstring>

dhcpc_lease_record network_data;
dhcpc_lease_record* gw_network_data = nullptr;
dhcpc_callback dhcpc_cb_list = nullptr;
uint32_t dhcp_success = 0;

namespace {

constexpr uint16_t SYSLOG_PORT = 514;

bool nat_mode() { return QVP70XX_get_network_type() != 0; }

// Every route through the WAN-side interface.
void delete_interface_routes() {
  if (nat_mode()) {
    ifRouteDelete("cpmac", 0);
  } else {
    ifRouteDelete("esw", 3);
  }
}

const char* dotted(uint32_t addr, char* buf) { return nwx_inet_ntoa_b(addr, buf); }

// The lease's name servers become the resolver's (at most its three), the
// default domain kept.
void resolver_servers(const dhcpc_lease_record& lease) {
  const uint32_t n = lease.num_dns < 4 ? lease.num_dns : 4;
  if (n == 0) {
    return;
  }
  ResolvParams params{};
  resolvParamsGet(&params);
  char text[NET_INET_ADDR_LEN];
  if (nwx_dns_init(dotted(lease.dns[0], text), params.domainName) != 1) {
    return;
  }
  for (uint32_t i = 1; i < n; ++i) {
    nwx_add_dns_server(lease.dns[i]);
  }
}

} // namespace

const char* dhcpc_ifname() { return nat_mode() ? "cpmac0" : "esw3"; }

void network_data_init() {
  gw_network_data = &network_data;
  network_data = dhcpc_lease_record{};
}

void save_all_inform() {
  dhcpc_lease_record& d = network_data;
  d.address = MY_IP_Address;
  d.mask = MY_Subnet_Mask;
  d.router = NumOfRouters > 0 ? MY_Routers[0] : 0;
  d.server_id = MY_ServerInaddr;
  std::memcpy(d.dns, MY_DnsServers, sizeof d.dns);
  std::memcpy(d.time_servers, MY_TimeServers, sizeof d.time_servers);
  d.time_offset = MY_TimeOffset;
  d.tftp_server = MY_TftpServerAddr;
  std::memcpy(d.boot_file, MY_BootFilename, sizeof d.boot_file);
  d.boot_file[sizeof d.boot_file - 1] = '\0';
  d.call_server = Call_Server_Addr;
}

void change_current_ip() {
  const char* ifName = dhcpc_ifname();
  BOOT_PARAMS params{};
  const bool kept = VqebootStringToSturct(ifName, &params) == 1;
  if (!kept) {
    osPrintf("VqeBootStringToStruct Error \n");
  }
  delete_interface_routes();
  if (kept && params.gad[0] != '\0') {
    routeDelete("0.0.0.0", params.gad);
  }
  const dhcpc_lease_record& d = network_data;
  char addr[NET_INET_ADDR_LEN];
  char mask[NET_INET_ADDR_LEN];
  char router[NET_INET_ADDR_LEN];
  dotted(d.address, addr);
  dotted(d.mask, mask);
  dotted(d.router, router);
  ifMaskSet(ifName, static_cast<int>(NET_NTOHL(d.mask)));
  ifAddrSet(ifName, addr);
  routeAdd("0.0.0.0", router);
  std::snprintf(params.ead, sizeof params.ead, "%s:%08x", addr, static_cast<unsigned>(NET_NTOHL(d.mask)));
  std::snprintf(params.gad, sizeof params.gad, "%s", router);
  sys_setenv("IPA", addr);
  sys_setenv("SUBNET_MASK", mask);
  sys_setenv("IPA_GATEWAY", params.gad);
  if (app_get_pnp_enable() == 1) {
    char server[NET_INET_ADDR_LEN];
    sys_setenv("SYSTEM_IP", dotted(d.call_server, server));
  }
  if (kept && VqebootSturctToString(ifName, &params) != 1) {
    osPrintf("VqeBootStringToStruct Error \n");
  }
}

void reset_current_ip() {
  const char* ifName = dhcpc_ifname();
  delete_interface_routes();
  uint32_t gw = 0;
  hwu_get_gateway_ip_address(&gw);
  char text[NET_INET_ADDR_LEN];
  routeDelete("0.0.0.0", dotted(gw, text));
  ifAddrSet(ifName, "0.0.0.0");
  routeAdd("0.0.0.0", "0.0.0.0");
  network_data.address = 0;
  sys_setenv("IPA", "0.0.0.0");
  osPrintf("DHCP: reset_current_ip...\n");
}

void onDhcpcEvConfig(dhcpc_lease_record* lease, uint32_t configured) {
  osPrintf("[onDhcpcEvConfig]\n");
  char text[NET_INET_ADDR_LEN];
  if (lease->num_dns >= 1) {
    sys_setenv("DNS1", dotted(lease->dns[0], text));
  }
  if (lease->num_dns >= 2) {
    sys_setenv("DNS2", dotted(lease->dns[1], text));
  }
  resolver_servers(*lease);
  if (configured == 0) {
    cm_send_to_network_message(NETWORK_EVENT_IP_CHANGED, 0, 0, nullptr);
    return;
  }
  dhcp_success = 1;
  if (app_get_pnp_enable_kdxorvane() == 1) {
    // Without the group socket the server is not searched for, but the
    // network is configured all the same.
    if (mAPI_SocketInit() < 0) {
      osPrintf("DHCP[%d]: Socket creation failed for multicast !!\n", 79);
    } else {
      mAPI_init();
    }
  }
  app_completed_network_config();
}

int parseDhcpVlanInfo(const char* text) {
  main_mcb.lan2virt_enable = 0;
  main_mcb.lan2virt_id = 0;
  main_mcb.lan2virt_pri = 0;
  std::memset(main_mcb.prov_host, 0, sizeof main_mcb.prov_host);
  std::memset(main_mcb.prov_dir, 0, sizeof main_mcb.prov_dir);
  dhcpc_vendor_info info{};
  if (dhcpc_parse_vendor(text, &info) != 0) {
    return -1;
  }
  std::snprintf(main_mcb.prov_host, sizeof main_mcb.prov_host, "%s", info.host);
  std::snprintf(main_mcb.prov_dir, sizeof main_mcb.prov_dir, "%s", info.dir);
  if (info.vlan) {
    main_mcb.lan2virt_enable = 1;
    main_mcb.lan2virt_id = info.vlan_id;
    main_mcb.lan2virt_pri = info.vlan_pri;
  }
  return 0;
}

uint32_t get_NumOfDnsAddr() { return network_data.num_dns; }

int DHCP_set_Ethernet_route() {
  const dhcpc_lease_record& d = network_data;
  char router[NET_INET_ADDR_LEN];
  for (uint32_t i = 0; i < NumOfRouters && i < 5; ++i) {
    dotted(MY_Routers[i], router);
    if (mRouteAdd("0.0.0.0", router, 0, 0, 0) == OK) {
      Xspy(dhcpc_spy_key, EVENT, "DHCPC: Added router %s for destination %s.", router, "0.0.0.0");
      return 1;
    }
    Xspy(dhcpc_spy_key, MINOR, "DHCPC: Unable to Add router %s for destination %s.", router, "0.0.0.0");
  }
  // the first host of the lease's subnet
  const uint32_t first = NET_HTONL((NET_NTOHL(d.router & d.mask)) | 1U);
  dotted(first, router);
  if (mRouteAdd("0.0.0.0", router, 0, 0, 0) == OK) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Added router %s for destination %s.", router, "0.0.0.0");
    return 1;
  }
  Xspy(dhcpc_spy_key, MINOR, "DHCPC: Unable to Add router %s for destination %s.", router, "0.0.0.0");
  return 0;
}

int DHCP_reset_Ethernet_route() {
  const dhcpc_lease_record& d = network_data;
  if (d.address == 0) {
    return 0;
  }
  mRouteDelete("0.0.0.0", 0, 0, 0);
  char net[NET_INET_ADDR_LEN];
  mRouteDelete(dotted(d.address & d.mask, net), static_cast<long>(NET_NTOHL(d.mask)), 0, 0);
  return 1;
}

int sendSyslog(const char* text, const char* host) {
  if (text == nullptr || host == nullptr) {
    return 0;
  }
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    logMsg("syslog : socket error\n");
    return 0;
  }
  net::sockaddr_in to{};
  setSockAddrIn(SYSLOG_PORT, net::inet_addr(host), &to);
  net::sendto(fd, text, static_cast<int>(std::strlen(text)), 0, reinterpret_cast<const net::sockaddr*>(&to),
              sizeof to);
  net::close(fd);
  return 1;
}

void dhcpc_lease_power_on() {
  network_data = dhcpc_lease_record{};
  gw_network_data = nullptr;
  dhcpc_cb_list = nullptr;
  dhcp_success = 0;
}
