// The network driver framework: loading and starting devices from a device
// table, finding a device by name, binding a protocol to an Ethernet type,
// receive hooks, control requests and the send path.
//
// A device's receive path runs in the network task "tNetTask" (task level,
// woken by the device's receive interrupt): for each frame the device's
// receive hooks run first, then the protocol bound to the frame's EtherType,
// and whatever nobody took goes up to the IP stack. Hooks and protocol
// receive routines must not block.
//
// Results are OK (0) / ERROR (-1) with errno, pointers NULL on failure.
#pragma once

#include "net/drv/mbuf.h"
#include "os/os_types.h"

#include <cstdint>

inline constexpr int END_NAME_MAX = 16;
inline constexpr int END_MAX_HOOKS = 4;

// Interface flags of a device (its flags word).
inline constexpr long END_IFF_UP = 0x1;
inline constexpr long END_IFF_BROADCAST = 0x2;
inline constexpr long END_IFF_RUNNING = 0x40;
inline constexpr long END_IFF_PROMISC = 0x100;
inline constexpr long END_IFF_MULTICAST = 0x8000;

// The interface table of a device (counters since load).
struct END_MIB2 {
  struct {
    uint8_t phyAddress[6];
    int addrLength;
  } ifPhysAddress;
  uint32_t ifMtu;
  uint32_t ifSpeed;
  uint32_t ifInOctets;
  uint32_t ifInUcastPkts;
  uint32_t ifInNUcastPkts;
  uint32_t ifInDiscards;
  uint32_t ifInErrors;
  uint32_t ifOutOctets;
  uint32_t ifOutUcastPkts;
  uint32_t ifOutNUcastPkts;
  uint32_t ifOutDiscards;
  uint32_t ifOutErrors;
};

struct END_FUNCS;

// A loaded device. The firmware reads devObject, flags, mib2Tbl and pNetPool;
// the rest belongs to the driver.
struct END_OBJ {
  struct {
    char name[END_NAME_MAX]; // "esw", "cpmac"
    int unit;
  } devObject;
  long flags;
  END_MIB2 mib2Tbl;
  NET_POOL_ID pNetPool; // frame buffers of this device
  const END_FUNCS* pFuncTable;
  void* pDrvCtrl; // driver's own state
};

// A device load routine: initString is "<unit>:<text of the table entry>";
// gives the device object, or NULL.
using END_LOAD_FUNC = END_OBJ* (*)(char* initString, void* pBSP);

// One entry of a device table; a NULL load routine ends a table.
struct END_TBL_ENTRY {
  int unit;
  END_LOAD_FUNC endLoadFunc;
  char* endLoadString;
  BOOL endLoan;
  void* pBSP;
  BOOL processed; // set by the caller once loaded
};

// Loads a device: gives its cookie (the device object) or NULL (load routine
// failed, or a device of that name and unit is loaded already: EEXIST).
void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, BOOL loaning, void* pBSP);
// Starts (up and running) / stops a loaded device.
STATUS muxDevStart(void* pCookie);
STATUS muxDevStop(void* pCookie);
// Stops the device, tells every bound protocol (its shutdown routine), and
// frees it. ERROR when no such device.
STATUS muxDevUnload(const char* name, int unit);
// The loaded device of that name and unit, or NULL.
END_OBJ* endFindByName(const char* name, int unit);

// ---- Protocol binding ----------------------------------------------------------

// Offsets into the frame, given with each received frame.
struct LL_HDR_INFO {
  int destAddrOffset;
  int destSize;
  int srcAddrOffset;
  int srcSize;
  int ctrlAddrOffset;
  int ctrlSize;
  int pktType;    // EtherType
  int dataOffset; // first byte after the Ethernet header (and a VLAN tag)
};

struct END_ERR {
  int errCode;
  char* pMesg;
  void* pSpare;
};

