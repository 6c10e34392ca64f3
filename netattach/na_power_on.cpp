#include "na_internal.h"
#include "netattach/netattach.h"

void netattach_power_on_reset() {
  pppoe_power_on();
  eim_hooks_power_on();
  mac_list_power_on();
  eth_hooks_power_on();
}
