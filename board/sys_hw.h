// Board start-up: the operating system's three hardware hooks, the network
// type, the MAC addresses of the Ethernet units and the build print.
#pragma once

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

// The application's entry (defined by the application core).
int appCreate();
