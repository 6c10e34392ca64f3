// Host side of the NAT kit, for the module's main and tests; firmware code
// does not include this header.
#pragma once

#include <string>

// Power-on of the kit: forgets its state and, in the module's own
// namespace, removes the table an earlier run of the module left there and
// switches IPv4 forwarding off, as the translation is gone after a reset.
// Called once the options are known (the board's first hook).
void natHostPowerOn();

// Forgets the state without touching the namespace (tests between kernels).
void natHostReset();

// The nftables text the engine's state stands for now (what it writes).
std::string natHostRules();

// The kit's table as the kernel holds it ("nft list table"), or "" when
// there is none. Only in the module's own namespace.
std::string natHostKernelTable();
