// The PC-side DHCP server: the address each client gets, the answers to
// requests, the table's cleanup, what it reads of a request, the reply and
// its frame byte by byte, and its start with the cleanup task in virtual
// time.
#include "kernel_fixture.h"
#include "netns_support.h"
#include "netattach/dhcps_internal.h"
#include "netattach/na_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "net/drv/cpmac.h"
#include "net/drv/host.h"
#include "net/if/net_if.h"
#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/bytes.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace {

using Mac = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

// Gives network byte order, which is also how the table, the messages and the server's settings
// hold addresses; they compare and copy without a swap.
uint32_t ip(const char* text) { return net::inet_addr(text); }

// Gives up to 256 different clients. The 0x02 in front marks a locally administered address, so
// none is a real card's.
Mac pc(uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x01, n}; }

// A client's message as udhcpc or dhclient would send it.
struct Msg {
  // A test changes only what it is about; left alone, this is a DISCOVER from the first PC that
  // asks for no address. Addresses are in network byte order.
  uint8_t type = DHCPS_DISCOVER;
  Mac mac = pc(1);
  bool withClientId = false;
  Bytes clientId;
  uint32_t requested = 0;
  uint32_t ciaddr = 0;
  size_t length = 300;
};

Bytes build(const Msg& m) {
  // 236 bytes of fixed fields and the 4-byte cookie are the least a message needs, so the fixed
  // writes below fit whatever length is asked for.
  Bytes b(std::max<size_t>(m.length, 240), 0);
  b[0] = 1; // op: request
  b[1] = 1;
  b[2] = 6;
  bytes::put_be32(&b[4], 0x12345678); // xid
  bytes::put_be16(&b[10], 0x8000);    // flags: broadcast
  // Already in network byte order, so the bytes are copied as they stand.
  std::memcpy(&b[12], &m.ciaddr, 4);
  std::memcpy(&b[28], m.mac.data(), 6);
  const uint8_t cookie[4] = {99, 130, 83, 99};
  std::memcpy(&b[236], cookie, 4);
  Bytes opts = {53, 1, m.type};
  // A flag of its own, not the size, decides about option 61, so that a test can also send an
  // empty identifier.
  if (m.withClientId) {
    opts.push_back(61);
    opts.push_back(static_cast<uint8_t>(m.clientId.size()));
    opts.insert(opts.end(), m.clientId.begin(), m.clientId.end());
  }
  // Option 50, the requested address; 0 leaves it out.
  if (m.requested != 0) {
    opts.insert(opts.end(), {50, 4});
    const auto* r = reinterpret_cast<const uint8_t*>(&m.requested);
    opts.insert(opts.end(), r, r + 4);
  }
  opts.push_back(255);
  // Options that do not fit the chosen length are cut off without notice.
  for (size_t i = 0; i < opts.size() && 240 + i < b.size(); ++i) {
    b[240 + i] = opts[i];
  }
  return b;
}

struct Answer {
  uint8_t type; // 0 none
  uint32_t yiaddr;
};

// One message through its handler, as the receive task runs it.
Answer ask(const Msg& m, uint32_t now = 1000) {
  const Bytes b = build(m);
  // Starts at zero, so that a reply type of 0 after the handler means it gave no answer.
  dhcps_request r{};
  EXPECT_TRUE(dhcps_parse_request(b.data(), b.size(), &r));
  // Calls the handler directly and not through dhcps_handle_message, so the client need not be on
  // the list of PCs seen, and only the decision is tested.
  if (m.type == DHCPS_DISCOVER) {
    dhcps_process_discover(&r, now);
  } else if (m.type == DHCPS_REQUEST) {
    dhcps_process_request(&r, now);
  } else {
    dhcps_process_release(&r);
  }
  return {r.replyType, r.yiaddr};
}

Answer discover(const Mac& mac, uint32_t requested = 0) {
  Msg m;
  m.mac = mac;
  m.requested = requested;
  return ask(m);
}

