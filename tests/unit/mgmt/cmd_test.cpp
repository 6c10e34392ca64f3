// "show" and "set" as the shell calls them, with their exact texts, the
// option checks, the boot lines and a store that fails.
#include "mgmt_fixture.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "flash/flash_host.h"
#include "mgmt/mgmt.h"
#include "mvx_spy.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace mgmt_test;

namespace {

// Runs one command line ("set net ip 10.0.0.9") and gives what it printed.
std::string cmd(const std::string& line) {
  // Words are split at white space, so an argument cannot hold a blank, and the line needs at
  // least one word because words[0] is read below.
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  // argv points into the strings of words. It is filled once words is complete, as a push_back
  // that grows the vector would move the strings and leave the pointers dangling.
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  // Drops earlier output, so that the result holds this command's text alone.
  console();
  const int argc = static_cast<int>(words.size());
  if (words[0] == "show") {
    show_cmd_proc(argc, argv.data());
  } else {
    set_cmd_proc(argc, argv.data());
  }
  // the record's store lists its file on the console: "\n   rwxrwxrwx ... gwconf"
  std::string out = console();
  // Cuts out each listing from the newline before it to the end of gwconf, which has 6 characters:
  // "A\n   rwxrwxrwx 1 gwconf\nOK\n" becomes "A\nOK\n". The cut removes the match, so the search
  // can begin again from the front.
  for (size_t at = out.find("rwxrwxrwx"); at != std::string::npos; at = out.find("rwxrwxrwx")) {
    const size_t from = out.rfind('\n', at);
    const size_t to = out.find("gwconf", at);
    // A listing that lacks its start or end cannot be cut, and without the break the same match
    // would be found for ever.
    if (from == std::string::npos || to == std::string::npos) {
      break;
    }
    out.erase(from, to + 6 - from);
  }
  return out;
}

} // namespace

TEST(ShowSet, ShowTextsOfEachGroup) {
  // The keys without a suffix belong to server slot 1, which run() makes current. AOM_PORT is
  // hexadecimal text: 1F4 is 500 and is shown as 0x000001f4.
  run({{"SYSTEM_IP", "10.0.0.1"}, {"PHONE_ID", "2001"}, {"PHONE_PASS", "0917"},
       {"AOM_PORT", "1F4"}, {"ADSL_PASS", "dsl"}},
      [] {
        // These values come from main_mcb and not from the settings. run() clears it, so the
        // volumes that are not set here show 0.
        main_mcb.ring_vol = 3;
        main_mcb.spk_rx_vol = 12;
        EXPECT_EQ(cmd("show coding"), "\n"
                                      "show coding type           :  G711_Ulaw\n"
                                      "show coding ptime          :  20[ms]\n"
                                      "show coding vad            :  Off\n"
                                      "show coding cng            :  Off\n"
                                      "show coding ec             :  On\n"
                                      "show coding agc            :  On\n"
                                      "show coding nlp            :  On\n"
                                      "\n"
                                      "OK\n");
        EXPECT_EQ(cmd("show kp"), "\n"
                                  "Current Server Index   :  1\n"
                                  "show kp     systemip       :  10.0.0.1\n"
                                  "show kp     phone_id       :  2001\n"
                                  "show kp     phone_pass     :  ********\n"
                                  "show kp     aom_port       :  0x000001f4\n"
                                  "show kp     ring_vol       :  3\n"
                                  "show kp     hs_rx_vol      :  0\n"
                                  "show kp     spk_rx_vol     :  12\n"
                                  "show kp     ring_freq      :  0\n"
                                  "show kp     side_vol       :  0\n"
                                  "show kp     key_vol        :  0\n"
                                  "show kp     tx_vol         :  0\n"
                                  "show kp     off_ring_vol   :  0\n"
                                  "\n"
                                  "OK\n");
        const std::string net = cmd("show net");
        EXPECT_EQ(net.rfind("Netwrok Status             :  NOT CONNECTED\n\n\n", 0), 0U) << net;
        EXPECT_NE(net.find("show net    adsl_pass      :  ********\n"), std::string::npos);
        EXPECT_NE(net.find("show net    web_admin_id   :  admin\n"), std::string::npos);
        EXPECT_NE(net.find("show net    web_admin_pw   :  ********\n"), std::string::npos);
        // The password that login() in the fixture sends must not appear in the text.
        EXPECT_EQ(net.find("fobex"), std::string::npos);
        // The search needs the newline, because dsl alone is also part of the row name adsl_pass.
        EXPECT_EQ(net.find("dsl\n"), std::string::npos);
        EXPECT_EQ(cmd("show"), "[Show Command] \n show net      \n show sys      \n show coding   \n"
                               " show kp       \n\n");
        EXPECT_EQ(cmd("show nope"), "Command not recognized\nuse 'show' command\n");
      });
}

