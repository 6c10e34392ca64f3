// The switch VLAN set-ups' own interface: the "vlan" command, its port
// names, the configuration-file reader and the fixed test settings.
#pragma once

#include "netattach/netattach.h"

#include <cstdint>

// Ports of the switch and their sets (bit port - 1).
inline constexpr int VLAN_PORT_LAN = 1;
inline constexpr int VLAN_PORT_PC = 2;
inline constexpr int VLAN_PORT_VIRT = 3;
inline constexpr unsigned VLAN_ALL_PORTS = 7;
inline constexpr int VLAN_PVID_MIN = 1;
inline constexpr int VLAN_PVID_MAX = 4094;
inline constexpr int VLAN_LEVEL_MAX = 7;

// The "vlan" command; argv[0] is "vlan".
int hwu_vlan_dbg_cmd(int argc, char** argv);
void hwu_vlan_dbg_usage();
// 1 and the port for "LAN", "PC" or "VIRT" (exactly), else 0.
int parse_vlan_port(const char* name, int* port);
// 1 and the set for "NONE" or port names joined by "|", else 0.
int parse_vlan_ports(const char* text, unsigned* mask);

// The configuration file: its name (VLAN_CFG), fetching it into a record,
// running its lines as "vlan" commands, and freeing the record's data.
const char* hwu_vlan_getfn();
int hwu_vlan_read_file(const char* name, hwu_image_data* buffer);
int hwu_vlan_parse_file(const hwu_image_data* buffer);
void hwu_vlan_free_configdata(hwu_image_data* buffer);

// Two fixed switch settings for the target shell.
int test_vlanon();
int test_vlanoff();

// Power-on state of the files' statics.
void vlan_setup_power_on();
void vlan_cmd_power_on();