// asCiaddr picks the field that carries the address: ciaddr as a client renewing its lease sends
// it, option 50 as one that has just picked an offer does.
Answer request(const Mac& mac, uint32_t addr, bool asCiaddr, uint32_t now = 1000) {
  Msg m;
  m.type = DHCPS_REQUEST;
  m.mac = mac;
  (asCiaddr ? m.ciaddr : m.requested) = addr;
  return ask(m, now);
}

const dhcpsLeaseEntry& entryOf(uint32_t addr) { return dhcpsLeaseTab[(NET_NTOHL(addr) & 0xFF) - 2]; }
const dhcpsLeaseEntry& entryOf(const char* addr) { return entryOf(ip(addr)); }

// Writes to the configuration record, which dhcps_table_init reads; call it before withTable,
// which clears all the reservations at its end.
void reserve(int slot, const char* addr, const char* mac) {
  dhcps_reserved_entry& e = gw_config_record.dhcps_reserved[slot];
  e.used = 1;
  std::snprintf(e.ip, sizeof e.ip, "%s", addr);
  std::snprintf(e.mac, sizeof e.mac, "%s", mac);
}

// The server's table as gw_dhcpsInit leaves it, in a fresh kernel.
void withTable(const std::function<void()>& body) {
  runInKernel([&] {
    netattach_power_on_reset();
    QVP70XX_set_network_type(1);
    ASSERT_EQ(dhcps_table_init(), 0);
    // Set by hand in place of the server's start, so no interface is needed and no cleanup task
    // runs; a test that wants ageing calls dhcps_age_table itself.
    dhcpsState = DHCPS_STATE_ACTIVE;
    body();
  });
  // An ASSERT that fails in the body returns from that function only, so this still runs and the
  // next test finds no reservation.
  std::memset(gw_config_record.dhcps_reserved, 0, sizeof gw_config_record.dhcps_reserved);
}

TEST(DhcpServer, ThePoolIs199AddressesFromPointTwo) {
  withTable([] {
    EXPECT_EQ(get_max_cpes(), 199);
    // Slots 0 to 198 hold .2 to .200; the entry after them has address 0.
    EXPECT_EQ(dhcpsLeaseTab[0].address, ip("192.168.100.2"));
    EXPECT_EQ(dhcpsLeaseTab[198].address, ip("192.168.100.200"));
    EXPECT_EQ(dhcpsLeaseTab[199].address, 0U);
  });
}

