// Wires, the stack's side of the interfaces, and the cable.
#include "net/drv/drv_internal.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "os/console.h"
#include "os/host_main.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using WireMutex = OsCountedMutex<std::mutex>;
using WireGuard = std::lock_guard<WireMutex>;
// Guards all the state below. It is not recursive, so a function holding it must let go before
// calling wireName, which takes it too.
WireMutex g_m;
bool g_override = false;
std::string g_wire[3];
// Tells a wire that was not given from one given with an empty name, as g_wire holds an empty
// string for both.
bool g_wireGiven[3] = {false, false, false};
bool g_hostSide = false;
bool g_claimed[3] = {false, false, false};

} // namespace

void netDrvWiresSet(const char* lanWire, const char* pcWire, bool hostSide) {
  WireGuard g(g_m);
  // From here on the module options are ignored, even when both wires are NULL, until wiresReset.
  g_override = true;
  g_wireGiven[1] = lanWire != nullptr;
  g_wireGiven[2] = pcWire != nullptr;
  g_wire[1] = lanWire != nullptr ? lanWire : "";
  g_wire[2] = pcWire != nullptr ? pcWire : "";
  g_hostSide = hostSide;
}

bool netDrvHostSideEnabled() {
  {
    // The block ends the lock before the wireName calls below, which would otherwise deadlock.
    WireGuard g(g_m);
    if (g_override) {
      return g_hostSide;
    }
  }
  return netdrv::wireName(1) != nullptr || netdrv::wireName(2) != nullptr;
}

STATUS netCablePlug(int port, bool plugged) {
  const char* name = netdrv::wireName(port);
  if (name == nullptr) {
    errno = ENXIO;
    return ERROR;
  }
  const int r = netdrv::ifSetUp(name, plugged);
  if (r != 0) {
    // ifSetUp returns a negative errno value, so -ENODEV is stored as ENODEV.
    errno = -r;
    return ERROR;
  }
  return OK;
}

int netDrvHostIfIndex(const char* ifName) {
  // -2 means the name is not one of that driver's, so the other is asked. An index, or 0 for no
  // host side, is passed on as it is; -2 from both becomes -1.
  int r = netdrv::eswHostIfIndex(ifName);
  if (r == -2) {
    r = netdrv::cpmacHostIfIndex(ifName);
  }
  return r == -2 ? -1 : r;
}

STATUS netDrvHostIfUp(const char* ifName, bool up) {
  const int index = netDrvHostIfIndex(ifName);
  if (index < 0) {
    errno = ENXIO;
    return ERROR;
  }
  if (index == 0) {
    return OK; // no host side: nothing to bring up
  }
  const int r = netdrv::ifSetUp(ifName, up);
  if (r != 0) {
    errno = -r;
    return ERROR;
  }
  return OK;
}

namespace netdrv {

// Under an override the pointer refers to the string in g_wire, so it holds only until the next
// netDrvWiresSet or wiresReset.
const char* wireName(int port) {
  if (port != 1 && port != 2) {
    return nullptr;
  }
  {
    WireGuard g(g_m);
    if (g_override) {
      return g_wireGiven[port] ? g_wire[port].c_str() : nullptr;
    }
  }
  return osHostOption(port == 1 ? "lan-wire" : "pc-wire");
}

// Every failure returns false and leaves the claim unset, so the driver goes on as if the cable
// were out and another may still try the wire.
bool wireOpen(int port, PacketPort& pkt, const char* who) {
  const char* name = wireName(port);
  if (name == nullptr) {
    return false; // cable out
  }
  const char* portName = port == 1 ? "LAN" : "PC";
  bool claimed = false;
  {
    WireGuard g(g_m);
    // Copied out so that the message is printed without the lock.
    claimed = g_claimed[port];
  }
  if (claimed) {
    osPrintf("%s: the %s wire %s is in use by another driver\n", who, portName, name);
    return false;
  }
  // The module only ever sends on the lab's wires, never on a real interface.
  if (!ifIsVeth(name)) {
    osPrintf("%s: %s wire %s is not a veth interface: cable out\n", who, portName, name);
    return false;
  }
  netSysctlWrite((std::string("ipv6/conf/") + name + "/disable_ipv6").c_str(), "1");
  // The wire is the driver's, not the stack's: the namespace's own stack must
  // not answer ARP for the module's addresses there, or the peers would send
  // to the wire's MAC and bypass the interfaces the module configures.
  netSysctlWrite((std::string("ipv4/conf/") + name + "/arp_ignore").c_str(), "8");
  // The packet socket is opened only once the interface is up; r keeps the first error for the
  // message.
  int r = ifSetUp(name, true);
  if (r == 0) {
    r = pkt.open(name);
  }
  if (r != 0) {
    osPrintf("%s: cannot open the %s wire %s (%s): cable out\n", who, portName, name,
             std::strerror(-r));
    return false;
  }
  WireGuard g(g_m);
  g_claimed[port] = true;
  return true;
}

// Only drops the claim; the packet port and the interface's state are left to the caller.
void wireRelease(int port) {
  if (port == 1 || port == 2) {
    WireGuard g(g_m);
    g_claimed[port] = false;
  }
}

void wiresReset() {
  WireGuard g(g_m);
  g_override = false;
  g_hostSide = false;
  for (int p = 0; p < 3; ++p) {
    g_wireGiven[p] = false;
    g_wire[p].clear();
    g_claimed[p] = false;
  }
}

// Returns 0 for an empty chain and also for one that does not fit. With capacity 1518, blocks of
// 1000 and 600 bytes give 0, though the first is already in buf, so buf counts only when the
// result is not 0.
size_t chainCopy(M_BLK_ID frame, uint8_t* buf, size_t capacity) {
  size_t n = 0;
  for (M_BLK* m = frame; m != nullptr; m = m->mBlkHdr.mNext) {
    // Empty blocks are legal in the chain and add nothing; skipping them also keeps a negative
    // length from becoming a huge size_t.
    if (m->mBlkHdr.mLen <= 0 || m->mBlkHdr.mData == nullptr) {
      continue;
    }
    const auto len = static_cast<size_t>(m->mBlkHdr.mLen);
    if (n + len > capacity) {
      return 0;
    }
    std::memcpy(buf + n, m->mBlkHdr.mData, len);
    n += len;
  }
  return n;
}

} // namespace netdrv
