// Dial-address utilities.
#include "tsg_dial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

tsg_dial_addr addr(const char* text) {
  tsg_dial_addr a{};
  tsg_ascii_to_dial_addr(text, &a);
  return a;
}

std::string text(const tsg_dial_addr& a) {
  // An address holds at most 30 digits, so 32 characters leave room for the terminator.
  char t[32];
  tsg_dial_addr_to_ascii(&a, t);
  return t;
}

TEST(DialAddress, CharactersAndDigitValues) {
  struct Case {
    char c;
    uint8_t d;
    char back; // 0: no character
  };
  // The way back is not exact: 'e' and 'E' share 14 with '*' and return as '*', and upper-case
  // letters return in lower case. Codes above 15 have no character here, and 255 marks input that
  // is no digit at all.
  const Case cases[] = {{'0', 0, '0'},  {'9', 9, '9'},  {'a', 10, 'a'}, {'D', 13, 'd'},
                        {'*', 14, '*'}, {'e', 14, '*'}, {'E', 14, '*'}, {'#', 15, '#'},
                        {'f', 15, '#'}, {'F', 15, '#'}, {',', 128, 0},  {'!', 129, 0},
                        {'%', 127, 0},  {'g', 255, 0},  {' ', 255, 0},  {'-', 255, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(tsg_ascii_to_dial_digit(c.c), c.d) << c.c;
    EXPECT_EQ(tsg_dial_digit_to_ascii(c.d), c.back) << c.c;
  }
}

TEST(DialAddress, TextToAddressAndBack) {
  tsg_dial_addr a{};
  EXPECT_EQ(tsg_ascii_to_dial_addr("12,34#", &a), 6);
  // Seven bytes are compared although the count is 6, to see that the byte after the last digit is
  // 0.
  EXPECT_EQ(std::vector<uint8_t>(a.digits, a.digits + 7),
            (std::vector<uint8_t>{1, 2, 128, 3, 4, 15, 0}));
  EXPECT_EQ(text(a), "12,34#");

  EXPECT_EQ(tsg_ascii_to_dial_addr("1-2 x3", &a), 3); // others skipped
  EXPECT_EQ(text(a), "123");
  // The count includes the two codes without text, so it can exceed the length of the text made
  // from the address.
  EXPECT_EQ(tsg_ascii_to_dial_addr("1!2%3", &a), 5);
  EXPECT_EQ(text(a), "123"); // 129 and 127 have no text
  const std::string many(35, '7');
  EXPECT_EQ(tsg_ascii_to_dial_addr(many.c_str(), &a), 30);
  EXPECT_EQ(text(a), std::string(30, '7'));

  tsg_dial_addr empty{};
  char t[32] = "x";
  EXPECT_EQ(tsg_dial_addr_to_ascii(&empty, t), 0);
  EXPECT_STREQ(t, "");
  // A null argument gives 1, while a successful conversion gives 0 even for an empty address.
  EXPECT_EQ(tsg_dial_addr_to_ascii(nullptr, t), 1);
  EXPECT_EQ(tsg_dial_addr_to_ascii(&a, nullptr), 1);
}

TEST(DialAddress, CopyCompareAppendExtract) {
  tsg_dial_addr to = addr("99");
  const tsg_dial_addr from = addr("123");
  tsg_copy_dial_addr(&to, &from);
  EXPECT_EQ(text(to), "123");
  const tsg_dial_addr full = addr(std::string(30, '1').c_str());
  tsg_copy_dial_addr(&to, &full);
  // Copying takes fewer than 30 digits; a full address leaves the target empty instead of cutting
  // it or keeping "123".
  EXPECT_EQ(to.count, 0);

  int n = 0;
  const tsg_dial_addr a = addr("1245");
  // The result is the difference of the first digits that differ, and n counts the digits
  // compared, including that one. A complete prefix gives 0.
  EXPECT_EQ(tsg_dial_addr_match(&from, &a, &n), 3 - 4);
  EXPECT_EQ(n, 3);
  const tsg_dial_addr prefix = addr("12");
  EXPECT_EQ(tsg_dial_addr_match(&prefix, &a, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(tsg_dial_addr_compare(&a, &from), 4 - 3);

  tsg_dial_addr x = addr(std::string(15, '1').c_str());
  const tsg_dial_addr y = addr(std::string(15, '2').c_str());
  // A refused append returns 0 and leaves the target as it was; 15 and 14 digits make 29, which
  // still fits.
  EXPECT_EQ(tsg_dial_addr_append(&x, &y), 0); // 30 is not below 30
  EXPECT_EQ(x.count, 15);
  const tsg_dial_addr z = addr(std::string(14, '2').c_str());
  EXPECT_EQ(tsg_dial_addr_append(&x, &z), 14);
  EXPECT_EQ(text(x), std::string(15, '1') + std::string(14, '2'));

  const tsg_dial_addr six = addr("123456");
  struct Case {
    int start;
    int n;
    const char* out;
  };
  // The start counts from 0 and the length is cut at the end: from 4, nine digits asked for give
  // "56". A start at or past the end empties the output.
  const Case cases[] = {{2, 3, "345"}, {4, 9, "56"}, {0, 6, "123456"}, {6, 2, ""}, {7, 2, ""}};
  for (const Case& c : cases) {
    tsg_dial_addr out = addr("999");
    EXPECT_EQ(tsg_dial_addr_extract(&six, &out, c.start, c.n),
              static_cast<int>(std::string(c.out).size()));
    EXPECT_EQ(text(out), c.out) << c.start << " " << c.n;
  }
}

} // namespace
