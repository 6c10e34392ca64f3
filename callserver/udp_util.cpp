// UDP helpers over the platform's sockets.
#include "udp_util.h"

#include "net/sock/resolv.h"
#include "os/console.h"
#include "os/kernel.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Wraps the platform's datagram sockets for the multicast registration and for plain UDP use. The
// openers fill an address with sock_setaddr, then bind or connect, and close the socket again when
// that step fails, so a returned descriptor belongs to the caller, who ends it with udp_Close.
// udp_Open is the general opener behind the client and server shortcuts, and only its server mode
// retries. udp_SendTo3 needs no open socket: it creates and closes one for a single datagram.
const net::sockaddr* sa(const net::sockaddr_in* a) {
  return reinterpret_cast<const net::sockaddr*>(a);
}

int setInt(int fd, int level, int option, int value) {
  return net::setsockopt(fd, level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

int sock_setaddr(net::sockaddr_in* address, const char* host, uint16_t port) {
  std::memset(address, 0, sizeof *address);
  address->sin_len = sizeof *address;
  address->sin_family = NET_AF_INET;
  address->sin_port = NET_HTONS(port);
  if (host == nullptr) {
    address->sin_addr.s_addr = NET_INADDR_ANY;
    return 0;
  }
  net::in_addr a{};
  // This platform's inet_aton gives 0 on success, the opposite of the usual BSD one.
  if (net::inet_aton(host, &a) == 0) {
    address->sin_addr = a;
    return 0;
  }
  // The resolver places its result in this buffer, so the address must be copied out before the
  // function returns.
  char buf[512];
  net::hostent* h = resolvGetHostByName(host, buf, sizeof buf);
  if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr) {
    return -1;
  }
  std::memcpy(&address->sin_addr.s_addr, h->h_addr_list[0], 4);
  return 0;
}

int udp_OpenMCastCli(const char* group, uint16_t port) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    osPrintf("[%s] Socket creation error !!!\n", "udp_OpenMCastCli");
    return -1;
  }
  net::sockaddr_in local{};
  // Bound to the group's port, because datagrams are delivered by destination port; joining the
  // group alone would not bring them to this socket.
  sock_setaddr(&local, nullptr, port);
  if (net::bind(fd, sa(&local), sizeof local) < 0) {
    osPrintf("[%s] Bind Error !!!\n", "udp_OpenMCastCli");
    net::close(fd);
    return -1;
  }
  net::ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = net::inet_addr(group);
  mreq.imr_interface.s_addr = NET_INADDR_ANY;
  if (net::setsockopt(fd, NET_IPPROTO_IP, NET_IP_ADD_MEMBERSHIP,
                      reinterpret_cast<const char*>(&mreq), sizeof mreq) < 0 ||
      setInt(fd, NET_IPPROTO_IP, NET_IP_MULTICAST_LOOP, 1) < 0) {
    osPrintf("[%s:%d] setsockopt Error !!!\n", "udp_OpenMCastCli", __LINE__);
    net::close(fd);
    return -1;
  }
  return fd;
}

int udp_OpenMCastSrv(const char* group, uint16_t port, int ttl) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    return -1;
  }
  net::sockaddr_in to{};
  sock_setaddr(&to, group, port);
  // Connecting a datagram socket sends nothing. It fixes the destination, which is why udp_Send
  // needs no address.
  if (net::connect(fd, sa(&to), sizeof to) < 0) {
    udp_Close(fd);
    return -1;
  }
  // The results of both options are ignored: a refused option leaves the platform's default and
  // the socket still usable.
  setInt(fd, NET_IPPROTO_IP, NET_IP_MULTICAST_LOOP, 1);
  setInt(fd, NET_IPPROTO_IP, NET_IP_MULTICAST_TTL, ttl == 0 ? 64 : ttl);
  return fd;
}

int udp_Send(int fd, const char* data, int length) { return net::send(fd, data, length, 0); }

