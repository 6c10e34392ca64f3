// The MAC drivers of NAT mode: unit 0 on the LAN wire, unit 1 on the PC wire,
// each with its own interface towards the IP stack ("cpmac0", "cpmac1").
#include "net/drv/cpmac.h"

#include "net/drv/drv_internal.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "os/console.h"
#include "os/kernel.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/uio.h>

namespace {

// Moves Ethernet frames between a wire and the IP stack for each loaded unit. Frames from the wire
// pass onWire into the receive ring, and rxKick wakes the network task that empties it. Frames
// from the stack's interface go out through onHost, and frames sent by firmware through
// cpmacEndSend. The started and link flags are shared between threads and gate sending; started
// also gates reception. cpmacEndLoad registers the unit in g_mac before any handler is attached,
// and macUnload detaches the handlers before it closes the ports.
struct MacDrv : netdrv::DrvCommon {
  int unit = 0;
  int port = 0; // the wire's port: 1 LAN, 2 PC
  netdrv::PacketPort wire;
  std::atomic<bool> link{false};
  std::atomic<bool> started{false};
  uint32_t privFlags = 0;
  uint8_t mac[6]{};
  netdrv::PacketBatch rx; // the wire's thread only
  netdrv::PacketBatch tx; // the stack side's thread only
};

// Indexed by unit; a null slot means the unit is not loaded. The calls that take a unit, a name or
// an END_OBJ from outside find the driver here.
std::atomic<MacDrv*> g_mac[CPMAC_UNITS]{};

MacDrv* drvOf(const END_OBJ* pEnd) {
  // pDrvCtrl was stored as a DrvCommon pointer by drvInit, so the cast goes through that type
  // first.
  return static_cast<MacDrv*>(static_cast<netdrv::DrvCommon*>(pEnd->pDrvCtrl));
}

bool accepted(const MacDrv* d, const uint8_t* frame) {
  // The lowest bit of the first octet marks group addresses, so broadcast and multicast pass;
  // other frames must carry this unit's own address.
  return (frame[0] & 1) != 0 || std::memcmp(frame, d->mac, 6) == 0;
}

// The wire's thread: the frames of a wake-up into the ring, one interrupt.
void onWire(void* ctx) {
  auto* d = static_cast<MacDrv*>(ctx);
  bool any = false;
  // At most two batches per wake-up, so a busy wire cannot hold the thread. A batch that is not
  // full means nothing more was waiting.
  for (int round = 0; round < 2; ++round) {
    const size_t n = d->wire.recvBatch(d->rx);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* f = d->rx.frame(i);
      // Frames are read even while the unit is stopped, and then dropped, so they do not pile up
      // and reach the stack late after a start. Only a frame that got a place in the ring asks for
      // the interrupt.
      if (d->started.load() && accepted(d, f) && d->ring.push(f, d->rx.length(i))) {
        any = true;
      }
    }
    if (n < netdrv::PacketBatch::FRAMES) {
      break;
    }
  }
  if (any) {
    netdrv::rxKick();
  }
}

// The stack side's thread: what the stack sent, out of the wire together.
void onHost(void* ctx) {
  auto* d = static_cast<MacDrv*>(ctx);
  for (int round = 0; round < 2; ++round) {
    const size_t n = d->host.readBatch(d->tx);
    std::array<iovec, netdrv::PacketBatch::FRAMES> out{};
    for (size_t i = 0; i < n; ++i) {
      // The entries point into d->tx, so they must be sent before the next readBatch reuses it.
      out[i] = iovec{const_cast<uint8_t*>(d->tx.frame(i)), d->tx.length(i)};
    }
    if (n > 0 && d->started.load() && d->link.load()) {
      d->wire.sendBatch(out.data(), n);
    }
    if (n < netdrv::PacketBatch::FRAMES) {
      return;
    }
  }
}

void onLink(void* ctx) {
  auto* d = static_cast<MacDrv*>(ctx);
  d->link.store(d->wire.isOpen() && netdrv::ifCarrier(d->wire.ifIndex()));
}

STATUS macStart(END_OBJ* pEnd) {
  MacDrv* d = drvOf(pEnd);
  d->started.store(true);
  pEnd->flags |= END_IFF_UP | END_IFF_RUNNING;
  return OK;
}

STATUS macStop(END_OBJ* pEnd) {
  MacDrv* d = drvOf(pEnd);
  d->started.store(false);
  pEnd->flags &= ~(END_IFF_UP | END_IFF_RUNNING);
  return OK;
}

void macUnload(END_OBJ* pEnd) {
  MacDrv* d = drvOf(pEnd);
  // Both ports' threads end before either is closed: frames from the stack
  // side go out of the wire from the stack side's thread.
  if (g_mac[d->unit].load() == d) {
    // Cleared first, so cpmacEndSend and getEndObj no longer find a device that is being taken
    // down.
    g_mac[d->unit].store(nullptr);
  }
  netdrv::linkWatchRemove(onLink, d);
  netdrv::drvHostUnwatch(d);
  if (d->wire.isOpen()) {
    netdrv::ioRemove(d->wire.fd());
    d->wire.close();
    netdrv::wireRelease(d->port);
  }
  netdrv::drvHostClose(d);
  // The pool goes before the driver because pEnd is the obj member inside d and is freed with it.
  netPoolDelete(pEnd->pNetPool);
  delete d;
}