// Showing a group also repairs its settings. A value outside the known words is replaced, yes by
// FALSE and AUTO by STATIC, and a missing one gets its default, as IPA gets 10.0.0.3. env() reads
// the store, so a value that is printed but not written fails here.
TEST(ShowSet, ShowWritesWhatWasMissingOrWrong) {
  run({{"NET_NAT_MODE", "yes"}, {"NETWORK_MODE", "AUTO"}}, [] {
    const std::string net = cmd("show net");
    EXPECT_NE(net.find("show net    type           :  SWITCH\n"), std::string::npos);
    EXPECT_NE(net.find("show net    mode           :  STATIC\n"), std::string::npos);
    EXPECT_NE(net.find("######################## DEFAULT_WAN_IP 1111111111\n"
                       "show net    ip             :  10.0.0.3\n"),
              std::string::npos);
    EXPECT_EQ(env("NET_NAT_MODE"), "FALSE");
    EXPECT_EQ(env("NETWORK_MODE"), "STATIC");
    EXPECT_EQ(env("IPA"), "10.0.0.3");
    EXPECT_EQ(env("ADSL_ID"), APP_PLACEHOLDER_WORD);
    const std::string sys = cmd("show sys");
    // The 48 characters end just inside the next row, so the check also covers what stands between
    // the two rows.
    EXPECT_EQ(sys.substr(0, 48), "\nshow sys    BOOT_NAME           :  novalueshow ");
    EXPECT_EQ(env("BOOT_NAME"), APP_PLACEHOLDER_WORD);
    EXPECT_EQ(env("IMAGE_INDEX"), "0");
    EXPECT_NE(sys.find("show sys    vlan_pri            :  [0-7]\n"), std::string::npos);
    EXPECT_NE(sys.find("show sys    spylevel            :  3-minor unexpected event\n"),
              std::string::npos);
  });
}

