/*
 * Plays the server side of the call-server protocol on loopback sockets and sets up the kernel in
 * which the client under test runs. runClient picks a network, stores the settings, resets the
 * shared globals and hands a World to the test body. The body can then create Peers, start the
 * client and call registerWith, which walks through the handshake using Peer::expect, Peer::send
 * and the message builders. Every receive call ends in Peer::recvAny, whose deadline counts kernel
 * ticks, so a running kernel is needed.
 */
#include "cs_fixture.h"

#include "app/app_create.h"
#include "app/app_mcb.h"
#include "app/appmain.h"
#include "app/led.h"
#include "upgrade/upgrade.h"
#include "callserver/kp_internal.h"
#include "mvx.h"
#include "net/if/net_if.h"
#include "netattach/netattach.h"
#include "os/kernel.h"
#include "storage/env.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>

namespace cs_test {

// ---- peer -------------------------------------------------------------------

namespace {

net::sockaddr_in addrOf(const std::string& ip, uint16_t port) {
  net::sockaddr_in a{};
  a.sin_len = sizeof a;
  a.sin_family = NET_AF_INET;
  a.sin_port = NET_HTONS(port);
  a.sin_addr.s_addr = net::inet_addr(ip.c_str());
  return a;
}

// A failure is recorded in the test and returned as -1; the receive loops and the destructor skip
// such a slot, so a Peer may exist with only some of its sockets.
int bound(const std::string& ip, uint16_t port) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  const net::sockaddr_in a = addrOf(ip, port);
  if (fd < 0 || net::bind(fd, reinterpret_cast<const net::sockaddr*>(&a), sizeof a) < 0) {
    ADD_FAILURE() << "cannot bind " << ip << ":" << port;
    if (fd >= 0) {
      net::close(fd);
    }
    return -1;
  }
  return fd;
}

// Runs parallel to Peer::fds_: recvAny uses the socket's index here to fill localPort, so both
// must keep the same order.
const uint16_t kPorts[3] = {6000, 9000, 8384};

} // namespace

Peer::Peer(std::string ip, bool mcast) : ip_(std::move(ip)) {
  fds_[0] = bound(ip_, 6000);
  fds_[1] = bound(ip_, 9000);
  if (mcast) {
    fds_[2] = bound(ip_, 8384);
  }
}

Peer::~Peer() {
  for (int fd : fds_) {
    if (fd >= 0) {
      net::close(fd);
    }
  }
}

std::optional<Datagram> Peer::recv(int ticks) { return recvAny({this}, ticks); }

// Returns one datagram per call and leaves the others queued in their sockets. When several are
// ready, the earlier peer wins, then the lower index in fds_, so the result order is not strictly
// the order of arrival.
std::optional<Datagram> Peer::recvAny(const std::vector<Peer*>& peers, int ticks) {
  const unsigned long until = tickGet() + static_cast<unsigned long>(ticks);
  for (;;) {
    net::fd_set set;
    NET_FD_ZERO(&set);
    int width = 0;
    for (const Peer* p : peers) {
      for (int fd : p->fds_) {
        if (fd >= 0) {
          NET_FD_SET(fd, &set);
          width = fd + 1 > width ? fd + 1 : width;
        }
      }
    }
    // The unsigned difference read as signed turns negative once the deadline has passed and stays
    // right when the tick counter wraps.
    const long left = static_cast<long>(until - tickGet());
    if (left <= 0) {
      return std::nullopt;
    }
    // With 500 ticks to the second a tick is 2000 microseconds: 750 ticks become 1 s and 250 *
    // 2000 = 500000 us.
    net::timeval tv{left / 500, (left % 500) * 2000};
    // A timeout or an error goes back to the top, where the deadline decides whether to give up.
    // The set is rebuilt there because select overwrites it.
    if (net::select(width, &set, nullptr, nullptr, &tv) <= 0) {
      continue;
    }
    for (const Peer* p : peers) {
      for (int i = 0; i < 3; ++i) {
        const int fd = p->fds_[i];
        if (fd < 0 || !NET_FD_ISSET(fd, &set)) {
          continue;
        }
        Datagram d;
        d.bytes.resize(2048);
        net::sockaddr_in from{};
        int len = sizeof from;
        const int n = net::recvfrom(fd, reinterpret_cast<char*>(d.bytes.data()), 2048, 0,
                                    reinterpret_cast<net::sockaddr*>(&from), &len);
        if (n < 0) {
          continue;
        }
        d.bytes.resize(static_cast<size_t>(n));
        char text[NET_INET_ADDR_LEN];
        net::inet_ntoa_b(from.sin_addr, text);
        d.from = text;
        d.to = p->ip_;
        d.fromPort = NET_NTOHS(from.sin_port);
        d.localPort = kPorts[i];
        d.tick = tickGet();
        return d;
      }
    }
  }
}

