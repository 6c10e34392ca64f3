// The target's socket calls over loopback: echo through UDP and TCP with a
// host peer, waits that give the CPU away, select and time-outs in virtual
// time, option and address-record mapping, address texts.
#include "kernel_fixture.h"
#include "net/sock/sock.h"
#include "netsock_support.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using aom_test::runInKernel;
using netsock_test::addrOf;
using netsock_test::freePort;
using netsock_test::sa;

namespace {

// Task entries take ten arguments. This stands for nine unnamed ones, so an entry can name the
// first, or put one more unnamed argument before or after it.
#define TASK_ARGS                                                                                  \
  os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t

TEST(AddressTexts, OnlyFourDecimalOctetsAreAnAddress) {
  struct Case {
    const char* text;
    uint32_t hostOrder; // expected value in host order; 0xFFFFFFFF = refused
    bool valid;
  };
  const Case cases[] = {
      {"10.0.0.3", 0x0A000003U, true},
      {"192.168.100.1", 0xC0A86401U, true},
      {"0.0.0.0", 0, true},
      {"255.255.255.255", 0xFFFFFFFFU, true},
      {"010.001.0.9", 0x0A010009U, true},
      {"256.1.1.1", 0xFFFFFFFFU, false},
      {"1.2.3", 0xFFFFFFFFU, false},
      {"1.2.3.4.5", 0xFFFFFFFFU, false},
      {"1.2.3.4 ", 0xFFFFFFFFU, false},
      {"0x0a.1.2.3", 0xFFFFFFFFU, false},
      {"1..2.3", 0xFFFFFFFFU, false},
      {"1.2.3.1000", 0xFFFFFFFFU, false},
      {"", 0xFFFFFFFFU, false},
      {"host.example", 0xFFFFFFFFU, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::inet_addr(c.text), htonl(c.hostOrder));
    // The fill value shows whether the output was touched: refused text must leave it as it was.
    net::in_addr a{0x5A5A5A5AU};
    // Success is 0 and refusal -1 here, unlike the host's inet_aton, which returns nonzero for
    // success.
    EXPECT_EQ(net::inet_aton(c.text, &a), c.valid ? 0 : -1);
    EXPECT_EQ(a.s_addr, c.valid ? htonl(c.hostOrder) : 0x5A5A5A5AU);
  }
  EXPECT_EQ(net::inet_addr(nullptr), NET_INADDR_NONE);

  // the first octet is the first byte in memory, whatever the host
  const uint32_t v = net::inet_addr("192.168.100.1");
  uint8_t bytes[4];
  std::memcpy(bytes, &v, 4);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 1);

  char buf[NET_INET_ADDR_LEN];
  net::inet_ntoa_b(net::in_addr{v}, buf);
  EXPECT_STREQ(buf, "192.168.100.1");
  // This is the longest text an address can have, 15 characters and the NUL.
  EXPECT_STREQ(net::inet_ntoa(net::in_addr{net::inet_addr("255.255.255.255")}), "255.255.255.255");
}

TEST(ByteOrder, HelpersPutTheMostSignificantByteFirstInMemory) {
  const uint16_t s = NET_HTONS(0x1234);
  const uint32_t l = NET_HTONL(0x0A000102U);
  uint8_t b[4];
  // Looking at the bytes in memory, not at the integer, makes the check hold on hosts of either
  // byte order.
  std::memcpy(b, &s, 2);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0x34);
  std::memcpy(b, &l, 4);
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{10, 0, 1, 2}));
  EXPECT_EQ(NET_NTOHS(s), 0x1234);
  EXPECT_EQ(NET_NTOHL(l), 0x0A000102U);
  EXPECT_EQ(s, htons(0x1234));
}

