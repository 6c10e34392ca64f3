// Stand-ins for subsystems that are not part of the build yet. Each says
// in one line that its owner is absent; the owner's own definitions
// replace them (delete the stand-in when its owner lands).
#include "app/app_ext.h"
#include "app/app_internal.h"
#include "board/sys_hw.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "os/console.h"

namespace {

void absent(const char* call, const char* owner) { osPrintf("%s: %s absent\n", call, owner); }

bool link_word_told = false;

} // namespace

// ---- network attachment -------------------------------------------------------------
uint32_t dhcp_success = 0;
uint32_t pppoe_success = 0;

int dhcpc_init(uint32_t /*level*/) {
  absent("dhcpc_init", "DHCP client");
  return 0;
}

void close_old_pppoe_connection() { absent("close_old_pppoe_connection", "PPPoE"); }
void windnetPPPDemoStartup() { absent("windnetPPPDemoStartup", "PPPoE"); }
void natModuleInit(uint32_t /*networkMode*/) { absent("natModuleInit", "NAT"); }

int gw_dhcpsInit(appmain_mcb* /*mcb*/) {
  absent("gw_dhcpsInit", "PC-side DHCP server");
  return 0;
}

int gw_dhcpsActivate() {
  absent("gw_dhcpsActivate", "PC-side DHCP server");
  return 0;
}

int hwu_vlan_init() {
  absent("hwu_vlan_init", "VLAN set-up");
  return 1;
}

int trunk_lan2virt(int /*lanVid*/, int /*lanPri*/, int /*pcVid*/) {
  absent("trunk_lan2virt", "VLAN set-up");
  return 0;
}

int trunk_lan2virt_n_lan2pc(int /*lanVid*/, int /*pcVid*/, int /*lanPri*/, int /*pcPri*/) {
  absent("trunk_lan2virt_n_lan2pc", "VLAN set-up");
  return 0;
}

int trunk_lan2pc(int /*pcVid*/, int /*pcPri*/) {
  absent("trunk_lan2pc", "VLAN set-up");
  return 0;
}

int all_port_vlan_off(int /*pcVid*/) {
  absent("all_port_vlan_off", "VLAN set-up");
  return 0;
}

int usrDot1xSuppInit(const char* /*identity*/, const char* /*password*/) {
  absent("usrDot1xSuppInit", "802.1X supplicant");
  return -1;
}

// The drivers' own status words, read the way the driver hooks will; the
// absence is said once, since the monitors poll this twice a second.
uint32_t eimLinkConfigShow(int /*print*/) {
  if (!link_word_told) {
    link_word_told = true;
    absent("eimLinkConfigShow", "Ethernet driver hooks");
  }
  if (QVP70XX_get_network_type() != 0) {
    return (cpmacPhyStatus(0) & 0xFF) | ((cpmacPhyStatus(1) & 0xFF) << 8);
  }
  return DrvPhyStatus;
}

// ---- IP-conflict handling -----------------------------------------------------------
void save_conflict_macaddress(const char* /*text*/) {
  absent("save_conflict_macaddress", "IP-conflict handling");
}

// ---- management front-ends ----------------------------------------------------------
int vxhttp() {
  absent("vxhttp", "web server");
  return -1;
}

int show_cmd_proc(int /*argc*/, char** /*argv*/) {
  absent("show", "command line");
  return 0;
}

int set_cmd_proc(int /*argc*/, char** /*argv*/) {
  absent("set", "command line");
  return 0;
}

// ---- firmware upgrade -----------------------------------------------------------------
void sw_upgrade_init() { absent("sw_upgrade_init", "firmware upgrade"); }

void placeholders_power_on() {
  dhcp_success = 0;
  pppoe_success = 0;
  link_word_told = false;
}
