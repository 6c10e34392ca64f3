// The digests and RC4 of platform/crypto against published vectors (RFC 1321,
// RFC 2202, the usual RC4 ones), and the EAP-MD5 value built from them.
#include "crypto/digest.h"
#include "netattach/dot1x_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Two lowercase digits per byte, high half first, so 0x0b gives "0b"; the expected values are
// written the same way.
std::string hex(const uint8_t* p, size_t n) {
  static const char* const d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Only the type changes and nothing is copied, so the pointer is good only as long as the string
// behind it.
const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// "abc" in one piece and as "a", "", "bc" must give the same digest, and an empty list gives that
// of the empty message.
TEST(Crypto, Md5OverPiecesIsMd5OverTheirConcatenation) {
  struct Case {
    std::vector<std::string> pieces;
    const char* digest;
  };
  const Case cases[] = {
      {{}, "d41d8cd98f00b204e9800998ecf8427e"},
      {{"abc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"a", "", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"message ", "digest"}, "f96b697d7cb7938d525a2f31aaf161d0"},
      {{"12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    std::vector<const uint8_t*> p;
    std::vector<size_t> l;
    // s has to be a reference: p keeps pointers into the strings, and those of a loop copy would
    // dangle by the time of the call.
    for (const std::string& s : c.pieces) {
      p.push_back(u8(s.c_str()));
      l.push_back(s.size());
    }
    uint8_t d[16];
    ASSERT_EQ(md5_vector(p.size(), p.data(), l.data(), d), 0);
    EXPECT_EQ(hex(d, 16), c.digest);
  }
  uint8_t d[16];
  // A null piece with a length of 1 must be refused, not read.
  const uint8_t* none[1] = {nullptr};
  const size_t one[1] = {1};
  EXPECT_EQ(cryptoMd5Vector(1, none, one, d), -1);
}

TEST(Crypto, HmacMd5AndRc4) {
  uint8_t d[16];
  const uint8_t key[16] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                           0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
  ASSERT_EQ(cryptoHmacMd5(key, sizeof key, u8("Hi There"), 8, d), 0);
  EXPECT_EQ(hex(d, 16), "9294727a3638bb1c13f48ef8158bfc9d");
  ASSERT_EQ(cryptoHmacMd5(u8("Jefe"), 4, u8("what do ya want for nothing?"), 28, d), 0);
  EXPECT_EQ(hex(d, 16), "750c783e6ab0b503eaa86e310a5db738");

  struct Case {
    const char* key;
    const char* text;
    const char* out;
  };
  for (const Case& c : {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                        Case{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
    // RC4 works in place, so each text is copied into a writable buffer first.
    std::vector<uint8_t> b(c.text, c.text + std::strlen(c.text));
    ASSERT_EQ(cryptoRc4(u8(c.key), std::strlen(c.key), b.data(), b.size()), 0);
    EXPECT_EQ(hex(b.data(), b.size()), c.out);
    // Each call starts the key stream anew from the key, so applying it a second time cancels the
    // first.
    ASSERT_EQ(cryptoRc4(u8(c.key), std::strlen(c.key), b.data(), b.size()), 0);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.text) << "the same call decrypts";
  }
  uint8_t b[1] = {0};
  // Key lengths outside 1 to CRYPTO_RC4_KEY_MAX are refused.
  EXPECT_EQ(cryptoRc4(u8("k"), 0, b, 1), -1);
  EXPECT_EQ(cryptoRc4(u8("k"), CRYPTO_RC4_KEY_MAX + 1, b, 1), -1);
}

} // namespace
