// The management front-ends' interface for the other subsystems: the web
// server's start, the "show" and "set" commands of the "ZIZ>" shell, and
// the boot-line writer the call server's set-up order uses.
#pragma once

// Starts the web configuration server: 0 started.
int vxhttp();
// "show" and "set" of the debug shell.
int show_cmd_proc(int argc, char** argv);
int set_cmd_proc(int argc, char** argv);
// Rebuilds the boot lines from IPA, SUBNET_MASK and IPA_GATEWAY: 1 done.
int network_save_to_boot();
