// The DHCP client under test in the module's own start-up, in virtual time,
// with the test as its server: the test process has a network namespace of
// its own with loopback up, the client binds port 68 there, the test's
// server socket is 127.0.0.1:67. What the client broadcasts as raw frames
// is taken from the frames the switch driver is handed (only those to UDP
// port 67: the supplicant's EAPOL frames go through the same device); what
// it sends by unicast arrives on the server socket.
#pragma once

#include "app_fixture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dhcp_test {

using Bytes = std::vector<uint8_t>;

// The test's MAC address (HWA_0) and the addresses of its leases.
inline constexpr const char* MAC_TEXT = "00:11:22:33:44:55";
inline constexpr uint8_t MAC[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline constexpr const char* SERVER = "127.0.0.1";
inline constexpr const char* LEASED = "127.0.0.50";

uint32_t ip(const char* text);

// One option of a reply: code and value.
struct Opt {
  uint8_t code;
  Bytes value;
};
Opt addr(uint8_t code, const char* text);
Opt addrs(uint8_t code, std::initializer_list<const char*> texts);
Opt be32(uint8_t code, uint32_t value);
Opt text(uint8_t code, const char* value);
Opt byte(uint8_t code, uint8_t value);

// A server reply to request (its xid and chaddr): op 2, the type (option
// 53 first), yiaddr, then the options in order and the end option.
Bytes reply(const Bytes& request, int type, const char* yiaddr, const std::vector<Opt>& options);
// A reply with the usual lease options: server id, lease, mask, router, DNS.
Bytes lease(const Bytes& request, int type, const char* yiaddr, uint32_t seconds,
            std::vector<Opt> more = {});

int msgType(const Bytes& m);
uint32_t xidOf(const Bytes& m);
uint32_t ciaddrOf(const Bytes& m);
// The option codes of a message in order.
std::vector<uint8_t> optionCodes(const Bytes& m);

struct Sent {
  ULONG tick;
  Bytes msg;
  bool unicast; // to the server's socket, else a raw broadcast
};

// The test's server and its view of what the client sends.
class Server {
public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  bool ok() const { return fd_ >= 0; }
  // To port 68 of to: 127.0.0.1 stands for the broadcast (the client's
  // socket is bound to any address until it has a lease), the leased
  // address for the answer to a renewal.
  void send(const Bytes& msg, const char* to = SERVER);
  // Waits (virtual time, a tick at a time) up to ticks for the next message
  // the client sends.
  std::optional<Sent> next(ULONG ticks);
  // The messages sent within ticks.
  std::vector<Sent> all(ULONG ticks);

private:
  int fd_ = -1;
  uint32_t broadcasts_ = 0; // raw DHCP frames seen so far
};

// Calls of the multicast registration (the call-server client's, doubled).
struct Mapi {
  int socketResult = 7; // what mAPI_SocketInit gives
  int socketCalls = 0;
  int initCalls = 0;
};
Mapi& mapi();

// The start-up in DHCP mode with the LAN cable out (so that it leaves the
// configuration to the test), then the client started; env adds settings.
void bootClient(const std::vector<std::pair<std::string, std::string>>& env = {});

// The whole DHCPDISCOVER .. DHCPACK exchange for a lease of seconds; gives
// the tick of the DISCOVER.
ULONG takeLease(Server& s, uint32_t seconds, std::vector<Opt> more = {});

} // namespace dhcp_test
