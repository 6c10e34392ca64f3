// The message format byte by byte: headers of both flavours, the payloads
// the module builds, the orders it reads, the detection table, the LED maps
// and cadences and the slot chain. lpm_port 0x1234 and AOM port 0x00ABCDEF
// catch swapped bytes.
#include "callserver/kp_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// len is the payload length alone; kp_header_fill adds the 12 header bytes itself.
Bytes hdr(uint32_t protocol, uint16_t lpm, size_t len, uint8_t cls, uint8_t type) {
  Bytes h(12);
  kp_header_fill(h.data(), protocol, lpm, len, cls, type);
  return h;
}

// Only borrows the bytes, so the vector must outlive the call that reads the view. A temporary
// passed straight into a parser call lives just long enough.
kp_payload view(const Bytes& b) { return {b.data(), b.size()}; }

constexpr uint8_t kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const uint32_t kIp = [] {
  uint32_t v;
  const uint8_t b[4] = {10, 1, 2, 3};
  std::memcpy(&v, b, 4); // network order: the bytes as they go on the wire
  return v;
}();

// The common input of the registration tests. They change a copy for the pnp, tail id and long
// password cases, so the golden bytes keep describing this one.
kp_reg_input regInput() {
  kp_reg_input in{};
  in.version = "0105";
  in.aom_port = 0x00ABCDEF;
  in.ip = kIp;
  std::memcpy(in.mac, kMac, 6);
  in.codec = kp_codec_byte(2);
  in.phone_id = "2001";
  in.phone_pass = "0917";
  return in;
}

// The KP flavour uses one routing for both classes. In the IAP flavour the first routing byte
// depends on the class: 0x07 for KP_CLASS_WIDE, 0x02 for the other two. Whole headers are
// compared, so a swapped lpm_port or length byte shows up as well.
TEST(KpHeader, RoutingBytesByFlavourAndClass) {
  struct Row {
    uint32_t protocol;
    uint8_t cls;
    Bytes routing;
  } rows[] = {
      {KP_PROTOCOL_KP, KP_CLASS_WIDE, {0x06, 0x10, 0x10, 0x11}},
      {KP_PROTOCOL_KP, KP_CLASS_LARGE, {0x06, 0x10, 0x10, 0x11}},
      {KP_PROTOCOL_IAP, KP_CLASS_WIDE, {0x07, 0x8B, 0x10, 0x11}},
      {KP_PROTOCOL_IAP, KP_CLASS_IAP_WIDE, {0x02, 0x8B, 0x10, 0x11}},
      {KP_PROTOCOL_IAP, KP_CLASS_LARGE, {0x02, 0x8B, 0x10, 0x11}},
  };
  for (const auto& r : rows) {
    const Bytes h = hdr(r.protocol, 0x1234, 2, r.cls, 0);
    const Bytes want = {0x7E,         0x80, // markers
                        0x12,         0x34, // lpm_port
                        0x00,         0x0E, // 2 + 12
                        r.routing[0], r.routing[1], r.routing[2],
                        r.routing[3], r.cls,        0x00}; // class, type
    EXPECT_EQ(h, want) << "protocol " << r.protocol << " class " << int(r.cls);
  }
}

// The first group changes class with the flavour: the same type goes out as KP_CLASS_IAP_WIDE to
// an IAP server and as KP_CLASS_WIDE to a KP one. The second group is checked for the IAP flavour
// only, where it must stay out of the IAP class.
TEST(KpHeader, ClassOfEachSentType) {
  const uint8_t iap39[] = {WIDE_EVENT_DATA, WIDE_UPGRADE_LOCK, WIDE_DATA_REQ, WIDE_INITIAL_END};
  const uint8_t iap41[] = {WIDE_PHONE_START, WIDE_INITIAL_REQ, WIDE_PROGRAM_BUSY, WIDE_LINK_TEST,
                           WIDE_REQUEST_AOMINFO};
  for (uint8_t t : iap39) {
    EXPECT_EQ(kp_class_for(KP_PROTOCOL_IAP, t), KP_CLASS_IAP_WIDE) << int(t);
    EXPECT_EQ(kp_class_for(KP_PROTOCOL_KP, t), KP_CLASS_WIDE) << int(t);
  }
  for (uint8_t t : iap41) {
    EXPECT_EQ(kp_class_for(KP_PROTOCOL_IAP, t), KP_CLASS_WIDE) << int(t);
  }
}

