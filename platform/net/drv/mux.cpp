// The driver framework: device list, protocol bindings, receive hooks and
// the network task that runs every device's receive path.
#include "net/drv/drv_internal.h"
#include "os/bytes.h"
#include "net/drv/host.h"
#include "os/console.h"
#include "os/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One protocol's claim on one frame type of a device. Its address is the cookie muxBind returns,
// and spare is handed back to the receive and shutdown routines.
struct Binding {
  END_OBJ* dev;
  long type;
  MUX_RCV_RTN rcv;
  MUX_SHUTDOWN_RTN shutdown;
  MUX_RESTART_RTN restart;
  MUX_ERROR_RTN error;
  void* spare;
  char name[32];
};

// The framework's record of a loaded device. It owns its bindings. Hooks are kept packed at the
// front of the array, in the order they were added, which is also the order they run.
struct DevRec {
  END_OBJ* dev = nullptr;
  bool toStack = false; // gave frames to the stack since its rxDone ran
  std::array<END_RCV_HOOK, END_MAX_HOOKS> hooks{};
  std::vector<Binding*> binds;
  // Set when the device is unloaded from within its own frame delivery; the record stays listed
  // until the network task frees it.
  bool unloadPending = false;
};

// Touched at task level only (under the CPU).
std::vector<DevRec*> g_devs;

SEM_ID g_netSem = nullptr;
int g_netTask = ERROR;
// True from the moment a receive interrupt is raised until rxIsr runs, so a burst of kicks raises
// one interrupt.
std::atomic<bool> g_rxPending{false};
// The device whose hooks or protocols are running now. muxDevUnload tests it to decide whether the
// record can be freed at once.
DevRec* g_delivering = nullptr;
NET_ENET_ADDR_RTN g_enetRtn = nullptr;

constexpr int NET_TASK_PRIORITY = 50;
constexpr int NET_TASK_STACK = 20000;

DevRec* recOf(const END_OBJ* dev) {
  for (DevRec* r : g_devs) {
    if (r->dev == dev && dev != nullptr) {
      return r;
    }
  }
  return nullptr;
}

// Compares addresses without reading through the cookie, so a stale one is not dereferenced.
Binding* bindingOf(const void* cookie) {
  for (DevRec* r : g_devs) {
    for (Binding* b : r->binds) {
      if (b == cookie) {
        return b;
      }
    }
  }
  return nullptr;
}

// A cookie is a device (from muxDevLoad) or a binding (from muxBind).
END_OBJ* devOfCookie(void* cookie) {
  if (cookie == nullptr) {
    return nullptr;
  }
  if (DevRec* r = recOf(static_cast<END_OBJ*>(cookie))) {
    return r->dev;
  }
  if (Binding* b = bindingOf(cookie)) {
    return b->dev;
  }
  return nullptr;
}

// Takes the record off the list before the driver unloads, so lookups no longer find the device.
// Bindings are not deleted here; muxDevUnload has to have done that. The record is gone on return.
void freeRec(DevRec* r) {
  g_devs.erase(std::remove(g_devs.begin(), g_devs.end(), r), g_devs.end());
  END_OBJ* dev = r->dev;
  r->dev = nullptr;
  dev->pFuncTable->unload(dev);
  delete r;
}

bool isBroadcast(const uint8_t* d) {
  return std::all_of(d, d + 6, [](uint8_t b) { return b == 0xFF; });
}