// One deadline covers the whole search: each unwanted datagram goes to skipped_ and the next recv
// gets only the ticks that remain, so steady other traffic cannot prolong the wait.
std::optional<Datagram> Peer::expect(uint8_t cls, uint8_t type, int ticks) {
  const unsigned long until = tickGet() + static_cast<unsigned long>(ticks);
  while (true) {
    const long left = static_cast<long>(until - tickGet());
    auto d = left > 0 ? recv(static_cast<int>(left)) : std::nullopt;
    if (!d) {
      ADD_FAILURE() << ip_ << ": no class " << int(cls) << " type " << int(type) << " within "
                    << ticks << " ticks (now " << tickGet() << ")";
      return std::nullopt;
    }
    if (d->cls() == cls && d->type() == type) {
      return d;
    }
    skipped_.push_back(*d);
  }
}

// Waits out the full time even when nothing comes, so an empty result means silence for all those
// ticks.
std::vector<Datagram> Peer::collect(int ticks) {
  std::vector<Datagram> all;
  const unsigned long until = tickGet() + static_cast<unsigned long>(ticks);
  for (long left; (left = static_cast<long>(until - tickGet())) > 0;) {
    auto d = recv(static_cast<int>(left));
    if (d) {
      all.push_back(*d);
    }
  }
  return all;
}

// Leaves through the first socket, so the source port is 6000 whatever the destination port is.
void Peer::send(const Bytes& data, const std::string& to, uint16_t port) {
  const net::sockaddr_in a = addrOf(to, port);
  net::sendto(fds_[0], reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
              reinterpret_cast<const net::sockaddr*>(&a), sizeof a);
}