TEST(ShowSet, SetOptionsAndTheirChecks) {
  run({{"NETWORK_MODE", "DHCP"}, {"IPA", "10.0.0.3"}, {"SUBNET_MASK", "255.255.255.0"},
       {"IPA_GATEWAY", "10.0.0.1"}},
      [] {
        // printed is the exact output, or null where just the form of a refusal is checked. value
        // is what the store holds under key after the command; <absent> means that the key does
        // not exist.
        struct Case {
          const char* line;
          const char* printed;
          const char* key; // "" for none
          const char* value;
        };
        const Case cases[] = {
            {"set net ip 10.0.0.9", " This Command must append to static lan mode\nOK\n", "IPA",
             "10.0.0.3"},
            {"set net mode STATIC", " set sys    mode           [static|dhcp|pppd|ppps]\nOK\n",
             "NETWORK_MODE", "DHCP"},
            {"set net mode static", "OK\nOK\n", "NETWORK_MODE", "STATIC"},
            {"set net ip 10.0.0.9", "This change must be required rebooting!!!\nOK\nOK\n",
             "BLINE_ESWITCH", "esw(3,0)host:file e=10.0.0.9:ffffff00 g=10.0.0.1"},
            {"set net ip 999.0.0.9",
             " set net    ip             [x.x.x.x]         (only static mode)\nOK\n", "IPA",
             "10.0.0.9"},
            {"set net netmask 255.255.0.", nullptr, "SUBNET_MASK", "255.255.255.0"},
            {"set net type NAT", "OK\nOK\n", "NET_NAT_MODE", "TRUE"},
            {"set net type bridge", " set net    type           [nat|switch]\nOK\n",
             "NET_NAT_MODE", "TRUE"},
            {"set net mac 0011223344zz", nullptr, "HWA_0", "<absent>"},
            {"set net mac 00112233445", nullptr, "HWA_0", "<absent>"},
            {"set net mac 00e0a66646a2 extra", "OK\nOK\n", "HWA_0", "00:e0:a6:66:46:a2"},
            {"set net dns1 8.8.4.4", "OK\nOK\n", "DNS1", "8.8.4.4"},
            {"set net nope 1", "Command not recognized\nuse 'set net' command\nOK\n", "", ""},
            {"set net ipv6 maybe", " set net    ipv6           [0|off|1|on]\t   (IPV6)\nOK\n", "",
             ""},
            {"set sys vlan_id 4096", "OK\nOK\n", "VLAN_ID", "4096"},
            {"set sys vlan_id 4097", nullptr, "VLAN_ID", "4096"},
            {"set sys vlan_pri abc", "OK\nOK\n", "VLAN_PRI", "abc"},
            {"set sys tos_enable on", "OK\nOK\n", "TOS_ENABLE", "TRUE"},
            {"set kp phone_pass 123456789",
             " set kp     phone_pass     [string]          (KP phone user password)\nOK\n",
             "PHONE_PASS", "<absent>"},
            {"set kp systemip 10.1.2.3", "OK\nOK\n", "SYSTEM_IP", "10.1.2.3"},
            {"set kp system_index 5",
             " set kp     system_index       [1~4]         (KP system index[1~4])\nOK\n",
             "CURRENT_SVR", "<absent>"},
            {"set kp system_index 3", "OK\nOK\n", "CURRENT_SVR", "3"},
            {"set kp phone_pass 12345678", "OK\nOK\n", "PHONE_PASS_3", "12345678"},
            {"set kp aom_port 123456789",
             " set kp     aom_port     [string]          (AOM port(IAP only))\nOK\n", "", ""},
            {"set bogus x", "Command not recognized\nuse 'show' command\n", "", ""},
        };
        for (const Case& c : cases) {
          const std::string out = cmd(c.line);
          if (c.printed != nullptr) {
            EXPECT_EQ(out, c.printed) << c.line;
          } else {
            // The output must have three characters or more: on a shorter one the unsigned
            // subtraction wraps round and substr throws.
            EXPECT_EQ(out.substr(out.size() - 3), "OK\n") << c.line;
            EXPECT_EQ(out.find("OK\nOK\n"), std::string::npos) << c.line;
          }
          if (c.key[0] != '\0') {
            EXPECT_EQ(env(c.key), c.value) << c.line;
          }
        }
        // The command has to change the running index as well as CURRENT_SVR, since getServer() in
        // the fixture picks the slot's keys by it.
        EXPECT_EQ(current_server_index, 3U);
        // No row names this key; env() would give <absent> if nothing had written it.
        EXPECT_EQ(env("PNP_ENABLE"), "FALSE");
      });
}