// m holds the frame at its data (two bytes into its cluster), or is NULL
// when the device's pool had none.
void deliver(DevRec* r, M_BLK_ID m, const uint8_t* frame, size_t length) {
  END_OBJ* dev = r->dev;
  END_MIB2& mib = dev->mib2Tbl;
  // Octets and packets are counted before the discard test, so a frame that is then dropped
  // appears in both the input and the discard counters.
  mib.ifInOctets += static_cast<uint32_t>(length);
  // The low bit of the first address byte marks a group address, multicast or broadcast.
  if ((frame[0] & 1) != 0) {
    ++mib.ifInNUcastPkts;
  } else {
    ++mib.ifInUcastPkts;
  }
  if ((dev->flags & END_IFF_RUNNING) == 0 || m == nullptr) {
    ++mib.ifInDiscards;
    netMblkClChainFree(m);
    return;
  }
  m->mBlkHdr.mLen = static_cast<int>(length);
  m->mBlkHdr.mFlags |= M_PKTHDR;
  // Broadcast is tested first, because its address also has the group bit set.
  if (isBroadcast(frame)) {
    m->mBlkHdr.mFlags |= M_BCAST;
  } else if ((frame[0] & 1) != 0) {
    m->mBlkHdr.mFlags |= M_MCAST;
  }
  m->mBlkPktHdr.len = static_cast<int>(length);
  m->mBlkPktHdr.rcvif = dev;

  // From here until it is cleared, an unload of this device is deferred instead of freeing r under
  // the loops below.
  g_delivering = r;
  for (END_RCV_HOOK h : r->hooks) {
    // A hook that returns true ends the delivery, but the frame is still freed here. This differs
    // from a protocol's receive routine, where true means it has taken ownership.
    if (h != nullptr && h(dev, m)) {
      netMblkClChainFree(m);
      g_delivering = nullptr;
      return;
    }
    // A hook may have unloaded the device; the remaining hooks and the protocols must not see it
    // then.
    if (r->unloadPending) {
      break;
    }
  }
  // Read again from the block, since a hook may have moved the data or changed its length.
  const auto* d = reinterpret_cast<const uint8_t*>(m->mBlkHdr.mData);
  const int len = m->mBlkHdr.mLen;
  LL_HDR_INFO ll{};
  ll.destAddrOffset = 0;
  ll.destSize = 6;
  ll.srcAddrOffset = 6;
  ll.srcSize = 6;
  ll.ctrlAddrOffset = 12;
  ll.ctrlSize = 2;
  ll.dataOffset = 14;
  // A frame too short for an Ethernet header gets type 0, which muxBind does not allow, so no
  // protocol matches it.
  ll.pktType = len >= 14 ? bytes::get_be16(d + 12) : 0;
  // An 802.1Q tag puts four bytes before the real type. For type bytes 81 00 00 05 08 00, pktType
  // becomes 0x0800 and the data starts at 18. A tagged frame shorter than 18 bytes keeps type
  // 0x8100.
  if (ll.pktType == 0x8100 && len >= 18) {
    ll.pktType = bytes::get_be16(d + 16);
    ll.dataOffset = 18;
  }
  if (!r->unloadPending) {
    // Walks a copy, because a receive routine may bind or unbind and so change r->binds.
    for (Binding* b : std::vector<Binding*>(r->binds)) {
      if (b->type == ll.pktType && b->rcv != nullptr) {
        if (b->rcv(b, ll.pktType, m, &ll, b->spare)) {
          g_delivering = nullptr;
          return; // the protocol owns the frame now
        }
        // muxBind allows one binding per type, so there is no other to try. Stopping also avoids
        // touching b again, which its routine may have unbound.
        break;
      }
    }
  }
  g_delivering = nullptr;
  // Frames no hook or protocol took go to the host's stack. The block is freed right after, so the
  // driver must be finished with the bytes when toStack returns.
  if (!r->unloadPending && len > 0 && m->mBlkHdr.mData != nullptr) {
    dev->pFuncTable->toStack(dev, reinterpret_cast<const uint8_t*>(m->mBlkHdr.mData),
                             static_cast<size_t>(len));
    r->toStack = true;
  }
  netMblkClChainFree(m);
}

