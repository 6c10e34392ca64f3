// What the client sends and what it takes: DISCOVER and REQUEST, the
// acceptance of replies with the plug-and-play options they carry, and the
// raw broadcast frame the client sends while it has no address.
#include "dhcpc_internal.h"

#include "app/app.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/bytes.h"
#include "os/console.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t MAGIC_COOKIE[4] = {99, 130, 83, 99};
constexpr uint8_t PARAM_LIST[] = {1, 15, 3, 6, 66, 67, 2, 4, 33, 249, 43, 128};
constexpr size_t ETH_HDR = 14;
constexpr size_t IP_HDR = 20;
constexpr size_t UDP_HDR = 8;
constexpr size_t FRAME_HDRS = ETH_HDR + IP_HDR + UDP_HDR;
constexpr uint8_t RAW_TTL = 32;
constexpr uint16_t PORT_SERVER = 67;
constexpr uint16_t PORT_CLIENT = 68;

// Writes options from byte 240 on.
struct opt_writer {
  uint8_t* buffer;
  size_t at = DHCP_OPTIONS_AT;

  void put(uint8_t code, const uint8_t* value, uint8_t len) {
    buffer[at++] = code;
    buffer[at++] = len;
    std::memcpy(buffer + at, value, len);
    at += len;
  }
  void byte(uint8_t code, uint8_t value) { put(code, &value, 1); }
  void addr(uint8_t code, uint32_t value) { put(code, reinterpret_cast<const uint8_t*>(&value), 4); }
  void text(uint8_t code, const char* value) {
    put(code, reinterpret_cast<const uint8_t*>(value), static_cast<uint8_t>(std::strlen(value)));
  }
  void client_id(const uint8_t* mac) {
    uint8_t id[7] = {1};
    std::memcpy(id + 1, mac, 6);
    put(DHO_CLIENT_ID, id, sizeof id);
  }
  void identity() {
    text(DHO_HOST_NAME, DHCPC_HOST_NAME);
    text(DHO_VENDOR, DHCPC_VENDOR_TEXT);
    put(DHO_PARAM_LIST, PARAM_LIST, sizeof PARAM_LIST);
  }
  // The end option and the length to send, kept in the buffer's last 4 bytes.
  void end() {
    buffer[at++] = DHO_END;
    const size_t n = at - DHCP_OPTIONS_AT;
    bytes::put_be32(buffer + DHCP_LEN_AT, static_cast<uint32_t>(n < 61 ? DHCP_MIN_SEND : DHCP_OPTIONS_AT + n));
  }
};

uint16_t fold(uint32_t sum) {
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(sum);
}

uint32_t sum_words(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    sum += bytes::get_be16(p + i);
  }
  if (n % 2 != 0) {
    sum += static_cast<uint32_t>(p[n - 1]) << 8; // padded with a zero byte
  }
  return sum;
}

bool vlan_changed(const appmain_mcb& before) {
  if (before.lan2virt_enable != main_mcb.lan2virt_enable) {
    return true;
  }
  return main_mcb.lan2virt_enable != 0 &&
         (before.lan2virt_id != main_mcb.lan2virt_id || before.lan2virt_pri != main_mcb.lan2virt_pri);
}

// An ACK with a valid vendor text: the provisioning location and VLAN, and
// the plug-and-play call-server mode. The VLAN is set up again only when the
// lease changed it (renewals repeat the text).
void take_vendor_text(const char* vendor) {
  const appmain_mcb before = main_mcb;
  parseDhcpVlanInfo(vendor);
  if (vlan_changed(before)) {
    app_apply_vlan_setup();
  }
  osPrintf("DHCP[%d]: KDX_Orvane mode... start multicast task !!\n", 2633);
  main_mcb.pnp_kdxorvane = 1;
}

} // namespace

uint32_t dhcpc_send_length(const uint8_t* buffer) { return bytes::get_be32(buffer + DHCP_LEN_AT); }

