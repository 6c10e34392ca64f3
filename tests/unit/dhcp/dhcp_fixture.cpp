/*
 * Plays the DHCP server for the client under test and watches what the client sends. A linker wrap
 * around the switch driver's send copies DHCP broadcasts into a shared, locked record, while
 * unicast messages reach a socket on port 67; Server::next polls both, one virtual tick at a time.
 * Tests build answers with reply or lease from the client's own message, because the transaction
 * id and hardware address must match. Create the Server before the client sends, as its
 * constructor sets up the network and skips broadcasts counted earlier. bootClient starts the
 * client and takeLease brings it to the bound state.
 */
#include "dhcp_fixture.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "netns_support.h"
#include "pform/application/dhcp/dhcpc_internal.h"
#include "net/drv/esw.h"
#include "net/drv/mbuf.h"
#include "os/bytes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

// The client's raw broadcasts as the switch driver is handed them. Other
// frames through the same device (the 802.1X supplicant's EAPOL frames, a
// gratuitous ARP) are not the client's and are left out.
struct RawSends {
  // Guards count and last, which the driver's send path writes and Server reads. The count is not
  // reset; a Server compares it with the value it saw last.
  std::mutex lock;
  uint32_t count = 0;
  dhcp_test::Bytes last;
};

RawSends& rawSends() {
  static RawSends r;
  return r;
}

// A UDP datagram to port 67 in an untagged IPv4 frame: its payload.
bool dhcpPayload(const dhcp_test::Bytes& f, dhcp_test::Bytes* msg) {
  constexpr size_t ETH = 14;
  // 28 bytes are the shortest IPv4 header (20) plus the UDP header (8). Protocol 17 is UDP.
  if (f.size() < ETH + 28 || bytes::get_be16(f.data() + 12) != 0x0800 || f[ETH + 9] != 17) {
    return false;
  }
  // The low nibble gives the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes, so UDP
  // starts at 34. IP options can move it further back, hence the second bounds check.
  const size_t udp = ETH + static_cast<size_t>(f[ETH] & 0xF) * 4;
  if (udp + 8 > f.size() || bytes::get_be16(f.data() + udp + 2) != 67) {
    return false;
  }
  const size_t len = bytes::get_be16(f.data() + udp + 4);
  // The UDP length includes its own 8-byte header, so 308 yields a 300-byte message. Going by it,
  // and not by the frame size, leaves out Ethernet padding.
  if (len < 8 || udp + len > f.size()) {
    return false;
  }
  msg->assign(f.begin() + static_cast<std::ptrdiff_t>(udp + 8),
              f.begin() + static_cast<std::ptrdiff_t>(udp + len));
  return true;
}

} // namespace

// The asm labels give these functions the symbol names that the linker's --wrap option expects for
// the mangled driver function. Calls to the driver then land in the wrapper, and the real name
// reaches the original. The mangled name encodes the parameter types, so a changed signature needs
// new labels.
int real_eSwitch_p_END_send(END_OBJ* pEnd, M_BLK_ID pFrame) __asm__(
    "__real__Z18eSwitch_p_END_sendP7END_OBJP5M_BLK");
int wrap_eSwitch_p_END_send(END_OBJ* pEnd, M_BLK_ID pFrame) __asm__(
    "__wrap__Z18eSwitch_p_END_sendP7END_OBJP5M_BLK");
int wrap_eSwitch_p_END_send(END_OBJ* pEnd, M_BLK_ID pFrame) {
  dhcp_test::Bytes f(1600);
  const int n = pFrame != nullptr ? netMblkToBufCopy(pFrame, reinterpret_cast<char*>(f.data()), 0,
                                                     static_cast<int>(f.size()))
                                  : 0;
  // A null frame or a failed copy leaves an empty buffer, which dhcpPayload turns down.
  f.resize(static_cast<size_t>(std::max(n, 0)));
  dhcp_test::Bytes msg;
  if (dhcpPayload(f, &msg)) {
    RawSends& r = rawSends();
    const std::lock_guard<std::mutex> g(r.lock);
    ++r.count;
    r.last = std::move(msg);
  }
  // The frame goes on to the driver whether or not it was recorded, and the caller gets the
  // driver's own result.
  return real_eSwitch_p_END_send(pEnd, pFrame);
}

