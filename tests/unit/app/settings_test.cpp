// The application stage's settings: defaults written for missing keys,
// the placeholder word, the older VLAN key, range checks, the server slot
// in use; the accessors and the settings helpers of the device menu.
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "app/app_mcb.h"
#include "app/menu_helpers.h"
#include "app_fixture.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace app_test;

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const Boot kStatic{
    {{"NETWORK_MODE", "STATIC"}, {"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000"}}};

// The settings given, everything else of the application stage removed,
// then the control block filled again.
void fill(const Settings& s) {
  // Keys outlive a fill, and defaults are written back for missing ones, so without this removal a
  // case would read what the case before it left. Keys not listed, such as NETWORK_MODE,
  // PNP_ENABLE or ADSL_PASS, keep their last value, so a test that depends on one sets it itself.
  for (const char* k :
       {"VLAN_LAN_PORT", "VLAN_PC_PORT", "VLAN_ENABLE_LAN2VIRT", "VLAN_ID_LAN2VIRT",
        "VLAN_PRI_LAN2VIRT", "VLAN_ENABLE_LAN2PC", "VLAN_ID_LAN2PC", "VLAN_PRI_LAN2PC",
        "VLAN_ID_PHONE_PCPORT", "TOS_VALUE", "PHONE_PASS", "8021X_ID", "SYSTEM_IP_2"}) {
    sys_unsetenv(k);
  }
  // Written after the removal, so a given key that is also in the list above survives.
  for (const auto& [k, v] : s) {
    sys_setenv(k.c_str(), v.c_str());
  }
  // Reads the keys into main_mcb and prints its complaints; callers look at both only after this
  // call.
  app_initialize_main();
}

// One VLAN group as a single value, so one EXPECT_EQ covers enable, id and priority together. The
// defaulted comparison is what EXPECT_EQ uses.
struct Vlan {
  uint32_t en;
  uint16_t id;
  uint8_t pri;
  bool operator==(const Vlan&) const = default;
};
// Copies the fields at the time of the call, so it has to follow the fill being checked.
Vlan lan2virt() { return {main_mcb.lan2virt_enable, main_mcb.lan2virt_id, main_mcb.lan2virt_pri}; }
Vlan lan2pc() { return {main_mcb.lan2pc_enable, main_mcb.lan2pc_id, main_mcb.lan2pc_pri}; }