// Waits for rxIsr, then empties the rings, one frame per device in each pass so that a busy device
// does not hold up the others.
int netTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
            os_arg_t, os_arg_t) {
  static uint8_t spare[netdrv::FRAME_MAX]; // a frame the pool had no buffer for
  for (;;) {
    semTake(g_netSem, WAIT_FOREVER);
    // Several gives of the binary semaphore can merge into one wake-up, so passes go on until one
    // finds no frame.
    bool any = true;
    while (any) {
      any = false;
      // Works on a copy of the list, since hooks and protocols may load or unload devices. The
      // search below skips records freed since the copy was made.
      for (DevRec* r : std::vector<DevRec*>(g_devs)) {
        if (std::find(g_devs.begin(), g_devs.end(), r) == g_devs.end()) {
          continue;
        }
        netdrv::RxRing* ring = r->dev->pFuncTable->rxRing(r->dev);
        // Frames the ring refused never reach deliver, so they are added to the discards here.
        if (const uint32_t lost = ring->takeDropped(); lost != 0) {
          r->dev->mib2Tbl.ifInDiscards += lost;
        }
        if (ring->empty()) {
          continue;
        }
        // Straight from the ring into the frame buffer, two bytes in, so that
        // the IP header after the 14-byte Ethernet header is aligned.
        M_BLK_ID m = netTupleGet(r->dev->pNetPool, static_cast<int>(netdrv::FRAME_MAX) + 2, 0,
                                 MT_DATA, TRUE);
        // Without a buffer the frame is still popped, into spare, so the ring keeps draining and
        // deliver can count the loss.
        uint8_t* at = spare;
        if (m != nullptr) {
          m->mBlkHdr.mData += 2;
          at = reinterpret_cast<uint8_t*>(m->mBlkHdr.mData);
        }
        const size_t n = ring->pop(at, netdrv::FRAME_MAX);
        // The ring was emptied between the test and the pop, for instance by clear.
        if (n == 0) {
          netMblkClChainFree(m);
          continue;
        }
        any = true;
        deliver(r, m, at, n);
        // The deferred half of muxDevUnload: deliver has returned, so nothing on this stack uses r
        // any more.
        if (r->unloadPending) {
          freeRec(r);
        }
      }
    }
    // The stack answers most frames within the write that gave them: the
    // answers go out from here, a host wake-up sooner.
    for (DevRec* r : g_devs) {
      if (r->toStack && r->dev->pFuncTable->rxDone != nullptr) {
        // Cleared before the call, so rxDone runs again only after another frame has gone to the
        // stack.
        r->toStack = false;
        r->dev->pFuncTable->rxDone(r->dev);
      }
    }
  }
  return 0;
}

void rxIsr(os_arg_t /*unused*/) {
  // Cleared before the give: a kick that comes after this raises a new interrupt, so its frame is
  // not left without a wake-up.
  g_rxPending.store(false);
  if (g_netSem != nullptr) {
    semGive(g_netSem);
  }
}

// Creates the semaphore before the task that waits on it. Does nothing while the task is alive, so
// each muxDevLoad can call it; a task that has died is replaced.
bool ensureNetTask() {
  if (g_netTask != ERROR && taskIdVerify(g_netTask) == OK) {
    return true;
  }
  g_netSem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
  if (g_netSem == nullptr) {
    return false;
  }
  g_netTask = taskSpawn("tNetTask", NET_TASK_PRIORITY, 0, NET_TASK_STACK, netTask);
  return g_netTask != ERROR;
}

// Factory MAC addresses by unit, used until the board gives its own.
constexpr uint8_t kDefaultMac[5][6] = {
    {0x00, 0xe0, 0xa6, 0x70, 0x75, 0x74},
    {0x00, 0xe0, 0xa6, 0x75, 0x75, 0x72},
    {0x00, 0xe0, 0xa6, 0x75, 0x75, 0x70},
    {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2},
    {0x00, 0xe0, 0xa6, 0x02, 0x75, 0x70},
};

} // namespace

