// The PPPoE commands of the target shell: for an operator, not used by the
// system itself.
#include "netattach/netattach.h"
#include "pppoe_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "os/shell.h"

#include <cstring>

namespace {

void banner(const char* title) {
  osPrintf("####################################################\n"
           "# %s\n"
           "####################################################\n",
           title);
}

int ppp_show() {
  pfwShow();
  return 0;
}

} // namespace

// A result of 0 means only that the framework handed back a stack; whether the session then comes
// up is not looked at here. The handle stays in pppOe1Stack, where pppOe1StackDelete picks it up.
int pppOe1Connect() {
  banner("pppOe1Connect()");
  pppOe1Stack = pfwStackAdd(pppOe1SysProfile, &pppOe1Callbacks, nullptr);
  if (pppOe1Stack == nullptr) {
    osPrintf("pppOe1Connect: failed to add the stack \n");
    return -1;
  }
  return 0;
}

// Acts on whatever handle pppOe1Connect last stored, and leaves pppOe1Stack itself unchanged after
// the close.
int pppOe1StackDelete() {
  banner("pppOe1StackDelete()");
  return pppConnectionClose(pppOe1Stack) == OK ? 0 : -1;
}

// The results of the route calls are not looked at, so the command gives 0 even when there was no
// route to delete.
int CleanOldNetwork() {
  uint32_t gw = 0;
  // Read before any route goes, because the default route is deleted by destination and gateway
  // together.
  hwu_get_gateway_ip_address(&gw);
  char text[INET_ADDR_LEN];
  routeDelete("0.0.0.0", nwx_inet_ntoa_b(gw, text));
  // The network type picks the WAN interface: nonzero means cpmac unit 0, zero means esw unit 3.
  if (QVP70XX_get_network_type() != 0) {
    ifRouteDelete("cpmac", 0);
  } else {
    ifRouteDelete("esw", 3);
  }
  return 0;
}

// Can be repeated without harm: a component already in the framework gives 0 and is not created
// again. A null name, an unknown name or a failed create gives -1.
int pppAddComponent(const char* name) {
  if (name == nullptr) {
    osPrintf("pppAddComponent: ERROR: NULL component name\n");
    return -1;
  }
  // Looked up before the names are compared, so a component this command cannot create still gives
  // 0 if it is already present.
  if (pfwComponentGet(pppSysFramework, name) != nullptr) {
    return 0;
  }
  if (std::strcmp(name, "PPP_O_ETHERNET") == 0) {
    return pppOEthernetCreate(pppSysFramework, 3, 2) == OK ? 0 : -1;
  }
  if (std::strcmp(name, "MUX_ADAPTER") == 0) {
    return muxAdapterCreate(pppSysFramework) == OK ? 0 : -1;
  }
  return -1;
}

// Only prints where the profile comes from; no profile is created here.
void pppSysProfileCreate() {
  osPrintf("pppSysProfile is created with parameters configurable from\n");
  osPrintf("component INCLUDE_VXWORKS_5_X_EQUIV_PPP.\n");
  osPrintf("Please include this component\n");
}

void pppOeSysProfileCreate() {
  osPrintf("pppOeSysProfile needs pppSysProfile which is configurable\n");
  osPrintf("from component INCLUDE_VXWORKS_5_X_EQUIV_PPP.\n");
  osPrintf("Please include this component.\n");
}

void pppoe_shell_register() {
  osShellAdd<pppOe1Connect>("pppOe1Connect", "add a PPPoE stack and dial");
  osShellAdd<pppOe1StackDelete>("pppOe1StackDelete", "close the connection of the first stack");
  osShellAdd<CleanOldNetwork>("CleanOldNetwork", "delete the default route and the WAN routes");
  osShellAdd<set_pppoe_info_for_fast_connection>("set_pppoe_info_for_fast_connection",
                                                 "keep the running session in the settings");
  osShellAdd<get_pppoe_info_for_fast_connection>("get_pppoe_info_for_fast_connection",
                                                 "load the kept session for the tear-down");
  osShellAdd<pppAddComponent>("pppAddComponent", "\"name\": PPP_O_ETHERNET or MUX_ADAPTER");
  osShellAdd<pppSysProfileCreate>("pppSysProfileCreate", nullptr);
  osShellAdd<pppOeSysProfileCreate>("pppOeSysProfileCreate", nullptr);
  osShellAdd<close_old_pppoe_connection>("close_old_pppoe_connection",
                                         "send the tear-down frames of the kept session");
  osShellAdd<ppp_set_reboot_flag>("ppp_set_reboot_flag",
                                  "value: 1 stops the redial; the module restarts 5 s later");
  // The one command whose shell name differs from its function: typing pfwShow runs the local
  // wrapper ppp_show.
  osShellAdd<ppp_show>("pfwShow", "the PPP framework, its profiles and stacks");
}
