// The switch driver: wires of the LAN and PC ports, the host port towards the
// IP stack, the port status word and the switch calls.
#include "net/drv/esw.h"

#include "net/drv/drv_internal.h"
#include "net/drv/esw_engine.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "os/console.h"
#include "os/kernel.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/uio.h>

END_OBJ* dhcpc_end_obj = nullptr;
uint32_t DrvPhyStatus = 0;

namespace {

using netdrv::ESW_PORT_HOST;
using netdrv::ESW_PORT_LAN;
using netdrv::ESW_PORT_PC;

// What a port's receive thread has of its own: the frames of one wake-up
// and what they send.
struct PortIo {
  netdrv::PacketBatch rx;
  netdrv::EswTxStore<netdrv::PacketBatch::FRAMES> tx;
};

struct EswDrv : netdrv::DrvCommon {
  netdrv::PacketPort wire[3]; // [1] LAN, [2] PC
  std::atomic<bool> link[3]{};
  std::atomic<bool> phyPending{false};
  bool started = false;
  PortIo io[4]; // [1] LAN, [2] PC: each used by its port's thread only
  // [3] host: by the stack side's thread, or by the network task in rxDone,
  // whichever holds hostM (so the stack's frames leave in their order)
  OsCountedMutex<std::mutex> hostM;
};

std::atomic<EswDrv*> g_esw{nullptr};

EswDrv* drvOf(const END_OBJ* pEnd) {
  return static_cast<EswDrv*>(static_cast<netdrv::DrvCommon*>(pEnd->pDrvCtrl));
}

void output(void* /*ctx*/, int port, const uint8_t* frame, size_t length) {
  EswDrv* d = g_esw.load();
  if (d == nullptr) {
    return;
  }
  if (port == ESW_PORT_HOST) {
    if (d->ring.push(frame, length)) {
      netdrv::rxKick();
    }
  } else {
    d->wire[port].send(frame, length);
  }
}

netdrv::EswEngine& engine() {
  static netdrv::EswEngine e(output, nullptr);
  return e;
}

uint32_t phyWord(const EswDrv* d) {
  uint32_t w = 0;
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_PC; ++p) {
    if (d->link[p].load()) {
      // A veth has no speed of its own: it is shown as the chip's best.
      w |= (DRV_PHY_LINK | DRV_PHY_100M | DRV_PHY_FULL) << (8 * (p - 1));
    }
  }
  return w;
}

void phyIsr(os_arg_t /*unused*/) {
  EswDrv* d = g_esw.load();
  if (d == nullptr) {
    return;
  }
  d->phyPending.store(false);
  DrvPhyStatus = phyWord(d);
}

// Device thread: any link in the namespace changed; look at our wires.
void onLink(void* ctx) {
  auto* d = static_cast<EswDrv*>(ctx);
  bool changed = false;
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_PC; ++p) {
    const bool up = d->wire[p].isOpen() && netdrv::ifCarrier(d->wire[p].ifIndex());
    if (d->link[p].exchange(up) != up) {
      engine().setLink(p, up);
      changed = true;
    }
  }
  if (changed) {
    netdrv::raiseOnce(d->phyPending, phyIsr, 0);
  }
}

// Sends what a batch of received frames sends: one system call per wire,
// the host's frames into the ring with one interrupt.
void flush(EswDrv* d, netdrv::EswTx& tx) {
  std::array<iovec, 2 * netdrv::PacketBatch::FRAMES> out[3]{};
  size_t count[3] = {0, 0, 0};
  bool kick = false;
  for (size_t i = 0; i < tx.count(); ++i) {
    const netdrv::EswTx::Frame& f = tx[i];
    if (f.port == ESW_PORT_HOST) {
      kick = d->ring.push(f.bytes, f.length) || kick;
    } else {
      out[f.port][count[f.port]++] = iovec{const_cast<uint8_t*>(f.bytes), f.length};
    }
  }
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_PC; ++p) {
    d->wire[p].sendBatch(out[p].data(), count[p]);
  }
  if (kick) {
    netdrv::rxKick();
  }
  tx.clear();
}

