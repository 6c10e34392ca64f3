// Shared by the network attachment's own files; not for other subsystems.
#pragma once

#include <cstdint>

// Power-on state of each file's statics; netattach_power_on_reset runs them all.
void pppoe_power_on();
void eim_hooks_power_on();
void mac_list_power_on();
void dhcps_power_on();

// NAT mode's set-up: writes the NAT kit's configuration text for the global
// interface (the ICMP default address is the PPP local address in mode 3,
// else the module's own); 1 when every character of text is a decimal digit
// (also for an empty text), else 0.
void natModuleConfig(const char* globalInterface, uint32_t mode);
int _isnums(const char* text);
