// The operating system's own DHCP client. The module never starts it (the
// application has its own); the call is kept for the upgrade's reboot path.
#pragma once

// Stops the operating system's DHCP client: nothing runs, so nothing to do.
// Task level.
void dhcpcShutdown();
