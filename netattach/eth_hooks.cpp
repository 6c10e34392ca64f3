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
#include "os/console.h"

#include <cstring>

uint32_t psp_pkts_recv = 0;
uint32_t pelterDebug = 0;

namespace {

// The frame's bytes when it is held in one buffer, else NULL.
uint8_t* one_buffer(M_BLK_ID frame, int* length) {
  if (frame == nullptr || frame->mBlkHdr.mNext != nullptr || frame->mBlkHdr.mData == nullptr) {
    return nullptr;
  }
  *length = frame->mBlkHdr.mLen;
  return reinterpret_cast<uint8_t*>(frame->mBlkHdr.mData);
}

const uint8_t* device_mac(const END_OBJ* device) { return device->mib2Tbl.ifPhysAddress.phyAddress; }

// The reply rewrite of both WAN-side drivers: the destination MAC must be
// mac.
bool rewrite_reply(const uint8_t* mac, M_BLK_ID frame) {
  int length = 0;
  uint8_t* f = one_buffer(frame, &length);
  if (f == nullptr || !eth_dhcp_reply_to(f, length, mac)) {
    return false;
  }
  eth_dhcp_reply_rewrite(f);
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
  return eth_is_arp(f, length);
}

bool chk_arp(END_OBJ* /*device*/, M_BLK_ID frame) {
  int length = 0;
  const uint8_t* f = one_buffer(frame, &length);
  uint8_t host[6];
  get_conflict_macaddress(host);
  if (f == nullptr || length < NA_ETH_HDR || std::memcmp(f + 6, host, 6) != 0) {
    return false;
  }
  if (pelterDebug != 0) {
    osPrintf("Destmac = %02x:%02x:%02x:%02x:%02x:%02x\n", host[0], host[1], host[2], host[3], host[4],
             host[5]);
  }
  uint32_t own = 0;
  hwu_get_ip_address(&own);
  return eth_arp_request_from(f, length, host, own);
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
  if (eth_dhcp_client_broadcast(f, length)) {
    mac_list_addone(f + 6);
  }
  // The module's own client takes leases from the WAN side only: a server
  // on the PC side never answers it.
  return eth_dhcp_server_reply(f, length) ? TRUE : FALSE;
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
