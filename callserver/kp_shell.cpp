// The client's debug entry points in the target shell, registered when the
// client is created.
#include "kp_internal.h"
#include "kp_profile.h"
#include "udp_util.h"

#include "os/shell.h"

namespace {
// Not cleared by kp_power_on_reset, so the commands are added once however often the client is
// created again.
bool g_registered;
}

void kp_shell_register() {
  if (g_registered) {
    return;
  }
  g_registered = true;
  // The function is a template argument, so it has to be known at compile time. The usage text is
  // written by hand and must follow a change of the parameters.
  osShellAdd<&kp_show_status>("kp_show_status", "kp_show_status verbose, dump");
  osShellAdd<&kp_signal_restart>("kp_signal_restart", "deletes and spawns tMVX_KPRX again");
  osShellAdd<&kp_get_current_protocol>("kp_get_current_protocol", "1 IAP, 0 KP");
  osShellAdd<&kp_get_media_fd>("kp_get_media_fd");
  osShellAdd<&get_v_port>("get_v_port", "lpm_port");
  osShellAdd<&kp_get_tos>("kp_get_tos");
  osShellAdd<&kp_set_tos>("kp_set_tos", "kp_set_tos tos");
  osShellAdd<&kp_report_message>("kp_report_message",
                                 "kp_report_message code, v1, v2, \"t1\", \"t2\"");
  osShellAdd<&printSavedLedInfo>("printSavedLedInfo", "the last 100 KP LED tables");
  osShellAdd<&test_led_control>("test_led_control", "test_led_control count, event, rate, pause");
  osShellAdd<&next_server_check>("next_server_check", "next_server_check slot");
  // More than a query: it stores the port it reads in kp_mcb.aom_port, which the KP request and
  // the IAP link test then use.
  osShellAdd<&get_ip_aom_port>("get_ip_aom_port", "get_ip_aom_port slot");
  osShellAdd<&save_current_server_index>("save_current_server_index",
                                         "save_current_server_index slot");
  osShellAdd<&get_current_server_index>("get_current_server_index");
  osShellAdd<&setServer>("setServer", "setServer \"address\", \"id\", \"password\"");
  osShellAdd<&kp_fn_wide_upgrade_lock>("kp_fn_wide_upgrade_lock", "kp_fn_wide_upgrade_lock 1|0");
  osShellAdd<&kp_fn_upgrade>("kp_fn_upgrade");
  osShellAdd<&kpi_uiu_report_key_up>("kpi_uiu_report_key_up", "kpi_uiu_report_key_up key");
  osShellAdd<&mAPI_Close>("mAPI_Close");
  osShellAdd<&udp_OpenCli>("udp_OpenCli", "udp_OpenCli \"host\", port");
  osShellAdd<&udp_OpenSrv>("udp_OpenSrv", "udp_OpenSrv port");
  osShellAdd<&udp_OpenLocalSrv>("udp_OpenLocalSrv", "udp_OpenLocalSrv port");
  osShellAdd<&udp_SendTo3>("udp_SendTo3", "udp_SendTo3 \"host\", port, \"text\", length");
  osShellAdd<&udp_Close>("udp_Close", "udp_Close fd");
  kp_dormant_shell_register();
}

// Puts the units' state back to its start values, which lie in file-local variables this function
// cannot reach. A new variable of that kind has to be reset in its own unit's function. Among the
// effects, the next date message sets the clock again and slot 1 is back in use.
void kp_power_on_reset() {
  kp_task_power_on();
  kp_rx_power_on();
  kp_state_power_on();
  kp_orders_power_on();
  kp_slots_power_on();
  kp_mapi_power_on();
  kp_profile_power_on();
}
