// The front-ends' debug entry points in the target shell (registered when
// the web server starts), and the power-on state of their statics.
#include "mgmt_internal.h"

#include "os/shell.h"

namespace {

bool g_registered = false;

// The two debug words of the web code, set by name from the shell.
int http_debug_set(int value) {
  http_debug = value;
  return http_debug;
}

int kludge_delay_set(int ticks) {
  kludge_delay = ticks < 0 ? 0 : ticks;
  return kludge_delay;
}

} // namespace

void mgmt_shell_register() {
  if (g_registered) {
    return;
  }
  g_registered = true;
  osShellAdd<&http_debug_set>("http_debug", "http_debug n: web trace lines on (non-zero) or off");
  osShellAdd<&kludge_delay_set>("kludge_delay", "kludge_delay ticks: pause after each web write");
  osShellAdd<&setNetworkMode>("setNetworkMode", "setNetworkMode n: 1 STATIC, 2 DHCP, 3 PPPD, 4 PPPS");
  osShellAdd<&getNetworkMode>("getNetworkMode", "1 STATIC, 2 DHCP, 3 PPPD, 4 PPPS");
  osShellAdd<&setNetworkIP>("setNetworkIP", "setNetworkIP \"ip\", \"gw\", \"mask\", \"dns\"");
  osShellAdd<&setPPPoE>("setPPPoE", "setPPPoE \"id\", \"password\"");
  osShellAdd<&getCurrentImageVersion>("getCurrentImageVersion", "version text of the running bank");
  osShellAdd<&network_save_to_boot>("network_save_to_boot", "boot lines from IPA, SUBNET_MASK, IPA_GATEWAY");
}

void mgmt_shell_power_on() { g_registered = false; }

void mgmt_power_on_reset() {
  vhttp_core_power_on();
  vhttp_pages_power_on();
  vhttp_post_power_on();
  vhttp_form_reset();
  mgmt_shell_power_on();
}