TEST(DhcpServer, EachClientsAddress) {
  withTable([] {
    EXPECT_EQ(discover(pc(1)).yiaddr, ip("192.168.100.2")) << "the first free";
    // A client that repeats its DISCOVER gets its entry back and does not use up a second one.
    EXPECT_EQ(discover(pc(1)).yiaddr, ip("192.168.100.2")) << "the same key again";
    EXPECT_EQ(discover(pc(2), ip("192.168.100.50")).yiaddr, ip("192.168.100.50")) << "asked for";
    EXPECT_EQ(discover(pc(3), ip("192.168.100.50")).yiaddr, ip("192.168.100.3"))
        << "asked for one in use: the first free";
    // An address outside the pool is ignored, not refused; the client still gets an offer.
    EXPECT_EQ(discover(pc(4), ip("10.0.0.1")).yiaddr, ip("192.168.100.4")) << "outside the pool";
    const Answer a = discover(pc(5));
    EXPECT_EQ(a.type, DHCPS_OFFER);

    // the key is the client identifier when there is one
    Msg m;
    m.mac = pc(6);
    m.withClientId = true;
    m.clientId = {1, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The hardware address is not looked at when there is an identifier, which the second message
    // shows by changing only the MAC.
    const uint32_t byId = ask(m).yiaddr;
    m.mac = pc(7); // another NIC, the same identifier
    EXPECT_EQ(ask(m).yiaddr, byId);

    // an empty identifier is nobody's key: each DISCOVER takes a new entry
    m.clientId.clear();
    const uint32_t first = ask(m).yiaddr;
    EXPECT_NE(ask(m).yiaddr, first);

    // identifiers over 16 bytes are kept and compared on their first 16
    m.clientId.assign(20, 0x42);
    const uint32_t longId = ask(m).yiaddr;
    m.clientId[19] = 0x43;
    EXPECT_EQ(ask(m).yiaddr, longId);
    // The changed byte, number 19, lies past the 16 that are kept, so both identifiers give the
    // same key.
    EXPECT_EQ(entryOf(longId).keyLen, 16);
  });
}

TEST(DhcpServer, AReservationIsItsMacsAndNobodyElses) {
  reserve(0, "192.168.100.10", "001122334455");
  // The length is right but the last character is no hexadecimal digit; the entry after it has
  // only ten digits. Both addresses stay in the open pool.
  reserve(1, "192.168.100.2", "00112233445g"); // not a MAC: no reservation
  reserve(2, "192.168.100.3", "0011223344");
  withTable([] {
    const Mac owner = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(entryOf("192.168.100.10").reserved, 1);
    EXPECT_EQ(entryOf("192.168.100.2").reserved, 0);
    EXPECT_EQ(entryOf("192.168.100.3").reserved, 0);
    // Asking for the reserved address does not help another client. It gets .2, which is free
    // because its own reservation was skipped.
    EXPECT_EQ(discover(pc(1), ip("192.168.100.10")).yiaddr, ip("192.168.100.2"));
    // .77 is free and in the pool, but the reservation goes before the client's wish.
    EXPECT_EQ(discover(owner, ip("192.168.100.77")).yiaddr, ip("192.168.100.10"));
    EXPECT_EQ(request(owner, ip("192.168.100.10"), false).type, DHCPS_ACK);
    // released and aged, it still waits for its MAC
    Msg release;
    release.type = DHCPS_RELEASE;
    release.mac = owner;
    ask(release);
    EXPECT_EQ(entryOf("192.168.100.10").status, DHCPS_FREE);
    // The release frees the entry but keeps the six bytes of the MAC, by which the reservation
    // still knows its owner.
    EXPECT_EQ(entryOf("192.168.100.10").hwLen, 6);
    // 198 clients for the 197 addresses left, as .2 is taken and .10 reserved. The last one
    // therefore finds nothing, and even then must not be given the reserved address.
    for (int i = 2; i < 200; ++i) {
      const Answer a = discover(pc(static_cast<uint8_t>(i)));
      EXPECT_NE(a.yiaddr, ip("192.168.100.10")) << i;
    }
  });
  const std::string out = takeConsole();
  EXPECT_NE(out.find("DHCPS: Reserved: ip=192.168.100.10, mac=001122334455\n"), std::string::npos);
  EXPECT_NE(out.find("DHCPS: Reservation 1 for 192.168.100.2 skipped: the MAC is not 12 "
                     "hexadecimal digits\n"),
            std::string::npos);
}

TEST(DhcpServer, AFullTableOffersNothing) {
  withTable([] {
    // The clients from pc(0) to pc(198) take all 199 addresses.
    for (int i = 0; i < 199; ++i) {
      ASSERT_EQ(discover(pc(static_cast<uint8_t>(i))).type, DHCPS_OFFER) << i;
    }
    // The fifth byte differs from every address pc() gives, so this client cannot match an entry
    // already held.
    const Answer a = discover({0x02, 0, 0, 0, 0x02, 0x01});
    EXPECT_EQ(a.type, 0);
    EXPECT_EQ(a.yiaddr, 0U);
  });
}

TEST(DhcpServer, RequestsAreAcknowledgedOnlyForTheClientsOwnAddress) {
  withTable([] {
    const uint32_t a = discover(pc(1)).yiaddr;
    const uint32_t b = discover(pc(2)).yiaddr;
    struct Case {
      Mac mac;
      uint32_t addr;
      bool asCiaddr;
      uint8_t type;
    } cases[] = {
        {pc(1), a, false, DHCPS_ACK}, // selecting: the requested address
        {pc(1), a, true, DHCPS_ACK},  // renewing: ciaddr
        {pc(1), b, false, DHCPS_NAK}, // held under another key
        {pc(3), a, true, DHCPS_NAK},  // a client the table does not know
        {pc(1), 0, true, DHCPS_NAK},  // no address at all
    };
    // The cases share one table, so their order counts: the first client holds its lease by the
    // time it asks for the second one's address. A NAK must carry no address, whatever was asked
    // for.
    for (const Case& c : cases) {
      const Answer r = request(c.mac, c.addr, c.asCiaddr);
      EXPECT_EQ(r.type, c.type);
      EXPECT_EQ(r.yiaddr, c.type == DHCPS_ACK ? c.addr : 0U);
    }
  });
}

TEST(DhcpServer, AnOfferAgesOutButALeaseHoldsUntilItEnds) {
  withTable([] {
    const uint32_t rate = static_cast<uint32_t>(sysClkRateGet());
    // 256 ticks before the 32-bit counter returns to 0. The lease's end is then a smaller number
    // than its start, so comparing the two by size would end the lease at once.
    const uint32_t now = 0xFFFFFF00U; // the lease's end lies past the tick counter's wrap
    const uint32_t offered = discover(pc(1)).yiaddr;
    const uint32_t leased = discover(pc(2)).yiaddr;
    ASSERT_EQ(request(pc(2), leased, false, now).type, DHCPS_ACK);

    // An offer takes two passes to go: the first marks it PEND, the second frees it. The
    // acknowledged lease in the next entry is left alone by both.
    dhcps_age_table(now + 40 * rate);
    EXPECT_EQ(entryOf("192.168.100.2").status, DHCPS_PEND);
    EXPECT_EQ(entryOf("192.168.100.3").status, DHCPS_IN_USE);
    dhcps_age_table(now + 80 * rate);
    EXPECT_EQ(entryOf("192.168.100.2").status, DHCPS_FREE);
    EXPECT_EQ(discover(pc(3)).yiaddr, offered) << "a freed offer goes to the next PC";

    // a second PC never gets the address a first one holds
    for (uint32_t t = 120; t < DHCPS_LEASE_SECONDS; t += 40 * 97) {
      dhcps_age_table(now + t * rate);
      ASSERT_EQ(entryOf("192.168.100.3").status, DHCPS_IN_USE) << t;
    }
    EXPECT_NE(discover(pc(4)).yiaddr, leased);
    // Unsigned arithmetic wraps just as the tick counter does, so this is the very tick at which
    // the lease ends.
    const uint32_t end = now + DHCPS_LEASE_SECONDS * rate;
    dhcps_age_table(end);
    // At the exact end the lease counts as over, but the entry goes through PEND first, like an
    // offer, and is freed one pass later.
    EXPECT_EQ(entryOf("192.168.100.3").status, DHCPS_PEND);
    dhcps_age_table(end + 40 * rate);
    EXPECT_EQ(entryOf("192.168.100.3").status, DHCPS_FREE);
    // The key is cleared with it, so the entry no longer matches its former client.
    EXPECT_EQ(entryOf("192.168.100.3").keyLen, 0);
  });
}

TEST(DhcpServer, WhatIsReadOfARequest) {
  dhcps_request r{};
  Bytes b = build(Msg{});
  EXPECT_TRUE(dhcps_parse_request(b.data(), b.size(), &r));
  EXPECT_EQ(r.msgType, DHCPS_DISCOVER);
  EXPECT_EQ(r.hlen, 6);
  // One byte short of the 240 that the fixed fields and the cookie take.
  EXPECT_FALSE(dhcps_parse_request(b.data(), 239, &r)) << "no room for the cookie";
  b[0] = 2;
  EXPECT_FALSE(dhcps_parse_request(b.data(), b.size(), &r)) << "a reply, not a request";
  b = build(Msg{});
  b[236] = 98;
  EXPECT_FALSE(dhcps_parse_request(b.data(), b.size(), &r)) << "no magic cookie";

  // options are read only from the received bytes
  Msg m;
  m.withClientId = true;
  m.clientId.assign(12, 7);
  b = build(m);
  // The identifier's 12 bytes start at offset 245, so only five of them count as received. The
  // buffer itself is longer, so a parser that ignored the length would read the option without
  // trouble and fail the check below.
  ASSERT_TRUE(dhcps_parse_request(b.data(), 250, &r));
  EXPECT_EQ(r.msgType, DHCPS_DISCOVER);
  EXPECT_FALSE(r.clientIdSeen) << "the option runs past the received bytes";
  ASSERT_TRUE(dhcps_parse_request(b.data(), 240, &r));
  // A message may end right after the cookie. The same structure held DISCOVER before, so 0 also
  // shows that each parse starts afresh.
  EXPECT_EQ(r.msgType, 0);

  // a long request: options anywhere in it
  b = build(Msg{});
  b.resize(700, 0);
  // This also wipes the message type and the end mark that build wrote; a remaining end mark would
  // stop the reading before offset 600.
  std::fill(b.begin() + 240, b.begin() + 600, 0); // pads up to the message type
  const uint8_t late[] = {53, 1, DHCPS_REQUEST, 255};
  std::memcpy(&b[600], late, sizeof late);
  ASSERT_TRUE(dhcps_parse_request(b.data(), b.size(), &r));
  EXPECT_EQ(r.msgType, DHCPS_REQUEST);

  // hardware addresses are bounded by their field
  b = build(Msg{});
  // The length byte claims 200, but the field for the hardware address has 16 bytes, so the length
  // is capped there.
  b[2] = 200;
  ASSERT_TRUE(dhcps_parse_request(b.data(), b.size(), &r));
  EXPECT_EQ(r.hlen, 16);
}

TEST(DhcpServer, OnlyPcsSeenOnThePcSideAreServed) {
  withTable([] {
    const Mac seen = pc(1);
    const Mac unseen = pc(2);
    mac_list_addone(seen.data());
    // The unseen PC goes first: if it were served it would take .2 and push the other to .3. The
    // checks below thus cover both.
    for (const Mac& mac : {unseen, seen}) {
      Msg m;
      m.mac = mac;
      const Bytes b = build(m);
      dhcps_handle_message(b.data(), b.size());
    }
    EXPECT_EQ(std::memcmp(entryOf("192.168.100.2").hwaddr, seen.data(), 6), 0);
    EXPECT_EQ(entryOf("192.168.100.3").status, DHCPS_FREE);
    // a message without a type takes nothing
    Msg none;
    none.mac = seen;
    Bytes b = build(none);
    // Puts the end mark where the message type was, so no type is found although the PC is one
    // that may be served.
    b[240] = 255;
    dhcps_handle_message(b.data(), b.size());
    EXPECT_EQ(entryOf("192.168.100.3").status, DHCPS_FREE);

    // in switch mode there is no PC side to serve
    QVP70XX_set_network_type(0);
    dhcps_request r{};
    ASSERT_TRUE(dhcps_parse_request(b.data(), b.size(), &r));
    // The MAC is still on the list, so the refusal comes from the network type alone.
    EXPECT_EQ(chk_mac_and_port(&r), 0);
  });
}

// ---- the reply on the wire ----------------------------------------------------------

// The ones' complement sum of 16-bit words, folded.
uint16_t onesSum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  // Starting from an earlier sum lets the UDP check run over the pseudo header and the datagram as
  // one. Data that includes its own correct checksum adds up to 0xFFFF.
  for (size_t i = 0; i + 1 < n; i += 2) {
    sum += bytes::get_be16(p + i);
  }
  if ((n & 1) != 0) {
    // An odd last byte counts as the high half of a word padded with zero.
    sum += static_cast<uint32_t>(p[n - 1]) << 8;
  }
  // Adds the carries back in until none is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(sum);
}

