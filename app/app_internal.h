// Shared by the application core's own files; not for other subsystems.
#pragma once

#include "mvx_ring.h"
#include "os/kernel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies text into a field of size bytes, cut at the field's end.
void app_copy_text(char* field, size_t size, const char* text);

// The executive name of a task with its 4-character name.
struct XtAttr;
XtAttr app_task_attr(const char* name, uint8_t priority, uint32_t stack);
struct XqAttr;
XqAttr app_queue_attr(const char* name, uint32_t depth, uint32_t owner, uint32_t events);

// A task entry of the kernel for a function without arguments.
template <auto F>
int app_task_entry(os_arg_t /*a1*/, os_arg_t /*a2*/, os_arg_t /*a3*/, os_arg_t /*a4*/,
                   os_arg_t /*a5*/, os_arg_t /*a6*/, os_arg_t /*a7*/, os_arg_t /*a8*/,
                   os_arg_t /*a9*/, os_arg_t /*a10*/) {
  F();
  return 0;
}

// Registers the application's debug entry points with the target shell.
void app_shell_register();

// Power-on state of each file's statics, for a kernel started again in
// the same process (tests); app_power_on_reset runs them all.
void app_mcb_power_on();
void appmain_power_on();
void cm_send_power_on();
void led_power_on();
void key_report_power_on();
void boot_menu_power_on();
void link_monitor_power_on();
void task_monitor_power_on();
void menu_helpers_power_on();
void menu_stubs_power_on();
void app_create_power_on();
void app_reset_power_on();

// IP-conflict handling: keeps the MAC address of the conflicting host from
// its text (six pairs of hexadecimal digits joined by colons) and starts
// the defence unless one runs.
void save_conflict_macaddress(const char* text);
// '0'-'9', 'A'-'F', 'a'-'f' as 0-15, anything else 0; two digits as a byte.
int convert_nibblechar_to_nibbledecimal(char c);
int convert_bytechar_to_bytedecimal(char high, char low);
// Spawns "IpCflt" unless it runs: 0, or -1 (logged).
int ip_conflict_task_init();
// The body of "IpCflt": gratuitous ARPs 5, 10, 15 and 20 s in, the release at 25 s.
void ip_conflict_task();
// One gratuitous ARP request for our address from the WAN-side device; its
// 60 bytes.
void sendArpToConflictTerminal();
void ip_conflict_arp_frame(uint8_t* frame);
// Stops the defence: the release is posted and "IpCflt" deleted when it runs.
void close_ip_conflict_task();
extern uint8_t conflictMacAddress[6];
extern uint32_t ip_check_continue;
extern uint32_t ip_check_try_count;
extern uint32_t conflict_flag;
void ip_conflict_power_on();
