// Between the framework (mux.cpp) and the drivers: the driver's routines,
// the receive ring filled by the device thread, and the receive interrupt.
#pragma once

#include "net/drv/host_io.h"
#include "os/bytes.h"
#include "net/drv/mux.h"
#include "os/host.h"
#include "os/os_types.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace netdrv {

inline constexpr size_t FRAME_MAX = 1536; // any frame a port accepts fits
inline constexpr size_t ETH_MIN_FRAME = 60;

// Frames on their way from the device thread to the network task; a full
// ring drops (counted). Any thread may push; the network task pops.
class RxRing {
 public:
  static constexpr size_t SLOTS = 256;
  bool push(const uint8_t* frame, size_t length);
  // Copies the oldest frame out; 0 when empty.
  size_t pop(uint8_t* out, size_t capacity);
  bool empty();
  uint32_t takeDropped() { return dropped_.exchange(0); }
  void clear();

 private:
  struct Slot {
    uint16_t length;
    uint8_t bytes[FRAME_MAX];
  };
  OsCountedMutex<std::mutex> m_;
  std::array<Slot, SLOTS> slots_{};
  size_t head_ = 0;
  size_t count_ = 0;
  std::atomic<uint32_t> dropped_{0};
};

// From a device thread after pushing frames: raises the receive interrupt
// (once until it has run), which wakes the network task.
void rxKick();

// Raises routine(arg) as an interrupt unless one raised with the same flag
// has not run yet; the routine clears the flag first thing.
void raiseOnce(std::atomic<bool>& pending, void (*routine)(os_arg_t), os_arg_t arg);

// The board's MAC for a unit (or the factory default).
void enetAddrGet(int unit, uint8_t* mac);

// Splits "unit:text" of a load routine; false when there is no unit.
bool parseInitString(const char* initString, int* unit);

// Allocates the frame buffer pool each device gets.
NET_POOL_ID devicePoolCreate();

} // namespace netdrv

// A driver's routines. Every one runs at task level under the CPU.
struct END_FUNCS {
  STATUS (*start)(END_OBJ* pEnd);
  STATUS (*stop)(END_OBJ* pEnd);
  // Stops the device's host I/O and frees the driver's state and pEnd.
  void (*unload)(END_OBJ* pEnd);
  // Driver-specific requests; ERROR with EINVAL for an unknown one.
  int (*ioctl)(END_OBJ* pEnd, int cmd, char* data);
  int (*send)(END_OBJ* pEnd, M_BLK_ID pFrame);
  // Gives a frame that no hook or protocol took to the IP stack.
  void (*toStack)(END_OBJ* pEnd, const uint8_t* frame, size_t length);
  // The ring the device thread fills with received frames.
  netdrv::RxRing* (*rxRing)(END_OBJ* pEnd);
  // After frames went to the stack: what the stack answered at once (an
  // echo reply, an ARP reply) is sent now, without waiting for the stack
  // side's thread to wake. Never blocks; NULL when the driver has none.
  void (*rxDone)(END_OBJ* pEnd);
};

namespace netdrv {

class PacketPort;

// The wire option of a port (1 LAN, 2 PC), or NULL.
const char* wireName(int port);
// Opens the port's wire for one driver: a veth, brought up (its PHY
// powered), IPv6 off, not used by another driver. false (with a console
// line naming who) leaves the port without cable.
bool wireOpen(int port, PacketPort& pkt, const char* who);
void wireRelease(int port);
// Forgets the wire override and every claim (netDrvHostReset).
void wiresReset();

// Per-driver parts of netDrvHostIfIndex / netDrvHostIfUp: -2 when the name
// is not the driver's.
int eswHostIfIndex(const char* ifName);
int cpmacHostIfIndex(const char* ifName);
// The switch chip back to its reset state (tests).
void eswChipReset();

// Copies a frame chain into buf (at most capacity bytes); gives its length,
// or 0 when it does not fit or is empty.
size_t chainCopy(M_BLK_ID frame, uint8_t* buf, size_t capacity);

} // namespace netdrv

namespace netdrv {

// What every driver keeps: the device object, the receive ring and the
// stack's side. pDrvCtrl points here.
struct DrvCommon {
  END_OBJ obj{};
  RxRing ring;
  HostSide host;
};
// Fills the device object: name, unit, flags, frame pool, the board's MAC
// (also copied to mac). false when the pool cannot be had.
bool drvInit(DrvCommon* d, const char* name, int unit, const END_FUNCS* funcs, uint8_t* mac);
// Creates the stack's side "<name><unit>" when host sides are on and
// watches it with onHost; a failure is printed and leaves none.
void drvHostOpen(DrvCommon* d, IoHandler onHost, const char* who);
// Stops watching the stack's side (the device thread no longer runs its
// handler when this returns); drvHostClose also closes it.
void drvHostUnwatch(DrvCommon* d);
void drvHostClose(DrvCommon* d);
// END_FUNCS toStack and rxRing for a DrvCommon.
void drvToStack(END_OBJ* pEnd, const uint8_t* frame, size_t length);
RxRing* drvRing(END_OBJ* pEnd);
// A frame handed to a send routine: OK when the device is ready and the frame
// 14 bytes or more (ERROR with ENETDOWN or EINVAL, counted, otherwise).
STATUS drvSendAdmit(END_OBJ* pEnd, bool ready, size_t length);
// Counts a frame sent.
void drvSendCount(END_OBJ* pEnd, const uint8_t* frame, size_t length);

} // namespace netdrv
