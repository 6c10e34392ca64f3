// IPsec switching towards one peer: the operator opens a tunnel from the
// module's own address and closes it again; three flags beside it. Nothing
// here is stored: after a reboot the operator opens again.
#include "ipsec_internal.h"
#include "ipsec_steps.h"

#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/shell.h"

// Opens and closes the tunnel and keeps the flag that says whether one is in force. That flag
// gates both commands: ipsec_open sets nothing up while it is 1, and ipsec_close removes nothing
// while it is 0. A failed open is undone and puts the flag back to 0, while a failed close leaves
// it at 1 so that the operator can try again. The other two flags are only stored and handed back;
// open and close do not consult them.
uint32_t g_bIPSecLastCallUsing = 0;
uint32_t g_bIPSecCallDirect = 0;
uint32_t g_bIPSecConfigured = 0;

namespace {

// The own address as a dotted text; false when the interface has none.
bool own_address(char* text) {
  // Starts at 0 so that text is filled in even when the lookup fails. text needs room for
  // NET_INET_ADDR_LEN characters.
  uint32_t ip = 0;
  const bool have = hwu_get_ip_address(&ip) == 0;
  nwx_inet_ntoa_b(ip, text);
  return have;
}

} // namespace

uint32_t ipsec_get_status() { return g_bIPSecLastCallUsing; }
// Changes the flag alone, not the suite. Open tests for 1 and close for 0, so a value such as 2
// lets both go ahead.
void ipsec_set_status(uint32_t value) { g_bIPSecLastCallUsing = value; }
uint32_t ipsec_get_call_direct() { return g_bIPSecCallDirect; }
void ipsec_set_call_direct(uint32_t value) { g_bIPSecCallDirect = value; }
void ipsec_set_configured(uint32_t value) { g_bIPSecConfigured = value; }
uint32_t ipsec_get_configured() { return g_bIPSecConfigured; }

int ipsec_open(const char* peer) {
  char own[NET_INET_ADDR_LEN];
  const bool have = own_address(own);
  // Comes before the address checks, so with a tunnel in force the answer is 1 whatever peer
  // holds.
  if (g_bIPSecLastCallUsing == 1) {
    return 1;
  }
  if (!have) {
    osPrintf("ipsec_open: the module has no address\n");
    return 0;
  }
  if (!ipsec_addr_ok(peer)) {
    osPrintf("ipsec_open: the peer must be a dotted address\n");
    return 0;
  }
  // Raised before the set-up, so the status already reads 1 while the steps run, and another
  // ipsec_open in that time returns at once.
  g_bIPSecLastCallUsing = 1;
  ipsec_added added;
  if (ipsec_tunnel_init(own, peer, &added) != 0) {
    // A half set-up would protect nothing and refuse the next open.
    ipsec_undo(ipsec_values{own, peer}, added);
    g_bIPSecLastCallUsing = 0;
    osPrintf("======= IPSEC Open failed \n\n");
    return 0;
  }
  osPrintf("======= IPSEC Open \n\n");
  return 1;
}

int ipsec_close(const char* peer) {
  char own[NET_INET_ADDR_LEN];
  // The result can be ignored: without an address own does not pass the check in
  // ipsecMKMNullTransportClose, so the close fails and the status stays 1.
  own_address(own);
  if (g_bIPSecLastCallUsing == 0) {
    return 1;
  }
  // The policy texts are built from peer, and the address given to ipsec_open is not kept, so the
  // operator must name the same one again.
  if (ipsecMKMNullTransportClose(own, peer) != 1) {
    osPrintf("======= IPSEC Close failed \n\n");
    return 0; // the tunnel is still in force
  }
  g_bIPSecLastCallUsing = 0;
  osPrintf("======= IPSEC Close \n\n");
  return 1;
}

void ipsec_shell_register() {
  osShellAdd<ipsec_open>("ipsec_open", "\"peer\": IPsec tunnel towards peer");
  osShellAdd<ipsec_close>("ipsec_close", "\"peer\": the tunnel's removal");
  osShellAdd<ipsec_chk_by_udp_string>("ipsec_chk_by_udp_string",
                                      "\"own\", \"peer\": 1 when peer answers the IPsec check");
  osShellAdd<ipsecComponentsInit>("ipsecComponentsInit", "starts the IPsec suite");
  osShellAdd<ipsecIKETunnelInit>("ipsecIKETunnelInit", "\"own\", \"peer\": the IKE tunnel set-up");
  osShellAdd<ipsecMKMNullTransportInit>("ipsecMKMNullTransportInit",
                                        "\"own\", \"peer\": the manual-key transport set-up");
  osShellAdd<ipsecMKMNullTransportClose>("ipsecMKMNullTransportClose",
                                         "\"own\", \"peer\": policy removal and detach");
  osShellAdd<ipsec_get_status>("ipsec_get_status", "1 while a tunnel is open");
  osShellAdd<ipsec_set_status>("ipsec_set_status");
  osShellAdd<ipsec_get_call_direct>("ipsec_get_call_direct");
  osShellAdd<ipsec_set_call_direct>("ipsec_set_call_direct");
  osShellAdd<ipsec_set_configured>("ipsec_set_configured");
  osShellAdd<ipsec_get_configured>("ipsec_get_configured");
  osShellAdd<ipsec_set_key>("ipsec_set_key",
                            "\"IPSEC_IKE_PSK\"|\"IPSEC_MKM_PSK\"|\"IPSEC_MKM_KEY\", \"value\" (none: "
                            "the delivered key)");
  osShellAdd<ipsecShow>("ipsecShow", "the IPsec suite's configuration");
  osShellAdd<ipsecShowIf>("ipsecShowIf", "the interfaces IPsec is attached to");
}

// Resets the flags without calling the suite, so it belongs at start-up, before any tunnel is
// open; later, ipsec_close would find 0 and remove nothing.
void ipsec_power_on() {
  g_bIPSecLastCallUsing = 0;
  g_bIPSecCallDirect = 0;
  g_bIPSecConfigured = 0;
}
