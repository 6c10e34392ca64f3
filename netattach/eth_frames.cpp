// What the receive hooks read in a frame: DHCP replies and requests, ARP
// packets, a sender that claims our address. Fixed offsets, each checked
// against the frame's length first; nothing else is touched.
#include "na_internal.h"

#include "os/bytes.h"

#include <algorithm>
#include <cstring>

namespace {

// Classifies DHCP and ARP frames for the receive hooks, rewrites a DHCP reply in place and builds
// an ARP reply. The tests share udp_ports and arp_packet, which check length and format before the
// fields are read. The two functions that write take no length and rely on a frame that has
// already passed such a test. IPv4 addresses are copied and compared as they lie in the frame, so
// own must be in network byte order.
constexpr int IP_HDR = 20;
constexpr int UDP_HDR = 8;
constexpr uint8_t IP_V4_NO_OPTIONS = 0x45;
constexpr uint8_t IP_UDP = 17;
constexpr uint16_t PORT_SERVER = 67;
constexpr uint16_t PORT_CLIENT = 68;
constexpr uint16_t ARP_REQUEST = 1;
constexpr uint16_t ARP_REPLY = 2;

bool udp_ports(const uint8_t* f, int length, uint16_t from, uint16_t to) {
  // The least length is 14 + 20 + 8 = 42 bytes. Only an IP header without options is accepted,
  // because the ports are read at a fixed offset.
  return length >= NA_ETH_HDR + IP_HDR + UDP_HDR && bytes::get_be16(f + 12) == NA_ETHERTYPE_IP &&
         f[NA_ETH_HDR] == IP_V4_NO_OPTIONS && f[NA_ETH_HDR + 9] == IP_UDP &&
         bytes::get_be16(f + NA_ETH_HDR + IP_HDR) == from &&
         bytes::get_be16(f + NA_ETH_HDR + IP_HDR + 2) == to;
}

// An Ethernet/IPv4 ARP packet.
bool arp_packet(const uint8_t* f, int length) {
  const uint8_t* a = f + NA_ETH_HDR;
  return length >= NA_ETH_HDR + NA_ARP_LEN && bytes::get_be16(f + 12) == NA_ETHERTYPE_ARP &&
         bytes::get_be16(a) == 1 && bytes::get_be16(a + 2) == NA_ETHERTYPE_IP && a[4] == 6 && a[5] == 4;
}

uint32_t sender_ip(const uint8_t* f) {
  uint32_t a = 0;
  std::memcpy(&a, f + NA_ETH_HDR + 14, 4);
  return a;
}

} // namespace

bool eth_dhcp_reply_to(const uint8_t* f, int length, const uint8_t* mac) {
  // The six-byte check must come before memcmp, since udp_ports tests the full length only
  // afterwards.
  return f != nullptr && length >= 6 && std::memcmp(f, mac, 6) == 0 && udp_ports(f, length, PORT_SERVER, PORT_CLIENT);
}

void eth_dhcp_reply_rewrite(uint8_t* f) {
  std::memset(f, 0xFF, 6);
  uint8_t* ip = f + NA_ETH_HDR;
  std::memset(ip + 16, 0xFF, 4);
  // The checksum field has to count as zero while the header is summed.
  bytes::put_be16(ip + 10, 0);
  uint32_t sum = 0;
  for (int i = 0; i < IP_HDR; i += 2) {
    sum += bytes::get_be16(ip + i);
  }
  // The first fold can itself carry, so a second follows: 0x2FFFE becomes 0x10000, then 0x10001,
  // whose low half 0x0001 is stored inverted as 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  bytes::put_be16(ip + 10, static_cast<uint16_t>(~sum));
  // The UDP checksum covers the destination address changed above; in IPv4 a zero field means that
  // none is given.
  bytes::put_be16(ip + IP_HDR + 6, 0); // no UDP checksum
}

bool eth_dhcp_client_broadcast(const uint8_t* f, int length) {
  return f != nullptr && length >= 6 && std::all_of(f, f + 6, [](uint8_t b) { return b == 0xFF; }) &&
         udp_ports(f, length, PORT_CLIENT, PORT_SERVER);
}

bool eth_dhcp_server_reply(const uint8_t* f, int length) {
  return f != nullptr && udp_ports(f, length, PORT_SERVER, PORT_CLIENT);
}

bool eth_is_arp(const uint8_t* f, int length) {
  // Looser than arp_packet: a short ARP frame or one for another protocol counts as well.
  return f != nullptr && length >= NA_ETH_HDR && bytes::get_be16(f + 12) == NA_ETHERTYPE_ARP;
}

bool eth_arp_request_from(const uint8_t* f, int length, const uint8_t* host, uint32_t own) {
  return f != nullptr && length >= NA_ETH_HDR && std::memcmp(f + 6, host, 6) == 0 && arp_packet(f, length) &&
         bytes::get_be16(f + NA_ETH_HDR + 6) == ARP_REQUEST && sender_ip(f) != own;
}

arp_claim eth_arp_claim(const uint8_t* f, int length, const uint8_t* mac, uint32_t own) {
  if (f == nullptr || !arp_packet(f, length) || sender_ip(f) != own) {
    return arp_claim::none;
  }
  const uint8_t* sha = f + NA_ETH_HDR + 8;
  // Our own address is ruled out first. Then the lowest bit of the first byte marks a group
  // address, of which all ones is the broadcast case.
  if (std::memcmp(sha, mac, 6) == 0) {
    return arp_claim::own_packet;
  }
  if ((sha[0] & 1) != 0) {
    return std::all_of(sha, sha + 6, [](uint8_t b) { return b == 0xFF; }) ? arp_claim::broadcast_sender
                                                                            : arp_claim::multicast_sender;
  }
  return bytes::get_be16(f + NA_ETH_HDR + 6) == ARP_REQUEST ? arp_claim::request : arp_claim::other;
}

void arp_defence_frame(const uint8_t* mac, const uint8_t* request, uint32_t own, uint8_t* frame) {
  const uint8_t* a = request + NA_ETH_HDR;
  // Clears the padding too, so frame needs NA_ARP_FRAME bytes and must not overlap request, which
  // is still read below.
  std::memset(frame, 0, NA_ARP_FRAME);
  std::memcpy(frame, a + 8, 6);
  std::memcpy(frame + 6, mac, 6);
  bytes::put_be16(frame + 12, NA_ETHERTYPE_ARP);
  uint8_t* r = frame + NA_ETH_HDR;
  bytes::put_be16(r, 1);
  bytes::put_be16(r + 2, NA_ETHERTYPE_IP);
  r[4] = 6;
  r[5] = 4;
  bytes::put_be16(r + 6, ARP_REPLY);
  std::memcpy(r + 8, mac, 6);
  std::memcpy(r + 14, &own, 4);
  std::memcpy(r + 18, a + 8, 6);
  // The target address equals the sender address because the requester is claiming that same one.
  std::memcpy(r + 24, &own, 4);
}
