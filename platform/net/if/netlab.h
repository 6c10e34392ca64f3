// Debug entry points of the target shell that bring the network up by hand
// and show its state, before (or instead of) the board start-up:
//   netLabUp mode, "address", mask   load the drivers of a mode (0 switch,
//                                    1 NAT), attach the stack, set the
//                                    WAN-side address ("esw3" / "cpmac0")
//   netLabDown                       unload every device
//   netPhyStatus                     the switch's port status word
//   netLabRawSend type, directed     one 60-byte raw frame from the WAN-side
//                                    device (directed: to 01:80:C2:00:00:03)
// together with the interface, route and switch calls themselves.
#pragma once

#include "os/os_types.h"

#include <cstdint>

int netLabUp(int mode, const char* address, int netMask);
int netLabDown();
uint32_t netPhyStatus();
int netLabRawSend(int etherType, int directed);
// Registers the entry points above (and the calls) in the target shell.
void netLabShellRegister();