void mkDhcpDiscoverMsg(const uint8_t mac[6], uint8_t* buffer) {
  std::memset(buffer, 0, DHCP_BUF_LEN);
  buffer[DHO_OP] = 1;
  buffer[DHO_HTYPE] = 1;
  buffer[DHO_HLEN] = 6;
  const auto xid = static_cast<uint32_t>(dhcpc_rand()) * static_cast<uint32_t>(dhcpc_rand());
  bytes::put_be32(buffer + DHO_XID, xid);
  std::memcpy(buffer + DHO_CHADDR, mac, 6);
  std::memcpy(buffer + DHO_COOKIE, MAGIC_COOKIE, sizeof MAGIC_COOKIE);
  opt_writer w{buffer};
  w.byte(DHO_MSG_TYPE, DHCPDISCOVER);
  w.byte(DHO_AUTOCONF, 1);
  w.client_id(mac);
  w.identity();
  w.end();
}

void mkDhcpRequestMsg(uint32_t kind, uint32_t server, uint32_t /*lease*/, uint32_t xid,
                      uint32_t address, uint8_t* buffer) {
  bytes::put_be32(buffer + DHO_XID, xid);
  std::memset(buffer + DHCP_OPTIONS_AT, 0, DHCP_BUF_LEN - DHCP_OPTIONS_AT);
  bytes::put_be16(buffer + DHO_FLAGS, 0);
  const bool fresh = kind == DHCP_STATE_SELECTING || kind == DHCP_STATE_REQUESTING;
  const uint32_t ciaddr = fresh ? 0 : address;
  std::memcpy(buffer + DHO_CIADDR, &ciaddr, 4);
  opt_writer w{buffer};
  w.byte(DHO_MSG_TYPE, DHCPREQUEST);
  w.client_id(buffer + DHO_CHADDR);
  if (fresh) {
    w.addr(DHO_REQUESTED_ADDR, address);
    w.addr(DHO_SERVER_ID, server);
  }
  w.identity();
  w.end();
}

void mkDhcpReleaseMsg(uint32_t server, uint32_t address, uint8_t* buffer) {
  bytes::put_be16(buffer + DHO_XID, 0);
  bytes::put_be16(buffer + DHO_XID + 2, static_cast<uint16_t>(dhcpc_rand()));
  std::memcpy(buffer + DHO_CIADDR, &address, 4);
  std::memset(buffer + DHCP_OPTIONS_AT, 0, DHCP_BUF_LEN - DHCP_OPTIONS_AT);
  opt_writer w{buffer};
  w.byte(DHO_MSG_TYPE, DHCPRELEASE);
  w.addr(DHO_SERVER_ID, server);
  w.end();
}

int parseDhcpMsg(dhcp_opt_list options, const uint8_t* message, size_t length) {
  const bool pnp = app_get_pnp_enable() == 1;
  const dhcpc_reply r = dhcpc_check_reply(message, length, DhcpMsgSend, options, pnp);
  if (r.verdict == dhcpc_verdict::not_ours) {
    return 0;
  }
  if (dhcpc_opt_has(options, OPT_MESSAGE)) {
    char text[257] = " ";
    dhcpc_opt_text(options, OPT_MESSAGE, text + 1, sizeof text - 1);
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: msg from the DHCP server: %s", text);
  }
  switch (r.verdict) {
  case dhcpc_verdict::pnp_none:
    osPrintf("DHCP:: Tftp server IP and Vender Specific Info Missed\n");
    return 0;
  case dhcpc_verdict::pnp_no_tftp_name:
    osPrintf("DHCP[%d]:: Tftp server name Missed\n", 2592);
    return 0;
  case dhcpc_verdict::pnp_tftp_mismatch:
    osPrintf("DHCP:: Tftp server name = %s mismatched !!\n", r.tftp_name);
    return 0;
  case dhcpc_verdict::pnp_vendor_bad:
    osPrintf("DHCP[%d]:: No Vender Specific Info for KDX Orvane !!\n", 2622);
    return 0;
  case dhcpc_verdict::offer_no_lease:
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: No leasetime (msgType: %d) (parseDhcpMsg)", r.type);
    return 0;
  case dhcpc_verdict::ack_no_server:
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: No server IP address (msgType: %d) (parseDhcpMsg)", r.type);
    return 0;
  case dhcpc_verdict::ack_no_address:
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: No address leased (msgType: %d) (parseDhcpMsg)", r.type);
    return 0;
  case dhcpc_verdict::no_type:
  case dhcpc_verdict::not_ours:
    return 0;
  case dhcpc_verdict::accepted:
    break;
  }
  if (r.tftp_name_ok) {
    osPrintf("DHCP:: Tftp server name = %s matched !!\n", r.tftp_name);
  }
  if (r.vendor_ok && r.type == DHCPACK) {
    take_vendor_text(r.vendor);
  }
  if (r.type != DHCPOFFER && r.type != DHCPACK) {
    uint32_t server = 0;
    if (dhcpc_opt_addr(options, OPT_SERVER_ID, &server)) {
      char text[NET_INET_ADDR_LEN];
      Xspy(dhcpc_spy_key, MINOR, "DHCPC: Illegal DHCP msg(msgType: %d) from %s", r.type,
           nwx_inet_ntoa_b(server, text));
    } else {
      Xspy(dhcpc_spy_key, MINOR, "DHCPC: Illegal DHCP msg(msgType: %d)", r.type);
    }
  }
  return 1;
}