int macIoctl(END_OBJ* pEnd, int cmd, char* data) {
  MacDrv* d = drvOf(pEnd);
  if (cmd == EIOCPRIVFLAGS) {
    END_PRIV_FLAGS req{};
    std::memcpy(&req, data, sizeof req);
    // The top bit selects clearing and the low 31 bits name the flags: 0x80000004 clears flag 4,
    // 0x00000004 sets it.
    const uint32_t f = req.flags & 0x7FFFFFFFU;
    if ((req.flags & 0x80000000U) != 0) {
      d->privFlags &= ~f;
    } else {
      // One forced PHY mode at a time.
      constexpr uint32_t kModes = CPMAC_PHY_10_HALF | CPMAC_PHY_10_FULL | CPMAC_PHY_100_HALF |
                                  CPMAC_PHY_100_FULL | CPMAC_PHY_AUTO;
      // Setting a new mode replaces the old one, while a request without mode bits leaves the mode
      // alone.
      if ((f & kModes) != 0) {
        d->privFlags &= ~kModes;
      }
      d->privFlags |= f;
    }
    return OK;
  }
  errno = EINVAL;
  return ERROR;
}

constexpr END_FUNCS kMacFuncs = {macStart,     macStop,            macUnload,      macIoctl,
                                 cpmacEndSend, netdrv::drvToStack, netdrv::drvRing, nullptr};

MacDrv* macOf(const END_OBJ* pEnd) {
  for (auto& m : g_mac) {
    MacDrv* d = m.load();
    if (d != nullptr && &d->obj == pEnd) {
      return d;
    }
  }
  return nullptr;
}

} // namespace

END_OBJ* cpmacEndLoad(char* initString, void* /*pBSP*/) {
  int unit = 0;
  if (!netdrv::parseInitString(initString, &unit) || unit >= CPMAC_UNITS) {
    errno = EINVAL;
    return nullptr;
  }
  if (g_mac[unit].load() != nullptr) {
    errno = EEXIST;
    return nullptr;
  }
  auto* d = new MacDrv;
  d->unit = unit;
  d->port = unit == 0 ? 1 : 2;
  END_OBJ* e = &d->obj;
  if (!netdrv::drvInit(d, "cpmac", unit, &kMacFuncs, d->mac)) {
    delete d;
    errno = ENOMEM;
    return nullptr;
  }
  g_mac[unit].store(d);
  char who[16];
  std::snprintf(who, sizeof who, "cpmac%d", unit);
  netdrv::drvHostOpen(d, onHost, who);
  // Loading succeeds without a wire too; link then stays false and sends fail with ENETDOWN.
  if (netdrv::wireOpen(d->port, d->wire, who)) {
    netdrv::ioAdd(d->wire.fd(), onWire, d);
    netdrv::linkWatchAdd(onLink, d);
  }
  return e;
}

int cpmacEndSend(END_OBJ* pEnd, M_BLK_ID pFrame) {
  uint8_t buf[netdrv::FRAME_MAX];
  // A chain that does not fit copies as 0 bytes, which drvSendAdmit refuses as too short.
  const size_t n = netdrv::chainCopy(pFrame, buf, 1518);
  // Freed before any check, so the frame is consumed on error as well and the caller must not free
  // it again.
  netMblkClChainFree(pFrame);
  MacDrv* d = macOf(pEnd);
  // macOf compares addresses and does not read pEnd, so a device that is no longer registered
  // gives ENXIO.
  if (d == nullptr) {
    errno = ENXIO;
    return ERROR;
  }
  if (netdrv::drvSendAdmit(pEnd, d->started.load() && d->link.load(), n) != OK) {
    return ERROR;
  }
  if (!d->wire.send(buf, n)) {
    ++pEnd->mib2Tbl.ifOutErrors;
    errno = ENOBUFS;
    return ERROR;
  }
  netdrv::drvSendCount(pEnd, buf, n);
  return OK;
}

END_OBJ* getEndObj(int unit) {
  if (unit < 0 || unit >= CPMAC_UNITS) {
    return nullptr;
  }
  MacDrv* d = g_mac[unit].load();
  return d != nullptr ? &d->obj : nullptr;
}

uint32_t cpmacPhyStatus(int unit) {
  if (unit < 0 || unit >= CPMAC_UNITS) {
    return 0;
  }
  MacDrv* d = g_mac[unit].load();
  if (d == nullptr) {
    return 0;
  }
  const bool up = d->wire.isOpen() && netdrv::ifCarrier(d->wire.ifIndex());
  // Also refreshes the flag that gates sending, without waiting for a link event.
  d->link.store(up);
  if (!up) {
    return 0;
  }
  uint32_t w = DRV_PHY_LINK;
  const uint32_t f = d->privFlags;
  // Speed and duplex follow from the forced mode: 100_HALF gives 100M without full duplex, while
  // no forced mode or AUTO gives both.
  if ((f & (CPMAC_PHY_10_HALF | CPMAC_PHY_10_FULL)) == 0) {
    w |= DRV_PHY_100M;
  }
  if ((f & (CPMAC_PHY_10_HALF | CPMAC_PHY_100_HALF)) == 0) {
    w |= DRV_PHY_FULL;
  }
  return w;
}

namespace netdrv {

int cpmacHostIfIndex(const char* ifName) {
  if (ifName == nullptr) {
    return -2;
  }
  for (auto& m : g_mac) {
    MacDrv* d = m.load();
    if (d == nullptr) {
      continue;
    }
    char name[END_NAME_MAX + 4];
    std::snprintf(name, sizeof name, "cpmac%d", d->unit);
    if (std::strcmp(name, ifName) == 0) {
      // 0 means the unit is loaded but has no interface towards the stack; -2 means the name
      // belongs to no loaded unit.
      return d->host.isOpen() ? d->host.stackIfIndex() : 0;
    }
  }
  return -2;
}

} // namespace netdrv