TEST(Settings, VlanAndTosFromTheirKeysWithRangeChecks) {
  struct Case {
    Settings env;
    Vlan virt;
    Vlan pc;
    uint16_t pcport;
    uint8_t tos;
    const char* invalid; // the key named in the line, or ""
  };
  // A group without keys ends as {0, 2, 0}. A bad id or priority resets the whole group: enable 1
  // with id 4096 gives {0, 2, 0}, so the group ends disabled. A bad enable costs only itself:
  // enable 2 with id 7 gives {0, 7, 0}. The upper limits 4095, 7 and 255 are accepted and the next
  // number is not; "12x" is refused rather than read as 12.
  const Case cases[] = {
      {{}, {0, 2, 0}, {0, 2, 0}, 2, 30, ""},
      {{{"VLAN_ENABLE_LAN2VIRT", "1"}, {"VLAN_ID_LAN2VIRT", "100"}, {"VLAN_PRI_LAN2VIRT", "5"}},
       {1, 100, 5},
       {0, 2, 0},
       2,
       30,
       ""},
      {{{"VLAN_ENABLE_LAN2PC", "1"},
        {"VLAN_ID_LAN2PC", "4095"},
        {"VLAN_PRI_LAN2PC", "7"},
        {"TOS_VALUE", "255"}},
       {0, 2, 0},
       {1, 4095, 7},
       2,
       255,
       ""},
      {{{"VLAN_ENABLE_LAN2PC", "1"}, {"VLAN_ID_LAN2PC", "4096"}},
       {0, 2, 0},
       {0, 2, 0},
       2,
       30,
       "VLAN_ID_LAN2PC"},
      {{{"VLAN_ENABLE_LAN2VIRT", "1"}, {"VLAN_PRI_LAN2VIRT", "8"}},
       {0, 2, 0},
       {0, 2, 0},
       2,
       30,
       "VLAN_PRI_LAN2VIRT"},
      {{{"VLAN_ENABLE_LAN2VIRT", "2"}, {"VLAN_ID_LAN2VIRT", "7"}},
       {0, 7, 0},
       {0, 2, 0},
       2,
       30,
       "VLAN_ENABLE_LAN2VIRT"},
      {{{"VLAN_ENABLE_LAN2VIRT", "1"}, {"VLAN_ID_LAN2VIRT", "12x"}},
       {0, 2, 0},
       {0, 2, 0},
       2,
       30,
       "VLAN_ID_LAN2VIRT"},
      {{{"VLAN_ID_PHONE_PCPORT", "300"}, {"TOS_VALUE", "0"}}, {0, 2, 0}, {0, 2, 0}, 300, 0, ""},
      {{{"VLAN_ID_PHONE_PCPORT", "5000"}}, {0, 2, 0}, {0, 2, 0}, 2, 30, "VLAN_ID_PHONE_PCPORT"},
      {{{"TOS_VALUE", "256"}}, {0, 2, 0}, {0, 2, 0}, 2, 30, "TOS_VALUE"},
      {{{"TOS_VALUE", "-1"}}, {0, 2, 0}, {0, 2, 0}, 2, 30, "TOS_VALUE"},
  };
  FlashFile flash;
  flash.open();
  run([&cases] {
    boot(kStatic);
    for (const Case& c : cases) {
      // Taking the console drops the lines of the boot or of the previous case, so the counts
      // below belong to this fill alone.
      console();
      fill(c.env);
      const std::string out = console();
      // The label holds just the first setting, and three cases begin with VLAN_ENABLE_LAN2VIRT=1;
      // the expected values in a failure tell them apart.
      const std::string what =
          c.env.empty() ? "defaults" : c.env.front().first + "=" + c.env.front().second;
      EXPECT_EQ(lan2virt(), c.virt) << what;
      EXPECT_EQ(lan2pc(), c.pc) << what;
      EXPECT_EQ(main_mcb.pcport_vlan_id, c.pcport) << what;
      EXPECT_EQ(main_mcb.tos, c.tos) << what;
      // Exactly one complaint for a bad key: resetting the rest of its group must not print more,
      // and defaults for missing keys must not count as invalid.
      EXPECT_EQ(countLines(out, "Invalid Parameter"), *c.invalid != '\0' ? 1 : 0) << what << "\n"
                                                                                  << out;
      if (*c.invalid != '\0') {
        EXPECT_EQ(countLines(out, std::string("[BOOTMSG] Invalid Parameter : ") + c.invalid), 1)
            << out;
      }
    }
  });
}

