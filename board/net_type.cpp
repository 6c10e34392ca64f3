// The network type and the interfaces that come with it.
#include "board_internal.h"
#include "board/board.h"

#include "chip/chip.h"

uint32_t QVP_NAT_TYPE = 0;
uint32_t QVP_TNETV1050_CPMAC0 = 0;
uint32_t QVP_TNETV1050_CPMAC1 = 0;
uint32_t QVP_TNETV1050_ESWITCH = 1;

namespace {
// Reset lines 17, 21, 22, 26, 27 and 28 out of reset (17 and 21: MAC units 0 and 1).
constexpr uint32_t CPMAC_RESET_BITS = 0x1C620000U;
constexpr uint32_t SWITCH_BYPASS = 0x010000CEU;
} // namespace

void net_type_power_on() { QVP70XX_set_network_type(0); }

void QVP70XX_set_network_type(uint32_t type) {
  QVP_NAT_TYPE = type != 0 ? 1U : 0U;
  QVP_TNETV1050_CPMAC0 = QVP_NAT_TYPE;
  QVP_TNETV1050_CPMAC1 = QVP_NAT_TYPE;
  QVP_TNETV1050_ESWITCH = 1U - QVP_NAT_TYPE;
}

uint32_t QVP70XX_get_network_type() { return QVP_NAT_TYPE; }

void sysDisableESwitchEnableCPMAC() {
  chipRegWrite32(CHIP_RESET_CTRL_REG, chipRegRead32(CHIP_RESET_CTRL_REG) | CPMAC_RESET_BITS);
  chipRegWrite32(CHIP_SWITCH_PATH_REG, SWITCH_BYPASS);
}