// Accepted sizes run from 12, a bare header, to 511. The length field in bytes 4 and 5 stays zero
// throughout, so the expected payload length n - 12 has to come from the datagram size: 511 bytes
// give 499.
TEST(KpHeader, ReceivedDatagramLimitsAndMarkers) {
  Bytes d(511, 0);
  d[0] = 0x7E;
  d[1] = 0x80;
  d[8] = 0x0B;
  d[9] = 0xA0;
  d[10] = 0x11;
  d[11] = 160;
  kp_rx_view v{};
  for (size_t n : {0u, 1u, 11u, 512u, 1500u}) {
    Bytes b = d;
    // Shrinking cuts the valid datagram and growing pads it with zeros, so the markers remain
    // right wherever they fit and the size alone causes the refusal.
    b.resize(n);
    EXPECT_FALSE(kp_rx_parse(b.data(), b.size(), &v)) << n;
  }
  for (size_t n : {12u, 511u}) {
    ASSERT_TRUE(kp_rx_parse(d.data(), n, &v)) << n;
    EXPECT_EQ(v.payload_length, n - 12);
    EXPECT_EQ(v.cls, 0x11);
    EXPECT_EQ(v.type, 160);
    EXPECT_EQ(v.route8, 0x0B);
    EXPECT_EQ(v.route9, 0xA0);
  }
  // One wrong marker byte is enough to refuse a datagram whose size is fine.
  d[1] = 0x81;
  EXPECT_FALSE(kp_rx_parse(d.data(), 100, &v));
}

// A type without a name must give an empty string, not a null pointer or a read past the table,
// which is why the large names are tried up to 255. Types 32 and 43 share one wide name, and 242
// has none although the client sends it.
TEST(KpNames, TablesAndTheTypesBeyondThem) {
  EXPECT_STREQ(kp_normal_name(15), "NORMAL_DGP_DATE");
  EXPECT_STREQ(kp_normal_name(62), "NORMAL_DISP_INFO");
  EXPECT_STREQ(kp_normal_name(70), "");
  EXPECT_STREQ(kp_normal_name(71), "");
  EXPECT_STREQ(kp_large_name(0), "LARGE_INITIAL_IND");
  EXPECT_STREQ(kp_large_name(54), "LARGE_LINK_TEST");
  EXPECT_STREQ(kp_large_name(160), "LARGE_IPPHONE_RESET");
  for (uint32_t t = 161; t < 256; ++t) {
    EXPECT_STREQ(kp_large_name(t), "") << t;
  }
  EXPECT_STREQ(kp_wide_name(43), "WIDE_TEXT_STOP");
  EXPECT_STREQ(kp_wide_name(32), "WIDE_TEXT_STOP");
  EXPECT_STREQ(kp_wide_name(54), "WIDE_LINK_TEST");
  EXPECT_STREQ(kp_wide_name(242), "");
  EXPECT_STREQ(kp_sent_name(KP_CLASS_IAP_WIDE, WIDE_EVENT_DATA), "WIDE_EVENT_DATA");
}

// The matrix rows fit 64 + (o % 4) * 16 + o / 4 with o = key - 64. Key 65 has o = 1 and becomes
// 80; key 68 has o = 4 and becomes 65; key 127 has o = 63 and becomes 64 + 48 + 15 = 127. Keys 5
// and 0 lie outside the matrix and pin down what comes out there: 5 also gives 65, so ids are
// unique only for 64 to 127.
TEST(KpEvent, KpFlavourRenumbersKeysColumnMajor) {
  struct Row {
    uint8_t key, sent;
  } rows[] = {{64, 64}, {65, 80}, {66, 96}, {67, 112}, {68, 65}, {127, 127}, {5, 65}, {0, 48}};
  for (const auto& r : rows) {
    EXPECT_EQ(kp_key_to_kp_id(r.key), r.sent) << int(r.key);
  }
  // every matrix key stays in 64-127 and no two share an id
  bool seen[256] = {};
  for (int k = 64; k < 128; ++k) {
    const uint8_t s = kp_key_to_kp_id(static_cast<uint8_t>(k));
    EXPECT_TRUE(s >= 64 && s < 128 && !seen[s]) << k;
    seen[s] = true;
  }
  // The renumbering applies to digit events too, so digit 5 leaves as 65 in the KP flavour, while
  // the IAP flavour passes the key number through unchanged.
  uint8_t p[2];
  kp_event_payload(p, KP_PROTOCOL_KP, KP_EV_DIGIT, 5);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[1], 65);
  kp_event_payload(p, KP_PROTOCOL_IAP, KP_EV_KEY_RELEASED, 100);
  EXPECT_EQ(p[1], 100);
}