// The multicast registration of the call-server client, doubled.
int mAPI_SocketInit() {
  // The result can be set by a test through mapi(), so that a failing registration can be played
  // too.
  ++dhcp_test::mapi().socketCalls;
  return dhcp_test::mapi().socketResult;
}

int mAPI_init() {
  ++dhcp_test::mapi().initCalls;
  return 1;
}

namespace dhcp_test {

namespace {
constexpr uint8_t COOKIE[4] = {99, 130, 83, 99};
} // namespace

Mapi& mapi() {
  static Mapi m;
  return m;
}

// The result is in network byte order, so its bytes can be copied into a message as they lie in
// memory.
uint32_t ip(const char* text) { return inet_addr(text); }

Opt addr(uint8_t code, const char* t) { return addrs(code, {t}); }

Opt addrs(uint8_t code, std::initializer_list<const char*> texts) {
  Opt o{code, {}};
  for (const char* t : texts) {
    const uint32_t a = ip(t);
    const auto* p = reinterpret_cast<const uint8_t*>(&a);
    o.value.insert(o.value.end(), p, p + 4);
  }
  return o;
}

Opt be32(uint8_t code, uint32_t value) {
  Opt o{code, Bytes(4)};
  bytes::put_be32(o.value.data(), value);
  return o;
}

Opt text(uint8_t code, const char* value) {
  return Opt{code, Bytes(value, value + std::strlen(value))};
}

Opt byte(uint8_t code, uint8_t value) { return Opt{code, {value}}; }

// Builds on a zeroed fixed part, so fields not set here, such as ciaddr and siaddr, are 0. The
// request must reach at least to byte 44, the end of the hardware address copied from it.
Bytes reply(const Bytes& request, int type, const char* yiaddr, const std::vector<Opt>& options) {
  Bytes m(DHCP_OPTIONS_AT, 0);
  m[0] = 2;
  m[1] = 1;
  m[2] = 6;
  std::memcpy(m.data() + 4, request.data() + 4, 4);
  const uint32_t y = ip(yiaddr);
  std::memcpy(m.data() + 16, &y, 4);
  std::memcpy(m.data() + 28, request.data() + 28, 16);
  std::memcpy(m.data() + 236, COOKIE, 4);
  m.insert(m.end(), {53, 1, static_cast<uint8_t>(type)});
  for (const Opt& o : options) {
    m.push_back(o.code);
    // The length field is one byte, so an option value can have at most 255 bytes.
    m.push_back(static_cast<uint8_t>(o.value.size()));
    m.insert(m.end(), o.value.begin(), o.value.end());
  }
  m.push_back(255);
  // Short replies are filled up to the 300 bytes of a classic BOOTP message. The zeros come after
  // the end option and so are not read as options.
  if (m.size() < 300) {
    m.resize(300, 0);
  }
  return m;
}

Bytes lease(const Bytes& request, int type, const char* yiaddr, uint32_t seconds, std::vector<Opt> more) {
  std::vector<Opt> o = {addr(54, SERVER),
                        be32(51, seconds),
                        addr(1, "255.0.0.0"),
                        addr(3, SERVER),
                        addrs(6, {"127.0.0.53", "127.0.0.54", "127.0.0.55"})};
  // Extra options go last. A code given again here overrides the usual one, since the client takes
  // the last occurrence.
  o.insert(o.end(), more.begin(), more.end());
  return reply(request, type, yiaddr, o);
}

int msgType(const Bytes& m) {
  for (size_t at = DHCP_OPTIONS_AT; at + 2 < m.size() && m[at] != 255;) {
    // A pad option is a single byte without a length and has to be stepped over alone. The other
    // options take 2 bytes plus their length.
    if (m[at] == 0) {
      ++at;
      continue;
    }
    if (m[at] == 53) {
      return m[at + 2];
    }
    at += 2 + m[at + 1];
  }
  return 0;
}

uint32_t xidOf(const Bytes& m) { return bytes::get_be32(m.data() + 4); }

uint32_t ciaddrOf(const Bytes& m) {
  uint32_t a = 0;
  std::memcpy(&a, m.data() + 12, 4);
  return a;
}

std::vector<uint8_t> optionCodes(const Bytes& m) {
  std::vector<uint8_t> codes;
  for (size_t at = DHCP_OPTIONS_AT; at < m.size();) {
    codes.push_back(m[at]);
    if (m[at] == 255) {
      break;
    }
    at += 2 + m[at + 1];
  }
  return codes;
}

Server::Server() {
  {
    RawSends& r = rawSends();
    const std::lock_guard<std::mutex> g(r.lock);
    broadcasts_ = r.count; // those of an earlier kernel are not ours
  }
  // The network comes first, because a socket belongs to the namespace it is created in.
  nettest::setUp("lo", true);
  // Non-blocking, so that next can look at the socket on each tick without stopping the kernel
  // task that calls it.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(67);
  a.sin_addr.s_addr = inet_addr(SERVER);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    // The failure is kept as -1, so a test can ask ok() before it relies on the server.
    fd_ = -1;
  }
}

