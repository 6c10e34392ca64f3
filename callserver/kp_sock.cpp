// The client's sockets and senders: the signal socket on port 6000, the
// media socket the KP link test opens for each datagram to port 9000, and
// the senders to the server in use, to the primary and in the link test's
// rotation between the two ports.
#include "kp_internal.h"

#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <cstring>

net::sockaddr_in kp_sock_local;
net::sockaddr_in kp_sock_server;
net::sockaddr_in kp_sock_media;
net::sockaddr_in primary_svr_sock;

namespace {

uint32_t g_rotation;

void fillAddr(net::sockaddr_in* a, uint32_t addr, uint16_t port) {
  std::memset(a, 0, sizeof *a);
  a->sin_len = sizeof *a;
  a->sin_family = NET_AF_INET;
  a->sin_port = NET_HTONS(port);
  a->sin_addr.s_addr = addr;
}

const net::sockaddr* sa(const net::sockaddr_in* a) {
  return reinterpret_cast<const net::sockaddr*>(a);
}

// A datagram socket bound to local, or -1 after the failure's line.
int openBound(const net::sockaddr_in& local, const char* socketError, const char* bindError) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    osPrintf("%s", socketError);
    return -1;
  }
  if (net::bind(fd, sa(&local), sizeof local) < 0) {
    osPrintf("%s", bindError);
    net::close(fd);
    return -1;
  }
  return fd;
}

// error is the console line without its end.
kp_tx_result sendOne(int fd, const net::sockaddr_in& to, const uint8_t* buffer, int length,
                     const char* error) {
  if (kp_mcb.wan_link == 0) {
    return kp_tx_result::none;
  }
  if (to.sin_addr.s_addr == 0) {
    osPrintf("%s: no valid server address\n", error);
    return kp_tx_result::failed;
  }
  const int n = fd < 0 ? -1
                       : net::sendto(fd, reinterpret_cast<const char*>(buffer), length, 0, sa(&to),
                                     sizeof to);
  if (n != length) {
    // one datagram or none: a tail sent on its own would be a message of its own
    osPrintf("%s\n", error);
    return kp_tx_result::failed;
  }
  return kp_tx_result::sent;
}

// The senders' own convention: 0 without sending (WAN link down), else 1,
// with a tick's pause after a datagram went out.
int paced(kp_tx_result r) {
  if (r == kp_tx_result::sent) {
    taskDelay(1);
  }
  return r == kp_tx_result::none ? 0 : 1;
}

} // namespace

uint32_t kp_server_addr(const char* text) {
  if (!kp_is_dotted(text)) {
    return 0;
  }
  const uint32_t a = net::inet_addr(text);
  return a == NET_INADDR_NONE ? 0 : a;
}

// ---- sockets ----------------------------------------------------------------

void kp_refresh_server_sock() {
  fillAddr(&kp_sock_server, kp_server_addr(kp_mcb.server_ip), kp_mcb.kp_phone_port);
}

void init_socket_for_kp() {
  char ipa[32] = "";
  sys_getenv_copy("IPA", ipa, sizeof ipa);
  const uint32_t local = kp_is_dotted(ipa) ? net::inet_addr(ipa) : NET_INADDR_ANY;
  fillAddr(&kp_sock_local, local, kp_mcb.kp_phone_port);
  kp_refresh_server_sock();
  fillAddr(&kp_sock_media, NET_INADDR_ANY, kp_mcb.kp_rtpport);
}

void make_socket_for_signal() {
  kp_mcb.kp_phone_sock_fd =
      openBound(kp_sock_local, "make_socket_for_kp : socket error for manager_info_index\n",
                "make_socket_for_kp : binding error for kp server\n");
}

void init_socket_for_rtp() {
  kp_mcb.kp_media_sock_fd = openBound(
      kp_sock_media, "tx_media_port_with_kp_system : socket error for manager_info_index\n",
      "tx_with_media_kp_system : binding error for media socket\n");
}

void close_socket_for_rtp() {
  if (kp_mcb.kp_media_sock_fd >= 0) {
    net::close(kp_mcb.kp_media_sock_fd);
  }
  kp_mcb.kp_media_sock_fd = -1;
}

// ---- senders ------------------------------------------------------------

kp_tx_result kp_tx_server(const uint8_t* buffer, int length) {
  return sendOne(kp_mcb.kp_phone_sock_fd, kp_sock_server, buffer, length,
                 "Error in sending kp signal");
}

kp_tx_result kp_tx_primary(const uint8_t* buffer, int length) {
  return sendOne(kp_mcb.kp_phone_sock_fd, primary_svr_sock, buffer, length,
                 "Error in sending kp signal to primary server");
}

kp_tx_result kp_tx_rotation(const uint8_t* buffer, int length) {
  if (kp_mcb.wan_link == 0) {
    return kp_tx_result::none;
  }
  if (g_rotation++ % 2 == 0) {
    return kp_tx_server(buffer, length);
  }
  net::sockaddr_in media = kp_sock_server;
  media.sin_port = NET_HTONS(kp_mcb.kp_rtpport);
  init_socket_for_rtp();
  int n = -1;
  if (kp_mcb.kp_media_sock_fd >= 0 && media.sin_addr.s_addr != 0) {
    n = net::sendto(kp_mcb.kp_media_sock_fd, reinterpret_cast<const char*>(buffer), length, 0,
                    sa(&media), sizeof media);
  }
  close_socket_for_rtp();
  if (n != length) {
    osPrintf("## Error in sending kp signal:tx_with_kp_system_in_rotation(), len = %d ##\n", n);
    return kp_tx_result::failed;
  }
  return kp_tx_result::sent;
}

int tx_with_kp_system(const uint8_t* buffer, int length) {
  return paced(kp_tx_server(buffer, length));
}

int tx_to_primary_system(const uint8_t* buffer, int length) {
  return paced(kp_tx_primary(buffer, length));
}

int tx_with_kp_system_in_rotation(const uint8_t* buffer, int length) {
  return paced(kp_tx_rotation(buffer, length));
}

void kp_sock_power_on() { g_rotation = 0; }
