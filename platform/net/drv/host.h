// Host side of the Ethernet drivers, for the platform, the host main and
// tests; firmware code does not include this header.
//
// The wires: the LAN and PC ports' wires are veth interfaces named by the
// module options --lan-wire and --pc-wire (the lab passes them; the module
// then runs in the lab's network namespace). A port without a wire has its
// cable out. The IP stack's side of a device is a TAP device named after the
// interface ("esw3", "cpmac0", "cpmac1"); where the TAP device cannot be
// opened, a veth pair stands in (the stack's end carries the name, the
// driver's end "<name>p").
//
// Only when at least one wire is given does a driver create anything in the
// process's network namespace: the module started alone (no wire) runs its
// devices without a host side, so it never adds an interface to, or sends
// anything in, the namespace it was started in.
#pragma once

#include "os/os_types.h"

#include <cstdint>

// Stops every device thread, unloads every device, deletes the network task
// and forgets the board's MAC routine and any wire override. For tests
// between kernels; may be called at task level or with no kernel running.
void netDrvHostReset();

// Overrides the wire options (tests): NULL = no wire. hostSide forces the
// stack's side on (true) or off (false) whatever the wires.
void netDrvWiresSet(const char* lanWire, const char* pcWire, bool hostSide);

// Pulls (false) or plugs (true) the cable of port 1 (LAN) or 2 (PC): the
// module's end of the wire goes down or up, so both ends lose or regain
// carrier. Any thread. ERROR when the port has no wire.
STATUS netCablePlug(int port, bool plugged);

// The kernel interface index of an interface's stack side ("esw3"), 0 when
// the device runs without a host side, -1 when no loaded device has that
// name. For the interface and route calls.
int netDrvHostIfIndex(const char* ifName);
// Brings the stack's side of an interface up or down (attach / detach).
STATUS netDrvHostIfUp(const char* ifName, bool up);
// TRUE when the drivers create host interfaces (a wire is given).
bool netDrvHostSideEnabled();

namespace netdrv {
// Stops the device thread once no device uses it (called by netDrvHostReset).
void hostShutdown();
} // namespace netdrv