TEST(ShowSet, RecordOptionsAndRamWords) {
  run({}, [] {
    // The limit is 19 characters: this text has 20 and is refused, and the next one, a character
    // shorter, is taken.
    EXPECT_EQ(cmd("set net web_admin_pw 01234567890123456789"),
              " set net    web_admin_pw   [string]          (WEB Admin Password)\nOK\n");
    EXPECT_EQ(cmd("set net web_admin_pw 0123456789012345678"), "OK\nOK\n");
    EXPECT_STREQ(gw_config_record.web_admin_pw, "0123456789012345678");
    const std::string refused = cmd("set sys spylevel 7");
    EXPECT_NE(refused.find("[ SYSTEM COMMAND ]"), std::string::npos) << "the system usage";
    EXPECT_NE(cmd("set sys spylevel -1").find("[ SYSTEM COMMAND ]"), std::string::npos);
    EXPECT_EQ(cmd("set sys spylevel 2"), "OK\nOK\n");
    EXPECT_EQ(gw_config_record.spylevel, 2);
    // G.723.1 works in frames of 30 ms, so a ptime of 20 does not fit it. Changing the type leaves
    // ptime at 20, and the refused ptime command still prints OK twice, so the message and the
    // record tell the outcome here, not the OKs.
    EXPECT_EQ(cmd("set coding type 723_1"), "OK\nOK\n");
    EXPECT_EQ(cmd("set coding ptime 20"), " 723.1 Codec is invalid value(20)\nOK\nOK\n");
    EXPECT_EQ(gw_config_record.ptime, 20) << "unchanged";
    EXPECT_EQ(cmd("set coding ptime 30"), "OK\nOK\n");
    EXPECT_EQ(gw_config_record.ptime, 30);
    EXPECT_EQ(cmd("set coding agc maybe"), " set coding agc             [0|off|1|on]\nOK\n");
    // The value goes to main_mcb in RAM, so it is checked there and not with env(). The usage
    // gives 0 to 7 as the range, and 8 is the first value above it.
    EXPECT_EQ(cmd("set kp ring_vol 3"), "OK\nOK\n");
    EXPECT_EQ(main_mcb.ring_vol, 3);
    EXPECT_EQ(cmd("set kp ring_vol 8"),
              " set kp     ring_vol       [numeric value]   (ring_volume:0~7)\nOK\n");
    EXPECT_EQ(cmd("set kp"), std::string("\n[ KP COMMAND ] \n") +
                                 " set kp     system_index      [1~4]         (KP system index[1~4])\n"
                                 " set kp     systemip       [x.x.x.x]         (KP system IP)\n"
                                 " set kp     phone_id       [string]          (KP phone user id)\n"
                                 " set kp     phone_pass     [string]          (KP phone user password)\n"
                                 " set kp     ring_vol       [numeric value]   (ring_volume:0~7)\n"
                                 " set kp     hs_rx_vol      [numeric value]   (handset_rx_volume:0~7)\n"
                                 " set kp     spk_rx_vol     [numeric value]   (speaker_rx_volume:0~15)\n"
                                 " set kp     ring_freq      [numeric value]   (ring_frequency)\n"
                                 " set kp     side_vol       [numeric value]   (side_tone_volume:0~7)\n"
                                 " set kp     key_vol        [numeric value]   (key_touch_tone_volume:0~7)\n"
                                 " set kp     tx_vol         [numeric value]   (tx_volume:0~7)\n"
                                 " set kp     off_ring_vol   [numeric value]   (off_hook_ring_volume:0~7)\n");
  });
}

TEST(ShowSet, ASettingThatDoesNotReachTheFlashIsNeverOk) {
  run({}, [] {
    // The fault is set inside the body because the start in run() has to succeed first, and it is
    // cleared before the checks so that it does not outlast this command.
    FlashFaults f;
    f.failProgramAt = 1;
    flashSetFaults(f);
    const std::string out = cmd("set net dns1 10.0.0.53");
    flashSetFaults(FlashFaults{});
    EXPECT_NE(out.find("Setting not stored\n"), std::string::npos) << out;
    // Stricter than for a refused option, which can still end with one OK: here the word may not
    // appear at all.
    EXPECT_EQ(out.find("OK"), std::string::npos) << out;
  });
}

TEST(BootLines, FromTheAddressSettings) {
  run({{"IPA", "192.168.1.3"}, {"SUBNET_MASK", "255.255.254.0"}, {"IPA_GATEWAY", "192.168.1.1"}},
      [] {
        EXPECT_EQ(network_save_to_boot(), 1);
        EXPECT_EQ(env("BLINE_MAC0"), "cpmac(0,0)host:file e=192.168.1.3:fffffe00 g=192.168.1.1");
        EXPECT_EQ(env("BLINE_ESWITCH"), "esw(3,0)host:file e=192.168.1.3:fffffe00 g=192.168.1.1");
        // The blank and the x spoil the gateway. The result 0 reports that, and the eswitch line
        // must keep its earlier text rather than take over the bad value.
        sys_setenv("IPA_GATEWAY", "192.168.1.1 x");
        EXPECT_EQ(network_save_to_boot(), 0);
        EXPECT_EQ(env("BLINE_ESWITCH"), "esw(3,0)host:file e=192.168.1.3:fffffe00 g=192.168.1.1");
      });
}

TEST(ShowSet, AddressChecks) {
  struct Case {
    const char* text;
    int valid;
  };
  const Case cases[] = {{"10.0.0.1", 1},    {"255.255.255.255", 1}, {"1.2.3", 0},
                        {"1.2.3.4.", 0},    {"1.2.3.256", 0},       {"1..2.3.4", 0},
                        {"a.b.c.d", 0},     {"1.2.3.4 ", 0},        {"0.0.0.0", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(check_ip_valid(c.text), c.valid) << c.text;
  }
}