// Receive routine of a bound protocol: TRUE when it took the frame (it then
// frees it), FALSE to leave it to others and the stack.
using MUX_RCV_RTN = BOOL (*)(void* pCookie, long type, M_BLK_ID pNetBuff, LL_HDR_INFO* pLinkHdr,
                             void* pSpare);
using MUX_SHUTDOWN_RTN = STATUS (*)(void* pCookie, void* pSpare);
using MUX_RESTART_RTN = STATUS (*)(void* pCookie, void* pSpare);
using MUX_ERROR_RTN = void (*)(END_OBJ* pEnd, END_ERR* pError, void* pSpare);

// Binds a protocol to one EtherType of a device; gives the binding cookie or
// NULL (no such device: ENXIO; the type is bound already: EEXIST; bad
// arguments: EINVAL). pSpare is handed back to the routines.
void* muxBind(const char* devName, int unit, MUX_RCV_RTN rcvRtn, MUX_SHUTDOWN_RTN shutdownRtn,
              MUX_RESTART_RTN restartRtn, MUX_ERROR_RTN errorRtn, long type,
              const char* protoName, void* pSpare);
// Removes a binding made with the same type and receive routine.
STATUS muxUnbind(void* pCookie, long type, MUX_RCV_RTN rcvRtn);
// Our drivers are classic drivers: always FALSE.
BOOL muxTkDrvCheck(const char* devName);

// Prepends the Ethernet header to a frame: destination from pDstAddr's data,
// source from pSrcAddr's data (6 bytes each), EtherType from pDstAddr's
// mBlkHdr.reserved (host order). Uses room in front of the frame's data when
// there is 14 bytes of it, else a new buffer from the device's pool in front
// of the chain. Gives the frame's first buffer, or NULL.
M_BLK_ID muxAddressForm(void* pCookie, M_BLK_ID pMblk, M_BLK_ID pSrcAddr, M_BLK_ID pDstAddr);

// Control requests. pCookie is a binding or a device cookie.
inline constexpr int EIOCSFLAGS = 0x100;    // data: long*, flags to set (UP)
inline constexpr int EIOCGFLAGS = 0x101;    // data: long*
inline constexpr int EIOCGADDR = 0x102;     // data: 6 bytes
inline constexpr int EIOCGMIB2 = 0x103;     // data: END_MIB2*
inline constexpr int EIOCPRIVFLAGS = 512;   // data: END_PRIV_FLAGS*; the driver's answer
struct END_PRIV_FLAGS {
  uint32_t flags; // bit 31 set: clear these flags, else set them
  os_arg_t arg;
};
STATUS muxIoctl(void* pCookie, int cmd, char* data);

// Hands a frame to the device's send routine; the frame belongs to the
// driver whatever the answer. 0 accepted, negative refused.
int muxSend(void* pCookie, M_BLK_ID pFrame);

// ---- Receive hooks ---------------------------------------------------------------

// Runs in the receive path before the bound protocols and the stack, with the
// whole frame in one buffer starting at the destination MAC. It may rewrite
// the frame in place (and set M_BCAST); TRUE drops the frame (the driver
// frees it).
using END_RCV_HOOK = BOOL (*)(END_OBJ* pEnd, M_BLK_ID pFrame);
// Up to END_MAX_HOOKS per device, run in the order added; a hook added twice
// is kept once. ERROR when the device is NULL or the table is full.
STATUS endRcvHookAdd(END_OBJ* pEnd, END_RCV_HOOK hook);
STATUS endRcvHookDelete(END_OBJ* pEnd, END_RCV_HOOK hook);

// ---- Board -----------------------------------------------------------------------

// Where the drivers' load routines get their MAC address: the board's
// routine (unit, 6 bytes out). Until one is set, the units' factory defaults.
using NET_ENET_ADDR_RTN = STATUS (*)(int unit, uint8_t* mac);
void netEnetAddrRtnSet(NET_ENET_ADDR_RTN rtn);

// Lists the loaded devices with their state and counters.
void muxShow();
