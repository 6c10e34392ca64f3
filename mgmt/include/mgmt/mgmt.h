// The management front-ends' interface for the other subsystems: the web
// server's start, the "show" and "set" commands of the "ZIZ>" shell, the
// boot-line writer the web form and the call server's set-up order use,
// and the small checks the upgrade code shares.
#pragma once

// Starts the web configuration server "GW_HTTPD" once: 0 started, -1 when
// it runs already or could not be created.
int vxhttp();
// "show" and "set" of the debug shell (registered by the application start).
int show_cmd_proc(int argc, char** argv);
int set_cmd_proc(int argc, char** argv);
// Rebuilds BLINE_MAC0 and BLINE_ESWITCH from IPA, SUBNET_MASK and
// IPA_GATEWAY: 1 done, 0 when a setting is missing, not an address or
// could not be stored (the lines are then as they were).
int network_save_to_boot();
// 1 for a dotted address of four decimal parts 0-255 (at least 7
// characters, digits and dots only, not ending in '.'), else 0.
int check_ip_valid(const char* text);
// 1 for '0' to '9'.
int check_digit(int c);

// The front-ends' statics as at power-on, for a kernel started again in
// the same process (tests).
void mgmt_power_on_reset();
