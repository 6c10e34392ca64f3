// The device-menu checks and text entry.
#include "app/menu_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Checks, IpIsValid) {
  struct Case {
    const char* text;
    int valid;
  };
  const Case cases[] = {
      {"10.0.0.1", 1},   {"192.168.100.1", 1}, {"10.0.0.0", 0}, // last octet 0
      {"10.0.0", 0},     {"10.0.0.1a", 0},     {"255.255.255.255", 0}, {"1.2.3", 0},
      {"", 0},           {"10.0.1.0", 0},      {"0.0.0.1", 1},         {"10..0.1", 0},
      {"10.0.0.256", 0}, {"10.0.0.1.", 0},     {"10.0.0.1 ", 0},       {"256.0.0.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPisValid(c.text), c.valid) << c.text;
  }
  EXPECT_EQ(IPisValid(nullptr), 0);
  // This check reads the stars as the separators between octets.
  EXPECT_EQ(check_ip_format("192*168*0*5"), 1);
  EXPECT_EQ(check_ip_format("192*168*0*0"), 0);
  EXPECT_EQ(check_ip_format(std::string(60, '1').c_str()), 0);
}

TEST(Checks, IpValidAndItsRewrite) {
  EXPECT_EQ(ip_valid("10.0.0.1"), 1);
  EXPECT_EQ(ip_valid("10.0.0.300"), 0);
  EXPECT_EQ(ip_valid("10.0.0."), 0);
  EXPECT_EQ(ip_valid("10.0.0.1.2"), 0);
  EXPECT_EQ(ip_valid("-1.0.0.1"), 0);
  // Leading zeros are dropped and the digits stay decimal; text that is no address becomes
  // 0.0.0.0.
  EXPECT_STREQ(ip_check("010.000.0.07"), "10.0.0.7");
  EXPECT_STREQ(ip_check("junk"), "0.0.0.0");
}

TEST(Checks, VlanTosAndServerSlot) {
  struct Case {
    const char* text;
    int valid;
  };
  // A lone 0 passes, while a leading 1 needs two more numbers: 4094 and 7 pass, but 4095 in second
  // place or 8 or -1 in third fails.
  for (const Case c :
       {Case{"0", 1}, Case{"1 1 0", 0}, Case{"1 4094 7", 1}, Case{"1 4095 7", 0}, Case{"1 2 8", 0},
        Case{"1 2 -1", 0}, Case{"2 100 1", 0}, Case{"abc", 0}, Case{"1 2", 0}}) {
    EXPECT_EQ(vlan_valid(c.text), c.valid) << c.text;
  }
  for (const Case c : {Case{"0", 1}, Case{"255", 1}, Case{"256", 0}, Case{"-1", 0}, Case{"x", 0}}) {
    EXPECT_EQ(tos_valid(c.text), c.valid) << c.text;
  }
  for (const Case c : {Case{"0", 0}, Case{"1", 1}, Case{"4", 1}, Case{"5", 0}, Case{"", 0}}) {
    EXPECT_EQ(index_valid(c.text), c.valid) << c.text;
  }
  EXPECT_EQ(index_valid(nullptr), 0);
}

TEST(TextEntry, MultiTapCyclesThroughAKeysCharacters) {
  // The entry state outlives a call, so it is cleared first to make the next press count as a new
  // one.
  Char_param_clear();
  EXPECT_EQ(key_dial_digit_to_ascii(2), '2');
  EXPECT_EQ(key_dial_digit_to_ascii(2), 'A');
  EXPECT_EQ(key_dial_digit_to_ascii(2), 'B');
  // Another key starts at its own first character, and key 1 has just one to give.
  EXPECT_EQ(key_dial_digit_to_ascii(3), '3');
  EXPECT_EQ(key_dial_digit_to_ascii(1), '1');
  EXPECT_EQ(key_dial_digit_to_ascii(1), '1');
  // past the table's end it starts again
  const std::string seven = "7PQRSpqrs";
  std::string got;
  // Nine characters and ten presses: the tenth is back at '7'.
  for (size_t i = 0; i <= seven.size(); ++i) {
    got += static_cast<char>(key_dial_digit_to_ascii(7));
  }
  EXPECT_EQ(got, seven + "7");
  EXPECT_EQ(key_dial_digit_to_ascii(0), '0');
  EXPECT_EQ(key_dial_digit_to_ascii(0), '@');
  EXPECT_EQ(key_dial_digit_to_ascii(10), 0);
  // 255 is no dial key, so whichever key comes next is seen as a change.
  EXPECT_EQ(Char_param_clear(), 255);
  EXPECT_EQ(INPUT_KEY, 255);
}

TEST(MenuTask, SendBeforeItsQueueExistsIsRefused) { EXPECT_EQ(umenu_send_message(1), 0); }

} // namespace