Server::~Server() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void Server::send(const Bytes& msg, const char* to) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(68);
  a.sin_addr.s_addr = inet_addr(to);
  ::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Lets a tick pass before each look, so the client gets to run. A broadcast is reported first, and
// a unicast message waits in the socket for the next call. Just the newest broadcast is kept, so
// several within one tick come out as one.
std::optional<Sent> Server::next(ULONG ticks) {
  for (ULONG i = 0; i < ticks; ++i) {
    taskDelay(1);
    {
      RawSends& r = rawSends();
      const std::lock_guard<std::mutex> g(r.lock);
      if (r.count != broadcasts_) {
        broadcasts_ = r.count;
        return Sent{tickGet(), r.last, false};
      }
    }
    uint8_t buf[1024];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got > 0) {
      return Sent{tickGet(), Bytes(buf, buf + got), true};
    }
  }
  return std::nullopt;
}

std::vector<Sent> Server::all(ULONG ticks) {
  std::vector<Sent> out;
  const ULONG end = tickGet() + ticks;
  while (tickGet() < end) {
    // The remaining time is passed on, so the whole collection ends at the same tick however many
    // messages arrive.
    if (auto s = next(end - tickGet())) {
      out.push_back(*s);
    }
  }
  return out;
}

void bootClient(const std::vector<std::pair<std::string, std::string>>& env) {
  // Clears the call counts and the result left by an earlier test in the same process.
  mapi() = Mapi{};
  app_test::Boot b;
  b.env = {{"NETWORK_MODE", "DHCP"},
           {"HWA_0", MAC_TEXT},
           {"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.9"}};
  b.env.insert(b.env.end(), env.begin(), env.end());
  b.link = false;
  app_test::boot(b);
  // A failed assertion leaves just this function; the calling test goes on.
  ASSERT_EQ(dhcpc_init(main_mcb.trace_level), 1);
}

ULONG takeLease(Server& s, uint32_t seconds, std::vector<Opt> more) {
  // 500 ticks are one second, so the client has 10 s for its DISCOVER and again for its REQUEST.
  // If either is missing, the test is marked failed and 0 is returned.
  auto discover = s.next(10 * 500);
  EXPECT_TRUE(discover && msgType(discover->msg) == DHCPDISCOVER);
  if (!discover) {
    return 0;
  }
  s.send(lease(discover->msg, DHCPOFFER, LEASED, seconds, more));
  auto request = s.next(10 * 500);
  EXPECT_TRUE(request && msgType(request->msg) == DHCPREQUEST);
  if (!request) {
    return 0;
  }
  s.send(lease(request->msg, DHCPACK, LEASED, seconds, more));
  // The client handles the ACK in its own time, so the state is polled for up to 500 ticks instead
  // of being read at once.
  for (int i = 0; i < 500 && get_current_dhcp_status() != DHCP_STATE_BOUND; ++i) {
    taskDelay(1);
  }
  EXPECT_EQ(get_current_dhcp_status(), DHCP_STATE_BOUND);
  return discover->tick;
}

} // namespace dhcp_test