namespace netdrv {

// Copies the frame in at the tail. An empty or oversized frame, or a full ring, counts as dropped;
// the frames already queued are kept and the new one is lost. It does not wake the network task,
// which is what rxKick does.
bool RxRing::push(const uint8_t* frame, size_t length) {
  if (length == 0 || length > FRAME_MAX) {
    dropped_.fetch_add(1);
    return false;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  if (count_ == SLOTS) {
    dropped_.fetch_add(1);
    return false;
  }
  // The tail is derived from head and count: with head_ 2 and count_ 3 the frame goes to slot 5,
  // wrapped at SLOTS.
  Slot& s = slots_[(head_ + count_) % SLOTS];
  s.length = static_cast<uint16_t>(length);
  std::memcpy(s.bytes, frame, length);
  ++count_;
  return true;
}

// Returns 0 when empty. A frame longer than capacity is cut, and the rest is lost because the slot
// is released anyway.
size_t RxRing::pop(uint8_t* out, size_t capacity) {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  if (count_ == 0) {
    return 0;
  }
  const Slot& s = slots_[head_];
  const size_t n = std::min<size_t>(s.length, capacity);
  std::memcpy(out, s.bytes, n);
  head_ = (head_ + 1) % SLOTS;
  --count_;
  return n;
}

bool RxRing::empty() {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  return count_ == 0;
}

// Discards the queued frames; the drop counter keeps its value for takeDropped.
void RxRing::clear() {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  head_ = 0;
  count_ = 0;
}

void raiseOnce(std::atomic<bool>& pending, void (*routine)(os_arg_t), os_arg_t arg) {
  // The exchange lets just one of several simultaneous callers see false and raise the interrupt.
  // The routine must clear the flag, or later calls do nothing.
  if (!pending.exchange(true)) {
    osIntRaise(routine, arg);
  }
}

void rxKick() { raiseOnce(g_rxPending, rxIsr, 0); }

void enetAddrGet(int unit, uint8_t* mac) {
  // The installed routine is asked first; if it does not return OK, the table decides.
  if (g_enetRtn != nullptr && g_enetRtn(unit, mac) == OK) {
    return;
  }
  // Units 0 to 3 have their own row; any other unit, such as 7, shares row 4.
  const int row = (unit >= 0 && unit <= 3) ? unit : 4;
  std::memcpy(mac, kDefaultMac[row], 6);
}

// Reads the unit from the front of a string in the form muxDevLoad builds. "3:abc" and "3" both
// give 3; "3x", ":abc" and "256:" fail and leave *unit alone.
bool parseInitString(const char* initString, int* unit) {
  if (initString == nullptr) {
    return false;
  }
  char* end = nullptr;
  const long u = std::strtol(initString, &end, 10);
  if (end == initString || (*end != ':' && *end != '\0') || u < 0 || u > 255) {
    return false;
  }
  *unit = static_cast<int>(u);
  return true;
}

NET_POOL_ID devicePoolCreate() { return netPoolCreate(128, 128, 128, NET_CLUSTER_SIZE); }

} // namespace netdrv

// The cookie returned is the device itself. When endLoad fails, errno is left as the driver set
// it.
void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, BOOL /*loaning*/,
                 void* pBSP) {
  if (endLoad == nullptr || unit < 0) {
    errno = EINVAL;
    return nullptr;
  }
  if (!ensureNetTask()) {
    errno = ENOMEM;
    return nullptr;
  }
  char init[128];
  std::snprintf(init, sizeof init, "%d:%s", unit, initString != nullptr ? initString : "");
  END_OBJ* dev = endLoad(init, pBSP);
  if (dev == nullptr) {
    return nullptr;
  }
  // The duplicate test has to come after loading, since the name is known only from the device.
  // The new one is unloaded again and the existing one stays.
  if (endFindByName(dev->devObject.name, dev->devObject.unit) != nullptr) {
    dev->pFuncTable->unload(dev);
    errno = EEXIST;
    return nullptr;
  }
  auto* r = new DevRec;
  r->dev = dev;
  g_devs.push_back(r);
  return dev;
}

STATUS muxDevStart(void* pCookie) {
  DevRec* r = recOf(static_cast<END_OBJ*>(pCookie));
  if (r == nullptr) {
    errno = ENXIO;
    return ERROR;
  }
  return r->dev->pFuncTable->start(r->dev);
}