TEST(Sockets, UdpEchoWithAHostPeer) {
  const uint16_t port = freePort(SOCK_DGRAM);
  const int peer = netsock_test::hostUdp(port);
  std::thread echo([peer] {
    // The count must match the two datagrams sent below, the 512 bytes and the ping. With fewer,
    // the thread would stay in recvfrom and the join would not return.
    for (int i = 0; i < 2; ++i) {
      char buf[600];
      ::sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<::sockaddr*>(&from), &len);
      ::sendto(peer, buf, static_cast<size_t>(n), 0, reinterpret_cast<::sockaddr*>(&from), len);
    }
  });
  runInKernel([port] {
    osClockHold();
    // 17 is the protocol number of UDP, given explicitly here. Other tests pass 0 and leave the
    // choice to the socket type.
    const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 17);
    ASSERT_GE(fd, 0);
    const net::sockaddr_in to = addrOf("127.0.0.1", port);
    const std::string msg(512, 'x');
    ASSERT_EQ(net::sendto(fd, msg.data(), static_cast<int>(msg.size()), 0, sa(&to), sizeof to),
              512);
    // The buffer is larger than the message, so a reply that came back too long would show in the
    // count.
    char buf[600];
    net::sockaddr_in from{};
    int fromLen = sizeof from;
    ASSERT_EQ(net::recvfrom(fd, buf, sizeof buf, 0, sa(&from), &fromLen), 512);
    EXPECT_EQ(std::string(buf, 512), msg);
    // The layer must report the target's record size and fill in the length byte, although the
    // host's record has no such field.
    EXPECT_EQ(fromLen, 16);
    EXPECT_EQ(from.sin_len, 16);
    EXPECT_EQ(from.sin_family, NET_AF_INET);
    EXPECT_EQ(from.sin_port, NET_HTONS(port));
    EXPECT_EQ(from.sin_addr.s_addr, net::inet_addr("127.0.0.1"));

    // connected: send and recv without addresses
    ASSERT_EQ(net::connect(fd, sa(&to), sizeof to), 0);
    ASSERT_EQ(net::send(fd, "ping", 4, 0), 4);
    ASSERT_EQ(net::recv(fd, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(net::close(fd), 0);
    osClockRelease();
  });
  // The join comes before the close, so the thread cannot use a descriptor number that is already
  // gone.
  echo.join();
  ::close(peer);
}

TEST(Sockets, TcpEchoOfMoreThanTheBuffersHold) {
  const uint16_t port = freePort(SOCK_STREAM);
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const ::sockaddr_in a = netsock_test::hostAddr("127.0.0.1", port);
  // The socket is bound and listening before the thread and the kernel start, so the connect below
  // finds it ready even if accept has not been reached.
  ASSERT_EQ(::bind(lfd, reinterpret_cast<const ::sockaddr*>(&a), sizeof a), 0);
  ::listen(lfd, 1);
  std::thread echo([lfd] {
    const int c = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
      ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    ::close(c);
  });
  std::string sent(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) {
    // i * 7 alone repeats every 256 bytes, and i / 4096 shifts each 4096-byte block by one. Byte 0
    // is 0 while byte 4096 is 28672 + 1, which is 1 modulo 256, so a lost or swapped block shows
    // up.
    sent[i] = static_cast<char>(i * 7 + i / 4096);
  }
  std::string got;
  // The writer task's entry has no captures, so it reaches the strings through these pointers.
  // They are reset at the end because both strings are locals of this test.
  static std::string* s_sent;
  static std::string* s_got;
  s_sent = &sent;
  s_got = &got;
  runInKernel([port] {
    osClockHold();
    const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    const net::sockaddr_in to = addrOf("127.0.0.1", port);
    ASSERT_EQ(net::connect(fd, sa(&to), sizeof to), 0);
    // A writer task fills the connection while this task reads the echo:
    // each blocks in turn on a full or empty buffer.
    taskSpawn(
        "tWriter", 90, 0, 65536,
        [](os_arg_t f, TASK_ARGS) {
          // A blocking send must take the whole 3 MiB before it returns, however often it had to
          // wait for room.
          const int n =
              net::send(static_cast<int>(f), s_sent->data(), static_cast<int>(s_sent->size()), 0);
          EXPECT_EQ(n, static_cast<int>(s_sent->size()));
          // Ending the sending side gives the host's recv its 0. The host then closes, and that
          // ends the read loop in the other task. Without this step both sides would wait for more
          // data.
          net::shutdown(static_cast<int>(f), NET_SHUT_WR);
          return 0;
        },
        fd);
    char buf[1500];
    int n;
    while ((n = net::read(fd, buf, sizeof buf)) > 0) {
      s_got->append(buf, static_cast<size_t>(n));
    }
    // Tells an orderly end of the stream from a read that failed with -1.
    EXPECT_EQ(n, 0);
    net::close(fd);
    osClockRelease();
  });
  echo.join();
  ::close(lfd);
  s_sent = nullptr;
  s_got = nullptr;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 3 MiB strings.
  EXPECT_TRUE(got == sent) << "echoed " << got.size() << " of " << sent.size() << " bytes";
}

