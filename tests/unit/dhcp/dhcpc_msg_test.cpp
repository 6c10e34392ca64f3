// The client's messages byte by byte, the raw broadcast frame with its
// checksums, the option walk and the acceptance of replies, and the lease
// times.
#include "dhcp_fixture.h"

#include "pform/application/dhcp/dhcpc_internal.h"
#include "os/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dhcp_test;

namespace {

// Reads pairs of hex digits and skips blanks between pairs, so "0c 07 766f" gives four bytes. A
// pair must not be split by a blank.
Bytes hexBytes(const char* text) {
  Bytes b;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    unsigned v = 0;
    std::sscanf(p, "%2x", &v);
    b.push_back(static_cast<uint8_t>(v));
    p += 2;
  }
  return b;
}

// The options start at byte 240, right after the magic cookie at 236.
Bytes options(const uint8_t* buffer, size_t n) { return Bytes(buffer + 240, buffer + 240 + n); }

// The fixed part every message of the client starts with: op, htype, hlen,
// hops, (xid), secs, flags, ciaddr, yiaddr, siaddr, giaddr, chaddr, sname,
// file, magic cookie.
Bytes header(uint32_t ciaddr) {
  // Fields not set below stay 0, the xid included. Callers put in the xid they expect or blank it
  // in the message they compare.
  Bytes h(240, 0);
  h[0] = 1; // op: request
  h[1] = 1; // htype: Ethernet
  h[2] = 6; // hlen
  std::memcpy(h.data() + 12, &ciaddr, 4);
  std::memcpy(h.data() + 28, MAC, 6);
  const uint8_t cookie[4] = {99, 130, 83, 99};
  std::memcpy(h.data() + 236, cookie, 4);
  return h;
}

// The literals join into 32 bytes: 2 + 7, 2 + 7 and 2 + 12. The second byte of each option is its
// length and must follow any change of the value.
const char* const IDENTITY = "0c 07 766f6970646576" // 12 host name "voipdev"
                             "2b 07 5456525f515650" // 43 vendor "TVR_QVP"
                             "37 0c 010f030642430204 21f92b80"; // 55: 1 15 3 6 66 67 2 4 33 249 43 128

TEST(Messages, DiscoverIsThreeHundredBytesWithItsOptionsInOrder) {
  uint8_t buf[DHCP_BUF_LEN];
  // Filling with a non-zero value shows up bytes that the client leaves unwritten, since the
  // unused rest is expected to be 0.
  std::memset(buf, 0xAA, sizeof buf);
  dhcpc_srand(7);
  mkDhcpDiscoverMsg(MAC, buf);
  EXPECT_EQ(dhcpc_send_length(buf), 300U);
  Bytes want = header(0);
  Bytes got(buf, buf + 240);
  std::memset(got.data() + 4, 0, 4); // the xid is random
  EXPECT_EQ(got, want);
  const Bytes opts = hexBytes(std::string(std::string("35 01 01"        // 53 DISCOVER
                                                      "74 01 01"        // 116 auto-configure
                                                      "3d 07 01 001122334455") + // 61 client id
                                          IDENTITY + "ff").c_str());
  // Checks the expected text itself: 3 + 3 + 9 bytes, the 32 identity bytes and the end option
  // make 48.
  EXPECT_EQ(opts.size(), 48U);
  EXPECT_EQ(options(buf, opts.size()), opts);
  // Looks past the 300 bytes sent, up to byte 748, so that nothing stale is left in the buffer.
  EXPECT_TRUE(std::all_of(buf + 240 + opts.size(), buf + 748, [](uint8_t b) { return b == 0; }));
  // a fresh DISCOVER gets another transaction id
  const uint32_t xid = bytes::get_be32(buf + 4);
  mkDhcpDiscoverMsg(MAC, buf);
  EXPECT_NE(bytes::get_be32(buf + 4), xid);
}

