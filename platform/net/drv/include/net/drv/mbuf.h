// Frame buffers: an mBlk (header with data pointer and lengths) joined to a
// cluster block, which owns one cluster (the bytes). Each network device has
// a pool of them; raw senders take a buffer from the device's pool, fill it
// and hand it to the device's send routine, which frees it.
//
// Task level only (the drivers' receive task and the tasks that send); not at
// interrupt level. Giving NULL to a free routine does nothing; freeing a
// buffer twice is ignored.
#pragma once

#include "os/os_types.h"

#include <cstddef>
#include <cstdint>

struct END_OBJ;
struct NET_POOL;
struct CL_POOL;
using NET_POOL_ID = NET_POOL*;
using CL_POOL_ID = CL_POOL*;

// mBlk types and flags.
inline constexpr uint8_t MT_DATA = 1;
inline constexpr uint8_t MT_HEADER = 2;
inline constexpr uint8_t M_EXT = 0x01;    // a cluster is attached
inline constexpr uint8_t M_PKTHDR = 0x02; // first mBlk of a frame: mBlkPktHdr is valid
inline constexpr uint8_t M_BCAST = 0x10;  // the stack takes the frame as a broadcast
inline constexpr uint8_t M_MCAST = 0x20;

// The cluster size of every device pool: a whole Ethernet frame with a VLAN
// tag and room in front for an added header.
inline constexpr int NET_CLUSTER_SIZE = 1664;

struct CL_BLK {
  char* clNode;  // start of the cluster
  int clSize;    // its size
  int clRefCnt;  // mBlks joined to it
  // Called instead of giving the cluster back to its pool when set
  // (a cluster that is not the pool's own).
  void (*pClFreeRtn)(os_arg_t, os_arg_t, os_arg_t);
  os_arg_t clFreeArg1;
  os_arg_t clFreeArg2;
  os_arg_t clFreeArg3;
  NET_POOL_ID pNetPool; // pool the cluster block came from
  CL_BLK* clNext;       // pool's free list
  bool inUse;
};

struct M_BLK;
struct M_BLK_HDR {
  M_BLK* mNext;    // next buffer of the same frame
  M_BLK* mNextPkt; // next frame
  char* mData;     // first byte of data
  int mLen;        // bytes of data in this buffer
  uint8_t mType;
  uint8_t mFlags;
  uint16_t reserved; // muxAddressForm: the EtherType, in the destination buffer
};
struct M_PKT_HDR {
  END_OBJ* rcvif; // receiving device
  int len;        // bytes in the whole frame
};
struct M_BLK {
  M_BLK_HDR mBlkHdr;
  M_PKT_HDR mBlkPktHdr;
  CL_BLK* pClBlk;
  NET_POOL_ID pNetPool;
  M_BLK* freeNext;
  bool inUse;
};
using M_BLK_ID = M_BLK*;
using CL_BLK_ID = CL_BLK*;

// A pool of mBlks, cluster blocks and clusters of one size; NULL when memory
// runs out. Deleting a pool with buffers out fails (ERROR).
NET_POOL_ID netPoolCreate(int mBlkCount, int clBlkCount, int clusterCount, int clusterSize);
STATUS netPoolDelete(NET_POOL_ID pool);

// The cluster pool of pool that holds clusters of at least size bytes, or NULL.
CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int size, BOOL bestFit);
// Free counts, for diagnostics and tests.
int netPoolFreeMblks(NET_POOL_ID pool);
int netPoolFreeClusters(NET_POOL_ID pool);

// Each gives NULL when the pool has none left (canWait is accepted and
// ignored: a pool never blocks).
M_BLK_ID netMblkGet(NET_POOL_ID pool, int canWait, uint8_t type);
CL_BLK_ID netClBlkGet(NET_POOL_ID pool, int canWait);
char* netClusterGet(NET_POOL_ID pool, CL_POOL_ID clPool);

// Makes clBlk own the cluster buf of size bytes; freeRtn (may be NULL) is
// called with the three arguments instead of returning buf to its pool.
CL_BLK_ID netClBlkJoin(CL_BLK_ID clBlk, char* buf, int size,
                       void (*freeRtn)(os_arg_t, os_arg_t, os_arg_t), os_arg_t a1, os_arg_t a2,
                       os_arg_t a3);
// Joins an mBlk to a cluster block: data starts at the cluster, length 0.
M_BLK_ID netMblkClJoin(M_BLK_ID mBlk, CL_BLK_ID clBlk);
// mBlk, cluster block and cluster in one call, joined; data at the cluster's
// start, lengths 0. NULL when size does not fit a cluster or the pool is out.
M_BLK_ID netTupleGet(NET_POOL_ID pool, int size, int canWait, uint8_t type, BOOL bestFit);

// Frees one mBlk and its cluster (when no other mBlk shares it); gives the
// next mBlk of the frame.
M_BLK_ID netMblkClFree(M_BLK_ID mBlk);
// Frees every buffer of a frame.
void netMblkClChainFree(M_BLK_ID mBlk);
void netMblkFree(NET_POOL_ID pool, M_BLK_ID mBlk);
void netClBlkFree(NET_POOL_ID pool, CL_BLK_ID clBlk);
void netClFree(NET_POOL_ID pool, char* cluster);

// Copies up to length bytes of a frame, from offset, into buf; gives the count.
int netMblkToBufCopy(M_BLK_ID mBlk, char* buf, int offset, int length);
// Number of buffers in a frame.
int netMblkChainCount(M_BLK_ID mBlk);