// The length field counts 6 bytes before the routing, 4 of routing, class and type, which makes
// 12. It therefore fits only a four-byte routing; a 36-byte payload gives 48, sent as 0x00 0x30.
Bytes msg(uint8_t cls, uint8_t type, const Bytes& payload, uint16_t lpm, const Bytes& routing) {
  const size_t total = payload.size() + 12;
  Bytes b = {0x7E,
             0x80,
             static_cast<uint8_t>(lpm >> 8),
             static_cast<uint8_t>(lpm),
             static_cast<uint8_t>(total >> 8),
             static_cast<uint8_t>(total)};
  b.insert(b.end(), routing.begin(), routing.end());
  b.push_back(cls);
  b.push_back(type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The lpm argument goes into the payload only; the header keeps the default of msg. tftp is copied
// to byte 4 onwards and should have four bytes, since bytes 8 to 11 are written after it.
Bytes versCheck(uint8_t status, uint16_t lpm, bool iap, const Bytes& tftp) {
  Bytes p(36, 0);
  p[0] = status;
  std::copy(tftp.begin(), tftp.end(), p.begin() + 4);
  p[8] = static_cast<uint8_t>(lpm >> 8);
  p[9] = static_cast<uint8_t>(lpm);
  p[10] = 0x12;
  p[11] = 0xAB;
  if (iap) {
    p[25] = 1;
  }
  return msg(0x11, 1, p);
}

Bytes linkAnswer(bool good, uint16_t period, uint8_t limit) {
  return msg(0x11, 54,
             {0, static_cast<uint8_t>(good ? 1 : 0), static_cast<uint8_t>(period >> 8),
              static_cast<uint8_t>(period), limit, 0, 0, 0});
}

// ---- world ------------------------------------------------------------------

void World::start() {
  kp_Task_create(6); // traces off
  // Peers hold port 9000 on the server addresses of the same loopback network, so the client's
  // media socket needs an address of its own.
  kp_sock_media.sin_addr.s_addr = net::inet_addr(module().c_str());
}

// Status 9 without a detection byte selects the KP flavour, and the client repeats its start
// message in the 60-byte form. The IAP branch sets a detection byte at once and goes through the
// initial request instead. Both end in the same two messages.
std::optional<Datagram> World::registerWith(Peer& p, bool kp) {
  auto first = p.expect(41, 1, secs(11));
  if (!first) {
    return std::nullopt;
  }
  EXPECT_EQ(first->payload().size(), 80U) << "every cycle starts in the IAP form";
  if (kp) {
    p.send(versCheck(9), module());
    auto again = p.expect(41, 1, secs(3));
    if (!again) {
      return std::nullopt;
    }
    EXPECT_EQ(again->payload().size(), 60U);
    p.send(versCheck(0, 0x1234), module());
  } else {
    p.send(versCheck(0, 0, true), module());
    if (!p.expect(41, 2, secs(3))) {
      return std::nullopt;
    }
    p.send(msg(0x11, 0, {0, 0, 0, 0}), module());
    p.expect(39, 39, secs(1));
  }
  p.expect(41, 242, secs(2));
  return p.expect(41, 54, secs(1));
}

void runClient(const Settings& settings, const std::function<void(World&)>& body) {
  // Static, so successive calls in one process draw different networks; the process id in the seed
  // helps to separate test programs running at once.
  static std::mt19937 rnd(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  World w;
  w.net = "127." + std::to_string(1 + rnd() % 250) + "." + std::to_string(1 + rnd() % 250) + ".";
  Settings all = {{"IPA", "@m"},        {"HWA_0", "00:1a:2b:3c:4d:5e"}, {"SYSTEM_IP", "@1"},
                  {"PHONE_ID", "2001"}, {"PHONE_PASS", "0917"},         {"AOM_PORT", "00ABCDEF"},
                  {"CURRENT_SVR", "1"}};
  for (const auto& [k, v] : settings) {
    all[k] = v;
  }
  // Declared outside the kernel run so that the image outlives everything that uses the storage.
  stor_test::TempImage image;
  aom_test::runInKernel([&] {
    stor_test::startStorage();
    for (const auto& [k, v] : all) {
      std::string value = v;
      if (value == "@m") {
        value = w.module();
      } else if (value.size() == 2 && value[0] == '@') {
        value = w.server(value[1] - '0');
      }
      EXPECT_EQ(sys_setenv(k.c_str(), value.c_str()), 0) << k;
    }
    mvxCreate();
    kp_power_on_reset();
    // These globals belong to the process, not to the kernel, so values from an earlier test would
    // otherwise show up in this one.
    std::memset(&main_mcb, 0, sizeof main_mcb);
    std::memset(&upgrade_param, 0, sizeof upgrade_param);
    doubles() = Doubles{};
    doubles().ip = net::inet_addr(w.module().c_str());
    // the group goes to the first server's address: nothing leaves the machine
    std::snprintf(mApi_group, sizeof mApi_group, "%s", w.server(1).c_str());
    body(w);
    kp_power_on_reset(); // closes the sockets before the kernel goes
  });
}

} // namespace cs_test