TEST(Settings, OlderVlanKeyBecomesTheThreeKeys) {
  struct Case {
    const char* triple;
    Vlan virt;
    const char* keys[3];
    bool invalid;
  };
  // The text is enable, id and priority separated by spaces. It is taken whole or not at all: in
  // "1 4096 5" only the id is out of range, yet enable and priority fall back too. Two or four
  // numbers are refused the same way.
  const Case cases[] = {
      {"1 100 5", {1, 100, 5}, {"1", "100", "5"}, false},
      {"0 2 7", {0, 2, 7}, {"0", "2", "7"}, false},
      {"1 4096 5", {0, 2, 0}, {"0", "2", "0"}, true},
      {"1 100", {0, 2, 0}, {"0", "2", "0"}, true},
      {"1 100 5 9", {0, 2, 0}, {"0", "2", "0"}, true},
  };
  FlashFile flash;
  flash.open();
  run([&cases] {
    boot(kStatic);
    for (const Case& c : cases) {
      console();
      // fill does not remove this key, so its absence further down shows that the initialization
      // deleted it.
      sys_setenv("VLAN_TAG_LAN2VIRT", "1");
      // The PC triple is good in every round, which shows that a refused LAN triple does not
      // disturb the other group.
      fill({{"VLAN_LAN_PORT", c.triple}, {"VLAN_PC_PORT", "1 200 3"}});
      const std::string out = console();
      EXPECT_EQ(lan2virt(), c.virt) << c.triple;
      // The extra parentheses keep the macro from splitting the braced value at its commas.
      EXPECT_EQ((Vlan{1, 200, 3}), lan2pc());
      // The converted values are stored as keys of their own, and for a refused triple the
      // defaults are stored instead.
      EXPECT_EQ(env("VLAN_ENABLE_LAN2VIRT"), c.keys[0]) << c.triple;
      EXPECT_EQ(env("VLAN_ID_LAN2VIRT"), c.keys[1]) << c.triple;
      EXPECT_EQ(env("VLAN_PRI_LAN2VIRT"), c.keys[2]) << c.triple;
      EXPECT_EQ(env("VLAN_TAG_LAN2VIRT"), "<absent>");
      EXPECT_EQ(env("VLAN_LAN_PORT"), c.triple); // the older key stays
      EXPECT_EQ(countLines(out, std::string("lan vlan = ") + c.triple), 1) << out;
      EXPECT_EQ(countLines(out, "[BOOTMSG] Invalid Parameter : VLAN_LAN_PORT"), c.invalid ? 1 : 0)
          << out;
      EXPECT_EQ(countLines(out, "[VLAN of PC en = 1, id = 200, pri = 3"), 1) << out;
    }
  });
}

TEST(Settings, PlaceholderWordCountsAsMissingWhereItShould) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    fill({{"PHONE_PASS", APP_PLACEHOLDER_WORD},
          {"8021X_ID", APP_PLACEHOLDER_WORD},
          {"ADSL_PASS", APP_PLACEHOLDER_WORD},
          {"AOM_PORT", APP_PLACEHOLDER_WORD}});
    const std::string out = console();
    // The default replaces the word in both places, the stored key and the control block.
    EXPECT_EQ(env("PHONE_PASS"), "0917");
    EXPECT_STREQ(main_mcb.server_pass, "0917");
    EXPECT_EQ(env("8021X_ID"), "0");
    EXPECT_STREQ(main_mcb.dot1x_id, "0");
    // for these keys the word is a value like any other
    EXPECT_EQ(env("ADSL_PASS"), APP_PLACEHOLDER_WORD);
    EXPECT_EQ(env("AOM_PORT"), APP_PLACEHOLDER_WORD);
    EXPECT_EQ(countLines(out, "[BOOTMSG] Parameter empty : PHONE_PASS"), 1);
    EXPECT_EQ(countLines(out, "[BOOTMSG] Parameter empty : ADSL_PASS"), 0);
  });
}

