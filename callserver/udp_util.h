// Small UDP helpers of the multicast registration. Each gives what its
// last socket call gives unless said otherwise; -1 on failure.
#pragma once

#include "net/sock/sock.h"

#include <cstdint>

// Datagram socket bound to (any, port) that joined group on the default
// interface, multicast loop-back on.
int udp_OpenMCastCli(const char* group, uint16_t port);
// Datagram socket connected to (group, port), loop-back on, TTL ttl (0: 64).
int udp_OpenMCastSrv(const char* group, uint16_t port, int ttl);
int udp_Send(int fd, const char* data, int length);
// Repeated while interrupted; the byte count or -1.
int udp_Recv(int fd, char* buffer, int length);
int udp_SendTo(int fd, const char* data, int length, const net::sockaddr_in* address);
int udp_SendTo2(int fd, const char* host, uint16_t port, const char* data, int length);
int udp_SendTo3(const char* host, uint16_t port, const char* data, int length);
// from cleared first; NULL takes a local one.
int udp_RecvFrom(int fd, char* buffer, int length, net::sockaddr_in* from);
// Shuts both directions down, then closes.
int udp_Close(int fd);
// mode 'c' or 'C': bound to the local address and, when remote_host is
// given, connected; 's' or 'S': bound only, retrying every 5 s until the
// bind succeeds. Other modes -1 without a socket.
int udp_Open(const char* local_host, uint16_t local_port, const char* remote_host,
             uint16_t remote_port, char mode);
int udp_OpenCli(const char* host, uint16_t port);
int udp_OpenSrv(uint16_t port);
int udp_OpenLocalSrv(uint16_t port);
// host NULL: any address; a dotted text directly; a name through the
// resolver (its first address). 0, or -1 when the name cannot be resolved.
int sock_setaddr(net::sockaddr_in* address, const char* host, uint16_t port);
// "[TCPD] YYYY.MM.DD hh:mm:ss - " and the text (at most 1020 characters).
void print_time(const char* format, ...) __attribute__((format(printf, 1, 2)));
