// BSD sockets as the firmware sees them: the target's numbers, its address
// record and its conventions, over host sockets.
//
// Naming: the calls, records and types keep their usual names inside the
// namespace `net` (net::socket, net::select, net::sockaddr_in, net::inet_addr),
// so they never meet the C library's own declarations. The C library spells
// the constants, the descriptor-set operations and the byte-order helpers as
// macros, which no namespace stops; those are globals prefixed NET_
// (NET_AF_INET, NET_SO_REUSEADDR, NET_FD_SET, NET_HTONS).
//
// Results are 0 (or a count, or a descriptor) and -1 with the cause in errno
// (the usual error names from <cerrno>; EINTR is 4, as the callers expect).
// Descriptors are small integers closed with net::close.
//
// Blocking: every call that waits (accept, connect, recv, recvfrom, read,
// send and write on a full buffer, select) gives up the CPU while it waits,
// so lower-priority tasks run. Waits and time-outs count on the emulated
// clock. Every call that moves data is a scheduling point, as a kernel call
// is: pending interrupts run and a higher-priority ready task takes the CPU,
// even when the call need not wait. Task level only; none of these may be
// called from an interrupt routine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// ---- Numbers of the target's interface ------------------------------------

inline constexpr int NET_AF_INET = 2;
inline constexpr int NET_SOCK_STREAM = 1;
inline constexpr int NET_SOCK_DGRAM = 2;
inline constexpr int NET_IPPROTO_IP = 0;
inline constexpr int NET_IPPROTO_TCP = 6;
inline constexpr int NET_IPPROTO_UDP = 17;

// Socket level and its options (int values unless said).
inline constexpr int NET_SOL_SOCKET = 0xFFFF;
inline constexpr int NET_SO_REUSEADDR = 4;
inline constexpr int NET_SO_BROADCAST = 0x20;
inline constexpr int NET_SO_RCVBUF = 0x1002;
inline constexpr int NET_SO_SNDTIMEO = 0x1005; // a net::timeval; 0 = none
inline constexpr int NET_SO_RCVTIMEO = 0x1006; // a net::timeval; 0 = none
// The platform's own: only datagrams that came in on the named interface
// (the NUL-terminated name, up to 15 characters) reach the socket, and it
// sends only there. Set only; ENODEV when no such interface.
inline constexpr int NET_SO_BINDTODEVICE = 0x1100;

// IP level (NET_IPPROTO_IP) options.
inline constexpr int NET_IP_TOS = 3;             // int or one byte
inline constexpr int NET_IP_MULTICAST_TTL = 10;  // one byte or int
inline constexpr int NET_IP_MULTICAST_LOOP = 11; // one byte or int
inline constexpr int NET_IP_ADD_MEMBERSHIP = 12; // a net::ip_mreq

// Flags of send/recv and friends.
inline constexpr int NET_MSG_OOB = 0x1;
inline constexpr int NET_MSG_PEEK = 0x2;
inline constexpr int NET_MSG_DONTROUTE = 0x4;

// net::shutdown directions.
inline constexpr int NET_SHUT_RD = 0;
inline constexpr int NET_SHUT_WR = 1;
inline constexpr int NET_SHUT_RDWR = 2;

// net::ioctl requests.
inline constexpr int NET_FIONREAD = 1; // int*: bytes waiting to be read

inline constexpr uint32_t NET_INADDR_ANY = 0;
inline constexpr uint32_t NET_INADDR_NONE = 0xFFFFFFFFU;
inline constexpr uint32_t NET_INADDR_BROADCAST = 0xFFFFFFFFU;

// Room for a dotted address text with its NUL, as net::inet_ntoa_b writes it.
inline constexpr size_t NET_INET_ADDR_LEN = 18;

// ---- Byte order -------------------------------------------------------------
// The wire is big-endian; this host is not necessarily so. These convert for
// real, whatever the host.

constexpr uint16_t NET_HTONS(uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    return v;
  }
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t NET_HTONL(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) {
    return v;
  }
  return ((v & 0xFFU) << 24) | ((v & 0xFF00U) << 8) | ((v >> 8) & 0xFF00U) | (v >> 24);
}
constexpr uint16_t NET_NTOHS(uint16_t v) { return NET_HTONS(v); }
constexpr uint32_t NET_NTOHL(uint32_t v) { return NET_HTONL(v); }

namespace net {

// ---- Records ------------------------------------------------------------------

struct in_addr {
  uint32_t s_addr; // network byte order
};

// The target's address record. sin_len is 16 in records the platform fills;
// on input it is not checked (callers often leave it 0). Port and address
// are in network byte order.
struct sockaddr_in {
  uint8_t sin_len;
  uint8_t sin_family;
  uint16_t sin_port;
  in_addr sin_addr;
  char sin_zero[8];
};

struct sockaddr {
  uint8_t sa_len;
  uint8_t sa_family;
  char sa_data[14];
};

struct ip_mreq {
  in_addr imr_multiaddr; // group
  in_addr imr_interface; // local interface address; NET_INADDR_ANY = default
};

struct timeval {
  long tv_sec;
  long tv_usec;
};

inline constexpr int NET_FD_SETSIZE_WORDS = 32; // 1024 descriptors
struct fd_set {
  uint32_t fds_bits[NET_FD_SETSIZE_WORDS];
};

} // namespace net

