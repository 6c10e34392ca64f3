// The application's debug entry points in the target shell.
#include "app_create.h"
#include "app_internal.h"
#include "appmain.h"
#include "led.h"
#include "link_monitor.h"
#include "menu_helpers.h"
#include "prod_test.h"
#include "task_monitor.h"
#include "netattach/netattach.h"
#include "os/shell.h"

// Makes the application's diagnostic and control functions callable by name from the target shell.
// Each registration pairs a function with the command text and a help text. The function is a
// template argument, so its declaration must be visible through the headers included here. Some
// commands act at once, while the senders only queue a request that another task carries out
// later.
void app_shell_register() {
  osShellAdd<eimshow>("eimshow", "speed, duplex and link of both Ethernet ports");
  osShellAdd<app_get_link_status>("app_get_link_status", "1 when the LAN port has a link");
  osShellAdd<led_control>("led_control", "led, state: one LED on (1) or off (0)");
  osShellAdd<key_led_all>("key_led_all", "state: all 64 LEDs");
  osShellAdd<key_led_half>("key_led_half", "state: LEDs 0-35");
  // The end is exclusive: 0, 36, 1 lights the same LEDs as key_led_half with state 1.
  osShellAdd<key_led_from_to>("key_led_from_to", "from, to, state: LEDs from to to - 1");
  osShellAdd<led_report_message>("led_report_message",
                                 "event, led, colour, rate: a request to the LED task");
  // Takes the same path as a scanned key: a result of 1 means posted, not yet handled by MAIN.
  osShellAdd<cm_send_to_uiu_message>("cm_send_to_uiu_message",
                                     "event, key, data: a key event to MAIN");
  osShellAdd<cm_message_count>("cm_message_count", "messages waiting in MAIQ");
  osShellAdd<cm_appmain_restart>("cm_appmain_restart", "a new main task and queue");
  osShellAdd<uiu_timer_test>("uiu_timer_test", "stops the same-key timer");
  osShellAdd<get_task_status>("get_task_status", "watched tasks that are suspended");
  osShellAdd<get_current_tm_status>("get_current_tm_status", "state of the task monitor");
  osShellAdd<reset_task_init>("reset_task_init", "reboot in one second");
  osShellAdd<app_hw_reset>("app_hw_reset", "whole-chip reset now");
  osShellAdd<sys_set_log_low>("sys_set_log_low", "tLogTask to priority 70");
  osShellAdd<sys_set_log_high>("sys_set_log_high", "tLogTask to priority 0");
  osShellAdd<sys_set_shell_low>("sys_set_shell_low", "tShell to priority 22");
  osShellAdd<sys_set_shell_high>("sys_set_shell_high", "tShell to priority 1");
  osShellAdd<vlan_cmd>("vlan_cmd", "add, vid, priority: switch VLAN of the host port");
  osShellAdd<set_opp_device>("set_opp_device", "type: 1 IPP, else PSTN");
  osShellAdd<set_opp_device_KP>("set_opp_device_KP", "type: non-zero IPP");
  // These three commands are registered without a help text.
  osShellAdd<set_agc_enable>("set_agc_enable", nullptr);
  osShellAdd<set_agc_disable>("set_agc_disable", nullptr);
  osShellAdd<show_agc>("show_agc", nullptr);
  // The production test and IPsec code register their own commands, so new ones of theirs do not
  // belong in this list.
  prod_test_shell_register();
  ipsec_shell_register();
}
