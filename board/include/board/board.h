// The board: the operating system's three hardware hooks, the network
// type, the MAC addresses of the Ethernet units, the boot keys and the key
// controller's start, and the boot lines of the attached interfaces.
#pragma once

#include "net/drv/mux.h"
#include "net/if/bootline.h"

#include <cstdint>

// Network type: 0 switch mode ("esw3"), 1 NAT mode ("cpmac0" WAN side,
// "cpmac1" PC side). Set once by usrSystemInit; read with
// QVP70XX_get_network_type.
extern uint32_t QVP_NAT_TYPE;
// Interfaces of the type: 0, 0, 1 in switch mode; 1, 1, 0 in NAT mode.
extern uint32_t QVP_TNETV1050_CPMAC0;
extern uint32_t QVP_TNETV1050_CPMAC1;
extern uint32_t QVP_TNETV1050_ESWITCH;
// 1 once the hardware start has opened the environment block.
extern uint32_t env_initialized;

// The hooks, in this order: hardware start, second hardware start (once),
// last start-up step (gives appCreate's result).
void sysHwInit();
void sysHwInit2();
int usrSystemInit();

// Creates the missing start-up keys with their board defaults, in order,
// printing "[BOOTMSG] No Parameter : KEY" for each.
void sys_check_env_variables();

void QVP70XX_set_network_type(uint32_t type);
uint32_t QVP70XX_get_network_type();
// NAT mode: MAC units out of reset, the switch out of the Ethernet path.
void sysDisableESwitchEnableCPMAC();

// The MAC address of a network unit (from HWA_0 / HWA_2 or the unit's
// default); always 0. Unit 1 is HWA_0 with its last byte plus one (0xff
// wraps to 0x00).
int sysEnetAddrGet(int unit, uint8_t* mac);
// Six groups of two hexadecimal digits (either case), each pair of groups
// joined by one character that is not a hexadecimal digit, nothing after:
// 0 with the six bytes, -1 (mac untouched) otherwise or for no text.
int sysEnetAddrCvt(uint8_t* mac, const char* text);
// Exactly twelve hexadecimal digits: 0 with the six bytes, -1 (mac
// untouched) otherwise.
int sysEnetAddr2Cvt(uint8_t* mac, const char* text);
// A hexadecimal digit's value, -1 for any other character.
int asc2int(char c);

// Target shell: the clocks and the modules in this build.
void psp_build_info();
// Fills the target shell's registry with the board's entry points.
void board_shell_register();

// The board's own state as the boot loader leaves it (once-flags clear,
// scans idle, no semaphores): for a kernel started again in the same
// process, as the tests do. The chip itself powers on in tnetv1050_init.
void board_power_on_reset();

// Boot mode read at start-up: 0 normal, 1 self test (key 0x43 held),
// 2 set-up menu (key 0x44 held; wins over 0x43).
extern uint8_t BOOT_KEY;

// Starts the key controller, the 10 ms timer and the hook switch; always 0.
// Only the first call starts anything: later calls (the lease handling sets
// the hardware up again) leave the running scan alone. The last two
// arguments are not used.
int kpad_drv_init(uint32_t base, uint32_t clock, int unused1, int unused2);

// ---- Boot lines ----------------------------------------------------------------

// The boot lines of the attached interfaces, kept as the operating system
// writes them back from their parsed form: 5 slots of 255-byte texts,
// filled in attach order from slot 0; an empty slot ends the list.
inline constexpr int BOOTLINE_KEPT_SLOTS = 5;
inline constexpr int BOOTLINE_KEPT_LEN = 255;
extern char* p_bootline[BOOTLINE_KEPT_SLOTS];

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
