// The pages and form handlers over real sockets: the templates' slots, the
// network page filled from the settings (escaped, passwords masked), the
// save with its checks before any write, the keys written only when
// changed, the boot lines, the error pages and a store that fails.
#include "mgmt_fixture.h"

#include "flash/flash_host.h"
#include "mgmt/mgmt_internal.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace mgmt_test;

namespace {

// Sits in the unnamed namespace, so it does not clash with the function of the same name in
// web_core_test.cpp when both are linked into one program.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Goes on one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The markers counted here cannot overlap themselves.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// A network form as the page posts it (static mode, VLANs off), with the
// fields of changes ("name=value&...") replaced or added.
std::string form(const std::string& changes = "") {
  // Kept in a vector so that the fields are posted in this order. The values mirror kStored, which
  // makes form() without changes a save of what is already stored; keep the two in step.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"server_ip_addr", "10.0.0.1"},         {"phone_id", "2001"},
      {"phone_pw", "0917"},                   {"aom_port", "1F4"},
      {"multi_serv1_ipaddr", ""},             {"multi_serv1_id", ""},
      {"multi_serv1_pw", ""},                 {"multi_serv1_port", ""},
      {"multi_serv2_ipaddr", ""},             {"multi_serv2_id", ""},
      {"multi_serv2_pw", ""},                 {"multi_serv2_port", ""},
      {"multi_serv3_ipaddr", ""},             {"multi_serv3_id", ""},
      {"multi_serv3_pw", ""},                 {"multi_serv3_port", ""},
      {"network_mode", "static"},             {"network_ip_address", "10.0.0.3"},
      {"network_subnet_mask", "255.255.255.0"}, {"network_gateway_address", "10.0.0.254"},
      {"h2l_vlan_enable", "0"},               {"p2l_vlan_enable", "0"},
      {"pc_vlan_p2l_id", "100"},              {"k_8021x", "0"},
      {"img_upgrade_addr", "10.0.0.5"},       {"network_cmd_ok", "SAVE"},
  };
  // An empty string yields no piece at all, so the defaults go out unchanged.
  std::istringstream in(changes);
  for (std::string piece; std::getline(in, piece, '&');) {
    // Splits at the first '=' only. A piece without one sets its field to an empty value. With a
    // name given twice, the later piece wins.
    const size_t eq = piece.find('=');
    const std::string name = piece.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : piece.substr(eq + 1);
    bool found = false;
    // The bindings must be references, or the change would be made to a copy and lost.
    for (auto& [n, v] : fields) {
      if (n == name) {
        v = value;
        found = true;
      }
    }
    // Needed for fields the default list lacks, such as h2l_vlan_id, which matter only once the
    // VLAN is enabled.
    if (!found) {
      fields.emplace_back(name, value);
    }
  }
  std::string f;
  // Nothing is percent-encoded here. A caller that needs an escaped character passes it ready
  // made, as in %3Cb%3E.
  for (const auto& [n, v] : fields) {
    f += (f.empty() ? "" : "&") + n + "=" + v;
  }
  return f;
}

// Some keys are left out on purpose. Without SYSTEM_IP_2, the VLAN port keys and the boot lines, a
// test can tell "never written" from "written empty" or "written with defaults".
const Settings kStored = {
    {"NETWORK_MODE", "STATIC"},      {"IPA", "10.0.0.3"},     {"SUBNET_MASK", "255.255.255.0"},
    {"IPA_GATEWAY", "10.0.0.254"},   {"SYSTEM_IP", "10.0.0.1"}, {"PHONE_ID", "2001"},
    {"PHONE_PASS", "0917"},          {"AOM_PORT", "1F4"},     {"PNP_ENABLE", "TRUE"},
    {"VLAN_ID_PHONE_PCPORT", "100"}, {"IPA_SVR", "10.0.0.5"},
    {"PHONE_ID_2", ""},  {"PHONE_PASS_2", ""},  {"AOM_PORT_2", ""},
    {"PHONE_ID_3", ""},  {"PHONE_PASS_3", ""},  {"AOM_PORT_3", ""},
    {"PHONE_ID_4", ""},  {"PHONE_PASS_4", ""},  {"AOM_PORT_4", ""},
};

