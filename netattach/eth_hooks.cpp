// The module's lines in the Ethernet receive paths, run as the drivers'
// receive hooks in the network task: while the DHCP client has no lease,
// server replies unicast to the module become broadcasts (the stack would
// drop them, the address not being configured yet) and ARP does not reach
// the stack; the host of an IP conflict that now uses another address ends
// the conflict; on the PC side the PCs that ask for an address are listed.
// Every check looks at fixed offsets of a frame held in one buffer and
// never past its end; nothing here waits.
#include "na_internal.h"
#include "netattach/netattach.h"

#include "app/app.h"
#include "dhcp/dhcpc.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "os/bytes.h"
#include "os/console.h"

#include <cstring>

uint32_t psp_pkts_recv = 0;
uint32_t pelterDebug = 0;

namespace {

constexpr int IP_HDR = 20;
constexpr int UDP_HDR = 8;
constexpr uint8_t IP_V4_NO_OPTIONS = 0x45;
constexpr uint8_t IP_UDP = 17;
constexpr uint16_t PORT_SERVER = 67;
constexpr uint16_t PORT_CLIENT = 68;

// The frame's bytes when it is held in one buffer, else NULL.
const uint8_t* one_buffer(const M_BLK_ID frame, int* length) {
  if (frame == nullptr || frame->mBlkHdr.mNext != nullptr || frame->mBlkHdr.mData == nullptr) {
    return nullptr;
  }
  *length = frame->mBlkHdr.mLen;
  return reinterpret_cast<const uint8_t*>(frame->mBlkHdr.mData);
}

const uint8_t* device_mac(const END_OBJ* device) { return device->mib2Tbl.ifPhysAddress.phyAddress; }

// A UDP datagram in an IPv4 header without options, from port from to port to.
bool udp_ports(const uint8_t* f, int length, uint16_t from, uint16_t to) {
  return length >= NA_ETH_HDR + IP_HDR + UDP_HDR && bytes::get_be16(f + 12) == NA_ETHERTYPE_IP &&
         f[NA_ETH_HDR] == IP_V4_NO_OPTIONS && f[NA_ETH_HDR + 9] == IP_UDP &&
         bytes::get_be16(f + NA_ETH_HDR + IP_HDR) == from && bytes::get_be16(f + NA_ETH_HDR + IP_HDR + 2) == to;
}

bool broadcast_mac(const uint8_t* mac) {
  for (int i = 0; i < 6; ++i) {
    if (mac[i] != 0xFF) {
      return false;
    }
  }
  return true;
}

// The reply rewrite of both WAN-side drivers: the destination MAC must be
// mac.
bool rewrite_reply(const uint8_t* mac, M_BLK_ID frame) {
  int length = 0;
  const uint8_t* f = one_buffer(frame, &length);
  if (f == nullptr || std::memcmp(f, mac, 6) != 0 || !udp_ports(f, length, PORT_SERVER, PORT_CLIENT)) {
    return false;
  }
  auto* w = reinterpret_cast<uint8_t*>(frame->mBlkHdr.mData);
  std::memset(w, 0xFF, 6);
  uint8_t* ip = w + NA_ETH_HDR;
  std::memset(ip + 16, 0xFF, 4);
  bytes::put_be16(ip + 10, 0);
  uint32_t sum = 0;
  for (int i = 0; i < IP_HDR; i += 2) {
    sum += bytes::get_be16(ip + i);
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  bytes::put_be16(ip + 10, static_cast<uint16_t>(~sum));
  bytes::put_be16(ip + IP_HDR + 6, 0); // no UDP checksum
  frame->mBlkHdr.mFlags |= M_BCAST;
  return true;
}

// While the client has no lease in DHCP mode, replies are rewritten and
// ARP is dropped (TRUE).
BOOL acquiring_address(const uint8_t* mac, END_OBJ* device, M_BLK_ID frame) {
  if (app_get_network_mode() != APP_NET_DHCP || get_current_dhcp_status() >= DHCP_STATE_BOUND) {
    return FALSE;
  }
  rewrite_reply(mac, frame);
  return is_arp(device, frame) ? TRUE : FALSE;
}

} // namespace

bool esw_chk_and_change_destination_address(END_OBJ* device, M_BLK_ID frame) {
  return device != nullptr && rewrite_reply(device_mac(device), frame);
}

bool chk_and_change_destination_address(END_OBJ* device, M_BLK_ID frame) {
  return device != nullptr && device->devObject.unit == 0 && rewrite_reply(device_mac(device), frame);
}

bool is_arp(END_OBJ* /*device*/, M_BLK_ID frame) {
  int length = 0;
  const uint8_t* f = one_buffer(frame, &length);
  return f != nullptr && length >= NA_ETH_HDR && bytes::get_be16(f + 12) == NA_ETHERTYPE_ARP;
}

bool chk_arp(END_OBJ* /*device*/, M_BLK_ID frame) {
  int length = 0;
  const uint8_t* f = one_buffer(frame, &length);
  if (f == nullptr || length < NA_ETH_HDR) {
    return false;
  }
  uint8_t host[6];
  get_conflict_macaddress(host);
  if (std::memcmp(f + 6, host, 6) != 0) {
    return false;
  }
  if (pelterDebug != 0) {
    osPrintf("Destmac = %02x:%02x:%02x:%02x:%02x:%02x\n", host[0], host[1], host[2], host[3], host[4],
             host[5]);
  }
  const uint8_t* a = f + NA_ETH_HDR;
  if (length < NA_ETH_HDR + NA_ARP_LEN || bytes::get_be16(f + 12) != NA_ETHERTYPE_ARP || bytes::get_be16(a) != 1 ||
      bytes::get_be16(a + 2) != NA_ETHERTYPE_IP || a[4] != 6 || a[5] != 4 || bytes::get_be16(a + 6) != 1) {
    return false;
  }
  uint32_t sender = 0;
  std::memcpy(&sender, a + 14, 4);
  uint32_t own = 0;
  hwu_get_ip_address(&own);
  return sender != own;
}

uint16_t chksum_fixup(uint16_t checksum, const uint8_t* old, int oldLen, const uint8_t* now, int newLen) {
  uint32_t sum = static_cast<uint16_t>(~checksum);
  for (int i = 0; i < oldLen; i += 2) {
    const uint16_t w = static_cast<uint16_t>((old[i] << 8) | (i + 1 < oldLen ? old[i + 1] : 0));
    sum += static_cast<uint16_t>(~w);
  }
  for (int i = 0; i < newLen; i += 2) {
    sum += static_cast<uint16_t>((now[i] << 8) | (i + 1 < newLen ? now[i + 1] : 0));
  }
  while ((sum >> 16) != 0) {
    sum = (sum >> 16) + (sum & 0xFFFF);
  }
  return static_cast<uint16_t>(~sum);
}

BOOL eSwitch_hal_receive(END_OBJ* device, M_BLK_ID frame) {
  ++psp_pkts_recv;
  if (acquiring_address(device_mac(device), device, frame) == TRUE) {
    return TRUE;
  }
  if (get_conflict_flag() == 1 && chk_arp(device, frame)) {
    clean_conflict_flag();
  }
  return FALSE;
}

BOOL cpmac_wan_receive(END_OBJ* device, M_BLK_ID frame) {
  if (device->devObject.unit != 0) {
    return FALSE;
  }
  return acquiring_address(device_mac(device), device, frame);
}

BOOL chk_and_save_cpmac1_broadcast(END_OBJ* device, M_BLK_ID frame) {
  int length = 0;
  const uint8_t* f = one_buffer(frame, &length);
  if (device->devObject.unit != 1 || f == nullptr) {
    return FALSE;
  }
  if (broadcast_mac(f) && udp_ports(f, length, PORT_CLIENT, PORT_SERVER)) {
    mac_list_addone(f + 6);
  }
  // The module's own client takes leases from the WAN side only: a server
  // on the PC side never answers it.
  return udp_ports(f, length, PORT_SERVER, PORT_CLIENT) ? TRUE : FALSE;
}

void eim_hooks_init() {
  if (END_OBJ* esw = endFindByName("esw", 3)) {
    endRcvHookAdd(esw, eSwitch_hal_receive);
    endRcvHookAdd(esw, arp_conflict_receive);
  }
  if (END_OBJ* wan = getEndObj(0)) {
    endRcvHookAdd(wan, cpmac_wan_receive);
    endRcvHookAdd(wan, arp_conflict_receive);
  }
  if (END_OBJ* pc = getEndObj(1)) {
    endRcvHookAdd(pc, chk_and_save_cpmac1_broadcast);
    endRcvHookAdd(pc, arp_conflict_receive);
  }
  eim_shell_register();
}

void eth_hooks_power_on() {
  psp_pkts_recv = 0;
  pelterDebug = 0;
}