STATUS muxDevStop(void* pCookie) {
  DevRec* r = recOf(static_cast<END_OBJ*>(pCookie));
  if (r == nullptr) {
    errno = ENXIO;
    return ERROR;
  }
  return r->dev->pFuncTable->stop(r->dev);
}

// Stops the device, tells its protocols, deletes the bindings, then frees the record. Binding
// cookies are invalid afterwards.
STATUS muxDevUnload(const char* name, int unit) {
  END_OBJ* dev = endFindByName(name, unit);
  DevRec* r = recOf(dev);
  if (r == nullptr) {
    errno = ENXIO;
    return ERROR;
  }
  dev->pFuncTable->stop(dev);
  // Walks a copy because a shutdown routine may call muxUnbind on its own binding, which erases it
  // from r->binds. The loop after it deletes only those still listed.
  for (Binding* b : std::vector<Binding*>(r->binds)) {
    if (b->shutdown != nullptr) {
      b->shutdown(b, b->spare);
    }
  }
  for (Binding* b : r->binds) {
    delete b;
  }
  r->binds.clear();
  // Called from a hook or protocol of this very device: deliver still holds r, so only the flag is
  // set. From then on endFindByName no longer finds the device.
  if (g_delivering == r) {
    r->unloadPending = true; // the network task frees it after this frame
    return OK;
  }
  freeRec(r);
  return OK;
}

END_OBJ* endFindByName(const char* name, int unit) {
  if (name == nullptr) {
    return nullptr;
  }
  for (DevRec* r : g_devs) {
    if (!r->unloadPending && r->dev->devObject.unit == unit &&
        std::strncmp(r->dev->devObject.name, name, END_NAME_MAX) == 0) {
      return r->dev;
    }
  }
  return nullptr;
}

void* muxBind(const char* devName, int unit, MUX_RCV_RTN rcvRtn, MUX_SHUTDOWN_RTN shutdownRtn,
              MUX_RESTART_RTN restartRtn, MUX_ERROR_RTN errorRtn, long type,
              const char* protoName, void* pSpare) {
  // Type 0 is refused because deliver uses it for frames too short to have one.
  if (rcvRtn == nullptr || type <= 0 || type > 0xFFFF) {
    errno = EINVAL;
    return nullptr;
  }
  END_OBJ* dev = endFindByName(devName, unit);
  DevRec* r = recOf(dev);
  if (r == nullptr) {
    errno = ENXIO;
    return nullptr;
  }
  // A second binding for the type would never be reached, as deliver stops at the first match.
  for (const Binding* b : r->binds) {
    if (b->type == type) {
      errno = EEXIST;
      return nullptr;
    }
  }
  auto* b = new Binding{dev, type, rcvRtn, shutdownRtn, restartRtn, errorRtn, pSpare, {}};
  std::snprintf(b->name, sizeof b->name, "%s", protoName != nullptr ? protoName : "");
  r->binds.push_back(b);
  return b;
}

STATUS muxUnbind(void* pCookie, long type, MUX_RCV_RTN rcvRtn) {
  Binding* b = bindingOf(pCookie);
  // Type and routine must both match the binding, so a mixed-up cookie does not remove another
  // protocol.
  if (b == nullptr || b->type != type || b->rcv != rcvRtn) {
    errno = EINVAL;
    return ERROR;
  }
  DevRec* r = recOf(b->dev);
  r->binds.erase(std::remove(r->binds.begin(), r->binds.end(), b), r->binds.end());
  delete b;
  return OK;
}

BOOL muxTkDrvCheck(const char* /*devName*/) { return FALSE; }