// Each character becomes one half byte: digits as themselves, * and : as A, # and ; as B, < as C,
// p and = as D. The first other character, or the end of the text, fills the rest with F. So 0x9
// keeps its 0, stops at the x and gives 0F FF; the 9 is never reached.
TEST(KpVersion, BcdPackingAndNumber) {
  struct Row {
    const char* text;
    Bytes bytes;
  } rows[] = {
      {"0105", {0x01, 0x05}}, {"12*#", {0x12, 0xAB}}, {"p<", {0xDC}},        {":;<=", {0xAB, 0xCD}},
      {"1", {0x1F, 0xFF}},    {"", {0xFF, 0xFF}},     {"0x9", {0x0F, 0xFF}}, {"987", {0x98, 0x7F}},
  };
  for (const auto& r : rows) {
    uint8_t out[2];
    str_2_nib(r.text, 2, out);
    Bytes got(out, out + 2);
    Bytes want = r.bytes;
    // Rows that list a single byte expect the untouched second byte to be FF.
    want.resize(2, 0xFF);
    EXPECT_EQ(got, want) << r.text;
  }
  EXPECT_EQ(kp_version_number("0105"), 105U);
  // Only the first four digits count, so a longer version text cannot yield a number above 9999.
  EXPECT_EQ(kp_version_number("12345"), 1234U);
  EXPECT_EQ(kp_version_number("x"), 0U);
  char hex[13];
  nibble_to_string(hex, kMac, 12);
  EXPECT_STREQ(hex, "001A2B3C4D5E");
  EXPECT_EQ(kp_codec_byte(2), 2);
  EXPECT_EQ(kp_codec_byte(3), 1);
  EXPECT_EQ(kp_codec_byte(1), 0);
}

// Whole expected payload for regInput. The fields sit at fixed offsets: 42 holds the letter, 43
// the codec, 44 and 52 the two password copies and 64 the 16-byte tail, so inserting a byte
// anywhere shifts all that follows.
const Bytes kIapPhoneStart = {
    0x01, 0x05,                                                             // version 105 as 1, 5
    0x00, 0xAB, 0xCD, 0xEF,                                                 // AOM port
    0x0A, 0x01, 0x02, 0x03,                                                 // address
    0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,                                     // MAC
    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0,                // 16-41 zero
    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0x4B, 0x02,    // 'K', codec
    '0',  '9',  '1',  '7',  0,    0,    0, 0,                               // password
    '0',  '9',  '1',  '7',  0,    0,    0, 0,                               // password
    0x00, 0x00, 0x01, 0x00,                                                 // 0, 1, 0
    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,    0,    0, // 64-79
};

