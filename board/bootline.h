// The boot lines of the attached interfaces, kept as the operating system
// writes them back from their parsed form: 5 slots of 255-byte texts,
// filled in attach order from slot 0; an empty slot ends the list.
#pragma once

#include <cstdint>

inline constexpr int BOOTLINE_KEPT_SLOTS = 5;
inline constexpr int BOOTLINE_KEPT_LEN = 255;
extern char* p_bootline[BOOTLINE_KEPT_SLOTS];

#if defined(AOM_BOARD_NET) // built with the network platform
#include "net/if/bootline.h"
#include "net/drv/mux.h"

// Device tables of the two network types: the switch ("esw" unit 3), and
// the MACs ("cpmac" units 0 and 1).
extern END_TBL_ENTRY usrSwitchEndDevTbl[];
extern END_TBL_ENTRY usrNatEndDevTbl[];

// Loads and starts the table's devices not loaded yet, then attaches each
// interface of the network type from its boot line (BLINE_MAC0, BLINE_MAC1,
// BLINE_ESWITCH or a built-in line). A switch interface that cannot be
// attached removes BOOTCFG and returns to the boot loader.
void usrNetInit2(END_TBL_ENTRY* table);
// Attaches the IP stack to the interface a boot line names; in STATIC mode
// sets its address and mask, outside DHCP mode adds its default route, and
// keeps the line. 0 or -1.
int sysNetInit(const char* bootLine);
// The kept line of an interface ("cpmac0") parsed into params / rewritten
// from params: 1 found, 0 not.
int VqebootStringToSturct(const char* name, BOOT_PARAMS* params);
int VqebootSturctToString(const char* name, const BOOT_PARAMS* params);
#endif
