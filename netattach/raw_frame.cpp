// The raw-frame path every raw sender shares: a frame buffer from the
// device's pool, the whole Ethernet frame copied in, the device's send
// routine. The buffer belongs to the driver once handed over, whatever the
// send routine answers.
#include "board/board.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "netattach/netattach.h"

#include <cstring>

namespace {

// Room in front of the data, as the drivers' own frames have.
constexpr int FRAME_HEADROOM = 2;
// A whole frame with its FCS left out: the largest the drivers send.
constexpr int FRAME_MAX = 1518;

CL_POOL_ID clusterPool(END_OBJ* device) {
  if (device == nullptr || device->pNetPool == nullptr) {
    return nullptr;
  }
  return netClPoolIdGet(device->pNetPool, FRAME_MAX + FRAME_HEADROOM, FALSE);
}

} // namespace

CL_POOL_ID getCL_POOL_ID(END_OBJ* device) { return clusterPool(device); }
CL_POOL_ID esw_getCL_POOL_ID(END_OBJ* device) { return clusterPool(device); }

int cpmac_p_END_send(END_OBJ* device, M_BLK_ID frame) {
  if (device == nullptr) {
    netMblkClChainFree(frame);
    return -1;
  }
  return cpmacEndSend(device, frame) == 0 ? 0 : -1;
}

M_BLK_ID dhcps_MBlkGet(int length, END_OBJ* device) {
  if (length < 0 || length > FRAME_MAX || device == nullptr || device->pNetPool == nullptr) {
    return nullptr;
  }
  NET_POOL_ID pool = device->pNetPool;
  CL_POOL_ID clPool = clusterPool(device);
  CL_BLK_ID clBlk = netClBlkGet(pool, 0);
  M_BLK_ID mBlk = netMblkGet(pool, 0, MT_DATA);
  char* cluster = clPool != nullptr ? netClusterGet(pool, clPool) : nullptr;
  if (clBlk == nullptr || mBlk == nullptr || cluster == nullptr) {
    netClFree(pool, cluster);
    netMblkFree(pool, mBlk);
    netClBlkFree(pool, clBlk);
    return nullptr;
  }
  netClBlkJoin(clBlk, cluster, NET_CLUSTER_SIZE, nullptr, 0, 0, 0);
  netMblkClJoin(mBlk, clBlk);
  mBlk->mBlkHdr.mData += FRAME_HEADROOM;
  mBlk->mBlkHdr.mLen = length;
  mBlk->mBlkHdr.mFlags |= M_PKTHDR;
  mBlk->mBlkPktHdr.len = length;
  return mBlk;
}

int raw_frame_send(END_OBJ* device, const uint8_t* frame, int length, bool nat) {
  if (frame == nullptr) {
    return RAW_FRAME_NO_BUFFER;
  }
  M_BLK_ID m = dhcps_MBlkGet(length, device);
  if (m == nullptr) {
    return RAW_FRAME_NO_BUFFER;
  }
  std::memcpy(m->mBlkHdr.mData, frame, static_cast<size_t>(length));
  const int rc = nat ? cpmac_p_END_send(device, m) : eSwitch_p_END_send(device, m);
  return rc == 0 ? 0 : RAW_FRAME_REFUSED;
}

int wan_frame_send(const uint8_t* frame, int length) {
  const bool nat = QVP70XX_get_network_type() != 0;
  if (nat) {
    dhcpc_end_obj = getEndObj(0);
  }
  return raw_frame_send(dhcpc_end_obj, frame, length, nat);
}

int send_data(const uint8_t* frame, int length) {
  wan_frame_send(frame, length);
  return 0;
}