TEST(Messages, RequestsOfEachKind) {
  // While an offer is being taken up, ciaddr is 0 and the address and server travel in options 50
  // and 54. For a renewal or rebinding the address moves to ciaddr and both options are absent.
  struct Case {
    uint32_t kind;
    uint32_t ciaddr;
    const char* middle; // between option 61 and the identity options
  } cases[] = {
      {DHCP_STATE_SELECTING, 0, "32 04 7f000032 36 04 7f000001"}, // 50 address, 54 server
      {DHCP_STATE_REQUESTING, 0, "32 04 7f000032 36 04 7f000001"},
      {DHCP_STATE_RENEWING, ip(LEASED), ""},
      {DHCP_STATE_REBINDING, ip(LEASED), ""},
  };
  for (const Case& c : cases) {
    uint8_t buf[DHCP_BUF_LEN];
    // The request is built over an earlier DISCOVER on purpose. A renewal has 3 + 9 + 32 + 1 = 45
    // option bytes against 48 in the DISCOVER, so without clearing, three old bytes would stay
    // behind the end option.
    mkDhcpDiscoverMsg(MAC, buf);
    mkDhcpRequestMsg(c.kind, ip(SERVER), 3600, 0x12345678, ip(LEASED), buf);
    EXPECT_EQ(dhcpc_send_length(buf), 300U) << c.kind;
    Bytes want = header(c.ciaddr);
    bytes::put_be32(want.data() + 4, 0x12345678);
    EXPECT_EQ(Bytes(buf, buf + 240), want) << c.kind;
    const Bytes opts = hexBytes((std::string("35 01 03 3d 07 01 001122334455 ") + c.middle + IDENTITY + "ff").c_str());
    EXPECT_EQ(options(buf, opts.size()), opts) << c.kind;
    EXPECT_TRUE(std::all_of(buf + 240 + opts.size(), buf + 748, [](uint8_t b) { return b == 0; })) << c.kind;
  }
}

// RFC 1071, written out apart from the client's code.
uint16_t referenceSum(const Bytes& b) {
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    // Bytes pair up with the high one first. An odd last byte counts as the high half of a word
    // whose low half is 0.
    sum += static_cast<uint32_t>(b[i] << 8) + (i + 1 < b.size() ? b[i + 1] : 0);
  }
  // Carries out of the low 16 bits are added back in. The loop repeats because that addition can
  // carry again.
  while (sum > 0xFFFF) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(~sum);
}

TEST(Messages, TheRawFrameCarriesTheDiscoverFromPort68ToTheBroadcast) {
  uint8_t msg[DHCP_BUF_LEN];
  mkDhcpDiscoverMsg(MAC, msg);
  uint8_t frame[1024];
  // 14 Ethernet, 20 IPv4 and 8 UDP bytes plus the 300 of the message make 342.
  ASSERT_EQ(dhcpc_build_frame(frame, MAC, msg, 300), 342U);
  // The header words without the checksum add up to 0x26657, which folds to 0x6659, and its
  // complement is 0x99a6. The lengths nest: 0x0134 is 8 + 300, and 0x0148 is 20 more.
  const Bytes head = hexBytes("ffffffffffff 001122334455 0800" // Ethernet
                              "45 00 0148 0000 0000 20 11 99a6" // IPv4: 328 bytes, TTL 32, UDP
                              "00000000 ffffffff"               // 0.0.0.0 to 255.255.255.255
                              "0044 0043 0134");                // UDP 68 to 67, 308 bytes
  EXPECT_EQ(Bytes(frame, frame + head.size()), head);
  EXPECT_EQ(Bytes(frame + 42, frame + 342), Bytes(msg, msg + 300));
  EXPECT_EQ(referenceSum(Bytes(frame + 14, frame + 34)), 0) << "IP header checksum";
  // The UDP checksum also covers a pseudo header that is not sent: both addresses, a zero,
  // protocol 17 and the UDP length 0x0134. The datagram follows with its checksum in place, so the
  // total must give 0.
  Bytes pseudo(frame + 26, frame + 34); // source and destination
  pseudo.insert(pseudo.end(), {0, 17, 0x01, 0x34});
  pseudo.insert(pseudo.end(), frame + 34, frame + 342);
  EXPECT_EQ(referenceSum(pseudo), 0) << "UDP checksum";
  // The refusal is a length of 0, so a caller can tell it from a built frame.
  EXPECT_EQ(dhcpc_build_frame(frame, MAC, msg, 749), 0U) << "no message of more than 748 bytes";
}