TEST(DhcpServer, TheOfferByteByByte) {
  dhcpsIpAddr = ip("192.168.100.1");
  dhcpsIpMask = ip("255.255.255.0");
  dhcpsDnsIpAddr1 = ip("192.168.1.1");
  dhcpsDnsIpAddr2 = 0; // DNS2 not set: only one name server
  Msg m;
  m.length = 600; // a long request still gets a reply of its own length
  const Bytes b = build(m);
  dhcps_request r{};
  ASSERT_TRUE(dhcps_parse_request(b.data(), b.size(), &r));
  // No handler has run here, so the address the reply should carry is set by hand.
  r.yiaddr = ip("192.168.100.2");
  uint8_t reply[DHCPS_REPLY_LENGTH];
  // Filled with a value other than 0, so a byte the function fails to write shows up in the
  // comparisons.
  std::memset(reply, 0xEE, sizeof reply);
  ASSERT_EQ(gw_dhcpsConstrReply(&r, DHCPS_OFFER, reply), 300U);
  EXPECT_EQ(reply[0], 2);                                   // op: reply
  // Eleven bytes: hardware type, its length, hops, four of xid, two of seconds and two of flags.
  // The client matches the reply to its request by the xid.
  EXPECT_EQ(std::memcmp(reply + 1, b.data() + 1, 11), 0);   // htype .. flags as received
  EXPECT_EQ(bytes::get_be32(reply + 16), 0xC0A86402U);      // yiaddr 192.168.100.2
  EXPECT_EQ(std::memcmp(reply + 28, b.data() + 28, 16), 0); // chaddr
  const Bytes tail(reply + 236, reply + 300);
  Bytes want = {
      99,  130, 83,  99,             // magic cookie
      53,  1,   2,                   // OFFER
      54,  4,   192, 168, 100, 1,    // server identifier
      1,   4,   255, 255, 255, 0,    // mask
      51,  4,   0,   3,   0xF4, 0x80, // lease 259,200 s
      6,   4,   192, 168, 1,   1,    // name server
      3,   4,   192, 168, 100, 1,    // router
      255,                           // end
  };
  // After the end mark the reply is zero up to byte 300; the 64 bytes here are the cookie, the
  // options and that padding.
  want.resize(64, 0);
  EXPECT_EQ(tail, want);

  // no name server set: option 6 is left out; a NAK gives no address
  dhcpsDnsIpAddr1 = 0;
  gw_dhcpsConstrReply(&r, DHCPS_NAK, reply);
  EXPECT_EQ(bytes::get_be32(reply + 16), 0U);
  const uint8_t nak[] = {53, 1, 6, 54, 4, 192, 168, 100, 1, 1, 4, 255, 255, 255, 0,
                         51, 4, 0, 3, 0xF4, 0x80, 3, 4, 192, 168, 100, 1, 255, 0};
  // The last 0 in the list comes after the end mark. The offer written to this buffer before had a
  // 4 at that place, so it shows that old bytes are cleared.
  EXPECT_EQ(std::memcmp(reply + 240, nak, sizeof nak), 0);

  // both name servers
  dhcpsDnsIpAddr1 = ip("10.0.0.53");
  dhcpsDnsIpAddr2 = ip("10.0.0.54");
  gw_dhcpsConstrReply(&r, DHCPS_ACK, reply);
  const uint8_t dns[] = {6, 8, 10, 0, 0, 53, 10, 0, 0, 54};
  // The name servers start at 261: 240 plus 3 bytes for the type and 6 each for server, mask and
  // lease.
  EXPECT_EQ(std::memcmp(reply + 261, dns, sizeof dns), 0);
}

