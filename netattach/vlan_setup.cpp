// The switch VLAN set-ups: a neutral start with every port in VLAN 1, the
// trunks that tag the module's own traffic, the PC's or both on the LAN
// port, and the VLAN-off set-up. The switch calls' results are not looked
// at: a step that fails leaves the switch as far as it got.
#include "mvx_dbg.h"
#include "net/drv/esw.h"
#include "os/console.h"
#include "os/shell.h"
#include "vlan_internal.h"

namespace {

constexpr int OP_VLAN_ADD = 1;
constexpr int OP_PORT_PVID = 4;

bool g_registered = false;

int add(int vid, unsigned members, unsigned untagged) {
  return bridgeVlanConfig(OP_VLAN_ADD, vid, members, untagged);
}
int pvid(int port, int vid) { return bridgeConfig(OP_PORT_PVID, port, vid); }
// Priority 0 of the frames arriving on port leaves with priority level.
int pri(int port, int level) { return bridgePriorityMap(port, 0, level); }
int fwd(int vid) { return BridgeVlanFwdAllConfig(vid, VLAN_ALL_PORTS, VLAN_ALL_PORTS); }

// Every port a member of VLAN 1, untagged, and in it by default.
void neutral_reset() {
  add(1, VLAN_ALL_PORTS, VLAN_ALL_PORTS);
  pvid(VLAN_PORT_LAN, 1);
  pvid(VLAN_PORT_PC, 1);
  pvid(VLAN_PORT_VIRT, 1);
}

int executed(const char* name) {
  return osPrintf("[VLAN-INFO] (%s) is executed successfully...\n", name);
}

} // namespace

int hwu_vlan_init() {
  neutral_reset();
  fwd(1);
  if (!g_registered) {
    ql_add_cmd("vlan", hwu_vlan_dbg_cmd, "Eswitch VLAN Commands");
    osShellAdd<test_vlanon>("test_vlanon", "switch: VLAN 1 tagged on the LAN, host priority 2");
    osShellAdd<test_vlanoff>("test_vlanoff", "switch: VLAN 1 untagged on LAN and host");
    g_registered = true;
  }
  return 1;
}

// The module's own traffic tagged lanVid on the LAN, untagged into the host.
int trunk_lan2virt(int lanVid, int lanPri, int pcVid) {
  neutral_reset();
  add(lanVid, VLAN_ALL_PORTS, 4);
  add(1, VLAN_ALL_PORTS, VLAN_ALL_PORTS);
  pvid(VLAN_PORT_VIRT, lanVid);
  pri(VLAN_PORT_VIRT, lanPri);
  osPrintf("[%s:%d] PC port VLAN off case... Phone's PC port VLAN ID = %d\n", "trunk_lan2virt", 732,
           pcVid);
  add(pcVid, VLAN_ALL_PORTS, 4);
  fwd(pcVid);
  fwd(1);
  fwd(lanVid);
  return executed("trunk_lan2virt");
}

// Both tagged on the LAN; with equal ids one VLAN carries both, untagged on
// the PC and host ports.
int trunk_lan2virt_n_lan2pc(int lanVid, int pcVid, int lanPri, int pcPri) {
  neutral_reset();
  const bool same = lanVid == pcVid;
  if (same) {
    add(lanVid, VLAN_ALL_PORTS, 6);
  } else {
    add(lanVid, 5, 4);
    add(pcVid, 3, 2);
  }
  add(1, VLAN_ALL_PORTS, VLAN_ALL_PORTS);
  pvid(VLAN_PORT_VIRT, lanVid);
  pvid(VLAN_PORT_PC, pcVid);
  pri(VLAN_PORT_VIRT, lanPri);
  pri(VLAN_PORT_PC, pcPri);
  fwd(1);
  fwd(lanVid);
  const int last = fwd(pcVid);
  if (same) {
    return last;
  }
  return osPrintf("[VLAN-INFO] (%s) L2V & L2P VID Not-Equal Case is executed successfully...\n",
                  "trunk_lan2virt_n_lan2pc");
}

// The PC's traffic tagged pcVid on the LAN, untagged on the PC port.
int trunk_lan2pc(int pcVid, int pcPri) {
  neutral_reset();
  add(pcVid, 3, 2);
  add(1, VLAN_ALL_PORTS, VLAN_ALL_PORTS);
  pvid(VLAN_PORT_PC, pcVid);
  pri(VLAN_PORT_PC, pcPri);
  fwd(1);
  fwd(pcVid);
  return executed("trunk_lan2pc");
}

// Adds to what is there: pcVid on every port, tagged everywhere.
int all_port_vlan_off(int pcVid) {
  osPrintf("[%s:%d] ALL  port VLAN off case... Phone's PC port VLAN ID = %d\n", "all_port_vlan_off",
           855, pcVid);
  add(pcVid, VLAN_ALL_PORTS, 0);
  fwd(1);
  return fwd(pcVid);
}

int test_vlanon() {
  add(1, 5, 4);
  pvid(VLAN_PORT_VIRT, 1);
  return pri(VLAN_PORT_VIRT, 2);
}

int test_vlanoff() { return add(1, 5, 5); }

void vlan_setup_power_on() { g_registered = false; }
