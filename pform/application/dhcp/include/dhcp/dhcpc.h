// The DHCP client's interface for the other subsystems: its start, the
// completion flag the start-up polls, the state the Ethernet receive hooks
// read, and the upgrade's shutdown call.
#pragma once

#include <cstdint>

// Starts the client in DHCP mode: the task "DHCT" with its queue "DHCQ" and
// timer, then the first exchange. level is the trace level of its key
// "DHCPC". 1 when it runs, 0 when the task or the timer could not be made.
int dhcpc_init(uint32_t level);
// Post the start (1) or reset (0) message to the running client: 1 posted,
// 0 not.
int dhcpc_start();
int dhcpc_reset();
// 1 once the first lease was applied (the start-up waits on it).
extern uint32_t dhcp_success;

// The client's states.
inline constexpr uint32_t DHCP_STATE_IDLE = 0;
inline constexpr uint32_t DHCP_STATE_INIT = 1;
inline constexpr uint32_t DHCP_STATE_SELECTING = 2;
inline constexpr uint32_t DHCP_STATE_REQUESTING = 3;
inline constexpr uint32_t DHCP_STATE_BOUND = 4;
inline constexpr uint32_t DHCP_STATE_RENEWING = 5;
inline constexpr uint32_t DHCP_STATE_REBINDING = 6;
// The state now (read without a lock; any task or the receive path).
uint32_t get_current_dhcp_status();

// The operating system's own DHCP client never runs here, so there is
// nothing to stop; it says so in the trace. The upgrade calls it before its
// reboot.
void dhcpcShutdown();

// The UDP checksum of the datagram that follows the 20-byte IPv4 header at
// ipHeader (addresses and protocol taken from there), over udpLength bytes
// of UDP header and data (an odd length counts a zero pad byte), as it goes
// into the UDP header: a sum of 0 is sent as 0xFFFF, since 0 says "none".
uint16_t gw_utCalculateUdpCksum(const uint8_t* ipHeader, uint16_t udpLength);

// The client's statics as at power-on, for a kernel started again in the
// same process (tests).
void dhcpc_power_on_reset();
