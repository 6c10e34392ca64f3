// PPPoE frames and control-protocol packets: what the parsers take from
// well-formed input, what they refuse, the bytes the builders write, and
// the CHAP answer.
#include "ppp/ppp_frames.h"
#include "ppp/ppp_internal.h"

#include "netns_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Hex text lets whole frames be compared with string literals, and a mismatch prints readably. The
// parser tests go the other way, through unhex, and then damage or cut the bytes.
std::string hex(const uint8_t* p, size_t n) { return nettest::hex(Bytes(p, p + n)); }
std::string hex(const Bytes& b) { return nettest::hex(b); }

Bytes unhex(const std::string& s) {
  Bytes b;
  // Takes two digits at a time, so "0a" gives 10. Writing i + 1 < size, and not i < size - 1,
  // keeps an empty text from wrapping around; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return b;
}

// A PADO as a concentrator sends it, padded to the Ethernet minimum.
const std::string kPado = "00e0a66646a2"  // to the module
                          "02ac00000007"  // from the concentrator
                          "8863"          // discovery stage
                          "1107"          // version and type 1, PADO
                          "0000"          // session 0
                          "0022"          // payload length 34
                          "01020005" "616373696d"          // AC-Name "acsim"
                          "01010000"                       // Service-Name, any
                          "010300040000002a"               // Host-Uniq 42
                          "01040009" "c0ffee0102030405ff"  // AC-Cookie
                          "000000000000";                  // padding

TEST(PppoeFrames, ADiscoveryFrameWithItsTags) {
  const Bytes f = unhex(kPado);
  // 20 bytes of Ethernet and PPPoE headers, 34 of tags (9 + 4 + 8 + 13) and 6 of padding.
  ASSERT_EQ(f.size(), 60U);
  ppp::PppoeFrame p{};
  ASSERT_TRUE(ppp::parsePppoe(f.data(), f.size(), &p));
  EXPECT_EQ(hex(p.dst, 6), "00e0a66646a2");
  EXPECT_EQ(hex(p.src, 6), "02ac00000007");
  EXPECT_EQ(p.etherType, ppp::ETH_PPPOE_DISCOVERY);
  EXPECT_EQ(p.code, ppp::PPPOE_PADO);
  EXPECT_EQ(p.session, 0);
  EXPECT_EQ(p.payloadLength, 34U) << "the padding is not payload";
  std::vector<ppp::PppoeTag> tags;
  ASSERT_TRUE(ppp::parsePppoeTags(p.payload, p.payloadLength, &tags));
  ASSERT_EQ(tags.size(), 4U);
  EXPECT_EQ(tags[0].type, ppp::TAG_AC_NAME);
  // The value carries no terminating zero, so the string is built from its length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags[0].value), tags[0].length), "acsim");
  EXPECT_EQ(tags[1].type, ppp::TAG_SERVICE_NAME);
  EXPECT_EQ(tags[1].length, 0);
  EXPECT_EQ(tags[2].type, ppp::TAG_HOST_UNIQ);
  EXPECT_EQ(hex(tags[2].value, tags[2].length), "0000002a");
  EXPECT_EQ(tags[3].type, ppp::TAG_AC_COOKIE);
  EXPECT_EQ(tags[3].length, 9);
}

TEST(PppoeFrames, WhatIsNoPppoeFrameIsRefused) {
  struct Case {
    const char* what;
    size_t at; // byte to change (or the length to cut to when value < 0)
    int value;
  };
  // The offsets count from the start of the frame: 12 and 13 hold the EtherType, 14 the version
  // and type, 18 and 19 the payload length. Writing 0x01 at 18 turns 0x0022 into 0x0122, or 290
  // bytes, where only 40 follow the headers. The cut to 19 is one byte short of the 20 header
  // bytes.
  const Case cases[] = {
      {"shorter than the two headers", 19, -1},
      {"another EtherType", 13, 0x00},
      {"version 2", 14, 0x21},
      {"type 2", 14, 0x12},
      {"a length past the frame", 18, 0x01},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so exactly one thing is wrong with the frame.
    Bytes f = unhex(kPado);
    if (c.value < 0) {
      f.resize(c.at);
    } else {
      f[c.at] = static_cast<uint8_t>(c.value);
    }
    ppp::PppoeFrame p{};
    EXPECT_FALSE(ppp::parsePppoe(f.data(), f.size(), &p)) << c.what;
  }
  std::vector<ppp::PppoeTag> tags;
  // The tag announces 8 bytes and only 4 follow.
  const Bytes runsPast = unhex("010300080000002a");
  EXPECT_FALSE(ppp::parsePppoeTags(runsPast.data(), runsPast.size(), &tags));
  // One byte is left after a complete tag, too few for the next four-byte tag header.
  const Bytes leftOver = unhex("01010000ab");
  EXPECT_FALSE(ppp::parsePppoeTags(leftOver.data(), leftOver.size(), &tags));
  // The bytes ffff after the end tag would be a broken tag if they were read. The end tag itself
  // is not reported, so one tag remains.
  const Bytes ended = unhex("0101000000000000ffff");
  ASSERT_TRUE(ppp::parsePppoeTags(ended.data(), ended.size(), &tags)) << "End-Of-List ends it";
  EXPECT_EQ(tags.size(), 1U);
}

