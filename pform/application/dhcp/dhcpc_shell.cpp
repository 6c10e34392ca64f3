// The DHCP client's debug entry points for the target shell.
#include "dhcpc_internal.h"

#include "os/shell.h"

// Makes the client's control and query functions callable by name from the shell; dhcpc_init calls
// it after the task and timer exist. The start and reset commands only post to the client's queue.
// The client acts on such a message later, in its own task.
void dhcpc_shell_register() {
  osShellAdd<dhcpc_start>("dhcpc_start", "posts the start message to the DHCP client");
  osShellAdd<dhcpc_reset>("dhcpc_reset", "posts the reset message to the DHCP client");
  osShellAdd<get_current_dhcp_status>("get_current_dhcp_status",
                                      "the DHCP client's state: 0 idle .. 4 bound, 5 renewing, 6 rebinding");
  osShellAdd<get_NumOfDnsAddr>("get_NumOfDnsAddr", "name servers of the lease");
  osShellAdd<DHCP_set_Ethernet_route>("DHCP_set_Ethernet_route", "default route through the lease's router");
  osShellAdd<DHCP_reset_Ethernet_route>("DHCP_reset_Ethernet_route", "removes the lease's routes");
  osShellAdd<sendSyslog>("sendSyslog", "\"text\", \"host\": one syslog datagram");
  osShellAdd<dhcpcShutdown>("dhcpcShutdown", "the system's own DHCP client: nothing to stop");
}