TEST(KpPhoneStart, IapFormGolden) {
  const kp_reg_input in = regInput();
  uint8_t out[80];
  kp_fill_iap_phone_start(out, in);
  EXPECT_EQ(Bytes(out, out + 80), kIapPhoneStart);
  // With pnp set the tail carries the MAC as 12 hex characters, which ends at byte 75; byte 76
  // must be the terminator.
  kp_reg_input pnp = in;
  pnp.pnp = true;
  kp_fill_iap_phone_start(out, pnp);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 64)), "001A2B3C4D5E");
  EXPECT_EQ(out[76], 0);
  // iap_tail_id puts an id in the same tail, and the rest of the 16 bytes must be zero, not left
  // over from the previous fill of out.
  kp_reg_input primary = in;
  primary.iap_tail_id = "2001";
  kp_fill_iap_phone_start(out, primary);
  EXPECT_EQ(Bytes(out + 64, out + 80),
            Bytes({'2', '0', '0', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The KP form takes the finished IAP form as an input, so the IAP fill has to run first, and again
// after each change of the registration input.
TEST(KpPhoneStart, KpFormGolden) {
  const kp_reg_input in = regInput();
  uint8_t iap[80];
  uint8_t out[60];
  kp_fill_iap_phone_start(iap, in);
  kp_fill_kp_phone_start(out, iap, in);
  const Bytes want = {
      0x01, 0x05,                                                       // BCD 0105
      0x00, 0xAB, 0xCD, 0xEF,                                           // AOM port
      0x0A, 0x01, 0x02, 0x03,                                           // address
      0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,                               // MAC
      0x00, 0x00,                                                       //
      '2',  '0',  '0',  '1',  0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // PHONE_ID
      '0',  '9',  '1',  '7',  0,    0,    0, 0,                         // password
      0x68, 0x02,                                                       // 'h', codec
      '0',  '9',  '1',  '7',  0,    0,    0, 0,                         // password
      '0',  '9',  '1',  '7',  0,    0,    0, 0,                         // password
  };
  EXPECT_EQ(Bytes(out, out + 60), want);
  // an eight-character password fills its fields without a terminator
  kp_reg_input eight = in;
  // Ten characters are cut to eight. The password at 34 then ends right before the letter at 42,
  // so a terminator written after it would damage the next field.
  eight.phone_pass = "ABCDEFGHIJ";
  eight.pnp = true;
  kp_fill_iap_phone_start(iap, eight);
  kp_fill_kp_phone_start(out, iap, eight);
  for (size_t off : {34u, 44u, 52u}) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + off), 8), "ABCDEFGH") << off;
  }
  // With pnp set the MAC text takes the place of PHONE_ID, and its 12 characters leave room for a
  // terminator in the 16-byte field.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 18)), "001A2B3C4D5E");
}

