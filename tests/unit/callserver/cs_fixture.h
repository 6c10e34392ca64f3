// The call-server client in a test kernel (virtual time) against call
// servers played by the test itself on loopback addresses of its own, with
// small stand-ins for what the client takes from the application core, the
// command line, the upgrade code and the address helpers.
#pragma once

#include "cs_doubles.h"
#include "kernel_fixture.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cs_test {

using Bytes = std::vector<uint8_t>;

// ---- a call server ----------------------------------------------------------

struct Datagram {
  Bytes bytes;
  std::string from;
  std::string to; // the peer's address
  uint16_t fromPort = 0;
  uint16_t localPort = 0; // 6000, 9000 or 8384
  unsigned long tick = 0;
  uint8_t cls() const { return bytes.size() > 10 ? bytes[10] : 0; }
  uint8_t type() const { return bytes.size() > 11 ? bytes[11] : 0; }
  uint16_t lpm() const {
    return static_cast<uint16_t>(bytes.size() > 3 ? bytes[2] << 8 | bytes[3] : 0);
  }
  Bytes payload() const {
    return bytes.size() > 12 ? Bytes(bytes.begin() + 12, bytes.end()) : Bytes();
  }
};

// Signal (6000) and media (9000) sockets on one address; with mcast also
// the multicast port 8384 (the client's group pointed here).
class Peer {
public:
  explicit Peer(std::string ip, bool mcast = false);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // The next datagram within ticks (virtual time), or none.
  std::optional<Datagram> recv(int ticks);
  // The next datagram of that class and type within ticks; others are
  // kept in skipped(). Fails the test when none comes.
  std::optional<Datagram> expect(uint8_t cls, uint8_t type, int ticks);
  // Everything that arrives within ticks.
  std::vector<Datagram> collect(int ticks);
  void send(const Bytes& data, const std::string& to, uint16_t port = 6000);
  const std::string& ip() const { return ip_; }
  std::vector<Datagram>& skipped() { return skipped_; }
  // The next datagram to any of the peers within ticks.
  static std::optional<Datagram> recvAny(const std::vector<Peer*>& peers, int ticks);

private:
  std::string ip_;
  int fds_[3] = {-1, -1, -1};
  std::vector<Datagram> skipped_;
};

// A server message: header (lpm_port, routing bytes), class, type, payload.
Bytes msg(uint8_t cls, uint8_t type, const Bytes& payload, uint16_t lpm = 0x1234,
          const Bytes& routing = {0x06, 0x10, 0x10, 0x11});
// LARGE_VERS_CHECK: status, lpm_port at 8-9, registration id at 10-11, and
// for an IAP server a nonzero detection field at 24.
Bytes versCheck(uint8_t status, uint16_t lpm = 0x1234, bool iap = false,
                const Bytes& tftp = {0, 0, 0, 0});
// LARGE_LINK_TEST answer.
Bytes linkAnswer(bool good, uint16_t period, uint8_t limit);

// ---- the world of one test --------------------------------------------------

using Settings = std::map<std::string, std::string>;

struct World {
  std::string net; // "127.a.b." of this test
  std::string module() const { return net + "2"; }
  std::string server(int slot) const { return net + std::to_string(10 + slot); }
  // Creates the client (kp_Task_create) and keeps the media socket on the
  // module's own address.
  void start();
  // Registers with peer p as slot's server in the flavour (true = KP),
  // answering the requests; gives the first link test.
  std::optional<Datagram> registerWith(Peer& p, bool kp);
};

// Runs body in a fresh kernel with storage on a fresh image, the settings
// stored (SYSTEM_IP of the slots may use "@1".."@4" for the servers'
// addresses, IPA "@m" for the module's), the executive created and the
// client's statics at power-on.
void runClient(const Settings& settings, const std::function<void(World&)>& body);

// Ticks of virtual time as seconds.
constexpr int secs(int s) { return s * 500; }

} // namespace cs_test
