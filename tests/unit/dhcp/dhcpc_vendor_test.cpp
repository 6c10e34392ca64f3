// The plug-and-play vendor text of option 43: its check, the provisioning
// location and the VLAN taken from it, and what the module refuses.
#include "pform/application/dhcp/dhcpc_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The first item that is not empty must begin with the tag in either case, so "tvrx" passes too,
// and a tftp location must follow it. The result is 0 or -1, with nothing extracted.
TEST(VendorText, CheckOfTheMakerTagAndLocation) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"TVR,TFTP://10.1.2.3", 0},
      {"tvrx,tftp://10.1.2.3/dir", 0},
      {",,tvr,,tftp://provisioning.lab", 0}, // empty items do not count
      {"tvr, tftp://10.1.2.3/dir/sub ,vlan-id=100", 0},
      {"tvr,tftp://a.b.c", -1},   // host of 5 characters
      {"acme,tftp://10.1.2.3", -1}, // another maker
      {"tvr", -1},                  // no location
      {"tvr,http://10.1.2.3", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkKDXOrOption(c.text), c.want) << c.text;
  }
  // A null text is refused like an empty one.
  EXPECT_EQ(checkKDXOrOption(nullptr), -1);
}

// Errors in the VLAN items and in the location weigh differently. A bad id drops the VLAN together
// with its priority, a bad priority only becomes 0, and the result stays 0 in both cases. A bad
// location gives -1 and leaves host and dir empty.
TEST(VendorText, LocationAndVlan) {
  struct Case {
    const char* text;
    int result;
    const char* host;
    const char* dir;
    bool vlan;
    uint16_t id;
    uint8_t pri;
  } cases[] = {
      {"tvr,tftp://10.0.0.10/cfg,vlan-id=20,vlan-qos=5", 0, "10.0.0.10", "cfg", true, 20, 5},
      {"TVR,TFTP://10.1.2.3", 0, "10.1.2.3", "", false, 0, 0},
      {"tvr, tftp://10.1.2.3/dir/sub ,vlan-id=100,vlan-qos=6", 0, "10.1.2.3", "dir/sub", true, 100, 6},
      {"tvr,tftp://10.1.2.3,vlan-id100,vlan-qos=6", 0, "10.1.2.3", "", false, 0, 0}, // no "="
      {"tvr,tftp://prov-1.example.lab/a,VLAN-ID = 7 ,Vlan-Qos=0", 0, "prov-1.example.lab", "a", true, 7, 0},
      {"tvr,tftp://10.1.2.3,vlan-id=4095,vlan-qos=1", 0, "10.1.2.3", "", false, 0, 0}, // id out of range
      {"tvr,tftp://10.1.2.3,vlan-id=0", 0, "10.1.2.3", "", false, 0, 0},
      {"tvr,tftp://10.1.2.3,vlan-id=20x", 0, "10.1.2.3", "", false, 0, 0},
      {"tvr,tftp://10.1.2.3,vlan-id=4094,vlan-qos=8", 0, "10.1.2.3", "", true, 4094, 0}, // priority out of range
      // what would steer a request to the provisioning server elsewhere
      {"tvr,tftp://10.1.2.3/../etc", -1, "", "", false, 0, 0},
      {"tvr,tftp://10.1.2.3/a\r\nHost: x", -1, "", "", false, 0, 0},
      {"tvr,tftp://evil host.lab/cfg", -1, "", "", false, 0, 0},
      {"tvr,tftp://10.1.2.3:8080/cfg", -1, "", "", false, 0, 0},
      {"tvr,tftp://-bad.lab/cfg", -1, "", "", false, 0, 0},
      {"tvr,ftp://10.1.2.3", -1, "", "", false, 0, 0},
      {"tvr", -1, "", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Zeroed for each row, so that nothing from the row before can pass for a result of this one.
    dhcpc_vendor_info info{};
    EXPECT_EQ(dhcpc_parse_vendor(c.text, &info), c.result) << c.text;
    EXPECT_STREQ(info.host, c.host) << c.text;
    EXPECT_STREQ(info.dir, c.dir) << c.text;
    EXPECT_EQ(info.vlan, c.vlan) << c.text;
    EXPECT_EQ(info.vlan_id, c.id) << c.text;
    EXPECT_EQ(info.vlan_pri, c.pri) << c.text;
  }
}

TEST(VendorText, LongHostAndDirectoryAreCutToTheirFields) {
  // The host has 1 + 70 + 4 = 75 characters and the directory 200. They are cut to 63 and 127,
  // still terminated, and the call succeeds: excess length is no error.
  const std::string host = "h" + std::string(70, 'a') + ".lab";
  const std::string text = "tvr,tftp://" + host + "/" + std::string(200, 'd');
  dhcpc_vendor_info info{};
  EXPECT_EQ(dhcpc_parse_vendor(text.c_str(), &info), 0);
  EXPECT_EQ(std::strlen(info.host), 63U);
  EXPECT_EQ(std::strlen(info.dir), 127U);
}

TEST(VendorText, TrimTakesBlanksAndControlCharactersAtBothEnds) {
  char a[] = " \t tftp://x \r\n";
  // The returned pointer is what counts, as the trimmed text need not start where the array does.
  EXPECT_STREQ(strtrim(a), "tftp://x");
  char b[] = "";
  EXPECT_STREQ(strtrim(b), "");
  // With nothing but blanks, the trimming from both ends must meet at an empty string and not run
  // past the start.
  char c[] = " \n";
  EXPECT_STREQ(strtrim(c), "");
  EXPECT_EQ(strtrim(nullptr), nullptr);
}

} // namespace