TEST(DhcpServer, TheReplyFrame) {
  dhcpsIpAddr = ip("192.168.100.1");
  uint8_t reply[DHCPS_REPLY_LENGTH];
  for (size_t i = 0; i < sizeof reply; ++i) {
    // A pattern that changes from byte to byte, so that a shifted copy of the reply would not
    // compare equal.
    reply[i] = static_cast<uint8_t>(i * 7);
  }
  const uint8_t src[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa3};
  uint8_t frame[DHCPS_FRAME_BUFFER];
  // 14 bytes of Ethernet header, 20 of IP, 8 of UDP and the 300 of the reply.
  ASSERT_EQ(dhcps_build_frame(reply, sizeof reply, src, frame), 342U);
  const uint8_t head[] = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // broadcast
      0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa3, // the PC-side MAC
      0x08, 0x00,                         // IPv4
      0x45, 0x00, 0x01, 0x48,             // version, header length, TOS, total 328
      0x00, 0x00, 0x00, 0x00,             // identification, fragment
      0x80, 0x11,                         // TTL 128, UDP
  };
  EXPECT_EQ(std::memcmp(frame, head, sizeof head), 0);
  const uint8_t addrs[] = {192, 168, 100, 1, 255, 255, 255, 255, 0, 67, 0, 68, 0x01, 0x34};
  EXPECT_EQ(std::memcmp(frame + 26, addrs, sizeof addrs), 0); // addresses, ports, UDP length 308
  EXPECT_EQ(onesSum(frame + 14, 20), 0xFFFF) << "IP header checksum";
  // The UDP checksum also covers this header, which is not sent: both addresses, a zero byte,
  // protocol 17 and the UDP length.
  uint8_t pseudo[12] = {};
  std::memcpy(pseudo, frame + 26, 8);
  pseudo[9] = 17;
  bytes::put_be16(pseudo + 10, 308);
  EXPECT_EQ(onesSum(frame + 34, 308, onesSum(pseudo, sizeof pseudo)), 0xFFFF) << "UDP checksum";
  // In UDP over IPv4 a checksum of 0 means that none was made, so the field must hold something
  // else.
  EXPECT_NE(bytes::get_be16(frame + 40), 0);
  EXPECT_EQ(std::memcmp(frame + 42, reply, sizeof reply), 0);
}

