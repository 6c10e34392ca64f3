// Interface and route configuration of the IP stack, by interface name
// ("esw3", "cpmac0", "cpmac1": device name and unit). Addresses are dotted
// texts; masks are 32-bit words in host order (0xFFFFFF00 is a /24).
//
// An interface takes part once the stack is attached to its device
// (ipAttach). It has at most one IPv4 address: setting one replaces the
// last, 0.0.0.0 removes it. Until a mask is set, an address gets the mask of
// its class.
//
// Results are OK (0) / ERROR (-1) with errno: ENXIO no such attached
// interface, EINVAL a bad text or mask, EADDRNOTAVAIL no address, EEXIST a
// route that is there already, ESRCH no such route, ENETUNREACH a gateway
// that no interface reaches. Task level.
#pragma once

#include "os/os_types.h"

// Room for a dotted address with its NUL.
inline constexpr int INET_ADDR_LEN = 18;

STATUS ifAddrSet(const char* interfaceName, const char* interfaceAddress);
// Writes the address as dotted text into interfaceAddress (INET_ADDR_LEN bytes).
STATUS ifAddrGet(const char* interfaceName, char* interfaceAddress);
// A contiguous mask, not 0. Applies to the address set now and to later ones.
STATUS ifMaskSet(const char* interfaceName, int netMask);
// The mask of the interface's address.
STATUS ifMaskGet(const char* interfaceName, int* netMask);

// A route to destination through gateway. "0.0.0.0" is the default route;
// a destination whose host part (by its class) is 0 is that network, any
// other a single host. Gateway 0.0.0.0 is refused.
STATUS routeAdd(const char* destination, const char* gateway);
STATUS routeDelete(const char* destination, const char* gateway);
// The same with an explicit mask (host order); tos and flags are ignored.
STATUS mRouteAdd(const char* destination, const char* gateway, long mask, int tos, int flags);
STATUS mRouteDelete(const char* destination, long mask, int tos, int flags);
// Deletes every route through interface name + unit ("esw", 3); gives how
// many, or ERROR.
int ifRouteDelete(const char* ifName, int unit);

// Attaches the IP stack to a loaded device ("esw", unit 3): the interface
// comes up. ERROR with ENXIO when no such device is loaded, EEXIST when the
// stack is attached already.
STATUS ipAttach(int unit, const char* pDevice);
// Removes the interface's address and takes it down.
STATUS ipDetach(int unit, const char* pDevice);
// Turns on the stack's IPv6 on an attached interface.
STATUS usrNetIpv6Attach(const char* pDevice, int unit);
// Attaches (when not attached yet) and sets mask and address.
STATUS addifInit(int unit, const char* pDevice, const char* address, int netMask);

// One interface command: "<if> [inet] [add] <address> [netmask <mask>]
// [up|down]"; the mask as 0x-hexadecimal or dotted. The mask is applied
// before the address.
STATUS ifconfig(const char* command);

// Prints an interface's address and mask ("esw3"), or every attached one (NULL).
void ifShow(const char* interfaceName);
// Prints the routes.
void routeShow();

// Host side: forgets every attachment and recorded route (tests, between kernels).
void netIfHostReset();