TEST(Sockets, AcceptGivesThePeerAndShutdownEndsTheStream) {
  const uint16_t port = freePort(SOCK_STREAM);
  // The client thread appends to it, and it is read only after that thread has been joined.
  static std::string s_peerGot;
  s_peerGot.clear();
  runInKernel([port] {
    osClockHold();
    const int lfd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    const int one = 1;
    ASSERT_EQ(net::setsockopt(lfd, NET_SOL_SOCKET, NET_SO_REUSEADDR,
                              reinterpret_cast<const char*>(&one), 4),
              0);
    const net::sockaddr_in me = addrOf("127.0.0.1", port);
    ASSERT_EQ(net::bind(lfd, sa(&me), sizeof me), 0);
    ASSERT_EQ(net::listen(lfd, 2), 0);
    // The client starts after listen, so its connection can be queued even before accept is
    // called.
    std::thread client([port] {
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      const ::sockaddr_in a = netsock_test::hostAddr("127.0.0.1", port);
      if (::connect(c, reinterpret_cast<const ::sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        return;
      }
      ::send(c, "hello", 5, 0);
      char buf[64];
      ssize_t n;
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
        s_peerGot.append(buf, static_cast<size_t>(n));
      }
      ::close(c);
    });
    net::sockaddr_in peer{};
    int peerLen = sizeof peer;
    const int c = net::accept(lfd, sa(&peer), &peerLen);
    ASSERT_GE(c, 0);
    EXPECT_EQ(peer.sin_family, NET_AF_INET);
    EXPECT_EQ(peer.sin_addr.s_addr, net::inet_addr("127.0.0.1"));
    // Starting at -1 proves that the ioctl wrote the 0. The recv above took the five bytes that
    // the client sent, so none are left.
    int waiting = -1;
    char buf[16];
    ASSERT_EQ(net::recv(c, buf, 5, 0), 5);
    EXPECT_EQ(net::ioctl(c, NET_FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(net::send(c, "bye", 3, 0), 3);
    // Ends both directions. The client still receives the queued reply, then sees the end of the
    // stream and leaves its loop.
    EXPECT_EQ(net::shutdown(c, 2), 0);
    EXPECT_EQ(net::close(c), 0);
    client.join();
    net::close(lfd);
    osClockRelease();
  });
  EXPECT_EQ(s_peerGot, "bye");
}

TEST(Sockets, SendToALostPeerFailsWithoutASignal) {
  const uint16_t port = freePort(SOCK_STREAM);
  runInKernel([port] {
    osClockHold();
    const int lfd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    const net::sockaddr_in me = addrOf("127.0.0.1", port);
    ASSERT_EQ(net::bind(lfd, sa(&me), sizeof me), 0);
    net::listen(lfd, 1);
    const int c = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    // One task can play both ends, because the connect completes in the listen queue before accept
    // is called.
    ASSERT_EQ(net::connect(c, sa(&me), sizeof me), 0);
    const int s = net::accept(lfd, nullptr, nullptr);
    net::close(s);
    std::string big(1 << 20, 'z');
    int rc = 0;
    // The first sends may succeed, since the data goes into buffers before the peer's reset is
    // noticed. Up to eight sends of 1 MiB give the error time to surface.
    for (int i = 0; i < 8 && rc >= 0; ++i) {
      rc = net::send(c, big.data(), static_cast<int>(big.size()), 0);
    }
    EXPECT_EQ(rc, -1);
    // Which of the two appears depends on when the reset is seen. That the process is still
    // running here shows that no SIGPIPE ended it.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    net::close(c);
    net::close(lfd);
    osClockRelease();
  });
}

// ---- Waiting in virtual time ------------------------------------------------

int g_selfPort;
// Sends one datagram to the port in g_selfPort, which must be set before this task is spawned.
int lowSender(os_arg_t, TASK_ARGS) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  const net::sockaddr_in to = addrOf("127.0.0.1", static_cast<uint16_t>(g_selfPort));
  net::sendto(fd, "wake", 4, 0, sa(&to), sizeof to);
  net::close(fd);
  return 0;
}

TEST(SocketWaits, ABlockedReceiverLetsLowerPriorityTasksRun) {
  runInKernel([] {
    const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    // Port 0 lets the host choose, and getsockname reads the number back while the socket keeps
    // it, so nobody else can take it in between.
    const net::sockaddr_in me = addrOf("127.0.0.1", 0);
    ASSERT_EQ(net::bind(fd, sa(&me), sizeof me), 0);
    net::sockaddr_in bound{};
    int len = sizeof bound;
    ASSERT_EQ(net::getsockname(fd, sa(&bound), &len), 0);
    g_selfPort = NET_NTOHS(bound.sin_port);
    // The sender has a lower priority than this task: it only runs because
    // the receive below gives the CPU up.
    taskSpawn("tLow", 200, 0, 65536, lowSender);
    char buf[16];
    // Priorities count downwards, so 200 ranks below this task. If the receive kept the CPU, the
    // sender would not run and the test would hang here.
    EXPECT_EQ(net::recv(fd, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "wake");
    net::close(fd);
  });
}

TEST(SocketWaits, TimeOutsRunOnTheEmulatedClock) {
  runInKernel([] {
    // At 500 ticks a second one tick is 2 ms. The tick counts below depend on this rate.
    sysClkRateSet(500);
    const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    const net::sockaddr_in me = addrOf("127.0.0.1", 0);
    ASSERT_EQ(net::bind(fd, sa(&me), sizeof me), 0);

    // select: nothing arrives within 3 s of module time
    net::fd_set r;
    NET_FD_ZERO(&r);
    NET_FD_SET(fd, &r);
    net::timeval tv{3, 0};
    ULONG t0 = tickGet();
    EXPECT_EQ(net::select(fd + 1, &r, nullptr, nullptr, &tv), 0);
    // 3 s x 500 = 1500 ticks, compared exactly because the wait runs on the emulated clock and not
    // on host time.
    EXPECT_EQ(tickGet() - t0, 1500U);
    EXPECT_FALSE(NET_FD_ISSET(fd, &r));

    // a zero time-out polls without waiting
    NET_FD_SET(fd, &r);
    net::timeval zero{0, 0};
    t0 = tickGet();
    EXPECT_EQ(net::select(fd + 1, &r, nullptr, nullptr, &zero), 0);
    EXPECT_EQ(tickGet(), t0);

    // receive time-out of 2.5 s; 1 µs more rounds up to the next tick
    const struct {
      // 2.5 s x 500 = 1250 ticks. 1 µs is a small part of a 2000 µs tick, but it must become 1
      // tick: rounded down it would be 0, which means no time-out for this option.
      net::timeval tv;
      ULONG ticks;
    } timeouts[] = {{{2, 500000}, 1250U}, {{0, 1}, 1U}};
    for (const auto& c : timeouts) {
      ASSERT_EQ(net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_RCVTIMEO,
                                reinterpret_cast<const char*>(&c.tv), sizeof c.tv),
                0);
      char buf[8];
      t0 = tickGet();
      // Cleared in each round, so the second cannot pass on the error left by the first.
      errno = 0;
      EXPECT_EQ(net::recv(fd, buf, sizeof buf, 0), -1);
      EXPECT_EQ(errno, EWOULDBLOCK);
      EXPECT_EQ(tickGet() - t0, c.ticks);
    }
    net::close(fd);
  });
}

// Checks that select counts and marks just the descriptors that are ready in the set where they
// were asked for.
TEST(SocketWaits, SelectReportsOnlyTheReadyDescriptors) {
  runInKernel([] {
    int fds[3];
    net::sockaddr_in addrs[3];
    for (int i = 0; i < 3; ++i) {
      fds[i] = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
      const net::sockaddr_in me = addrOf("127.0.0.1", 0);
      ASSERT_EQ(net::bind(fds[i], sa(&me), sizeof me), 0);
      int len = sizeof addrs[i];
      net::getsockname(fds[i], sa(&addrs[i]), &len);
    }
    // fds[1] has a datagram waiting; all three are writable
    ASSERT_EQ(net::sendto(fds[0], "x", 1, 0, sa(&addrs[1]), sizeof addrs[1]), 1);
    net::fd_set r;
    net::fd_set w;
    NET_FD_ZERO(&r);
    NET_FD_ZERO(&w);
    int width = 0;
    for (int fd : fds) {
      NET_FD_SET(fd, &r);
      // select needs the highest descriptor plus one, and the numbers need not rise in the order
      // of opening.
      width = fd + 1 > width ? fd + 1 : width;
    }
    // Just this socket is asked about for writing. The other two could be written as well, but
    // must not be counted.
    NET_FD_SET(fds[2], &w);
    net::timeval tv{1, 0};
    // The count adds up both sets: fds[1] for reading and fds[2] for writing make 2. Since
    // something is ready, the one second is not used up.
    EXPECT_EQ(net::select(width, &r, &w, nullptr, &tv), 2);
    EXPECT_FALSE(NET_FD_ISSET(fds[0], &r));
    EXPECT_TRUE(NET_FD_ISSET(fds[1], &r));
    EXPECT_FALSE(NET_FD_ISSET(fds[2], &r));
    EXPECT_TRUE(NET_FD_ISSET(fds[2], &w));

    // a closed descriptor in a set is an error, not a wait
    const int gone = fds[0];
    net::close(gone);
    NET_FD_ZERO(&r);
    NET_FD_SET(gone, &r);
    errno = 0;
    // With a null time-out a layer that overlooked the closed descriptor would wait for ever
    // instead of failing.
    EXPECT_EQ(net::select(gone + 1, &r, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    net::close(fds[1]);
    net::close(fds[2]);
  });
}

// ---- Options and records ------------------------------------------------------

TEST(SocketOptions, TargetNumbersMapToTheHostsOptions) {
  runInKernel([] {
    const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    struct Case {
      int level;
      int option;
      int value;
      int valueLen; // 1: given as one byte
      int hostLevel;
      int hostOption;
      int hostValue;
    };
    // Linux doubles the receive buffer size it is given, so 16000 is 32000 on the host. The target
    // must still read back the 16000 it set, as the last check of each row demands.
    const Case cases[] = {
        {NET_SOL_SOCKET, NET_SO_REUSEADDR, 1, 4, SOL_SOCKET, SO_REUSEADDR, 1},
        {NET_SOL_SOCKET, NET_SO_BROADCAST, 1, 4, SOL_SOCKET, SO_BROADCAST, 1},
        {NET_SOL_SOCKET, NET_SO_RCVBUF, 16000, 4, SOL_SOCKET, SO_RCVBUF, 32000},
        {NET_IPPROTO_IP, NET_IP_TOS, 0xB8, 4, IPPROTO_IP, IP_TOS, 0xB8},
        {NET_IPPROTO_IP, NET_IP_MULTICAST_TTL, 64, 1, IPPROTO_IP, IP_MULTICAST_TTL, 64},
        {NET_IPPROTO_IP, NET_IP_MULTICAST_LOOP, 0, 1, IPPROTO_IP, IP_MULTICAST_LOOP, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.option);
      char v[4];
      // One-byte options use the first byte of v alone, and the length of 1 tells the layer so.
      if (c.valueLen == 1) {
        v[0] = static_cast<char>(c.value);
      } else {
        std::memcpy(v, &c.value, 4);
      }
      ASSERT_EQ(net::setsockopt(fd, c.level, c.option, v, c.valueLen), 0);
      int host = -1;
      socklen_t hl = sizeof host;
      // The layer's descriptor is also the host's, so the host can be asked directly what the call
      // has set.
      ASSERT_EQ(::getsockopt(fd, c.hostLevel, c.hostOption, &host, &hl), 0);
      if (hl == 1) {
        // A one-byte answer overwrites just one byte of the initial -1. For 64 a little-endian
        // host would hold 0xFFFFFF40, and the mask leaves 0x40.
        host &= 0xFF;
      }
      EXPECT_EQ(host, c.hostValue);
      // Filled with ones, so an answer that sets fewer than the four bytes cannot equal the value.
      int back = -1;
      int backLen = 4;
      ASSERT_EQ(net::getsockopt(fd, c.level, c.option, reinterpret_cast<char*>(&back), &backLen),
                0);
      EXPECT_EQ(back, c.value);
    }
    const net::timeval tv{20, 0};
    ASSERT_EQ(net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_SNDTIMEO,
                              reinterpret_cast<const char*>(&tv), sizeof tv),
              0);
    net::timeval back{};
    int backLen = sizeof back;
    ASSERT_EQ(net::getsockopt(fd, NET_SOL_SOCKET, NET_SO_SNDTIMEO, reinterpret_cast<char*>(&back),
                              &backLen),
              0);
    // The time-out must come back in the target's own timeval record, in whole seconds as it was
    // set.
    EXPECT_EQ(back.tv_sec, 20);

    // joining a group on the loopback interface
    net::ip_mreq m{{net::inet_addr("239.1.2.3")}, {net::inet_addr("127.0.0.1")}};
    EXPECT_EQ(net::setsockopt(fd, NET_IPPROTO_IP, NET_IP_ADD_MEMBERSHIP,
                              reinterpret_cast<const char*>(&m), sizeof m),
              0)
        << std::strerror(errno);

    // numbers the target does not have, and the host's own numbers, are refused
    const int one = 1;
    // On Linux 2 is SO_REUSEADDR and 1 at the IP level is IP_TOS. If unknown numbers were passed
    // on unchanged, the host would accept them and set some option the caller did not mean.
    for (const auto& bad : {std::pair{NET_SOL_SOCKET, 2}, std::pair{SOL_SOCKET, SO_REUSEADDR},
                            std::pair{NET_IPPROTO_IP, 1}}) {
      errno = 0;
      EXPECT_EQ(net::setsockopt(fd, bad.first, bad.second, reinterpret_cast<const char*>(&one), 4),
                -1);
      EXPECT_EQ(errno, ENOPROTOOPT);
    }
    net::close(fd);
  });
}

TEST(SocketRecords, FamilyAndTypeAreChecked) {
  runInKernel([] {
    struct Case {
      int family;
      int type;
      int protocol;
      int err; // 0 = accepted
    };
    // The protocol may be 0 or must fit the type: 6 (TCP) goes with type 1 and 17 (UDP) with type
    // 2. The three refused rows differ in their error, according to whether protocol, type or
    // family is at fault.
    const Case cases[] = {
        {2, 1, 0, 0},
        {2, 2, 0, 0},
        {2, 2, 17, 0},
        {2, 1, 6, 0},
        {2, 2, 6, EPROTONOSUPPORT},
        {2, 3, 0, EPROTOTYPE},
        {10, 1, 0, EAFNOSUPPORT},
    };
    for (const auto& c : cases) {
      errno = 0;
      const int fd = net::socket(c.family, c.type, c.protocol);
      EXPECT_EQ(fd >= 0, c.err == 0) << c.family << " " << c.type << " " << c.protocol;
      if (fd >= 0) {
        net::close(fd);
      } else {
        EXPECT_EQ(errno, c.err);
      }
    }
    const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    // a record without its length byte is accepted; another family is not
    net::sockaddr_in a = addrOf("127.0.0.1", 0);
    a.sin_len = 0;
    EXPECT_EQ(net::bind(fd, sa(&a), sizeof a), 0);
    // The host would take family 0 in a connect as a request to dissolve the association and
    // report success, so the layer has to refuse it before the host sees it.
    a.sin_family = 0;
    errno = 0;
    EXPECT_EQ(net::connect(fd, sa(&a), sizeof a), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    net::close(fd);
  });
}

} // namespace

// ---- the one-CPU contract on the socket calls ----------------------------------

SEM_ID g_highSem;
// Records who ran first. The waiter task and the test task both append to it without a lock, which
// relies on one task running at a time.
std::vector<std::string> g_order;

// Blocks on the semaphore and logs one entry for each give. It does not return.
int highWaiter(TASK_ARGS, os_arg_t) {
  for (;;) {
    semTake(g_highSem, WAIT_FOREVER);
    g_order.emplace_back("high");
  }
}

// Opens a datagram socket on a free loopback port and stores its address in *at for senders. The
// result is -1 when the bind fails.
int udpBound(net::sockaddr_in* at) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  *at = addrOf("127.0.0.1", freePort(SOCK_DGRAM));
  return net::bind(fd, sa(at), sizeof *at) == 0 ? fd : -1;
}

TEST(SocketCalls, ACallThatNeedNotWaitIsStillASchedulingPoint) {
  runInKernel([] {
    // Created empty, so the waiter blocks on its first take and logs nothing until a case gives
    // the semaphore.
    g_highSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    taskSpawn("tHigh", 50, 0, 4096, highWaiter);
    net::sockaddr_in to{};
    const int rx = udpBound(&to);
    const int tx = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    // a stream with data always waiting, and a connection waiting to be accepted
    const int lfd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    net::sockaddr_in la = addrOf("127.0.0.1", freePort(SOCK_STREAM));
    ASSERT_EQ(net::bind(lfd, sa(&la), sizeof la), 0);
    ASSERT_EQ(net::listen(lfd, 4), 0);
    const int c1 = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    ASSERT_EQ(net::connect(c1, sa(&la), sizeof la), 0);
    const int s1 = net::accept(lfd, nullptr, nullptr);
    // The first connection has been accepted as s1. This second one stays in the listen queue for
    // the accept case below.
    const int c2 = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    ASSERT_EQ(net::connect(c2, sa(&la), sizeof la), 0);
    ASSERT_GE(s1, 0);
    const std::string lots(4096, 'd');
    // The recv and read cases take at most 64 bytes each, so 3968 or more are still there when
    // select looks at s1.
    ASSERT_EQ(net::send(c1, lots.data(), static_cast<int>(lots.size()), 0), 4096);
    // More datagrams than the single recvfrom case needs, so it has data waiting whatever the
    // other cases send.
    for (int n = 0; n < 4; ++n) {
      net::sendto(tx, "dgram", 5, 0, sa(&to), sizeof to);
    }
    taskDelay(1);
    char b[64];
    struct Case {
      const char* call;
      std::function<int()> run;
    };
    // Every row is set up to succeed at once. The order matters where rows share a socket, because
    // the earlier reads must leave data for the select.
    const Case cases[] = {
        {"sendto", [&] { return net::sendto(tx, "x", 1, 0, sa(&to), sizeof to); }},
        {"send", [&] { return net::send(c1, "y", 1, 0); }},
        {"recvfrom with data waiting", [&] { return net::recvfrom(rx, b, sizeof b, 0, nullptr, nullptr); }},
        {"recv of a stream with data", [&] { return net::recv(s1, b, sizeof b, 0); }},
        {"read of a stream with data", [&] { return net::read(s1, b, sizeof b); }},
        {"write", [&] { return net::write(c1, "z", 1); }},
        {"accept of a waiting connection", [&] { return net::accept(lfd, nullptr, nullptr); }},
        {"select of a ready descriptor", [&] {
           net::fd_set r;
           NET_FD_ZERO(&r);
           NET_FD_SET(s1, &r);
           net::timeval poll{0, 0};
           return net::select(s1 + 1, &r, nullptr, nullptr, &poll);
         }},
    };
    for (const Case& c : cases) {
      g_order.clear();
      // The interrupt handler makes the high-priority waiter ready just before the call. The call
      // must let it run before returning, which gives high, then after. A call that skipped the
      // scheduler would give after first.
      osIntRaise([](os_arg_t) { semGive(g_highSem); }, 0);
      // The result is a byte count, a new descriptor or a number of ready descriptors, so above 0
      // means success in each row.
      EXPECT_GT(c.run(), 0) << c.call;
      g_order.emplace_back("after");
      EXPECT_EQ(g_order, (std::vector<std::string>{"high", "after"})) << c.call;
    }
    for (int fd : {rx, tx, lfd, c1, s1, c2}) {
      net::close(fd);
    }
  });
}

int countDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    // F_GETFD fails on a number that is not open, so this counts the open ones from 0 to 4095
    // without changing them.
    n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  }
  return n;
}

