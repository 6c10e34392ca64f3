// ARP conflict detection, a receive hook of each attached interface: an
// ARP packet whose sender claims the interface's own address posts the IP
// conflict with the sender's MAC address to the main task, and a request
// for the address is answered with our own MAC (the host's stack, seeing a
// sender that uses its own address, would not answer it). Every other ARP
// packet goes on to the stack untouched.
#include "na_internal.h"
#include "netattach/netattach.h"

#include "app/app.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/if/net_if.h"
#include "os/bytes.h"
#include "os/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int ARP_FRAME = 60;
constexpr uint16_t ARP_REQUEST = 1;
constexpr uint16_t ARP_REPLY = 2;

// The interface's own address; false when it has none.
bool own_address(const END_OBJ* device, uint32_t* addr) {
  char name[END_NAME_MAX + 12];
  std::snprintf(name, sizeof name, "%s%d", device->devObject.name, device->devObject.unit);
  char text[INET_ADDR_LEN];
  if (ifAddrGet(name, text) != OK) {
    return false;
  }
  *addr = nwx_inet_addr(text);
  return *addr != 0xFFFFFFFFU;
}

void mac_text(const uint8_t* mac, char* out, size_t size) {
  std::snprintf(out, size, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

} // namespace

void arp_defence_frame(const uint8_t* mac, const uint8_t* request, uint32_t own, uint8_t* frame) {
  const uint8_t* a = request + NA_ETH_HDR;
  std::memset(frame, 0, ARP_FRAME);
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
  std::memcpy(r + 24, &own, 4);
}

BOOL arp_conflict_receive(END_OBJ* device, M_BLK_ID frame) {
  if (device == nullptr || frame == nullptr || frame->mBlkHdr.mNext != nullptr || frame->mBlkHdr.mData == nullptr) {
    return FALSE;
  }
  const auto* f = reinterpret_cast<const uint8_t*>(frame->mBlkHdr.mData);
  const int length = frame->mBlkHdr.mLen;
  // Too short or not an Ethernet/IPv4 ARP packet: the stack's business.
  if (length < NA_ETH_HDR + NA_ARP_LEN || bytes::get_be16(f + 12) != NA_ETHERTYPE_ARP) {
    return FALSE;
  }
  const uint8_t* a = f + NA_ETH_HDR;
  if (bytes::get_be16(a) != 1 || bytes::get_be16(a + 2) != NA_ETHERTYPE_IP || a[4] != 6 || a[5] != 4) {
    return FALSE;
  }
  uint32_t own = 0;
  uint32_t sender = 0;
  std::memcpy(&sender, a + 14, 4);
  if (!own_address(device, &own) || sender != own) {
    return FALSE;
  }
  const uint8_t* sha = a + 8;
  if (std::memcmp(sha, device->mib2Tbl.ifPhysAddress.phyAddress, 6) == 0) {
    return FALSE; // our own packet come back
  }
  char addr[INET_ADDR_LEN];
  nwx_inet_ntoa_b(own, addr);
  if ((sha[0] & 1) != 0) {
    const bool all = std::all_of(sha, sha + 6, [](uint8_t b) { return b == 0xFF; });
    logMsg(all ? "link address is broadcast for IP address %s\n" : "link address is multicast for IP address %s\n",
           reinterpret_cast<os_arg_t>(addr));
    return TRUE;
  }
  char text[18];
  mac_text(sha, text, sizeof text);
  logMsg("arp: %s is using my IP address %s!\n", reinterpret_cast<os_arg_t>(text), reinterpret_cast<os_arg_t>(addr));
  cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, text);
  if (bytes::get_be16(a + 6) == ARP_REQUEST) {
    std::array<uint8_t, ARP_FRAME> reply{};
    arp_defence_frame(device->mib2Tbl.ifPhysAddress.phyAddress, f, own, reply.data());
    raw_frame_send(device, reply.data(), ARP_FRAME, std::strcmp(device->devObject.name, "cpmac") == 0);
  }
  return TRUE;
}