TEST(Messages, UdpChecksumCases) {
  // Both datagrams carry 0 in their checksum field, as the sum has to be formed before the field
  // is filled in. The odd one has 8 header bytes and the single data byte ab, which counts as
  // ab00.
  struct Case {
    const char* what;
    const char* datagram; // 20-byte IPv4 header, then the UDP datagram
    uint16_t want;
  } cases[] = {
      // pseudo header 0x11 + 10, header length 10, data 0xffda: the sum is
      // 0xffff, whose complement 0 would mean "no checksum"
      {"a sum that gives 0", "4500001e000000004011 0000 00000000 00000000 0000 0000 000a 0000 ffda", 0xFFFF},
      {"an odd length pads with a zero", "4500001d000000004011 0000 0a000001 0a000002 1234 0043 0009 0000 ab",
       referenceSum(hexBytes("0a0000010a000002 0011 0009 1234004300090000ab"))},
  };
  for (const Case& c : cases) {
    const Bytes d = hexBytes(c.datagram);
    // The pointer goes to the IP header, where the addresses are, but the length is that of the
    // UDP part alone: 30 - 20 = 10 and 29 - 20 = 9.
    EXPECT_EQ(gw_utCalculateUdpCksum(d.data(), static_cast<uint16_t>(d.size() - 20)), c.want) << c.what;
  }
}

// ---- replies --------------------------------------------------------------------

Bytes request() {
  Bytes r(DHCP_BUF_LEN, 0);
  mkDhcpDiscoverMsg(MAC, r.data());
  return r;
}

struct Check {
  const char* what;
  bool pnp;
  Bytes msg;
  dhcpc_verdict want;
};

// Takes the message by value, so a row can spoil one byte without touching the others.
Bytes with(Bytes m, size_t at, uint8_t value) {
  m[at] = value;
  return m;
}

TEST(Replies, AcceptanceTable) {
  const Bytes rq = request();
  const Opt serverId = addr(54, SERVER);
  const Opt leaseTime = be32(51, 600);
  const Opt vendor = text(43, "tvr,tftp://10.0.0.10/cfg");
  // The patched offsets are op (0), the first xid byte (4), the last byte of the MAC (28 + 5 = 33)
  // and the code of option 53 (240). The pnp OFFERs leave out option 54 and one of them is still
  // accepted, as that option is demanded of an ACK. A NAK needs no lease, address or pnp options.
  const Check checks[] = {
      {"an OFFER with its lease", false, reply(rq, DHCPOFFER, LEASED, {serverId, leaseTime}),
       dhcpc_verdict::accepted},
      {"not a reply", false, with(reply(rq, DHCPOFFER, LEASED, {leaseTime}), 0, 1), dhcpc_verdict::not_ours},
      {"another xid", false, with(reply(rq, DHCPOFFER, LEASED, {leaseTime}), 4, rq[4] ^ 1), dhcpc_verdict::not_ours},
      {"another chaddr", false, with(reply(rq, DHCPOFFER, LEASED, {leaseTime}), 33, 0x56), dhcpc_verdict::not_ours},
      {"shorter than the fixed fields", false, Bytes(rq.begin(), rq.begin() + 239), dhcpc_verdict::not_ours},
      {"no message type", false, with(reply(rq, DHCPOFFER, LEASED, {leaseTime}), 240, 0), dhcpc_verdict::no_type},
      {"an OFFER without option 51", false, reply(rq, DHCPOFFER, LEASED, {serverId}), dhcpc_verdict::offer_no_lease},
      {"option 51 of 3 bytes is no lease time", false, reply(rq, DHCPOFFER, LEASED, {Opt{51, {0, 0, 60}}}),
       dhcpc_verdict::offer_no_lease},
      {"an ACK without option 54", false, reply(rq, DHCPACK, LEASED, {leaseTime}), dhcpc_verdict::ack_no_server},
      {"an ACK for 0.0.0.0", false, reply(rq, DHCPACK, "0.0.0.0", {serverId, leaseTime}),
       dhcpc_verdict::ack_no_address},
      {"a NAK", false, reply(rq, DHCPNAK, "0.0.0.0", {serverId}), dhcpc_verdict::accepted},
      {"pnp: neither 128 nor 43", true, reply(rq, DHCPOFFER, LEASED, {leaseTime}), dhcpc_verdict::pnp_none},
      {"pnp: 128 without 43 or 66", true, reply(rq, DHCPOFFER, LEASED, {leaseTime, addr(128, SERVER)}),
       dhcpc_verdict::pnp_no_tftp_name},
      {"pnp: 128 and 66 of another text", true,
       reply(rq, DHCPOFFER, LEASED, {leaseTime, addr(128, SERVER), text(66, "TVR_QVQ")}),
       dhcpc_verdict::pnp_tftp_mismatch},
      {"pnp: 128 and 66 TVR_QVP", true,
       reply(rq, DHCPOFFER, LEASED, {leaseTime, addr(128, SERVER), text(66, "TVR_QVP")}), dhcpc_verdict::accepted},
      {"pnp: 43 that fails its check", true, reply(rq, DHCPOFFER, LEASED, {leaseTime, text(43, "tvr,http://x")}),
       dhcpc_verdict::pnp_vendor_bad},
      {"pnp: a valid 43", true, reply(rq, DHCPACK, LEASED, {serverId, leaseTime, vendor}), dhcpc_verdict::accepted},
      {"pnp: a NAK needs neither", true, reply(rq, DHCPNAK, "0.0.0.0", {serverId}), dhcpc_verdict::accepted},
  };
  for (const Check& c : checks) {
    // A new index for each row keeps options of one reply from counting for the next.
    dhcp_opt_list index;
    const dhcpc_reply r = dhcpc_check_reply(c.msg.data(), c.msg.size(), rq.data(), index, c.pnp);
    // Compared as integers so that a failure prints the verdict numbers.
    EXPECT_EQ(static_cast<int>(r.verdict), static_cast<int>(c.want)) << c.what;
  }
}