void freeOptInfo(dhcp_opt_list table) {
  // The pointers lead into the receive buffer: nothing to free, only to forget.
  std::fill(table, table + DHCP_OPT_SLOTS, nullptr);
}

void dhcpc_mac(uint8_t mac[6]) { hwu_get_wan_mac(mac); }

uint16_t dhcpc_ip_cksum(const uint8_t* header) {
  const uint32_t sum = sum_words(header, IP_HDR) - bytes::get_be16(header + 10);
  return static_cast<uint16_t>(~fold(sum));
}

uint16_t gw_utCalculateUdpCksum(const uint8_t* ipHeader, uint16_t udpLength) {
  uint32_t sum = sum_words(ipHeader + 12, 8); // source and destination
  sum += ipHeader[9];
  sum += udpLength;
  sum += sum_words(ipHeader + IP_HDR, udpLength);
  const auto c = static_cast<uint16_t>(~fold(sum));
  // 0 would say "no checksum"
  return c == 0 ? 0xFFFF : c;
}

size_t dhcpc_build_frame(uint8_t* frame, const uint8_t mac[6], const uint8_t* message,
                         size_t length) {
  if (length > DHCP_MSG_MAX) {
    return 0;
  }
  std::memset(frame, 0, length + FRAME_HDRS);
  std::memset(frame, 0xFF, 6);
  std::memcpy(frame + 6, mac, 6);
  bytes::put_be16(frame + 12, 0x0800);
  uint8_t* ip = frame + ETH_HDR;
  ip[0] = 0x45;
  bytes::put_be16(ip + 2, static_cast<uint16_t>(length + IP_HDR + UDP_HDR));
  ip[8] = RAW_TTL;
  ip[9] = 17;
  std::memset(ip + 16, 0xFF, 4);
  uint8_t* udp = ip + IP_HDR;
  bytes::put_be16(udp, PORT_CLIENT);
  bytes::put_be16(udp + 2, PORT_SERVER);
  bytes::put_be16(udp + 4, static_cast<uint16_t>(length + UDP_HDR));
  std::memcpy(udp + UDP_HDR, message, length);
  bytes::put_be16(ip + 10, dhcpc_ip_cksum(ip));
  bytes::put_be16(udp + 6, gw_utCalculateUdpCksum(ip, static_cast<uint16_t>(length + UDP_HDR)));
  return length + FRAME_HDRS;
}

int send_ifgateway(const uint8_t* message, size_t length) {
  static uint8_t frame[1024];
  uint8_t mac[6];
  dhcpc_mac(mac);
  const size_t n = dhcpc_build_frame(frame, mac, message, length);
  if (n != 0 && wan_frame_send(frame, static_cast<int>(n)) == RAW_FRAME_NO_BUFFER) {
    Xspy(dhcpc_spy_key, MINOR, "DHCPC: Unable to find the interface");
  }
  return 0;
}

void dhcpc_send_broadcast(const uint8_t* buffer) { send_ifgateway(buffer, dhcpc_send_length(buffer)); }

void setSockAddrIn(uint16_t port, uint32_t address, net::sockaddr_in* record) {
  *record = net::sockaddr_in{};
  record->sin_len = sizeof(net::sockaddr_in);
  record->sin_family = NET_AF_INET;
  record->sin_port = NET_HTONS(port);
  record->sin_addr.s_addr = address;
}