// A port's thread: the frames of one wake-up through the tables, what they
// send sent together. Bounded, so a flooded port lets the thread look up.
template <int Port>
void onPort(void* ctx) {
  auto* d = static_cast<EswDrv*>(ctx);
  std::unique_lock<OsCountedMutex<std::mutex>> host(d->hostM, std::defer_lock);
  if (Port == ESW_PORT_HOST) {
    host.lock();
  }
  PortIo& io = d->io[Port];
  for (int round = 0; round < 8; ++round) {
    const size_t n =
        Port == ESW_PORT_HOST ? d->host.readBatch(io.rx) : d->wire[Port].recvBatch(io.rx);
    for (size_t i = 0; i < n; ++i) {
      engine().ingress(Port, io.rx.frame(i), io.rx.length(i), io.tx.tx);
    }
    flush(d, io.tx.tx);
    if (n < netdrv::PacketBatch::FRAMES) {
      return;
    }
  }
}

// The network task, after it gave frames to the stack: the stack's answers
// out now, unless the stack side's thread is at them already.
void eswRxDone(END_OBJ* pEnd) {
  EswDrv* d = drvOf(pEnd);
  if (!d->host.isOpen()) {
    return;
  }
  std::unique_lock<OsCountedMutex<std::mutex>> host(d->hostM, std::try_to_lock);
  if (!host.owns_lock()) {
    return;
  }
  PortIo& io = d->io[ESW_PORT_HOST];
  const size_t n = d->host.readBatch(io.rx);
  for (size_t i = 0; i < n; ++i) {
    engine().ingress(ESW_PORT_HOST, io.rx.frame(i), io.rx.length(i), io.tx.tx);
  }
  flush(d, io.tx.tx);
}

STATUS eswStart(END_OBJ* pEnd) {
  EswDrv* d = drvOf(pEnd);
  d->started = true;
  pEnd->flags |= END_IFF_UP | END_IFF_RUNNING;
  engine().setLink(ESW_PORT_HOST, true);
  return OK;
}

STATUS eswStop(END_OBJ* pEnd) {
  EswDrv* d = drvOf(pEnd);
  d->started = false;
  pEnd->flags &= ~(END_IFF_UP | END_IFF_RUNNING);
  engine().setLink(ESW_PORT_HOST, false);
  return OK;
}

void eswUnload(END_OBJ* pEnd) {
  EswDrv* d = drvOf(pEnd);
  // Every port's thread ends before any port is closed: a frame from one
  // port is forwarded out of the others from its port's thread.
  if (g_esw.load() == d) {
    g_esw.store(nullptr);
  }
  netdrv::linkWatchRemove(onLink, d);
  netdrv::drvHostUnwatch(d);
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_PC; ++p) {
    if (d->wire[p].isOpen()) {
      netdrv::ioRemove(d->wire[p].fd());
    }
  }
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_PC; ++p) {
    if (d->wire[p].isOpen()) {
      d->wire[p].close();
      netdrv::wireRelease(p);
    }
  }
  netdrv::drvHostClose(d);
  if (dhcpc_end_obj == pEnd) {
    dhcpc_end_obj = nullptr;
  }
  DrvPhyStatus = 0;
  engine().setLink(ESW_PORT_HOST, false);
  netPoolDelete(pEnd->pNetPool);
  delete d;
}

int eswIoctl(END_OBJ* /*pEnd*/, int /*cmd*/, char* /*data*/) {
  errno = EINVAL;
  return ERROR;
}

constexpr END_FUNCS kEswFuncs = {eswStart,           eswStop,            eswUnload,     eswIoctl,
                                 eSwitch_p_END_send, netdrv::drvToStack, netdrv::drvRing,
                                 eswRxDone};

} // namespace