TEST(Settings, ModesFlagsAndTheServerSlotInUse) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    struct Mode {
      const char* text;
      uint8_t mode;
    };
    // The words are matched with their case: "pppd" gives 0, as the empty text does.
    for (const Mode m : {Mode{"STATIC", 1}, Mode{"DHCP", 2}, Mode{"PPPD", 3}, Mode{"PPPS", 4},
                         Mode{"pppd", 0}, Mode{"", 0}}) {
      fill({{"NETWORK_MODE", m.text}});
      EXPECT_EQ(app_get_network_mode(), m.mode) << m.text;
    }
    fill({{"PNP_ENABLE", "TRUE"}, {"8021X_ENABLE", "1"}, {"ADSL_ID", std::string(200, 'x')}});
    EXPECT_EQ(app_get_pnp_enable(), 1U);
    EXPECT_EQ(main_mcb.dot1x_on, 1U);
    EXPECT_EQ(std::string(main_mcb.adsl_id), std::string(127, 'x')); // cut at the field's end
    // The two flags swap spellings here: PNP_ENABLE takes "TRUE" but not "true", and 8021X_ENABLE
    // takes "1" but not "TRUE".
    fill({{"PNP_ENABLE", "true"}, {"8021X_ENABLE", "TRUE"}});
    EXPECT_EQ(app_get_pnp_enable(), 0U);
    EXPECT_EQ(main_mcb.dot1x_on, 0U);

    EXPECT_EQ(multi_server_support, 0U);
    // Chosen before the fill, because server_pass is filled from the slot in use; slot 2 reads the
    // keys ending in _2.
    current_server_index = 2;
    fill({{"SYSTEM_IP_2", "127.0.0.9"}, {"PHONE_ID_2", "2002"}, {"PHONE_PASS_2", "p2"}});
    EXPECT_EQ(multi_server_support, 1U);
    EXPECT_STREQ(app_get_system_ip(), "127.0.0.9");
    EXPECT_STREQ(app_get_phone_id(), "2002");
    EXPECT_STREQ(main_mcb.server_pass, "p2");
    current_server_index = 7; // any other value is slot 1
    fill({{"SYSTEM_IP", "127.0.0.8"}});
    EXPECT_STREQ(app_get_system_ip(), "127.0.0.8");
    // The index is a global that this test changed, so it goes back to slot 1.
    current_server_index = 1;

    sys_setenv("IMAGE_INDEX", "1");
    sys_setenv("IMAGE1_VER", "1.2.3");
    sys_setenv("IMAGE2_VER", "2.0.0");
    const char* ver = app_get_phone_ver();
    EXPECT_STREQ(ver, "1.2.3");
    sys_setenv("IMAGE1_VER", "9.9.9"); // a copy, not the flash
    EXPECT_STREQ(ver, "1.2.3");
    // No fill is needed in between: the version is looked up by IMAGE_INDEX at each call.
    sys_setenv("IMAGE_INDEX", "2");
    EXPECT_STREQ(app_get_phone_ver(), "2.0.0");
  });
}

TEST(Settings, AccessorsOfThePppAddresses) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    ppp_set_localAddr("127.0.0.20");
    ppp_set_remoteAddr("127.0.0.21");
    ppp_set_ifName(std::string(40, 'p').c_str());
    EXPECT_STREQ(ppp_get_localAddr(), "127.0.0.20");
    EXPECT_STREQ(ppp_get_remoteAddr(), "127.0.0.21");
    EXPECT_EQ(std::string(ppp_get_ifName()), std::string(31, 'p'));
    // The comparison is exact, so it also shows that setting the interface name prints nothing.
    EXPECT_EQ(console(), "PPP: Local Address : 127.0.0.20\nPPP: Remote Address : 127.0.0.21\n");
  });
}

TEST(MenuSettings, AddressSettersRebuildTheBootLines) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    set_ip_addr("127.000.0.7");
    set_netmask("255.255.255.0");
    set_gateway("127.0.0.1");
    EXPECT_EQ(env("IPA"), "127.0.0.7");
    EXPECT_EQ(env("BLINE_MAC0"), "cpmac(0,0)host:file e=127.0.0.7:ffffff00 g=127.0.0.1");
    EXPECT_EQ(env("BLINE_ESWITCH"), "esw(3,0)host:file e=127.0.0.7:ffffff00 g=127.0.0.1");
    EXPECT_STREQ(show_ip_addr(), "127.0.0.7");
    // In DHCP mode the address and gateway shown are no longer the ones set above. The mask is the
    // same in both modes, so its check alone would not reveal the switch.
    sys_setenv("NETWORK_MODE", "DHCP");
    EXPECT_STREQ(show_ip_addr(), "10.0.0.3");
    EXPECT_STREQ(show_netmask(), "255.255.255.0");
    EXPECT_STREQ(show_gateway(), "10.0.0.1");
    set_phone_id("3003");
    EXPECT_STREQ(show_phone_id(), "3003");
    // A missing key must show as an empty text; a null pointer would fail this comparison.
    sys_unsetenv("ADSL_ID");
    EXPECT_STREQ(show_pppoe_id(), "");
  });
}

} // namespace
