// The Ethernet driver hooks' link status words (the switch's port bytes in
// switch mode, the two MACs' link bits in NAT mode) and the drivers'
// diagnostics for the target shell.
#include "board/board.h"
#include "na_internal.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/log.h"
#include "os/shell.h"

#include <array>
#include <ctime>

// Bit 7 the link of MAC unit 0, bit 15 of unit 1; refreshed at each query,
// other bits untouched.
uint32_t CpmacLinkStatus = 0;

namespace {

// Takes one port's status byte: 0x80 is link, 0x40 is 100 Mbps and 0x20 is full duplex. So 0xE0
// logs link up with 100 Mbps full duplex, and 0x80 logs link up with 10 Mbps half duplex. Without
// link the speed and duplex bits are not looked at.
void log_port(const char* port, uint32_t status) {
  if ((status & 0x80) == 0) {
    logMsg("Port %s Link DOWN ", reinterpret_cast<os_arg_t>(port));
    return;
  }
  logMsg("Port %s Link UP ", reinterpret_cast<os_arg_t>(port));
  logMsg((status & 0x40) != 0 ? "with 100 Mbps " : "with 10 Mbps ");
  logMsg((status & 0x20) != 0 ? "FULL DUPLEX\n" : "HALF DUPLEX\n");
}

} // namespace

uint32_t esw_eimLinkConfigShow(int print) {
  // Read once, so both ports are logged from the same value. The word itself is returned only when
  // print is 0; after logging the result is 1.
  const uint32_t word = DrvPhyStatus;
  if (print == 0) {
    return word;
  }
  log_port("1(LAN)", word & 0xFF);
  // The second port sits one byte higher: 0x80E0 means port 1 at 100 Mbps full duplex and port 2
  // at 10 Mbps half duplex.
  log_port("2(PC)", (word >> 8) & 0xFF);
  return 1;
}

uint32_t cpmacLinkShow(int print) {
  const bool wan = (cpmacPhyStatus(0) & 0x80) != 0;
  const bool pc = (cpmacPhyStatus(1) & 0x80) != 0;
  // Each link bit is set or cleared by itself. Starting from 0, both links up give 0x8080; if the
  // second then drops, 0x0080 is left.
  CpmacLinkStatus = wan ? CpmacLinkStatus | 0x80U : CpmacLinkStatus & ~0x80U;
  CpmacLinkStatus = pc ? CpmacLinkStatus | 0x8000U : CpmacLinkStatus & ~0x8000U;
  if (print != 0) {
    logMsg(wan ? "CPMAC 0 Link up\n" : "CPMAC 0 Link down\n");
    logMsg(pc ? "CPMAC 1 Link up\n" : "CPMAC 1 Link down\n");
  }
  // The word is returned whether or not it was logged, unlike in esw_eimLinkConfigShow.
  return CpmacLinkStatus;
}

uint32_t eimLinkConfigShow(int print) {
  // Type 0 is switch mode. A caller that needs the status word in both modes must pass print as 0.
  return QVP70XX_get_network_type() != 0 ? cpmacLinkShow(print) : esw_eimLinkConfigShow(print);
}

// ---- diagnostics -----------------------------------------------------------------

namespace {

constexpr int PHY_SEND_BYTES = 1024;
constexpr int PHY_SEND_TICKS = 2;

// True means the caller has to give up; the message is already printed, and the callers return 0
// for it.
bool switch_mode_refused() {
  if (QVP70XX_get_network_type() == 0) {
    osPrintf("now network mode is SWITCH.. Not need phy test\n");
    return true;
  }
  return false;
}

} // namespace

int cpmacPrivFlagChange(int unit, uint32_t flags, int set, int arg) {
  // The range is checked before getEndObj is called, so a bad unit and a missing device end in the
  // same message.
  END_OBJ* dev = unit >= 0 && unit < CPMAC_UNITS ? getEndObj(unit) : nullptr;
  if (dev == nullptr) {
    osPrintf("The specified cpmac instance does not exist or is incorrect.\n");
    return -1;
  }
  END_PRIV_FLAGS req{};
  // Bit 31 carries the set argument: flags 0x2 go out as 0x2 when set is nonzero and as 0x80000002
  // when it is 0.
  req.flags = set == 0 ? flags | 0x80000000U : flags;
  req.arg = static_cast<os_arg_t>(arg);
  return muxIoctl(dev, EIOCPRIVFLAGS, reinterpret_cast<char*>(&req));
}