// Puts a 14-byte Ethernet header before pMblk and returns the head of the frame, which may be a
// new block. On failure pMblk is unchanged and still the caller's.
M_BLK_ID muxAddressForm(void* pCookie, M_BLK_ID pMblk, M_BLK_ID pSrcAddr, M_BLK_ID pDstAddr) {
  END_OBJ* dev = devOfCookie(pCookie);
  if (dev == nullptr || pMblk == nullptr || pSrcAddr == nullptr || pDstAddr == nullptr ||
      pSrcAddr->mBlkHdr.mData == nullptr || pDstAddr->mBlkHdr.mData == nullptr ||
      pSrcAddr->mBlkHdr.mLen < 6 || pDstAddr->mBlkHdr.mLen < 6) {
    errno = EINVAL;
    return nullptr;
  }
  M_BLK_ID head = pMblk;
  const CL_BLK* c = pMblk->pClBlk;
  // The header goes in place only if 14 bytes lie free before the data and no other block shares
  // the cluster, whose bytes would otherwise be overwritten. Data at offset 16 moves to 2; data at
  // offset 2 needs a new block.
  const bool room = c != nullptr && pMblk->mBlkHdr.mData != nullptr &&
                    pMblk->mBlkHdr.mData - c->clNode >= 14 && c->clRefCnt == 1;
  if (room) {
    pMblk->mBlkHdr.mData -= 14;
    pMblk->mBlkHdr.mLen += 14;
  } else {
    head = netTupleGet(dev->pNetPool, 14, 0, MT_HEADER, TRUE);
    if (head == nullptr) {
      errno = ENOBUFS;
      return nullptr;
    }
    head->mBlkHdr.mLen = 14;
    head->mBlkHdr.mNext = pMblk;
    head->mBlkHdr.mFlags |= M_PKTHDR;
    head->mBlkPktHdr = pMblk->mBlkPktHdr;
    // Only the first block of a frame carries the packet header flag.
    pMblk->mBlkHdr.mFlags &= static_cast<uint8_t>(~M_PKTHDR);
  }
  auto* h = reinterpret_cast<uint8_t*>(head->mBlkHdr.mData);
  std::memcpy(h, pDstAddr->mBlkHdr.mData, 6);
  std::memcpy(h + 6, pSrcAddr->mBlkHdr.mData, 6);
  // The frame type travels in the destination block's reserved field, in host order.
  bytes::put_be16(h + 12, pDstAddr->mBlkHdr.reserved);
  if (room) {
    head->mBlkPktHdr.len += 14;
  } else {
    // Without a total in the packet header, the first block's length is used: 46 bytes give 60.
    head->mBlkPktHdr.len = 14 + (pMblk->mBlkPktHdr.len > 0 ? pMblk->mBlkPktHdr.len
                                                            : pMblk->mBlkHdr.mLen);
  }
  head->mBlkHdr.mFlags |= M_PKTHDR;
  return head;
}

