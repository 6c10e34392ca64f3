// The configuration record: its layout and defaults, store and restore,
// and the factory reset.
#include "storage_fixture.h"

#include "flash/flash_host.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage/ffs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using aom_test::runInKernel;
using aom_test::takeConsole;
using stor_test::readFile;
using stor_test::startStorage;
using stor_test::writeFile;
using Bytes = std::vector<uint8_t>;

// A TEST_F case gets its own TempImage, so settings and files stored by one test do not reach the
// next. The AppConfigRecord and AppConfigHelpers cases use plain TEST because they start no
// storage.
class AppConfig : public ::testing::Test {
protected:
  stor_test::TempImage image_;
};

TEST(AppConfigRecord, DefaultsAtTheirOffsets) {
  // The 0xEE fill exposes the fields that the defaults leave alone: ipsec must still read 0xEE at
  // 0x62C2, while a reserved byte that was skipped would show 0xEE instead of 0.
  std::memset(&gw_config_record, 0xEE, sizeof gw_config_record);
  gw_config_record.ipv6 = 1;
  appconfig_restore_defaults(); // no flash: the log keys are not stored
  // The comparison runs on encoded bytes rather than on the struct, so compiler padding and host
  // byte order play no part in it.
  Bytes b(GW_CONFIG_SIZE);
  appConfig_encode(gw_config_record, b.data());
  struct Field {
    size_t offset;
    Bytes bytes;
  };
  // The areas follow one another: 0x000E + 20497 = 0x501F, and 0x62C3 + 6001 = 0x7A34, the size of
  // the record. Resizing one field moves the offsets of those behind it and makes stored files
  // unreadable in the new layout.
  const Field fields[] = {
      {0x0000, {0x03, 0x00}},                                // magic, big-endian
      {0x0002, {3, 3, 20, 0, 0, 1, 1, 1, 3, 3, 3, 3}},       // spylevel .. hf_rxvol
      {0x000E, Bytes(20497, 0)},                             // reserved
      {0x501F, {'a', 'd', 'm', 'i', 'n', 0}},                // web_admin_id
      {0x5033, {'f', 'o', 'b', 'e', 'x', 0}},                // web_admin_pw
      {0x5047, {'u', 's', 'e', 'r', 0}},                     // web_user_id
      {0x505B, {'q', 'u', 'i', 'm', 0}},                     // web_user_pw
      {0x506F, Bytes(320 + 120 + 320 + 120 + 3810, 0)},      // forwards and reservations empty
      {0x62C1, {1, 0xEE}},                                   // ipv6 and ipsec keep their contents
      {0x62C3, Bytes(6001, 0)},                              // reserved
  };
  for (const Field& f : fields) {
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(f.offset),
                    b.begin() + static_cast<long>(f.offset + f.bytes.size())),
              f.bytes)
        << std::hex << f.offset;
  }
}

TEST(AppConfigRecord, DecodeBoundsTextsByTheirFields) {
  // The fill leaves the text fields without a NUL, so decoding has to end each text inside its own
  // field: a 20-byte password gives 19 characters, a 6-byte port 5 and a 13-byte mac 12.
  Bytes b(GW_CONFIG_SIZE, 'A');
  b[0] = 0x03;
  b[1] = 0x00;
  appConfig_decode(b.data(), b.size(), &gw_config_record);
  EXPECT_EQ(gw_config_record.MagicNumber, 0x0300);
  EXPECT_EQ(std::strlen(gw_config_record.web_admin_pw), 19U);
  EXPECT_EQ(std::strlen(gw_config_record.nat_udp_fwd_port[19]), 5U);
  EXPECT_EQ(std::strlen(gw_config_record.dhcps_reserved[126].mac), 12U);
  // A one-byte flag is no text and is taken over unchanged. The last element of reserved2 sits at
  // 0x62C3 + 6000 = 0x7A33, the final byte of the record, so decoding must reach the very end.
  EXPECT_EQ(gw_config_record.dhcps_reserved[126].used, 'A');
  EXPECT_EQ(gw_config_record.reserved2[6000], 'A');
}

