// The Ethernet driver hooks' link status words: the switch's port bytes in
// switch mode, the two MACs' link bits in NAT mode.
#include "board/board.h"
#include "na_internal.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "netattach/netattach.h"
#include "os/log.h"

// Bit 7 the link of MAC unit 0, bit 15 of unit 1; refreshed at each query,
// other bits untouched.
uint32_t CpmacLinkStatus = 0;

namespace {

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
  const uint32_t word = DrvPhyStatus;
  if (print == 0) {
    return word;
  }
  log_port("1(LAN)", word & 0xFF);
  log_port("2(PC)", (word >> 8) & 0xFF);
  return 1;
}

uint32_t cpmacLinkShow(int print) {
  const bool wan = (cpmacPhyStatus(0) & 0x80) != 0;
  const bool pc = (cpmacPhyStatus(1) & 0x80) != 0;
  CpmacLinkStatus = wan ? CpmacLinkStatus | 0x80U : CpmacLinkStatus & ~0x80U;
  CpmacLinkStatus = pc ? CpmacLinkStatus | 0x8000U : CpmacLinkStatus & ~0x8000U;
  if (print != 0) {
    logMsg(wan ? "CPMAC 0 Link up\n" : "CPMAC 0 Link down\n");
    logMsg(pc ? "CPMAC 1 Link up\n" : "CPMAC 1 Link down\n");
  }
  return CpmacLinkStatus;
}

uint32_t eimLinkConfigShow(int print) {
  return QVP70XX_get_network_type() != 0 ? cpmacLinkShow(print) : esw_eimLinkConfigShow(print);
}

void eim_hooks_power_on() { CpmacLinkStatus = 0; }
