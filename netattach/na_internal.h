// Shared by the network attachment's own files; not for other subsystems.
#pragma once

// Power-on state of each file's statics; netattach_power_on_reset runs them all.
void pppoe_power_on();
void eim_hooks_power_on();
void mac_list_power_on();