// Flags, address and counters are answered from the device object, so the driver is not asked.
// Commands not listed go to the driver.
STATUS muxIoctl(void* pCookie, int cmd, char* data) {
  END_OBJ* dev = devOfCookie(pCookie);
  if (dev == nullptr) {
    errno = ENXIO;
    return ERROR;
  }
  if (data == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  switch (cmd) {
  case EIOCGFLAGS:
    std::memcpy(data, &dev->flags, sizeof dev->flags);
    return OK;
  case EIOCGADDR:
    std::memcpy(data, dev->mib2Tbl.ifPhysAddress.phyAddress, 6);
    return OK;
  case EIOCGMIB2:
    std::memcpy(data, &dev->mib2Tbl, sizeof dev->mib2Tbl);
    return OK;
  case EIOCSFLAGS: {
    long want = 0;
    std::memcpy(&want, data, sizeof want);
    const bool up = (want & END_IFF_UP) != 0;
    // Only the UP bit is acted on, and only when it changes, so repeating a request does not
    // restart the device.
    if (up == ((dev->flags & END_IFF_UP) != 0)) {
      return OK;
    }
    return up ? dev->pFuncTable->start(dev) : dev->pFuncTable->stop(dev);
  }
  default:
    return dev->pFuncTable->ioctl(dev, cmd, data);
  }
}

int muxSend(void* pCookie, M_BLK_ID pFrame) {
  END_OBJ* dev = devOfCookie(pCookie);
  if (dev == nullptr) {
    // The frame is freed even though nothing was sent, so the caller must not free or reuse it
    // after this error.
    netMblkClChainFree(pFrame);
    errno = ENXIO;
    return ERROR;
  }
  return dev->pFuncTable->send(dev, pFrame);
}

// Adding a hook twice succeeds without a second entry, so it still runs once per frame.
STATUS endRcvHookAdd(END_OBJ* pEnd, END_RCV_HOOK hook) {
  DevRec* r = recOf(pEnd);
  if (r == nullptr || hook == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  if (std::find(r->hooks.begin(), r->hooks.end(), hook) != r->hooks.end()) {
    return OK;
  }
  for (END_RCV_HOOK& h : r->hooks) {
    if (h == nullptr) {
      h = hook;
      return OK;
    }
  }
  errno = ENOSPC;
  return ERROR;
}

STATUS endRcvHookDelete(END_OBJ* pEnd, END_RCV_HOOK hook) {
  DevRec* r = recOf(pEnd);
  if (r == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  auto it = std::find(r->hooks.begin(), r->hooks.end(), hook);
  // The null test matters: searching for nullptr would find an unused slot.
  if (it == r->hooks.end() || hook == nullptr) {
    errno = ENOENT;
    return ERROR;
  }
  // keep the order of the others
  std::move(it + 1, r->hooks.end(), it);
  // Removing B from A, B, C leaves A, C and an empty slot at the end, where the next add goes.
  r->hooks.back() = nullptr;
  return OK;
}

void netEnetAddrRtnSet(NET_ENET_ADDR_RTN rtn) { g_enetRtn = rtn; }

void muxShow() {
  for (const DevRec* r : g_devs) {
    const END_OBJ* d = r->dev;
    const uint8_t* a = d->mib2Tbl.ifPhysAddress.phyAddress;
    osPrintf("%s%d  %02x:%02x:%02x:%02x:%02x:%02x  %s%s  in %u/%u drop %u  out %u/%u err %u\n",
             d->devObject.name, d->devObject.unit, a[0], a[1], a[2], a[3], a[4], a[5],
             (d->flags & END_IFF_UP) != 0 ? "UP" : "DOWN",
             (d->flags & END_IFF_RUNNING) != 0 ? " RUNNING" : "",
             static_cast<unsigned>(d->mib2Tbl.ifInUcastPkts + d->mib2Tbl.ifInNUcastPkts),
             static_cast<unsigned>(d->mib2Tbl.ifInOctets),
             static_cast<unsigned>(d->mib2Tbl.ifInDiscards),
             static_cast<unsigned>(d->mib2Tbl.ifOutUcastPkts + d->mib2Tbl.ifOutNUcastPkts),
             static_cast<unsigned>(d->mib2Tbl.ifOutOctets),
             static_cast<unsigned>(d->mib2Tbl.ifOutErrors));
    for (const Binding* b : r->binds) {
      osPrintf("    bound 0x%04lx \"%s\"\n", b->type, b->name);
    }
  }
}

// Returns the framework to its unloaded state. Devices go first, while the task and semaphore
// their routines may rely on still exist.
void netDrvHostReset() {
  for (DevRec* r : std::vector<DevRec*>(g_devs)) {
    muxDevUnload(r->dev->devObject.name, r->dev->devObject.unit);
  }
  // A device unloaded during its own delivery is still listed, and the task that would have freed
  // it is about to go.
  for (DevRec* r : std::vector<DevRec*>(g_devs)) {
    freeRec(r); // any left pending
  }
  // The task goes before the semaphore it waits on, and it is not deleted when it is the caller.
  if (g_netTask != ERROR && taskIdVerify(g_netTask) == OK && g_netTask != taskIdSelf()) {
    taskDelete(g_netTask);
  }
  if (g_netSem != nullptr) {
    semDelete(g_netSem);
  }
  g_netTask = ERROR;
  g_netSem = nullptr;
  g_rxPending.store(false);
  g_delivering = nullptr;
  g_enetRtn = nullptr;
  netdrv::hostShutdown();
  netdrv::eswChipReset();
  netdrv::wiresReset();
}