// ---- start and cleanup task ----------------------------------------------------------

char g_empty[] = "";

// Loads and starts one unit of the driver. A null result means that loading failed, and then
// nothing is started.
END_OBJ* load(int unit) {
  auto* e = static_cast<END_OBJ*>(muxDevLoad(unit, cpmacEndLoad, g_empty, TRUE, nullptr));
  if (e != nullptr) {
    muxDevStart(e);
  }
  return e;
}

// Gives each test its own storage image, and afterwards takes back the driver and interface state,
// which would otherwise reach the next test.
struct ServerStart : ::testing::Test {
  stor_test::TempImage image;
  void TearDown() override {
    netDrvHostReset();
    netIfHostReset();
  }
};

uint8_t spyOn() { return 0; }

TEST_F(ServerStart, WithoutThePcSideInterfaceTheServerDoesNotStart) {
  netDrvWiresSet(nullptr, nullptr, false);
  runInKernel([] {
    stor_test::startStorage();
    mvxCreate();
    netattach_power_on_reset();
    QVP70XX_set_network_type(1);
    // The unit is loaded, but no address is given to it with addifInit as in the next test, so the
    // server finds no interface to serve.
    load(1);
    appmain_mcb mcb{};
    // 0 means not started; the missing boot message confirms it.
    EXPECT_EQ(gw_dhcpsInit(&mcb), 0);
    EXPECT_EQ(takeConsole().find("[BOOTMSG] DHCPS"), std::string::npos);
    mvxDeleteEnv();
  });
}

