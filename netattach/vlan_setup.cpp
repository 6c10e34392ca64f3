// The switch VLAN set-ups. Not built yet: each says so in one line.
#include "netattach/netattach.h"

#include "os/console.h"

namespace {
void absent(const char* call) { osPrintf("%s: VLAN set-up absent\n", call); }
} // namespace

int hwu_vlan_init() {
  absent("hwu_vlan_init");
  return 1;
}

int trunk_lan2virt(int /*lanVid*/, int /*lanPri*/, int /*pcVid*/) {
  absent("trunk_lan2virt");
  return 0;
}

int trunk_lan2virt_n_lan2pc(int /*lanVid*/, int /*pcVid*/, int /*lanPri*/, int /*pcPri*/) {
  absent("trunk_lan2virt_n_lan2pc");
  return 0;
}

int trunk_lan2pc(int /*pcVid*/, int /*pcPri*/) {
  absent("trunk_lan2pc");
  return 0;
}

int all_port_vlan_off(int /*pcVid*/) {
  absent("all_port_vlan_off");
  return 0;
}