// Waits on two descriptors without a time-out. The arguments are written out because TASK_ARGS
// would leave just one of them to name.
int selectsOnTwo(os_arg_t a, os_arg_t b, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                 os_arg_t, os_arg_t, os_arg_t) {
  net::fd_set r;
  NET_FD_ZERO(&r);
  NET_FD_SET(static_cast<int>(a), &r);
  NET_FD_SET(static_cast<int>(b), &r);
  return net::select(static_cast<int>(std::max(a, b)) + 1, &r, nullptr, nullptr, nullptr);
}

int receives(os_arg_t fd, TASK_ARGS) {
  char b[16];
  return net::recv(static_cast<int>(fd), b, sizeof b, 0);
}

TEST(SocketWaits, ADeletedWaiterLeavesNoDescriptorBehind) {
  runInKernel([] {
    net::sockaddr_in at{};
    const int a = udpBound(&at);
    const int b = udpBound(&at);
    // Counted after both sockets are open, so the comparison at the end concerns just what the
    // waits themselves opened.
    const int before = countDescriptors();
    for (int n = 0; n < 20; ++n) {
      // Even rounds wait in select, odd ones in recv. No data arrives, so at priority 50 the task
      // is blocked in its call when it is deleted. One descriptor lost per round would add up to
      // 20.
      const int t = n % 2 == 0 ? taskSpawn(nullptr, 50, 0, 4096, selectsOnTwo, a, b)
                               : taskSpawn(nullptr, 50, 0, 4096, receives, a);
      ASSERT_EQ(taskDelete(t), OK);
    }
    EXPECT_EQ(countDescriptors(), before);
    net::close(a);
    net::close(b);
  });
}