TEST(Replies, TheOptionWalkStaysInsideTheMessage) {
  const Bytes rq = request();
  dhcp_opt_list index;
  // routers of 6 bytes, a repeated mask, an option above 177, time servers
  // of 32 bytes (8 servers)
  Bytes m = reply(rq, DHCPOFFER, LEASED,
                  {be32(51, 60), Opt{3, Bytes(6, 1)}, addr(1, "255.0.0.0"), addr(1, "255.255.0.0"),
                   Opt{200, Bytes(5, 9)}, Opt{4, Bytes(32, 2)}});
  dhcpc_check_reply(m.data(), m.size(), rq.data(), index, false);
  // An address list must be a multiple of 4 bytes long. The 6 bytes are dropped whole, not cut to
  // one router.
  EXPECT_FALSE(dhcpc_opt_has(index, OPT_ROUTERS)) << "a router list of 6 bytes is dropped";
  uint32_t mask = 0;
  EXPECT_TRUE(dhcpc_opt_addr(index, OPT_SUBNET_MASK, &mask));
  EXPECT_EQ(mask, ip("255.255.0.0")) << "the last occurrence";
  EXPECT_EQ(dhcpc_opt_len(index, OPT_TIME_SERVERS), 32U);
  // a value that runs past the received length ends the walk there
  Bytes cut = reply(rq, DHCPOFFER, LEASED, {be32(51, 60), text(12, "a-long-host-name")});
  // Adds up to 255: the fixed part, the type option, the lease time, the code and length of option
  // 12, and 4 of its 16 characters. The buffer goes on behind that, so just the length passed in
  // can stop the walk.
  const size_t received = 240 + 3 + 6 + 2 + 4; // up to the middle of option 12
  dhcpc_check_reply(cut.data(), received, rq.data(), index, false);
  EXPECT_TRUE(dhcpc_opt_has(index, OPT_LEASE_TIME));
  EXPECT_FALSE(dhcpc_opt_has(index, OPT_HOST_NAME));
  // options fill the message to byte 747 without an end option
  Bytes full(748, 0);
  // Copies the fixed part and the type option, which ends at 243. The loop then overwrites the end
  // option with empty options of 2 bytes, the last of them at 745, so the walk has to stop by the
  // message length.
  std::memcpy(full.data(), reply(rq, DHCPOFFER, LEASED, {}).data(), 246);
  for (size_t at = 243; at + 2 <= 748; at += 2) {
    full[at] = 12;
    full[at + 1] = 0;
  }
  dhcpc_check_reply(full.data(), full.size(), rq.data(), index, false);
  EXPECT_EQ(dhcpc_opt_len(index, OPT_HOST_NAME), 0U);
}