std::string saved(const std::string& f) {
  // A non-fatal check, because googletest's fatal ones work only in functions that return void.
  // Logging in before each save lets a test call this repeatedly.
  EXPECT_TRUE(login());
  return post("/setnetwork.html", f);
}

} // namespace

TEST(WebPages, EachTemplateHoldsExactlyItsFillersSlots) {
  for (int i = 0; i < VHTTP_PAGES; ++i) {
    // Each "novalue" is a place the filler replaces. One too many would stay visible on the page,
    // and one too few would leave a value without its place.
    EXPECT_EQ(count(vhttp_page_texts[i], "novalue"), vhttp_page_slots[i]) << vhttp_page_names[i];
    const std::string text = vhttp_page_texts[i];
    EXPECT_TRUE(has(text, "<!DOCTYPE html>")) << vhttp_page_names[i];
    EXPECT_FALSE(has(text, "http://")) << "nothing from outside: " << vhttp_page_names[i];
  }
}

TEST(WebPages, TheNetworkPageShowsTheSettingsEscapedAndNoPassword) {
  Settings s = kStored;
  s["PHONE_ID"] = "\"><script>x</script>";
  s["SYSTEM_IP_2"] = "10.0.0.2";
  // kStored holds this key as empty text, which is not the same as missing. Only a missing port is
  // shown, and stored, as all ones.
  s.erase("AOM_PORT_2");
  // The text holds enable flag, VLAN id and priority. 9 lies outside the priority range 0 to 7, to
  // see what the page selects for it.
  s["VLAN_LAN_PORT"] = "1 100 9";
  s["VLAN_PC_PORT"] = "1 200 9";
  s["8021X_ENABLE"] = "1";
  s["8021X_PWD"] = "s3cr3tpw";
  s["IMAGE_INDEX"] = "1";
  s["IMAGE1_VER"] = "105";
  s["IMAGE1_DATE"] = "2024-01-02";
  run(s, [] {
    // Makes exactly one call-server slot count as connected, checked by the count of 1 below.
    doubles().auth = 1;
    startServer();
    ASSERT_TRUE(login());
    const std::string page = get("/setnetwork.html");
    EXPECT_EQ(count(page, "novalue"), 0) << "every slot filled";
    EXPECT_TRUE(has(page, "value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""));
    EXPECT_FALSE(has(page, "<script>x"));
    // Searches the whole page, so no other setting used in this test may contain these digits.
    EXPECT_FALSE(has(page, "0917"));
    EXPECT_FALSE(has(page, "s3cr3tpw"));
    // Passwords that are stored empty get no mask, which is why slots 2 to 4 add nothing to the
    // count.
    EXPECT_EQ(count(page, "value=\"********\""), 2) << "slot 1 and the 802.1x password";
    EXPECT_EQ(count(page, "<td class=\"conn\">Connected</td>"), 1);
    EXPECT_TRUE(has(page, "name=\"multi_serv1_ipaddr\" value=\"10.0.0.2\""));
    EXPECT_TRUE(has(page, "value=\"0xFFFFFFFF\"")) << "a missing port";
    // Showing the page has written the missing port to storage, without the 0x that the page puts
    // before it.
    EXPECT_EQ(env("AOM_PORT_2"), "FFFFFFFF");
    EXPECT_TRUE(has(page, "<td id=\"mac\">00-1a-2b-3c-4d-5e</td>"));
    EXPECT_TRUE(has(page, "value=\"static\" checked>"));
    EXPECT_TRUE(has(page, "name=\"h2l_vlan_id\" value=\"100\""));
    // priority 9: the last option on the AOM side, priority 4 on the phone side
    EXPECT_TRUE(has(page, "<option value=\"7\" selected>7</option></select></td></tr>\n<tr><th>PHONE"));
    EXPECT_TRUE(has(page, "<option value=\"4\" selected>4</option>"));
    // IMAGE_INDEX 1 picks the IMAGE1 keys, and the version 105 is shown as 01.05.
    EXPECT_TRUE(has(page, "<td id=\"version\">V01.05(2024-01-02)\n</td>"));
    EXPECT_TRUE(has(page, "data-mode=\"static\" data-lanvlan=\"1\" data-pcvlan=\"1\" data-dot1x=\"1\""));
  });
}

TEST(WebForm, SaveStoresTheFormAndConfirms) {
  run(kStored, [] {
    startServer();
    // Changes one call-server account, sends the mask back as its password, and turns on one VLAN
    // and 802.1x. The second VLAN stays off with nothing stored, so its defaults show.
    const std::string r = saved(form("phone_id=3003&phone_pw=********&multi_serv1_ipaddr=10.0.0.2"
                                     "&multi_serv1_port=0xFFFFFFFF&h2l_vlan_enable=1&h2l_vlan_id=100"
                                     "&h2l_vlan_priority=5&k_8021x=1&k_8021x_id=dev&k_8021x_pw=pw1"));
    EXPECT_TRUE(has(r, "IP-AOM RESTART"));
    EXPECT_EQ(env("PHONE_ID"), "3003");
    EXPECT_EQ(env("PHONE_PASS"), "0917") << "the mask keeps the stored password";
    EXPECT_EQ(env("SYSTEM_IP_2"), "10.0.0.2");
    EXPECT_EQ(env("AOM_PORT_2"), "FFFFFFFF") << "stored without the page's 0x";
    EXPECT_EQ(env("VLAN_LAN_PORT"), "1 100 5");
    EXPECT_EQ(env("VLAN_PC_PORT"), "0 2 4") << "disabled, nothing stored before";
    EXPECT_EQ(env("8021X_ENABLE"), "1");
    EXPECT_EQ(env("8021X_ID"), "dev");
    EXPECT_EQ(env("8021X_PWD"), "pw1");
    // The phone id changed, and a change of the call-server settings switches this off. The next
    // test shows the save that leaves it TRUE.
    EXPECT_EQ(env("PNP_ENABLE"), "FALSE");
    EXPECT_EQ(env("BLINE_ESWITCH"), "<absent>") << "the same addresses: no new boot lines";
  });
}

TEST(WebForm, WhatChangesDecidesPlugAndPlayAndTheBootLines) {
  run(kStored, [] {
    startServer();
    // empty 2nd-4th servers alone are no change of the call-server settings
    EXPECT_TRUE(has(saved(form()), "IP-AOM RESTART"));
    // The key was absent before, so the save did write it, and yet plug and play stays on in the
    // next check.
    EXPECT_EQ(env("SYSTEM_IP_2"), "");
    EXPECT_EQ(env("PNP_ENABLE"), "TRUE");
    // a disabled VLAN keeps what was stored
    sys_setenv("VLAN_LAN_PORT", "1 100 5");
    saved(form());
    // Only the flag goes from 1 to 0. Id 100 and priority 5 survive, so enabling the VLAN again
    // can bring them back.
    EXPECT_EQ(env("VLAN_LAN_PORT"), "0 100 5");
    // a new address rebuilds both boot lines
    saved(form("network_ip_address=10.0.0.33"));
    EXPECT_EQ(env("IPA"), "10.0.0.33");
    EXPECT_EQ(env("BLINE_ESWITCH"), "esw(3,0)host:file e=10.0.0.33:ffffff00 g=10.0.0.254");
    EXPECT_EQ(env("BLINE_MAC0"), "cpmac(0,0)host:file e=10.0.0.33:ffffff00 g=10.0.0.254");
    EXPECT_EQ(env("PNP_ENABLE"), "FALSE");
    // DHCP ignores the address fields, whatever they hold
    saved(form("network_mode=dhcp&network_ip_address=nonsense"));
    EXPECT_EQ(env("NETWORK_MODE"), "DHCP");
    // Still the address of the previous save: in DHCP mode the posted one is neither checked nor
    // stored.
    EXPECT_EQ(env("IPA"), "10.0.0.33");
  });
}

TEST(WebForm, ABadFieldShowsItsErrorPageAndWritesNothing) {
  // extra holds the bad field, item is the label the error page shows, and value is how the page
  // shows the rejected text, escaped where needed.
  struct Case {
    const char* extra;
    const char* page;
    const char* item;
    const char* value;
  };
  // The gateway arrives percent-encoded, is decoded to a tag and must come back escaped. The
  // upgrade path is too long rather than malformed. 4095 is reserved by 802.1Q, 1 is refused as
  // well, and an empty id is reported as 1.
  const Case cases[] = {
      {"server_ip_addr=999.1.1.1", "invalid IP address", "Server IP Address", "999.1.1.1"},
      {"server_ip_addr=", "invalid IP address", "Server IP Address", ""},
      {"multi_serv2_ipaddr=10.0.0", "invalid IP address", "3rd Server IP Address", "10.0.0"},
      {"network_subnet_mask=255.255.255.255", "invalid IP address", "Subnet Mask",
       "255.255.255.255"},
      {"network_gateway_address=%3Cb%3E", "invalid IP address", "Default Gateway", "&lt;b&gt;"},
      {"img_upgrade_addr=", "invalid IP address", "UPGRADE Server IP", ""},
      {"img_upgrade_addr=10.0.0.5/" "0123456789012345678901234567890123", "invalid IP address",
       "UPGRADE Server IP", "10.0.0.5/01234567890123456789"},
      {"p2l_vlan_enable=1&p2l_vlan_id=4095", "wrong VLAN_ID", "VLAN_TO_PHONE", "4095"},
      {"h2l_vlan_enable=1&h2l_vlan_id=1", "wrong VLAN_ID", "VLAN_TO_WAN", "1"},
      {"pc_vlan_p2l_id=", "wrong VLAN_ID", "VLAN_TO_PHONE&#39;S PC PORT", "1"},
  };
  for (const Case& c : cases) {
    run(kStored, [&c] {
      startServer();
      // phone_id=9999 is a valid change sent along with the bad field. Had the handler written
      // fields while still checking them, it could end up in storage.
      const std::string r = saved(form(std::string("phone_id=9999&") + c.extra));
      EXPECT_TRUE(has(r, c.page)) << c.extra;
      EXPECT_TRUE(has(r, std::string("<td id=\"item\">") + c.item + "</td>")) << c.extra << r;
      // Matched without the closing tag, so value is the beginning of what the page shows; this
      // suits the long upgrade path.
      EXPECT_TRUE(has(r, std::string("<td id=\"value\">") + c.value)) << c.extra;
      EXPECT_EQ(env("PHONE_ID"), "2001") << "nothing written before the bad field: " << c.extra;
      // its BACK button returns to the network page, refilled
      const char* back = has(r, "VLAN") ? "/vlanid_error.html" : "/ipaddr_error.html";
      const char* button = has(r, "VLAN") ? "aom_vlanid_error=BACK" : "aom_ip_error=BACK";
      EXPECT_TRUE(has(post(back, button), "NETWORK CONFIGURATION")) << c.extra;
    });
  }
}

TEST(WebForm, AStoreThatFailsIsReportedAsAFailure) {
  run(kStored, [] {
    startServer();
    // Logs in by itself instead of through saved(), because the fault must be set between the
    // log-in and the post.
    ASSERT_TRUE(login());
    FlashFaults f;
    f.failProgramAt = 1;
    flashSetFaults(f);
    const std::string r = post("/setnetwork.html", form("phone_id=4004"));
    // Cleared before the checks, so that nothing but the save meets the fault.
    flashSetFaults(FlashFaults{});
    EXPECT_TRUE(has(r, "could not be stored")) << r.substr(0, 600);
    EXPECT_FALSE(has(r, "IP-AOM RESTART"));
  });
}

TEST(WebForm, AFormPostedWithoutLoginIsRefused) {
  run(kStored, [] {
    startServer();
    get("/");
    // The GET before this made the address known. Without it the post would get the first-visit
    // log-in page and never reach the refusal tested here.
    EXPECT_TRUE(has(post("/setnetwork.html", form("phone_id=5005")), "no input for 5 minutes"));
    EXPECT_EQ(env("PHONE_ID"), "2001");
    EXPECT_EQ(g_html_result, HTML_RESULT_NOT_LOGGED_IN);
  });
}