TEST_F(ServerStart, TheCleanupTaskAgesTheTableEvery40Seconds) {
  NEED_PRIVATE_NETNS();
  netDrvWiresSet(nullptr, nullptr, true);
  runInKernel([] {
    stor_test::startStorage();
    mvxCreate();
    mvxSpySetSysLevelSource(spyOn);
    netattach_power_on_reset();
    QVP70XX_set_network_type(1);
    // Both are set before gw_dhcpsInit, which takes the name servers over into its own variables.
    sys_setenv("DNS1", "192.168.1.1");
    sys_setenv("DNS2", "0.0.0.0");
    load(0);
    ASSERT_NE(load(1), nullptr);
    // The mask goes in as a host-order number, while the address is text.
    ASSERT_EQ(addifInit(1, "cpmac", "192.168.100.1", static_cast<int>(0xFFFFFF00U)), OK);
    appmain_mcb mcb{};
    mcb.spy_dhcps = ql_spy_table_add_entry("DHCPS", 0, 0);
    takeConsole();
    ASSERT_EQ(gw_dhcpsInit(&mcb), 1);
    EXPECT_EQ(gw_dhcpsActivate(), 1);
    // A second activation also reports success but does nothing more: the console shows a single
    // Activated line.
    EXPECT_EQ(gw_dhcpsActivate(), 1);
    EXPECT_EQ(takeConsole(), "[BOOTMSG] DHCPS: DHCP Server Enabled and Initialized\n"
                             "[BOOTMSG] DHCPS: Activated\n");
    EXPECT_EQ(dhcpsDnsIpAddr1, ip("192.168.1.1"));
    EXPECT_EQ(dhcpsDnsIpAddr2, 0U) << "0.0.0.0 is no name server";

    // Read right after activation, since the cleanup passes are counted from there.
    const uint32_t start = static_cast<uint32_t>(tickGet());
    const uint32_t rate = static_cast<uint32_t>(sysClkRateGet());
    mac_list_addone(pc(1).data());
    Msg m;
    m.mac = pc(1);
    const Bytes b = build(m);
    // If the offer came before that first pass, the pass would mark it PEND at once and the checks
    // below would be one step off.
    taskDelay(1); // past the first cleanup, which runs at once
    // The whole path this time: the check of the PC, the handler and the reply, whose two trace
    // lines are looked for below.
    dhcps_handle_message(b.data(), b.size());
    EXPECT_EQ(entryOf("192.168.100.2").status, DHCPS_IN_USE);
    // The delay is worked out from the start tick, so the ticks already spent do not add up. It
    // ends 10 ticks after the pass due at 40 seconds, which leaves the task time to run.
    taskDelay(static_cast<int>(start + 40 * rate + 10 - static_cast<uint32_t>(tickGet())));
    EXPECT_EQ(entryOf("192.168.100.2").status, DHCPS_PEND);
    // One more interval takes in exactly one more pass, which frees the entry.
    taskDelay(static_cast<int>(40 * rate));
    EXPECT_EQ(entryOf("192.168.100.2").status, DHCPS_FREE);

    const std::string served = takeConsole();
    EXPECT_NE(served.find(" : DHCPS: Received DISCOVER message\r\n"), std::string::npos) << served;
    EXPECT_NE(served.find(" : DHCPS: Sent response message\r\n"), std::string::npos);
    gw_dhcpsPrintDhcpsStatus();
    EXPECT_EQ(takeConsole(), "DHCP Server Active\n");
    EXPECT_EQ(gw_dhcpsSuspend(), 1);
    gw_dhcpsPrintDhcpsStatus();
    EXPECT_EQ(entryOf("192.168.100.2").status, DHCPS_FREE);
    taskDelay(2);
    EXPECT_NE(takeConsole().find("DHCP Server Inactive\n"), std::string::npos);
    // The level source is set for the whole process, so it is taken out before the environment
    // goes.
    mvxSpySetSysLevelSource(nullptr);
    mvxDeleteEnv();
  });
}

} // namespace
