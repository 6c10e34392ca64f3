// The network's debug entry points in the target shell.
#include "net/if/netlab.h"

#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/drv/mux.h"
#include "net/if/bootline.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "os/shell.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace {

// Brings one of two driver sets up or down from the shell and sends raw frames through whichever
// is loaded. netLabUp unloads the other mode's devices, then loads, starts and attaches those in
// its own table, and last sets mask and address on the WAN-side interface. The same tables drive
// loading and unloading, so a device added to one is handled both ways. No state is kept here
// between calls: endFindByName is asked each time what is loaded.
char g_empty[] = "";

struct LabDev {
  const char* name;
  int unit;
  END_LOAD_FUNC load;
};
constexpr LabDev kSwitchDevs[] = {{"esw", 3, eSwitch_END_load}};
constexpr LabDev kNatDevs[] = {{"cpmac", 0, cpmacEndLoad}, {"cpmac", 1, cpmacEndLoad}};

// Can be repeated: a device that is already loaded is neither loaded nor started again, only
// attached. On ERROR, netLabUp stops at once and leaves the devices brought up before this one in
// place.
int bringUp(const LabDev& d) {
  END_OBJ* dev = endFindByName(d.name, d.unit);
  if (dev == nullptr) {
    dev = static_cast<END_OBJ*>(muxDevLoad(d.unit, d.load, g_empty, TRUE, nullptr));
    if (dev == nullptr || muxDevStart(dev) != OK) {
      osPrintf("netLabUp: %s%d did not load\n", d.name, d.unit);
      return ERROR;
    }
  }
  // EEXIST counts as success, so a second netLabUp in the same mode goes on to set the mask and
  // address.
  if (ipAttach(d.unit, d.name) != OK && errno != EEXIST) {
    osPrintf("netLabUp: cannot attach the stack to %s%d\n", d.name, d.unit);
    return ERROR;
  }
  return OK;
}

// Takes the devices of the other mode out, so that those of this mode get the wires.
void unload(const LabDev* devs, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Devices that are not loaded are skipped, which lets netLabDown run over both tables whatever
    // the mode was.
    if (endFindByName(devs[i].name, devs[i].unit) != nullptr) {
      // The stack is detached first, while the device it is attached to still exists.
      ipDetach(devs[i].unit, devs[i].name);
      muxDevUnload(devs[i].name, devs[i].unit);
    }
  }
}

} // namespace

int netLabUp(int mode, const char* address, int netMask) {
  if (mode != 0 && mode != 1) {
    osPrintf("netLabUp: mode 0 (switch) or 1 (NAT)\n");
    return ERROR;
  }
  if (mode == 0) {
    unload(kNatDevs, std::size(kNatDevs));
    for (const LabDev& d : kSwitchDevs) {
      if (bringUp(d) != OK) {
        return ERROR;
      }
    }
  } else {
    unload(kSwitchDevs, std::size(kSwitchDevs));
    for (const LabDev& d : kNatDevs) {
      if (bringUp(d) != OK) {
        return ERROR;
      }
    }
  }
  // Interface calls take name and unit joined, so this must match a table entry: {"esw", 3} is
  // "esw3".
  const char* wan = mode == 0 ? "esw3" : "cpmac0";
  // A mask of 0 means leave it alone; otherwise it is in place before the address is set.
  if (netMask != 0 && ifMaskSet(wan, netMask) != OK) {
    osPrintf("netLabUp: bad mask 0x%x\n", static_cast<unsigned>(netMask));
    return ERROR;
  }
  if (address != nullptr && address[0] != '\0' && ifAddrSet(wan, address) != OK) {
    osPrintf("netLabUp: cannot set %s on %s\n", address, wan);
    return ERROR;
  }
  ifShow(wan);
  return OK;
}

int netLabDown() {
  unload(kSwitchDevs, std::size(kSwitchDevs));
  unload(kNatDevs, std::size(kNatDevs));
  return OK;
}

uint32_t netPhyStatus() { return DrvPhyStatus; }