int phy_test(int mode) {
  if (switch_mode_refused()) {
    return 0;
  }
  constexpr std::array<uint32_t, 5> modes = {CPMAC_PHY_10_HALF, CPMAC_PHY_10_FULL, CPMAC_PHY_100_HALF,
                                             CPMAC_PHY_100_FULL, CPMAC_PHY_AUTO};
  if (mode < 1 || mode > static_cast<int>(modes.size())) {
    osPrintf("Setting Again\n");
    osPrintf("1(10_Half), 2(10_Full), 3(100_Half), 4(100_Full)\n");
    return -1;
  }
  // Modes count from 1 and the array from 0, so mode 3 takes element 2, 100 Mbps half duplex. The
  // range check above keeps the index valid.
  const bool ok = cpmacPrivFlagChange(0, modes[static_cast<size_t>(mode - 1)], 1, 0) == OK;
  osPrintf(ok ? "Change Success.\n" : "Change Fail.\n");
  return 0;
}

int phy_send(int seconds) {
  if (switch_mode_refused()) {
    return 0;
  }
  std::array<uint8_t, PHY_SEND_BYTES> pattern{};
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The values 0 to 255 repeat four times over the 1024 bytes.
    pattern[i] = static_cast<uint8_t>(i % 256);
  }
  const time_t start = osTime(nullptr);
  // The clock counts whole seconds and the limit is inclusive, so 5 sends for between 5 and 6
  // seconds, 0 sends until the second changes, and a negative value sends nothing.
  while (osTime(nullptr) - start <= seconds) {
    raw_frame_send(getEndObj(0), pattern.data(), PHY_SEND_BYTES, true);
    taskDelay(PHY_SEND_TICKS);
  }
  return 0;
}

int showCpmacConfig(int unit) {
  const END_OBJ* dev = unit >= 0 && unit < CPMAC_UNITS ? getEndObj(unit) : nullptr;
  if (dev == nullptr) {
    osPrintf("The specified cpmac instance does not exist or is incorrect.\n");
    return -1;
  }
  // The address, flags and MTU come from the device object, the link state from the PHY. Speed and
  // duplex are printed even when the link is down.
  const uint8_t* mac = dev->mib2Tbl.ifPhysAddress.phyAddress;
  const uint32_t phy = cpmacPhyStatus(unit);
  osPrintf("cpmac%d: mac %02x:%02x:%02x:%02x:%02x:%02x flags 0x%lx mtu %u\n", unit, mac[0], mac[1], mac[2],
           mac[3], mac[4], mac[5], static_cast<unsigned long>(dev->flags), static_cast<unsigned>(dev->mib2Tbl.ifMtu));
  osPrintf("cpmac%d: link %s, %s, %s duplex\n", unit, (phy & DRV_PHY_LINK) != 0 ? "up" : "down",
           (phy & DRV_PHY_100M) != 0 ? "100 Mbit/s" : "10 Mbit/s", (phy & DRV_PHY_FULL) != 0 ? "full" : "half");
  return 0;
}

// Any nonzero argument is stored as 1.
void pelterDebugSet(uint32_t on) { pelterDebug = on != 0 ? 1 : 0; }

void eim_shell_register() {
  osShellAdd<eimLinkConfigShow>("eimLinkConfigShow", "print: the link word of the network type (1 logs it)");
  osShellAdd<esw_eimLinkConfigShow>("esw_eimLinkConfigShow", "print: the switch's port status word");
  osShellAdd<cpmacLinkShow>("cpmacLinkShow", "print: the two MACs' link word");
  osShellAdd<cpmacPrivFlagChange>("cpmacPrivFlagChange", "unit, flags, set, arg: a MAC's private flags");
  osShellAdd<phy_test>("phy_test", "mode 1-5: force the WAN MAC's PHY mode (NAT mode)");
  osShellAdd<phy_send>("phy_send", "seconds: send a 1024-byte pattern every 2 ticks (NAT mode)");
  osShellAdd<showCpmacConfig>("showCpmacConfig", "unit: a MAC's configuration");
  osShellAdd<mac_list_printall>("mac_list_printall", "the PCs seen asking for an address");
  osShellAdd<mac_list_alldelete>("mac_list_alldelete", "empties the PC-side MAC list");
  osShellAdd<pelterDebugSet>("pelterDebugSet", "on: print the MAC of each frame of a conflicting host");
}

// cpmacLinkShow keeps the bits it does not own, so only this reset clears the whole word.
void eim_hooks_power_on() { CpmacLinkStatus = 0; }