int udp_Recv(int fd, char* buffer, int length) {
  int n;
  do {
    n = net::recv(fd, buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : n;
}

int udp_SendTo(int fd, const char* data, int length, const net::sockaddr_in* address) {
  return net::sendto(fd, data, length, 0, sa(address), sizeof *address);
}

int udp_SendTo2(int fd, const char* host, uint16_t port, const char* data, int length) {
  net::sockaddr_in to{};
  // A null host is refused here, since sock_setaddr would take it as the any-address, which names
  // no receiver.
  if (host == nullptr || sock_setaddr(&to, host, port) < 0) {
    return -1;
  }
  return udp_SendTo(fd, data, length, &to);
}

int udp_SendTo3(const char* host, uint16_t port, const char* data, int length) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    return -1;
  }
  const int n = udp_SendTo2(fd, host, port, data, length);
  net::close(fd);
  return n;
}

int udp_RecvFrom(int fd, char* buffer, int length, net::sockaddr_in* from) {
  net::sockaddr_in local{};
  net::sockaddr_in* f = from != nullptr ? from : &local;
  std::memset(f, 0, sizeof *f);
  // Goes in as the size of the address buffer and comes back as the length filled in.
  int fromLen = sizeof *f;
  return net::recvfrom(fd, buffer, length, 0, reinterpret_cast<net::sockaddr*>(f), &fromLen);
}

int udp_Close(int fd) {
  // Its result does not matter; the caller gets that of the close.
  net::shutdown(fd, NET_SHUT_RDWR);
  return net::close(fd);
}

int udp_Open(const char* local_host, uint16_t local_port, const char* remote_host,
             uint16_t remote_port, char mode) {
  const char m = static_cast<char>(std::tolower(static_cast<unsigned char>(mode)));
  if (m != 'c' && m != 's') {
    return -1;
  }
  // Each pass starts with a new socket, because the one whose bind failed has been closed. In
  // server mode the caller is held here for as long as the port stays taken.
  for (;;) {
    const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    if (fd < 0) {
      return -1;
    }
    // Must come before the bind, which is where the option takes effect.
    setInt(fd, NET_SOL_SOCKET, NET_SO_REUSEADDR, 1);
    net::sockaddr_in local{};
    if (sock_setaddr(&local, local_host, local_port) < 0) {
      net::close(fd);
      return -1;
    }
    if (net::bind(fd, sa(&local), sizeof local) < 0) {
      // Kept at once, since the close below may change errno before the message is printed.
      const int e = errno;
      net::close(fd);
      if (m == 'c') {
        return -1;
      }
      print_time("bind() port=%d error(%s) !", local_port, std::strerror(e));
      // sysClkRateGet gives the ticks of one second, so this waits 5 seconds at any clock rate.
      taskDelay(5 * sysClkRateGet());
      continue;
    }
    if (m == 'c' && remote_host != nullptr) {
      net::sockaddr_in remote{};
      if (sock_setaddr(&remote, remote_host, remote_port) < 0 ||
          net::connect(fd, sa(&remote), sizeof remote) < 0) {
        net::close(fd);
        return -1;
      }
    }
    return fd;
  }
}

// Local port 0 lets the system choose a free port.
int udp_OpenCli(const char* host, uint16_t port) { return udp_Open(nullptr, 0, host, port, 'c'); }
int udp_OpenSrv(uint16_t port) { return udp_Open(nullptr, port, nullptr, 0, 's'); }
// Bound to the loopback address, so only senders on this device reach it.
int udp_OpenLocalSrv(uint16_t port) { return udp_Open("127.0.0.1", port, nullptr, 0, 's'); }

void print_time(const char* format, ...) {
  const time_t now = osTime(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  // Room for 1020 characters and the closing zero; vsnprintf cuts longer text.
  char text[1021];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024.01.
  osPrintf("[TCPD] %4d.%02d.%02d %02d:%02d:%02d - %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec, text);
}
