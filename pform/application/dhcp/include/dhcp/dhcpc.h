// The DHCP client's interface for the other subsystems.
#pragma once

#include <cstdint>

// Starts the client in DHCP mode; level is the trace level of its key
// "DHCPC". 1 when it runs.
int dhcpc_init(uint32_t level);
// 1 once the first lease was applied (the start-up waits on it).
extern uint32_t dhcp_success;

// The UDP checksum of the datagram that follows the 20-byte IPv4 header at
// ipHeader (its addresses and protocol taken from there), over udpLength
// bytes of UDP header and data, as it goes into the UDP header (0 when the
// sum comes to 0). An odd length writes a zero pad byte after the data, so
// the buffer needs room for it.
uint16_t gw_utCalculateUdpCksum(uint8_t* ipHeader, uint32_t udpLength);

// The client's statics as at power-on, for a kernel started again in the
// same process (tests).
void dhcpc_power_on_reset();
