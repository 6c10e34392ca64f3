/*
 * Returns the attachment to its power-on state by calling its parts' own resets in turn;
 * pppoe_power_on also clears the session memory.
 */
#include "dot1x_internal.h"
#include "ipsec_internal.h"
#include "na_internal.h"
#include "netattach/netattach.h"
#include "vlan_internal.h"

void netattach_power_on_reset() {
  pppoe_power_on();
  eim_hooks_power_on();
  mac_list_power_on();
  dhcps_power_on();
  vlan_setup_power_on();
  vlan_cmd_power_on();
  dot1x_eapol_power_on();
  dot1x_supp_power_on();
  eth_hooks_power_on();
  ipsec_power_on();
  ipsec_chk_power_on();
}
