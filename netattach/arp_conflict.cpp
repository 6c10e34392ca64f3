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
#include "os/log.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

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

BOOL arp_conflict_receive(END_OBJ* device, M_BLK_ID frame) {
  if (device == nullptr || frame == nullptr || frame->mBlkHdr.mNext != nullptr || frame->mBlkHdr.mData == nullptr) {
    return FALSE;
  }
  const auto* f = reinterpret_cast<const uint8_t*>(frame->mBlkHdr.mData);
  const int length = frame->mBlkHdr.mLen;
  const uint8_t* mac = device->mib2Tbl.ifPhysAddress.phyAddress;
  uint32_t own = 0;
  // The interface's address is asked only for ARP: an interface without
  // one leaves the packet to the stack.
  if (!eth_is_arp(f, length) || !own_address(device, &own)) {
    return FALSE;
  }
  const arp_claim claim = eth_arp_claim(f, length, mac, own);
  if (claim == arp_claim::none || claim == arp_claim::own_packet) {
    return FALSE;
  }
  char addr[INET_ADDR_LEN];
  nwx_inet_ntoa_b(own, addr);
  if (claim == arp_claim::broadcast_sender || claim == arp_claim::multicast_sender) {
    logMsg(claim == arp_claim::broadcast_sender ? "link address is broadcast for IP address %s\n"
                                                : "link address is multicast for IP address %s\n",
           reinterpret_cast<os_arg_t>(addr));
    return TRUE;
  }
  char text[18];
  mac_text(f + NA_ETH_HDR + 8, text, sizeof text);
  logMsg("arp: %s is using my IP address %s!\n", reinterpret_cast<os_arg_t>(text), reinterpret_cast<os_arg_t>(addr));
  cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, text);
  if (claim == arp_claim::request) {
    std::array<uint8_t, NA_ARP_FRAME> reply{};
    arp_defence_frame(mac, f, own, reply.data());
    raw_frame_send(device, reply.data(), NA_ARP_FRAME, std::strcmp(device->devObject.name, "cpmac") == 0);
  }
  return TRUE;
}