TEST(ControlPackets, HeaderLengthAndOptions) {
  // A Configure-Request with MRU 1492 and a magic number, then padding.
  const Bytes req = unhex("01070012" "010405d4" "05061234abcd" "03040000" "0000");
  ppp::CpPacket p{};
  ASSERT_TRUE(ppp::parseCp(req.data(), req.size(), &p));
  EXPECT_EQ(p.code, ppp::CP_CONF_REQ);
  EXPECT_EQ(p.id, 7);
  // The length field 0x0012 is 18 and counts the 4 header bytes, which leaves 14 for options of 4
  // + 6 + 4 bytes.
  EXPECT_EQ(p.dataLength, 14U) << "bytes after the length are padding";
  std::vector<ppp::CpOption> opts;
  ASSERT_TRUE(ppp::parseCpOptions(p.data, p.dataLength, &opts));
  ASSERT_EQ(opts.size(), 3U);
  EXPECT_EQ(opts[0].type, 1);
  // An option's own length byte counts its type and length too; the parsed length does not, so 4
  // becomes 2.
  EXPECT_EQ(hex(opts[0].data, opts[0].length), "05d4");
  EXPECT_EQ(hex(opts[1].data, opts[1].length), "1234abcd");
  EXPECT_EQ(opts[2].length, 2);

  // In turn: shorter than the header, a length of 3 that is less than the header, and a length of
  // 255 in a packet of 6 bytes.
  for (const char* bad : {"0107", "01070003", "010700ff0000"}) {
    const Bytes b = unhex(bad);
    EXPECT_FALSE(ppp::parseCp(b.data(), b.size(), &p)) << bad;
  }
  // In turn: no length byte, a length below the two-byte option header, an option of 5 bytes that
  // leaves a single byte over, and a length of 4 with only 3 bytes present.
  for (const char* bad : {"01", "0101", "0105010405d4", "010405"}) {
    const Bytes b = unhex(bad);
    EXPECT_FALSE(ppp::parseCpOptions(b.data(), b.size(), &opts)) << bad;
  }
}

TEST(PppoeFrames, TheFramesTheModuleBuilds) {
  const uint8_t module[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
  const uint8_t ac[6] = {0x02, 0xac, 0x00, 0x00, 0x00, 0x07};
  const uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const uint8_t uniq[4] = {0, 0, 0, 1};
  // The payload length 000c is 4 bytes for the empty Service-Name plus 8 for Host-Uniq.
  const Bytes padi = ppp::buildDiscoveryFrame(
      all, module, ppp::PPPOE_PADI, 0,
      {{ppp::TAG_SERVICE_NAME, nullptr, 0}, {ppp::TAG_HOST_UNIQ, uniq, 4}});
  EXPECT_EQ(hex(padi), "ffffffffffff" "00e0a66646a2" "8863" "1109" "0000" "000c"
                       "01010000" "0103000400000001");
  const Bytes echo = ppp::buildCp(ppp::LCP_ECHO_REQ, 3, uniq, 4);
  // The PPPoE length 000a covers the two protocol bytes c021 and the 8-byte echo packet.
  const Bytes s = ppp::buildSessionFrame(ac, module, 0x1234, ppp::PPP_LCP, echo.data(), echo.size());
  EXPECT_EQ(hex(s), "02ac00000007" "00e0a66646a2" "8864" "1100" "1234" "000a"
                    "c021" "09030008" "00000001");
  // With the two protocol bytes added, this is one byte over the limit; the builder reports that
  // by returning an empty frame.
  const Bytes big(ppp::PPPOE_MAX_PAYLOAD - 1, 0);
  EXPECT_TRUE(ppp::buildSessionFrame(ac, module, 1, ppp::PPP_IP, big.data(), big.size()).empty())
      << "a payload past 1494 bytes does not fit";
}

TEST(Chap, TheAnswerIsMd5OfIdentifierSecretAndChallenge) {
  uint8_t challenge[16];
  // The challenge runs from 00 to 0f and so begins with a zero byte: it has to be hashed by its
  // length, not as a text.
  for (int i = 0; i < 16; ++i) {
    challenge[i] = static_cast<uint8_t>(i);
  }
  uint8_t out[16];
  ppp::chapMd5(0x17, "s3cret", challenge, sizeof challenge, out);
  EXPECT_EQ(hex(out, 16), "45a2060334551b209f2939c120cfe888");
}

} // namespace