TEST_F(AppConfig, RestoreWithoutAFileStoresDefaults) {
  runInKernel([] {
    startStorage();
    // takeConsole hands over the text gathered since its previous call; this one drops the
    // start-up output so that the messages below come from the restore.
    takeConsole();
    // A missing file counts as success: the restore fills in the defaults, sets the log keys in
    // the environment and writes a full-size file, and still returns 1.
    EXPECT_EQ(appConfigRestore(), 1);
    const std::string out = takeConsole();
    EXPECT_NE(out.find("APPCONFIG: gw config file does not exist.\n"), std::string::npos);
    EXPECT_NE(out.find("APPCONFIG: default setting.\n"), std::string::npos);
    EXPECT_STREQ(sys_getenv("gwconfig"), "/etc/gwconf");
    EXPECT_STREQ(sys_getenv("SEND_LOG_ENABLE"), "DISABLE");
    EXPECT_STREQ(sys_getenv("SEND_LOG_SERVER"), "0.0.0.0");
    EXPECT_STREQ(sys_getenv("SAVE_LOG_ENABLE"), "ENABLE");
    const Bytes file = readFile("/etc/gwconf");
    ASSERT_EQ(file.size(), GW_CONFIG_SIZE);
    EXPECT_EQ(file[0], 0x03);
    EXPECT_EQ(file[1], 0x00);
    EXPECT_EQ(gw_config_record.coding_type, 3);
  });
}