END_OBJ* eSwitch_END_load(char* initString, void* /*pBSP*/) {
  int unit = 0;
  if (!netdrv::parseInitString(initString, &unit)) {
    errno = EINVAL;
    return nullptr;
  }
  if (g_esw.load() != nullptr) {
    errno = EEXIST;
    return nullptr;
  }
  auto* d = new EswDrv;
  END_OBJ* e = &d->obj;
  uint8_t mac[6];
  if (!netdrv::drvInit(d, "esw", unit, &kEswFuncs, mac)) {
    delete d;
    errno = ENOMEM;
    return nullptr;
  }
  engine().setHostMac(mac);
  engine().setLink(ESW_PORT_HOST, false);
  g_esw.store(d);
  netdrv::drvHostOpen(d, onPort<ESW_PORT_HOST>, "eSwitch");
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_PC; ++p) {
    if (netdrv::wireOpen(p, d->wire[p], "eSwitch")) {
      netdrv::ioAdd(d->wire[p].fd(), p == ESW_PORT_LAN ? onPort<ESW_PORT_LAN> : onPort<ESW_PORT_PC>,
                    d);
    }
  }
  // The status word is right from the load on; later changes come as interrupts.
  if (d->wire[ESW_PORT_LAN].isOpen() || d->wire[ESW_PORT_PC].isOpen()) {
    netdrv::linkWatchAdd(onLink, d);
  }
  DrvPhyStatus = phyWord(d);
  dhcpc_end_obj = e;
  return e;
}

int eSwitch_p_END_send(END_OBJ* pEnd, M_BLK_ID pFrame) {
  EswDrv* d = g_esw.load();
  uint8_t buf[netdrv::FRAME_MAX];
  const size_t n = netdrv::chainCopy(pFrame, buf, 1518);
  netMblkClChainFree(pFrame);
  if (d == nullptr || pEnd != &d->obj) {
    errno = ENXIO;
    return ERROR;
  }
  if (netdrv::drvSendAdmit(pEnd, d->started, n) != OK) {
    return ERROR;
  }
  static constexpr uint8_t kDirected[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
  netdrv::drvSendCount(pEnd, buf, n);
  if (std::memcmp(buf, kDirected, 6) == 0) {
    engine().directed(ESW_PORT_LAN, buf, n);
  } else {
    engine().ingress(ESW_PORT_HOST, buf, n);
  }
  return OK;
}

int bridgeConfig(int op, int port, int value) { return engine().portConfig(op, port, value); }
int bridgeVlanConfig(int op, int vid, unsigned members, unsigned untagged) {
  return engine().vlanConfig(op, vid, members, untagged);
}
int BridgeVlanFwdAllConfig(int vid, unsigned allGroupsPorts, unsigned unregisteredPorts) {
  return engine().fwdAll(vid, allGroupsPorts, unregisteredPorts);
}
int bridgePriorityMap(int port, int in, int out) { return engine().priorityMap(port, in, out); }
int vlanAdd(int vid) { return engine().vlanAdd(vid); }
int vlanDel(int vid) { return engine().vlanDel(vid); }

void eswShow() {
  netdrv::EswEngine& e = engine();
  osPrintf("VLAN  members untagged fwd-all fwd-unreg\n");
  for (int vid = 1; vid <= netdrv::ESW_VID_MAX; ++vid) {
    const netdrv::EswEngine::VlanEntry v = e.vlan(vid);
    if (v.used) {
      osPrintf("%4d  %7u %8u %7u %9u\n", vid, v.members, v.untagged, v.fwdAllGroups,
               v.fwdUnregistered);
    }
  }
  static const char* const kNames[] = {"", "LAN", "PC", "VIRT"};
  for (int p = ESW_PORT_LAN; p <= ESW_PORT_HOST; ++p) {
    const netdrv::EswCounters c = e.counters(p);
    osPrintf("%-4s pvid %4d %s rx %u tx %u drop untagged %u ingress %u novlan %u reserved %u "
             "bad %u nolink %u\n",
             kNames[p], e.pvid(p), e.link(p) ? "up  " : "down", c.rx, c.tx, c.dropUntagged,
             c.dropIngress, c.dropNoVlan, c.dropReserved, c.dropBad, c.dropLinkDown);
  }
}

namespace netdrv {

int eswHostIfIndex(const char* ifName) {
  EswDrv* d = g_esw.load();
  if (d == nullptr || ifName == nullptr) {
    return -2;
  }
  char name[END_NAME_MAX + 4];
  std::snprintf(name, sizeof name, "esw%d", d->obj.devObject.unit);
  if (std::strcmp(name, ifName) != 0) {
    return -2;
  }
  return d->host.isOpen() ? d->host.stackIfIndex() : 0;
}

// Chip reset for tests: the tables back to their reset state.
void eswChipReset() { engine().reset(); }

} // namespace netdrv
