// The three-port Ethernet switch (device "esw" unit 3): its load routine, its
// send routine, its port status word and the switch calls.
//
// Ports: LAN 1, PC 2, the host (VIRT) 3; port sets are masks with bit 0 LAN,
// bit 1 PC, bit 2 VIRT. The switch calls act on the chip whether or not the
// driver is loaded; they give 0, or -1 for a value out of range. Task level.
#pragma once

#include "net/drv/mux.h"
#include "os/os_types.h"

#include <cstdint>

// Device table load routine of the switch. Stores the device in dhcpc_end_obj.
END_OBJ* eSwitch_END_load(char* initString, void* pBSP);

// Sends a complete Ethernet frame (one buffer or a chain) into the switch's
// host port; a frame to 01:80:C2:00:00:03 goes in directed mode straight out
// of the LAN port. 0 accepted, negative refused (not started, or not a frame
// of 14 to 1518 bytes); either way the frame belongs to the driver.
int eSwitch_p_END_send(END_OBJ* pEnd, M_BLK_ID pFrame);

// The device through which raw Ethernet frames leave: set by the switch load.
extern END_OBJ* dhcpc_end_obj;

// Port status, written by the switch driver whenever a port changes: port 1
// (LAN) in bits 0-7, port 2 (PC) in bits 8-15; in each byte bit 7 link up,
// bit 6 100 Mbit/s (else 10), bit 5 full duplex (else half). 0 until the
// switch is loaded.
extern uint32_t DrvPhyStatus;
inline constexpr uint32_t DRV_PHY_LINK = 0x80;
inline constexpr uint32_t DRV_PHY_100M = 0x40;
inline constexpr uint32_t DRV_PHY_FULL = 0x20;

// op 4: VLAN id (1-4094) of untagged frames arriving on port; op 3: refuse
// untagged frames (value 0 on, 1 off); op 2: ingress check, frames of VLANs
// the port is no member of are dropped (0 on, 1 off).
int bridgeConfig(int op, int port, int value);
// op 1 adds (or replaces) VLAN vid with members and untagged (a subset of
// the members: ports that send its frames without a tag); op 2 deletes it.
int bridgeVlanConfig(int op, int vid, unsigned members, unsigned untagged);
// Group frames of VLAN vid: the ports that get every multicast frame, and the
// ports that get multicast no one registered (with no registration, every
// multicast frame). Without it a VLAN's multicast reaches no port; broadcasts
// always reach every member.
int BridgeVlanFwdAllConfig(int vid, unsigned allGroupsPorts, unsigned unregisteredPorts);
// Frames arriving on port with priority in (0-7) leave with priority out.
int bridgePriorityMap(int port, int in, int out);
// The host's own traffic in VLAN vid: every port a member, untagged on the
// host port, which takes vid as its VLAN id. vlanDel removes the VLAN; ports
// whose VLAN id it was go back to VLAN 1.
int vlanAdd(int vid);
int vlanDel(int vid);

// Prints the VLAN table, the port settings and the port counters.
void eswShow();
