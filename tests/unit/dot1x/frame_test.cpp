// The EAPOL layer's length rules and the EAP packet checks, on bytes alone.
#include "netattach/dot1x_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each row becomes a header with the stated length in it, followed by as many zero bytes as were
// received. Only the type and the two lengths vary, so the verdict cannot depend on the content.
TEST(Frames, EapolAdmission) {
  struct Case {
    uint8_t type;
    uint16_t stated;
    size_t received; // bytes after the header
    dot1x_admit admit;
  };
  // The limit for trailing bytes is 46 received: 5 stated passes with 46 but is bad_length with
  // 47. A stated length above the received one is short_body whatever the size, while Start and
  // Logoff with any stated length pass as empty.
  const Case cases[] = {
      {DOT1X_EAPOL_START, 0, 42, dot1x_admit::pass},     // padded to the minimum frame
      {DOT1X_EAPOL_START, 4, 42, dot1x_admit::pass_empty},
      {DOT1X_EAPOL_LOGOFF, 0, 0, dot1x_admit::pass},
      {DOT1X_EAPOL_LOGOFF, 1, 42, dot1x_admit::pass_empty},
      {DOT1X_EAPOL_EAP, 5, 42, dot1x_admit::pass},       // padding of a short frame
      {DOT1X_EAPOL_EAP, 46, 46, dot1x_admit::pass},
      {DOT1X_EAPOL_EAP, 5, 46, dot1x_admit::pass},
      {DOT1X_EAPOL_EAP, 5, 47, dot1x_admit::bad_length}, // padding a longer frame never has
      {DOT1X_EAPOL_EAP, 100, 100, dot1x_admit::pass},
      {DOT1X_EAPOL_EAP, 100, 99, dot1x_admit::short_body},
      {DOT1X_EAPOL_EAP, 43, 42, dot1x_admit::short_body},
      {DOT1X_EAPOL_EAP, 0xFFFF, 42, dot1x_admit::short_body},
      {DOT1X_EAPOL_KEY, 57, 57, dot1x_admit::pass},
      {DOT1X_EAPOL_KEY, 57, 58, dot1x_admit::bad_length},
      {DOT1X_EAPOL_ALERT, 10, 42, dot1x_admit::pass},
      {5, 0, 42, dot1x_admit::bad_type},
      {0xFF, 0, 42, dot1x_admit::bad_type},
  };
  for (const Case& c : cases) {
    // The size includes the 4 header bytes, so parsing must give back received as size minus 4,
    // for instance 42 from a buffer of 46.
    Bytes f(4 + c.received, 0);
    f[0] = 1;
    f[1] = c.type;
    f[2] = static_cast<uint8_t>(c.stated >> 8);
    f[3] = static_cast<uint8_t>(c.stated);
    dot1x_eapol_view v{};
    ASSERT_TRUE(dot1x_eapol_parse(f.data(), f.size(), &v));
    EXPECT_EQ(v.received, c.received);
    EXPECT_EQ(dot1x_eapol_admit(v), c.admit)
        << "type " << int(c.type) << " stated " << c.stated << " received " << c.received;
  }
  dot1x_eapol_view v{};
  // One byte less than a header: parsing has to refuse it before reading the second length byte.
  const uint8_t three[3] = {1, 0, 0};
  EXPECT_FALSE(dot1x_eapol_parse(three, 3, &v));
}