// ---- lease times ----------------------------------------------------------------------------

TEST(LeaseTimes, ServerValuesWhenConsistentElseHalfAndSevenEighths) {
  // The defaults are half the lease and an eighth of it times seven: 3600 gives 1800 and 450 * 7 =
  // 3150. Dividing first avoids overflow and shows in the long lease: 0xFFFFFFFE / 8 is
  // 0x1FFFFFFF, times 7 is 0xDFFFFFF9. If one server value does not fit, both are replaced. An
  // infinite lease has infinite times, whatever the server sent.
  struct Case {
    uint32_t lease;
    std::optional<uint32_t> t1;
    std::optional<uint32_t> t2;
    uint32_t renew;
    uint32_t rebind;
  } cases[] = {
      {3600, {}, {}, 1800, 3150},
      {3600, 1000, 2000, 1000, 2000},
      {3600, 2000, 1000, 1800, 3150}, // T1 after T2
      {3600, 1000, 4000, 1800, 3150}, // T2 after the lease
      {3600, 3500, {}, 1800, 3150},   // T1 after the default T2
      {0xFFFFFFFE, {}, {}, 0x7FFFFFFF, 0xDFFFFFF9},
      {DHCP_INFINITE, 10, 20, DHCP_INFINITE, DHCP_INFINITE},
  };
  for (const Case& c : cases) {
    uint32_t renew = 0;
    uint32_t rebind = 0;
    // A time the server did not send is passed as a null pointer, which keeps it apart from a sent
    // value of 0.
    dhcpc_lease_times(c.lease, c.t1 ? &*c.t1 : nullptr, c.t2 ? &*c.t2 : nullptr, &renew, &rebind);
    EXPECT_EQ(renew, c.renew) << c.lease;
    EXPECT_EQ(rebind, c.rebind) << c.lease;
  }
}

TEST(LeaseTimes, MasksOfTheAddressClassAndOfSharedBits) {
  EXPECT_EQ(classMask(ip("10.1.2.3")), ip("255.0.0.0"));
  EXPECT_EQ(classMask(ip("172.16.2.3")), ip("255.255.0.0"));
  EXPECT_EQ(classMask(ip("192.168.2.3")), ip("255.255.255.0"));
  // An address above the three unicast classes gets the full mask.
  EXPECT_EQ(classMask(ip("224.0.0.1")), ip("255.255.255.255"));
  // The mask covers the leading bits both addresses share. The last bytes 3 and 129 differ in
  // their top bit, so 24 bits remain; 224 and 96 differ in the very first bit, which leaves none.
  EXPECT_EQ(classCommon(ip("224.1.2.3"), ip("224.1.2.129")), ip("255.255.255.0"));
  EXPECT_EQ(classCommon(ip("224.1.2.3"), ip("224.1.2.3")), ip("255.255.255.255"));
  EXPECT_EQ(classCommon(ip("224.1.2.3"), ip("96.1.2.3")), 0U);
}

TEST(Windows, EachScheduleStartsAtThreeToFourAndDoubles) {
  // The schedule lives in this global of the client, so it is given a known value first.
  prevTimeout = 4;
  for (int round = 0; round < 2; ++round) {
    // Lower ends of the windows; a random extra of 0 or 1 comes on top. After 63 to 64 the
    // schedule wraps to 3 to 4 by itself.
    const int lo[] = {3, 7, 15, 31, 63, 3, 7};
    for (size_t i = 0; i < 7; ++i) {
      // Argument 0 starts a new schedule and 1 continues it. The second round begins after a
      // window of 7 or 8, so it shows that 0 really starts over.
      const int32_t w = getNextTimeout(i == 0 ? 0 : 1);
      EXPECT_TRUE(w == lo[i] || w == lo[i] + 1) << i << ": " << w;
    }
  }
}

} // namespace