TEST(SocketWaits, ACloseByAnotherTaskWakesTheReceiverWithAnError) {
  runInKernel([] {
    net::sockaddr_in at{};
    // The task's entry has no captures, so the descriptor and both results are shared through
    // statics.
    static int fd;
    fd = udpBound(&at);
    static int rc;
    static int err;
    // The 0 cannot be mistaken for the expected -1, so a receiver that was not woken fails the
    // check below.
    rc = 0;
    taskSpawn("tRecv", 50, 0, 4096, [](TASK_ARGS, os_arg_t) -> int {
      char b[16];
      rc = net::recv(fd, b, sizeof b, 0);
      // Saved inside the receiving task, right after the call that set it.
      err = errno;
      return 0;
    });
    // The receiver has the higher priority and is already waiting in recv on this descriptor, so
    // the close happens in the middle of its wait.
    EXPECT_EQ(net::close(fd), 0);
    // Gives the woken receiver time to store its results before they are checked.
    taskDelay(1);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EBADF);
  });
}

TEST(SocketCalls, OnlyTheLayersOwnDescriptorsCanBeShutDownOrClosed) {
  runInKernel([] {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Standard input, standard output and a pipe end are open on the host but did not come from
    // net::socket, so the layer must refuse them.
    for (int fd : {0, 1, p[0]}) {
      errno = 0;
      EXPECT_EQ(net::shutdown(fd, NET_SHUT_RDWR), -1) << fd;
      EXPECT_EQ(net::close(fd), -1) << fd;
      EXPECT_EQ(errno, EBADF) << fd;
      // Asks the host directly, since the -1 alone would not show that the descriptor was left
      // open.
      EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
    }
    const int s = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
    EXPECT_EQ(net::close(s), 0);
    // After the first close the number no longer belongs to the layer. The host may give it to
    // something else, which a second close must not hit.
    EXPECT_EQ(net::close(s), -1) << "closed twice";
    // The pipe came from the host, so the host's own close releases it.
    close(p[0]);
    close(p[1]);
  });
}
