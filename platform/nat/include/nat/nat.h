// The NAT kit: address translation between a global (WAN) port and local
// (PC-side) ports, configured by a keyword text and a few calls.
//
// The text, one "keyword = value" line each (blank lines and "[[ ... ]]"
// section lines are skipped), is read by natInit:
//   NAT = enabled|disabled                        the engine itself
//   NAT Single Global Address = enabled|disabled  local hosts share the global
//                                                 port's one address
//   NAT IP Port Enable = N, enabled|disabled      port N (0-3) on or off
//   NAT IP Port Interface = N, NAME               its interface; an empty name
//                                                 on a global port means every
//                                                 interface that is not a local
//                                                 port (a link whose name is not
//                                                 known yet)
//   NAT IP Port Type = N, global|local
//   NAT Unknown Protocol Filter = enabled|disabled  drop what local hosts send
//                                                 that is not TCP, UDP or ICMP
//   NAT Static Entries Enabled = enabled|disabled  the static forwards
//   NAT ICMP Default Address = A.B.C.D or empty   kept; ICMP to the global
//                                                 address is answered by the
//                                                 module itself
//   NAT Dynamic Global Address, NAT Filter Non Corporate Addresses, NAT Printf,
//   NAT Printf Initialization|Debug|Trace|Data|Error, NAT Logging,
//   NAT Logging Initialization|Trace|Data = enabled|disabled  accepted, no effect
// An unknown keyword or a bad value prints "NAT: ..." and that line is
// skipped.
//
// What passes: local to global is translated to the global address; global to
// local only as answers of those connections or through a static forward.
// The kit acts only in the module's own network namespace (where the drivers
// have their host side); elsewhere it keeps its state and changes nothing.
// Task level; the calls may block briefly while the rules are written.
#pragma once

#include <cstddef>

// The configuration text natInit reads; "<uninitialized>\n" until written.
inline constexpr size_t NAT_CONFIG_TEXT_SIZE = 4001;
extern char nat_configuration_text[NAT_CONFIG_TEXT_SIZE];

// Static forwards of each protocol the kit holds.
inline constexpr int NAT_STATIC_MAX = 10;
// Ports 0 .. NAT_PORTS - 1.
inline constexpr int NAT_PORTS = 4;

// Reads nat_configuration_text and (re)starts the engine from it: the
// ports, their enables and the switches come from the text; FTP gateways
// and static forwards added by the calls below stay. A port switched off
// before natInit is as the text says afterwards. 0, or -1 when a line was
// refused or the rules could not be written (the rest still applies).
int natInit();

// The FTP application gateway for control connections to port (1-65535),
// so that the data connections of active and passive mode pass the
// translation. 0, or -1 (bad port, rules not written).
int natFtpInit(int port);

// Static forwards on (non-zero) or off, whatever the text said. 0.
int natStaticXlatEnable(int enable);

// A static forward: connections to globalPort of the global address go to
// localAddress:localPort (dotted text; ports 1-65535). 0, or -1 with a
// "NAT: ..." line for a bad argument, a global port already forwarded, or
// a full table (NAT_STATIC_MAX entries).
int natTcpStaticAdd(const char* localAddress, int localPort, int globalPort);
int natUdpStaticAdd(const char* localAddress, int localPort, int globalPort);

// Switches port (0 .. NAT_PORTS - 1) on (non-zero) or off: a global or local
// port that is off passes nothing. Taken before natInit too (the text then
// decides). 0, or -1 for a bad port.
int natPortEnable(int port, int enable);