// The KP form identifies the module by its MAC, the IAP form by port, lpm_port and address. Only
// the upper 16 bits of the AOM port fit there: 0x00ABCDEF is sent as 00 AB. Version 105 is split
// into 105 / 100 = 1 and 105 % 100 = 5.
TEST(KpLinkTest, BothFormsGolden) {
  uint8_t kp[8];
  kp_fill_kp_link_test(kp, kMac);
  EXPECT_EQ(Bytes(kp, kp + 8), Bytes({1, 1, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  uint8_t iap[22];
  kp_fill_iap_link_test(iap, 0x00ABCDEF, 0x1234, kIp, 0, 105);
  const Bytes want = {0,    1,    1,    0,    //
                      0x00, 0xAB,             // AOM port, high half
                      0x12, 0x34,             // lpm_port
                      0x0A, 0x01, 0x02, 0x03, // address
                      0,    0,                // place mode
                      1,    5,                // version
                      0,    0,    0,    0,    0, 0};
  EXPECT_EQ(Bytes(iap, iap + 22), want);
}

// Which nonzero bytes mean IAP depends on the status. Byte 24 counts under status 0, whereas under
// status 9 bytes 25 and 26 leave the result at KP and 27 turns it to IAP. With no detection byte
// set the answer is KP for each status tried here.
TEST(KpVersCheck, FieldsAndDetectionTable) {
  Bytes p(36, 0);
  p[0] = 0;
  p[4] = 10, p[5] = 0, p[6] = 0, p[7] = 9;
  p[8] = 0x12, p[9] = 0x34;   // lpm_port
  p[10] = 0x12, p[11] = 0xAB; // registration id
  const kp_vers_check v = kp_parse_vers_check(view(p));
  EXPECT_EQ(v.lpm_port, 0x1234);
  EXPECT_EQ(v.reg_id, 0x12AB);
  EXPECT_EQ(Bytes(v.tftp, v.tftp + 4), Bytes({10, 0, 0, 9}));

  struct Row {
    uint8_t status;
    size_t off; // byte set to 1, or 0 for none
    uint32_t protocol;
  } rows[] = {
      {9, 0, KP_PROTOCOL_KP},   {9, 27, KP_PROTOCOL_IAP}, {9, 31, KP_PROTOCOL_IAP},
      {9, 33, KP_PROTOCOL_IAP}, {9, 35, KP_PROTOCOL_IAP}, {9, 25, KP_PROTOCOL_KP},
      {9, 26, KP_PROTOCOL_KP},  {0, 0, KP_PROTOCOL_KP},   {0, 24, KP_PROTOCOL_IAP},
      {0, 27, KP_PROTOCOL_IAP}, {0, 30, KP_PROTOCOL_IAP}, {2, 34, KP_PROTOCOL_IAP},
      {2, 28, KP_PROTOCOL_KP},  {5, 0, KP_PROTOCOL_KP},
  };
  for (const auto& r : rows) {
    Bytes q(36, 0);
    q[0] = r.status;
    // Byte 0 holds the status and is never a detection byte, so offset 0 is free to mean that none
    // is set.
    if (r.off != 0) {
      q[r.off] = 1;
    }
    EXPECT_EQ(kp_detect_protocol(kp_parse_vers_check(view(q))), r.protocol)
        << "status " << int(r.status) << " byte " << r.off;
  }
  // a short answer reads as zeros
  Bytes shortAnswer = {9};
  EXPECT_EQ(kp_detect_protocol(kp_parse_vers_check(view(shortAnswer))), KP_PROTOCOL_KP);
}

// A good answer needs byte 1 to be exactly 1. Its period is raised to at least 5, so 2 becomes 5,
// and a limit of 0 becomes 4. A bad answer gives period 5 whatever it carries, even when it is too
// short to hold one.
TEST(KpLinkTest, AnswerPeriodAndLimit) {
  struct Row {
    Bytes p;
    bool good;
    uint16_t period;
    uint8_t limit;
  } rows[] = {
      {{0, 1, 0x00, 0x1E, 6}, true, 30, 6},
      {{0, 1, 0x00, 0x02, 0}, true, 5, 4},
      {{0, 1, 0x01, 0x00, 9}, true, 256, 9},
      {{0, 0, 0x00, 0x1E, 6}, false, 5, 0},
      {{0, 2}, false, 5, 0},
  };
  for (const auto& r : rows) {
    const kp_link_answer a = kp_parse_link_answer(view(r.p));
    EXPECT_EQ(a.good, r.good);
    EXPECT_EQ(a.period, r.period);
    // The limit is compared for good answers only; the zeros in the bad rows are placeholders.
    if (r.good) {
      EXPECT_EQ(a.limit, r.limit);
    }
  }
}

// The sample values fit (i % 16) * 4 + i / 16, so index 17 gives 4 + 1 = 5. This undoes the key
// renumbering of the KP flavour, where key offset 5 becomes 17.
TEST(KpLeds, ServerIndexMapIsAPermutation) {
  EXPECT_EQ(kp_server_index_to_led(0), 0U);
  EXPECT_EQ(kp_server_index_to_led(1), 4U);
  EXPECT_EQ(kp_server_index_to_led(16), 1U);
  EXPECT_EQ(kp_server_index_to_led(17), 5U);
  EXPECT_EQ(kp_server_index_to_led(63), 63U);
  bool seen[64] = {};
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t led = kp_server_index_to_led(i);
    ASSERT_LT(led, 64U);
    // With 64 inputs, all results below 64 and no repeats, each LED is reached exactly once; a
    // clash would let two server indexes drive the same lamp.
    EXPECT_FALSE(seen[led]);
    seen[led] = true;
  }
}

// Covers the separate tables by which each source of LED orders is turned into an event and a
// rate. For the plain state, 0x47 must act like 7, so the higher bits may not disturb the result.
TEST(KpLeds, StateCadenceAndColourTables) {
  struct StateRow {
    uint8_t state, event, rate;
  } states[] = {{0, KP_LED_OFF, 0},     {1, KP_LED_FLICKER, 1}, {3, KP_LED_FLICKER, 3},
                {6, KP_LED_FLICKER, 6}, {7, KP_LED_ON, 7},      {0x47, KP_LED_ON, 7}};
  for (const auto& r : states) {
    const kp_led_order o = kp_led_state_order(r.state);
    EXPECT_EQ(o.event, r.event) << int(r.state);
    EXPECT_EQ(o.rate, r.rate) << int(r.state);
  }
  struct CadRow {
    uint8_t cadence;
    bool defined;
    uint8_t event, rate;
  } cadences[] = {
      {0, true, KP_LED_ON, 7},       {15, true, KP_LED_ON, 7},      {7, true, KP_LED_OFF, 0},
      {8, true, KP_LED_OFF, 0},      {9, true, KP_LED_FLICKER, 1},  {10, true, KP_LED_FLICKER, 2},
      {11, true, KP_LED_FLICKER, 3}, {12, true, KP_LED_FLICKER, 4}, {13, true, KP_LED_NONE, 0},
      {14, true, KP_LED_FLICKER, 5}, {1, false, KP_LED_NONE, 0},    {6, false, KP_LED_NONE, 0},
      {16, false, KP_LED_NONE, 0},   {255, false, KP_LED_NONE, 0},
  };
  for (const auto& r : cadences) {
    // Starts as the opposite of the expected value, so the check also fails if the function leaves
    // the flag unwritten. Cadence 13 shows why the flag exists: it is defined yet gives
    // KP_LED_NONE, just as the undefined ones do.
    bool defined = !r.defined;
    const kp_led_order o = kp_iap_cadence_order(r.cadence, &defined);
    EXPECT_EQ(defined, r.defined) << int(r.cadence);
    EXPECT_EQ(o.event, r.event) << int(r.cadence);
    EXPECT_EQ(o.rate, r.rate) << int(r.cadence);
  }
  struct AomRow {
    uint8_t state;
    bool defined;
    uint8_t event, rate;
  } aom[] = {{0, true, KP_LED_OFF, 0},
             {1, true, KP_LED_ON, 7},
             {2, true, KP_LED_FLICKER, 1},
             {3, true, KP_LED_FLICKER, 3},
             {4, false, KP_LED_NONE, 0}};
  for (const auto& r : aom) {
    bool defined = !r.defined;
    const kp_led_order o = kp_aom_led_order(r.state, &defined);
    EXPECT_EQ(defined, r.defined);
    EXPECT_EQ(o.event, r.event);
    EXPECT_EQ(o.rate, r.rate);
  }
  // The top two bits select the colour, and the low bits stay the same here to show that they play
  // no part: 00 gives 1, 10 gives 2, 01 gives 3 and 11 gives 0.
  EXPECT_EQ(kp_iap_colour(0x07), 1);
  EXPECT_EQ(kp_iap_colour(0x87), 2);
  EXPECT_EQ(kp_iap_colour(0x47), 3);
  EXPECT_EQ(kp_iap_colour(0xC7), 0);
  struct KeyRow {
    uint8_t key;
    uint32_t led;
  } keys[] = {{64, 0}, {95, 31}, {100, 32}, {131, 63}, {132, 64}, {63, 255}, {96, 28}, {0, 192}};
  // Up to key 95 the LED is key - 64, from 96 on it is key - 68: 95 gives 31, 100 gives 32 and 96
  // gives 28. Keys below 64 wrap within eight bits, so 63 becomes 255 and 0 becomes 192, both far
  // outside the valid LEDs.
  for (const auto& r : keys) {
    EXPECT_EQ(kp_iap_key_to_led(r.key), r.led) << int(r.key);
  }
}

// Each address has a 16-byte field of which the first four bytes are used, at 2, 18, 34 and 50.
// The id follows at 66 with 16 bytes, the password at 82 with 8 and the port text at 90 with 10.
// The refusal tests patch these offsets directly.
Bytes setupRequest() {
  Bytes p(100, 0);
  p[0] = 0;
  p[1] = 1;
  const uint8_t ip[] = {10, 0, 0, 7}, mask[] = {255, 255, 255, 0}, gw[] = {10, 0, 0, 1},
                sv[] = {10, 0, 0, 2};
  std::memcpy(&p[2], ip, 4);
  std::memcpy(&p[18], mask, 4);
  std::memcpy(&p[34], gw, 4);
  std::memcpy(&p[50], sv, 4);
  std::memcpy(&p[66], "3001", 4);
  std::memcpy(&p[82], "secret", 6);
  std::memcpy(&p[90], "1F4", 3);
  return p;
}

TEST(KpSetupReq, ValidRequestAndEachRefusal) {
  kp_setup_req r{};
  const char* why = nullptr;
  ASSERT_TRUE(kp_parse_setup_req(view(setupRequest()), &r, &why));
  EXPECT_EQ(r.mode, 0);
  EXPECT_EQ(r.ip[3], 7);
  EXPECT_EQ(r.mask[2], 255);
  EXPECT_EQ(r.server[3], 2);
  EXPECT_STREQ(r.phone_id, "3001");
  EXPECT_STREQ(r.phone_pass, "secret");
  EXPECT_STREQ(r.aom_port, "1F4");

  // Texts that fill their fields have no NUL in the message, yet the parsed copies must be
  // terminated, so the result needs one byte more than each field.
  Bytes full = setupRequest();
  std::memcpy(&full[66], "ABCDEFGHIJKLMNOP", 16); // a 16-character id fills its field
  std::memcpy(&full[82], "12345678", 8);
  ASSERT_TRUE(kp_parse_setup_req(view(full), &r, &why));
  EXPECT_STREQ(r.phone_id, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(r.phone_pass, "12345678");

  // Each row spoils one thing in a valid request, and the reason text must name the field at
  // fault. The port must be one to eight hex digits with a NUL: nine digits, a G and an empty text
  // are refused, and cutting at 92 leaves 1F without its end. A cut at 70 falls inside the id, so
  // that is reported before the missing port.
  struct Bad {
    size_t off;
    std::vector<uint8_t> bytes;
    size_t cut; // payload length, 0 = whole
    const char* why;
  } bad[] = {
      {0, {2}, 0, "mode bytes"},
      {1, {7}, 0, "mode bytes"},
      {66, {'a', 0x01}, 0, "PHONE_ID"},
      {90, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0, "AOM_PORT"},
      {90, {'1', 'G'}, 0, "AOM_PORT"},
      {90, {0}, 0, "AOM_PORT"},
      {0, {}, 92, "AOM_PORT"}, // port text without its NUL
      {0, {}, 70, "PHONE_ID"},
      {0, {}, 0, nullptr},
  };
  for (const auto& b : bad) {
    Bytes p = setupRequest();
    std::copy(b.bytes.begin(), b.bytes.end(), p.begin() + static_cast<long>(b.off));
    if (b.cut != 0) {
      p.resize(b.cut);
    }
    // The last row changes nothing and must pass, which shows that the refusals come from the
    // patches and not from the template.
    if (b.why == nullptr) {
      EXPECT_TRUE(kp_parse_setup_req(view(p), &r, &why));
      continue;
    }
    EXPECT_FALSE(kp_parse_setup_req(view(p), &r, &why)) << b.why;
    EXPECT_STREQ(why, b.why);
  }
}

// Byte 0 must be exactly 1; 2 is refused just like 0. The text starts at byte 4 and must be a full
// dotted address. The longest one has 15 characters and just fits the 16-byte buffer with its NUL,
// so a 16-character text has to be refused.
TEST(KpRegisterAllowed, ServerTextIsBoundedAndDotted) {
  struct Row {
    uint8_t allowed;
    std::string text;
    bool ok;
  } rows[] = {{1, "10.0.0.2", true},    {1, "255.255.255.255", true},    {0, "10.0.0.2", false},
              {2, "10.0.0.2", false},   {1, "10.0.0.256", false},        {1, "10.0.0", false},
              {1, "10.0.0.2x", false},  {1, "1.2.3.4.5", false},         {1, "", false},
              {1, "0010.0.0.2", false}, {1, std::string(16, '1'), false}};
  for (const auto& r : rows) {
    Bytes p(24, 0);
    p[0] = r.allowed;
    // The limit of 20 is what remains of the 24-byte payload after the four leading bytes.
    std::memcpy(&p[4], r.text.data(), std::min<size_t>(r.text.size(), 20));
    char server[16];
    bool allowed = false;
    EXPECT_EQ(kp_parse_register_allowed(view(p), server, &allowed), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(std::string(server), r.text);
    }
  }
  Bytes cut = {1, 0, 0, 0, '1', '.', '2'}; // no NUL before the end of the datagram
  char server[16];
  bool allowed;
  EXPECT_FALSE(kp_parse_register_allowed(view(cut), server, &allowed));
}

TEST(KpDownloadAndDate, BoundsAndRanges) {
  Bytes d(16, 0);
  std::memcpy(d.data(), "10.0.0.9", 8);
  char server[16];
  ASSERT_TRUE(kp_parse_download_req(view(d), server));
  EXPECT_STREQ(server, "10.0.0.9");
  // Sixteen characters without a NUL fill the whole field, so the parser has to stop at its end
  // and refuse.
  std::memset(d.data(), '1', 16);
  EXPECT_FALSE(kp_parse_download_req(view(d), server));

  // Day, month, hour, minute, second and year are at bytes 3 to 8. struct tm counts years from
  // 1900 and months from 0, so year 24 becomes 124 and month 12 becomes 11.
  Bytes t = {0, 0, 0, 21, 12, 9, 30, 15, 24, 0}; // 2024-12-21 09:30:15
  struct tm tm {};
  ASSERT_TRUE(kp_parse_date(view(t), &tm));
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_mday, 21);
  EXPECT_EQ(tm.tm_hour, 9);
  EXPECT_EQ(tm.tm_min, 30);
  EXPECT_EQ(tm.tm_sec, 15);
  struct Bad {
    size_t off;
    // Values just outside each range. Second 60 is refused as well, although struct tm itself
    // could hold a leap second.
    uint8_t v;
  } bad[] = {{3, 0}, {3, 32}, {4, 0}, {4, 13}, {5, 24}, {6, 60}, {7, 60}};
  for (const auto& b : bad) {
    Bytes q = t;
    q[b.off] = b.v;
    EXPECT_FALSE(kp_parse_date(view(q), &tm)) << b.off << "=" << int(b.v);
  }
  // Eight bytes end just before the year, so the date is incomplete and must be refused instead of
  // read past its end.
  t.resize(8);
  EXPECT_FALSE(kp_parse_date(view(t), &tm));
}

// The chain only ever looks at the next slot: if that one is not configured, it returns to slot 1
// and does not search further. From 2 with slot 3 empty the result is 1, even though slot 4 is
// configured. Numbers outside 1 to 4 also lead to 1.
TEST(KpSlots, RotationTableAndAomPorts) {
  struct Row {
    bool c2, c3, c4;
    uint32_t from, to;
  } rows[] = {
      {true, true, true, 1, 2},    {true, true, true, 2, 3},  {true, true, true, 3, 4},
      {true, true, true, 4, 1},    {false, true, true, 1, 1}, {true, false, true, 2, 1},
      {true, true, false, 3, 1},   {true, true, true, 0, 1},  {true, true, true, 5, 1},
      {false, false, false, 1, 1},
  };
  for (const auto& r : rows) {
    // Indexed by slot number, so entry 0 is filler; slot 1 is set in every row because it is where
    // the chain falls back to.
    const bool configured[5] = {false, true, r.c2, r.c3, r.c4};
    EXPECT_EQ(kp_next_slot(r.from, configured), r.to) << r.from << " " << r.c2 << r.c3 << r.c4;
  }
  // The text is hexadecimal, so 100 means 256, with at most eight digits to fit 32 bits. The sign
  // and the leading blank would pass strtoul, so their refusal needs a check of its own. An empty
  // text is valid here and means 0, unlike in a setup request.
  struct Port {
    const char* text;
    bool ok;
    uint32_t value;
  } ports[] = {{"100", true, 256},   {"ff", true, 255},
               {"1F4", true, 0x1F4}, {"FFFFFFFF", true, 0xFFFFFFFF},
               {"", true, 0},        {"123456789", false, 0},
               {"12g", false, 0},    {"-1", false, 0},
               {" 1", false, 0}};
  for (const auto& p : ports) {
    uint32_t v = 7;
    EXPECT_EQ(kp_aom_port_value(p.text, &v), p.ok) << p.text;
    if (p.ok) {
      EXPECT_EQ(v, p.value) << p.text;
    }
  }
}

// Exactly four numbers from 0 to 255 with nothing before, between or after them. 1.2.3.0004 is
// refused although its value would be in range, because the number of digits is limited too.
TEST(KpAddress, DottedTexts) {
  for (const char* ok : {"0.0.0.0", "10.0.0.2", "255.255.255.255", "1.2.3.4"}) {
    EXPECT_TRUE(kp_is_dotted(ok)) << ok;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", ".1.2.3", "1..2.3", "256.1.1.1", "1.2.3.4 ",
                          "a.b.c.d", "1.2.3.0004"}) {
    EXPECT_FALSE(kp_is_dotted(bad)) << bad;
  }
  const uint8_t b[4] = {192, 168, 100, 255};
  // Sized for the longest address, 15 characters and the NUL, which the chosen bytes come close to
  // filling.
  char t[16];
  kp_ip_text(b, t);
  EXPECT_STREQ(t, "192.168.100.255");
}

} // namespace