TEST(Frames, EapLengthIsCheckedAgainstTheBody) {
  struct Case {
    Bytes packet;
    size_t body; // bytes the EAPOL body holds
    bool ok;
    size_t dataLength;
  };
  // dataLength counts what follows the type byte. The MD5 row states 8, less 4 for the header and
  // 1 for the type, which leaves 3: the value size and two value bytes. Success and Failure have
  // no type and give 0.
  const Case cases[] = {
      {{3, 7, 0, 4}, 4, true, 0},                      // Success
      {{4, 7, 0, 4}, 10, true, 0},                     // Failure, body padded
      {{3, 7, 0, 3}, 4, false, 0},                     // below the header
      {{3, 7, 0, 5}, 4, false, 0},                     // beyond the body
      {{1, 7, 0, 5, 1}, 5, true, 0},                   // Request/Identity, no data
      {{1, 7, 0, 4, 1}, 5, false, 0},                  // a request needs its type
      {{1, 7, 0, 8, 4, 2, 0xAA, 0xBB}, 8, true, 3},    // MD5, value size 2
      {{1, 7, 0, 9, 4, 2, 0xAA, 0xBB}, 8, false, 0},   // stated past the body
      {{2, 7, 0xFF, 0xFF, 1}, 5, false, 0},
      {{1, 7}, 2, false, 0},
  };
  for (const Case& c : cases) {
    dot1x_eap_view v{};
    Bytes p = c.packet;
    // The parser is told it may read c.body bytes, so the vector must hold at least that many. The
    // Failure row grows from 4 to 10 bytes this way, and max keeps a packet from being cut.
    p.resize(std::max(p.size(), c.body), 0);
    EXPECT_EQ(dot1x_eap_parse(p.data(), c.body, &v), c.ok) << int(c.packet[0]) << "/" << c.body;
    if (c.ok) {
      EXPECT_EQ(v.dataLength, c.dataLength);
    }
  }
}

TEST(Frames, Md5ChallengeValueSize) {
  struct Case {
    Bytes packet;
    dot1x_md5_fault fault;
    size_t size;
  };
  // The value size is at offset 5 and the value starts at 6. A length of 5 has no size byte and is
  // too_short; a length of 7 leaves one value byte, so size 1 fits and size 2 does not.
  const Case cases[] = {
      {{1, 1, 0, 5, 4}, dot1x_md5_fault::too_short, 0},
      {{1, 1, 0, 6, 4, 0}, dot1x_md5_fault::bad_size, 0},
      {{1, 1, 0, 7, 4, 0, 9}, dot1x_md5_fault::bad_size, 0},      // value size 0
      {{1, 1, 0, 7, 4, 1, 9}, dot1x_md5_fault::none, 1},
      {{1, 1, 0, 7, 4, 2, 9}, dot1x_md5_fault::bad_size, 0},      // more than the data
      {{1, 1, 0, 9, 4, 2, 9, 9, 'n'}, dot1x_md5_fault::none, 2},  // a name after the value
  };
  for (const Case& c : cases) {
    const uint8_t* value = nullptr;
    size_t size = 0;
    // The call gets no buffer size and has to go by the packet's own length field, so in each row
    // that field equals the number of bytes given.
    EXPECT_EQ(dot1x_md5_challenge(c.packet.data(), &value, &size), c.fault) << c.packet.size();
    if (c.fault == dot1x_md5_fault::none) {
      EXPECT_EQ(size, c.size);
      // The value is a pointer into the packet, not a copy, so it is valid only as long as the
      // packet.
      EXPECT_EQ(value, c.packet.data() + 6);
    }
  }
}

// Each builder returns the length it wrote, which must equal the length field in bytes 2 and 3: 5
// + 5 = 10 for the identity, 6 for the Nak, and 6 + 16 = 22 for the MD5 answer. The identifier is
// echoed in byte 1.
TEST(Frames, TheThreeAnswers) {
  uint8_t out[32];
  ASSERT_EQ(dot1x_eap_identity(9, "desk7", 5, out), 10U);
  EXPECT_EQ(Bytes(out, out + 10), (Bytes{2, 9, 0, 10, 1, 'd', 'e', 's', 'k', '7'}));
  ASSERT_EQ(dot1x_eap_nak(0x33, out), 6U);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{2, 0x33, 0, 6, 3, 4}));
  const uint8_t value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(dot1x_eap_md5_response(0xFE, value, out), 22U);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{2, 0xFE, 0, 22, 4, 16}));
  EXPECT_EQ(Bytes(out + 6, out + 22), Bytes(value, value + 16));
}

} // namespace