// Prefers the switch device and falls back to getEndObj(0). The result is whatever the chosen
// driver's send call returns.
int netLabRawSend(int etherType, int directed) {
  END_OBJ* dev = endFindByName("esw", 3);
  const bool sw = dev != nullptr;
  if (!sw) {
    dev = getEndObj(0);
  }
  if (dev == nullptr) {
    osPrintf("netLabRawSend: no device loaded\n");
    return ERROR;
  }
  // 62 bytes are the 60 of the frame plus the 2 skipped below.
  M_BLK_ID m = netTupleGet(dev->pNetPool, 62, 0, MT_DATA, TRUE);
  if (m == nullptr) {
    return ERROR;
  }
  // With 2 bytes skipped, the 14-byte Ethernet header ends 16 bytes into the buffer, so the
  // payload starts on a multiple of four from its start.
  m->mBlkHdr.mData += 2;
  auto* f = reinterpret_cast<uint8_t*>(m->mBlkHdr.mData);
  static constexpr uint8_t kPae[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
  std::memset(f, 0, 60);
  if (directed != 0) {
    std::memcpy(f, kPae, 6);
  } else {
    std::memset(f, 0xFF, 6);
  }
  std::memcpy(f + 6, dev->mib2Tbl.ifPhysAddress.phyAddress, 6);
  // The type goes out high byte first: 0x888e gives f[12] = 0x88 and f[13] = 0x8e.
  f[12] = static_cast<uint8_t>(etherType >> 8);
  f[13] = static_cast<uint8_t>(etherType);
  // 60 bytes is the shortest Ethernet frame without its 4-byte check sequence; the payload stays
  // zero from the memset.
  m->mBlkHdr.mLen = 60;
  m->mBlkHdr.mFlags |= M_PKTHDR;
  m->mBlkPktHdr.len = 60;
  // The send routine must belong to the driver that owns dev, hence the flag kept from the
  // look-up.
  return sw ? eSwitch_p_END_send(dev, m) : cpmacEndSend(dev, m);
}

void netLabShellRegister() {
  osShellAdd<&netLabUp>("netLabUp", "load the drivers of a mode (0 switch, 1 NAT), set the address: "
                                    "netLabUp 0, \"192.168.1.3\", 0xfffffe00");
  osShellAdd<&netLabDown>("netLabDown", "unload every network device");
  osShellAdd<&netPhyStatus>("netPhyStatus", "the switch's port status word");
  osShellAdd<&netLabRawSend>("netLabRawSend", "send a raw frame: netLabRawSend 0x888e, directed");
  osShellAdd<&cpmacPhyStatus>("cpmacPhyStatus", "a MAC's PHY status: cpmacPhyStatus unit");
  osShellAdd<&muxShow>("muxShow", "list the network devices");
  osShellAdd<&eswShow>("eswShow", "the switch's VLAN table and ports");
  osShellAdd<&ifShow>("ifShow", "interface addresses: ifShow \"esw3\" (0: all)");
  osShellAdd<&routeShow>("routeShow", "the routes");
  osShellAdd<&ifAddrSet>("ifAddrSet", "ifAddrSet \"esw3\", \"192.168.1.3\"");
  osShellAdd<&ifMaskSet>("ifMaskSet", "ifMaskSet \"esw3\", 0xffffff00");
  osShellAdd<&routeAdd>("routeAdd", "routeAdd \"0.0.0.0\", \"192.168.1.1\"");
  osShellAdd<&routeDelete>("routeDelete", "routeDelete \"0.0.0.0\", \"192.168.1.1\"");
  // Name and unit are separate arguments here, unlike the joined "esw3" of ifAddrSet and
  // ifMaskSet.
  osShellAdd<&ifRouteDelete>("ifRouteDelete", "ifRouteDelete \"esw\", 3");
  osShellAdd<&ifconfig>("ifconfig", "ifconfig \"esw3 inet add 192.168.1.3 netmask 0xfffffe00\"");
  osShellAdd<&bridgeConfig>("bridgeConfig", "bridgeConfig op, port, value");
  osShellAdd<&bridgeVlanConfig>("bridgeVlanConfig", "bridgeVlanConfig op, vid, members, untagged");
  osShellAdd<&BridgeVlanFwdAllConfig>("BridgeVlanFwdAllConfig", "BridgeVlanFwdAllConfig vid, 7, 7");
  osShellAdd<&bridgePriorityMap>("bridgePriorityMap", "bridgePriorityMap port, in, out");
  osShellAdd<&vlanAdd>("vlanAdd", "vlanAdd vid");
  osShellAdd<&vlanDel>("vlanDel", "vlanDel vid");
  osShellAdd<&bootParamsShow>("bootParamsShow", "bootParamsShow \"esw(3,0)host:file e=...\"");
}