inline constexpr int NET_FD_SETSIZE = net::NET_FD_SETSIZE_WORDS * 32;

// Descriptor sets; descriptors outside 0 .. NET_FD_SETSIZE - 1 are ignored.
inline void NET_FD_ZERO(net::fd_set* set) {
  for (auto& w : set->fds_bits) {
    w = 0;
  }
}
inline void NET_FD_SET(int fd, net::fd_set* set) {
  if (fd >= 0 && fd < NET_FD_SETSIZE) {
    set->fds_bits[fd / 32] |= 1U << (fd % 32);
  }
}
inline void NET_FD_CLR(int fd, net::fd_set* set) {
  if (fd >= 0 && fd < NET_FD_SETSIZE) {
    set->fds_bits[fd / 32] &= ~(1U << (fd % 32));
  }
}
inline bool NET_FD_ISSET(int fd, const net::fd_set* set) {
  return fd >= 0 && fd < NET_FD_SETSIZE && (set->fds_bits[fd / 32] & (1U << (fd % 32))) != 0;
}

namespace net {

// ---- Calls ----------------------------------------------------------------------

// family NET_AF_INET, type NET_SOCK_STREAM or NET_SOCK_DGRAM, protocol 0 or
// the type's own (6, 17). Gives the descriptor.
int socket(int family, int type, int protocol);
// addr is a sockaddr_in of family NET_AF_INET (EAFNOSUPPORT otherwise);
// addrLen at least 8.
int bind(int fd, const sockaddr* addr, int addrLen);
// Stream: waits for the connection (send time-out applies); datagram: sets
// the peer.
int connect(int fd, const sockaddr* addr, int addrLen);
int listen(int fd, int backlog);
// Waits for a connection (receive time-out applies); fills addr and
// *addrLen (16) when given. Gives the new descriptor.
int accept(int fd, sockaddr* addr, int* addrLen);
// Waits while the send buffer is full; gives the bytes taken (a stream may
// take fewer than len). A lost peer fails with EPIPE (never a signal).
int send(int fd, const char* buf, int len, int flags);
int sendto(int fd, const char* buf, int len, int flags, const sockaddr* to, int toLen);
// Waits for data (receive time-out: EWOULDBLOCK); 0 at the end of a stream.
int recv(int fd, char* buf, int len, int flags);
// from/fromLen may be NULL.
int recvfrom(int fd, char* buf, int len, int flags, sockaddr* from, int* fromLen);
// Descriptor I/O for sockets and the descriptors the platform hands out
// (tftpXfer's): read waits for data, write for room.
int read(int fd, char* buf, size_t len);
int write(int fd, const char* buf, size_t len);
// Gives the number of ready descriptors (the sets are rewritten to the ready
// ones), 0 on time-out. timeout NULL waits for ever, {0, 0} polls.
int select(int width, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, timeval* timeout);
// Levels and options: the NET_ numbers above; others fail with ENOPROTOOPT.
int setsockopt(int fd, int level, int option, const char* value, int valueLen);
// *valueLen is the room in value on entry and the length written on return.
int getsockopt(int fd, int level, int option, char* value, int* valueLen);
int getsockname(int fd, sockaddr* addr, int* addrLen);
int getpeername(int fd, sockaddr* addr, int* addrLen);
// how: NET_SHUT_RD, NET_SHUT_WR, NET_SHUT_RDWR (2). Wakes tasks waiting on it.
int shutdown(int fd, int how);
// Tasks waiting on the descriptor wake with EBADF. Only descriptors this
// layer handed out (sockets, accepted connections, tftpXfer's) are the
// firmware's to shut down and close: any other (the console, the platform's
// own) fails with EBADF and stays open.
int close(int fd);
// NET_FIONREAD only.
int ioctl(int fd, int request, int* arg);

// ---- Address texts ------------------------------------------------------------
// Dotted texts are four decimal numbers 0-255 joined by dots, nothing else.

// The address value, or NET_INADDR_NONE (-1) for a text that is no address.
uint32_t inet_addr(const char* text);
// 0 and *addr set for a valid text, -1 otherwise (addr untouched).
int inet_aton(const char* text, in_addr* addr);
// Writes the dotted text into buf (at least NET_INET_ADDR_LEN bytes).
void inet_ntoa_b(in_addr addr, char* buf);
// The dotted text in a buffer of the calling task, valid until its next call.
char* inet_ntoa(in_addr addr);

} // namespace net