TEST_F(AppConfig, RestoreOfStoredFiles) {
  struct Case {
    const char* what;
    size_t size;
    uint16_t magic;
    bool keepsStored; // the stored bytes survive in the record
  };
  // 31000 is 0x7918, the size quoted in the console message. That still reaches past ipv6 at
  // 0x62C1 (25281), so the short record with a valid magic keeps its ipv6 value too.
  const Case cases[] = {
      {"valid", GW_CONFIG_SIZE, 0x0300, true},
      {"foreign magic", GW_CONFIG_SIZE, 0x0400, false},
      {"older shorter record", 31000, 0x0300, true},
      {"short and foreign", 31000, 0x1234, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runInKernel([&] {
      startStorage();
      Bytes stored(c.size, 0);
      stored[0] = static_cast<uint8_t>(c.magic >> 8);
      stored[1] = static_cast<uint8_t>(c.magic);
      stored[0x0003] = 5;                          // coding_type
      std::memcpy(&stored[0x501F], "root", 5);     // web_admin_id
      stored[0x62C1] = 1;                          // ipv6 (only in the full record)
      ASSERT_EQ(writeFile("/etc/gwconf", stored), 0);
      // Stale memory from an earlier record is simulated here; a 0x77 that survives the restore
      // would mean a field was neither read from the file nor cleared.
      std::memset(&gw_config_record, 0x77, sizeof gw_config_record);
      takeConsole();
      EXPECT_EQ(appConfigRestore(), 1);
      const std::string out = takeConsole();
      EXPECT_EQ(gw_config_record.MagicNumber, 0x0300);
      EXPECT_EQ(gw_config_record.coding_type, c.keepsStored ? 5 : 3);
      EXPECT_STREQ(gw_config_record.web_admin_id, c.keepsStored ? "root" : "admin");
      EXPECT_EQ(gw_config_record.ipv6, c.keepsStored ? 1 : 0) << "zeroed, not 0x77";
      // Offset 0x0004 was stored as 0, so a kept file yields 0 and not the default 20: zeros in a
      // valid record count as values and are not replaced by defaults.
      EXPECT_EQ(gw_config_record.ptime, c.keepsStored ? 0 : 20);
      EXPECT_EQ(gw_config_record.reserved2[6000], 0) << "past a short record: zeroed defaults";
      // The size message depends on the length alone and appears for the foreign magic as well;
      // whether the contents are kept is then decided by the magic.
      if (c.size != GW_CONFIG_SIZE) {
        EXPECT_NE(out.find("APPCONFIG: Size different, (0x7918 != 0x7a34)\n"), std::string::npos);
      }
      EXPECT_EQ(out.find("MagicNumber is same") != std::string::npos, c.size != GW_CONFIG_SIZE && c.keepsStored);
      EXPECT_EQ(out.find("APPCONFIG: magic number invalid. default setting.\n") != std::string::npos,
                !c.keepsStored);
      const Bytes now = readFile("/etc/gwconf");
      ASSERT_EQ(now.size(), GW_CONFIG_SIZE) << "the record is stored whole again";
      EXPECT_EQ(now[0x0003], gw_config_record.coding_type);
    });
  }
}

TEST_F(AppConfig, FailedStoreIsReportedAndKeepsTheOldCopy) {
  runInKernel([] {
    startStorage();
    appconfig_restore_defaults();
    ASSERT_EQ(appConfigStore(), 1);
    // The new value exists in memory only. When the store fails, the file must still hold the 3
    // from the first store, which is read back at byte 3.
    gw_config_record.coding_type = 1;
    flashSetFaults({0, false, false, 100, 0});
    takeConsole();
    EXPECT_EQ(appConfigStore(), 0);
    EXPECT_NE(takeConsole().find("APPCONFIG: Flash configuration close failed in gw_config_record.\n"),
              std::string::npos);
    flashPowerOn();
    EXPECT_EQ(readFile("/etc/gwconf")[3], 3);
    EXPECT_EQ(appConfig_FactorySet(), 1);
    flashSetFaults({0, false, false, 1, 0});
    EXPECT_EQ(appConfig_FactorySet(), 0) << "a failed store is no success";
    flashPowerOn();
  });
}

TEST_F(AppConfig, FactoryResetWritesItsKeysAndKeepsOthers) {
  runInKernel([] {
    startStorage();
    // These three keys show three outcomes: HWA_0 and ADSL_ID are left as they are, while PHONE_ID
    // is overwritten with an empty value rather than removed.
    sys_setenv("HWA_0", "00:11:22:33:44:10");
    sys_setenv("ADSL_ID", "account");
    sys_setenv("PHONE_ID", "4711");
    EXPECT_EQ(menu_factory_reset(), 1);
    struct Expect {
      const char* key;
      const char* value;
    };
    const Expect expect[] = {
        {"BLINE_MAC0", "cpmac(0,0)host:file e=10.0.0.3:ffffff00 g=10.0.0.1"},
        {"BLINE_MAC1", "cpmac(1,0)host:file e=192.168.100.1:ffffff00"},
        {"HWA_1", "00:11:22:33:44:11"},
        {"BLINE_ESWITCH", "esw(3,0)host:file e=10.0.0.3:ffffff00 g=10.0.0.1"},
        {"IPA", "10.0.0.3"},
        {"NETWORK_MODE", "DHCP"},
        {"PHONE_ID", ""},
        {"PHONE_PASS_4", "0917"},
        {"8021X_ENABLE", "0"},
        {"VLAN_LAN_PORT", "0 2 7"},
        {"VLAN_PC_PORT", "0 2 4"},
        {"TOS_VALUE", "0"},
        {"ADSL_ID", "account"},
        {"HWA_0", "00:11:22:33:44:10"},
        {"SAVE_LOG_ENABLE", "ENABLE"},
    };
    for (const Expect& e : expect) {
      // A missing key gives a null pointer and an empty one gives "", so this check keeps the two
      // apart. A failed ASSERT leaves just the lambda, not the whole test.
      ASSERT_NE(sys_getenv(e.key), nullptr) << e.key;
      EXPECT_STREQ(sys_getenv(e.key), e.value) << e.key;
    }
    EXPECT_EQ(readFile("/etc/gwconf").size(), GW_CONFIG_SIZE);
    // HWA_1 is HWA_0 plus one, counted across the bytes: 44:ff becomes 45:00. Adding to the last
    // byte alone would give 44:00.
    sys_setenv("HWA_0", "00:11:22:33:44:ff");
    menu_factory_reset();
    EXPECT_STREQ(sys_getenv("HWA_1"), "00:11:22:33:45:00") << "the carry goes on";
  });
}

TEST(AppConfigHelpers, SmallHelpers) {
  uint8_t b[4] = {10, 0, 0, 3};
  uint32_t v = 0;
  uint8_string_to_uint32(b, &v);
  EXPECT_EQ(v, 0x0A000003U);
  uint8_t out[4] = {};
  uint32_t net = 0;
  // net takes the bytes in memory order, which on a little-endian host makes it 0x0300000A and not
  // the 0x0A000003 of v. The two helpers are therefore not inverses of each other there.
  std::memcpy(&net, b, 4);
  uint32_to_uint8_string(out, net);
  EXPECT_EQ(std::memcmp(out, b, 4), 0);
  char mac[13] = {};
  EXPECT_EQ(appCheck_MacClone(mac), 0);
  EXPECT_EQ(flash_config_open(3, "rb"), nullptr);
  // Callers get the global record itself, so a change through this pointer changes what the next
  // store writes.
  EXPECT_EQ(appConfig_get_config_record(), &gw_config_record);
}

} // namespace
