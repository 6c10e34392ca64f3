// The plug-and-play boot profile at the client's creation: the path it is
// fetched by, what each profile makes of the version and the upgrade
// server, the restart only after a written set, and the multicast
// registration that follows whatever the profile said.
#include "cs_fixture.h"

#include "app/app_mcb.h"
#include "callserver/kp_internal.h"
#include "callserver/kp_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace cs_test;

constexpr const char* kHost = "10.20.30.40";

std::string firmware(const std::string& model, const std::string& version) {
  return "<firmware model=\"" + model + "\" main_ver=\"" + version + "\"/>";
}

// A profile as a provisioning server writes it; the root's name is free.
std::string profile(const std::string& serverInfo, const std::string& versions, const std::string& servers) {
  return "<?xml version=\"1.0\"?>\n<tvr_boot>\n" + serverInfo + versions + servers + "</tvr_boot>\n";
}

const std::string kLocal = "<server_info><info private=\"10.20.30.40\" public=\"\"/></server_info>";
const std::string kPublic = "<server_info><info private=\"\" public=\"10.20.30.40\"/></server_info>";
// The location picks the list: LOCAL reads upgrade_server and PUBLIC reads upgrade_server_pub. The
// first entry has no type attribute, and the local case below shows that this gives tftp.
const std::string kServers =
    "<upgrade_server><info model=\"VRA-m3817\" ip=\"10.0.0.7\" dir=\"fw/pri\"/></upgrade_server>"
    "<upgrade_server_pub><info model=\"VRA-m3817\" ip=\"10.0.0.8\" type=\"http\" dir=\"fw/pub\"/>"
    "</upgrade_server_pub>";

struct Case {
  const char* name;
  std::optional<std::string> profile; // none: the fetch fails
  int setResult;
  std::vector<std::string> sets;
  int reboots;
  std::vector<const char*> lines; // printed, in this order
};

TEST(KpBootProfile, EachProfileDecidesTheUpgradeAndRegistrationFollows) {
  const std::string v107 = "<version_info>" + firmware("VRA-m3817", "V01.07") + "</version_info>";
  // The running version is V01.05, and a set is tried when the profile gives this model a version
  // that is neither empty nor equal to it. VRA-m3817x checks that a longer model name does not
  // match. With no upgrade server in the profile the set is still tried, with an empty address and
  // directory. A reboot follows a set that returns 1 and not one that returns 0.
  const Case cases[] = {
      {"no profile", std::nullopt, 1, {}, 0, {}},
      {"not XML", "<tvr_boot><server_info>", 1, {}, 0,
       {"Get Xml Parent Failed !! \n", "Current_Version = V01.05, Received Version = \n"}},
      {"no version for this model",
       profile(kLocal, "<version_info>" + firmware("VRA-m3817x", "V02.00") + firmware("OTHER", "V03.00") +
                           "</version_info>",
               kServers),
       1, {}, 0, {"ERROR - Ger Version Info !! \n", "Current_Version = V01.05, Received Version = \n"}},
      {"the running version", profile(kLocal, "<version_info>" + firmware("VRA-m3817", "V01.05") + "</version_info>",
                                      kServers),
       1, {}, 0, {"ver[V01.05] !! \n", "Current_Version = V01.05, Received Version = V01.05\n"}},
      {"an empty version", profile(kLocal, "<version_info><firmware model=\"VRA-m3817\"/></version_info>", kServers),
       1, {}, 0, {"ver[] !! \n"}},
      {"local, written", profile(kLocal, v107, kServers), 1, {"tftp 10.0.0.7 fw/pri"}, 1,
       {"private[10.20.30.40], public[] !! \n", "upgrade serv[10.0.0.7], type[tftp], dir[fw/pri] !! \n",
        "prov_location : LOCAL, function not processed !! \n",
        "Current_Version = V01.05, Received Version = V01.07\n",
        "gUpg_serv = 10.0.0.7, gUpg_type = tftp, gUpg_dir = fw/pri\n"}},
      {"public, by HTTP", profile(kPublic, v107, kServers), 1, {"http 10.0.0.8 fw/pub"}, 1,
       {"prov_location : PUBLIC, function not processed !! \n",
        "upgrade serv[10.0.0.8], type[http], dir[fw/pub] !! \n"}},
      {"a set that writes nothing", profile(kLocal, v107, kServers), 0, {"tftp 10.0.0.7 fw/pri"}, 0,
       {"Upgrade Failed, registration goes on !! \n"}},
      {"repeated elements, the later one counts",
       profile(kLocal,
               "<version_info>" + firmware("VRA-m3817", "V09.09") + "</version_info><version_info>" +
                   firmware("OTHER", "V00.01") + firmware("VRA-m3817", "V01.06") + "</version_info>",
               "<upgrade_server><info model=\"OTHER\" ip=\"10.0.0.1\"/></upgrade_server>"
               "<upgrade_server><info model=\"VRA-m3817\" ip=\"10.0.0.9\"/></upgrade_server>"),
       1, {"tftp 10.0.0.9 "}, 1, {"ver[V09.09] !! \n", "ver[V01.06] !! \n", "ERROR - Ger Upgrade Server Info"}},
      {"no upgrade server", profile(kLocal, v107, ""), 0, {"tftp  "}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runClient({}, [&](World& w) {
      doubles().pnpServer = 1;
      doubles().profile = c.profile;
      doubles().upgradeResult = c.setResult;
      // The host and the directory must be in place before w.start(), because the profile is
      // fetched while the client starts; the output is read straight after that call.
      std::snprintf(main_mcb.prov_host, sizeof main_mcb.prov_host, "%s", kHost);
      std::snprintf(main_mcb.prov_dir, sizeof main_mcb.prov_dir, "%s", "cfg");
      Peer group(w.server(1), true);
      aom_test::takeConsole();
      w.start();
      const std::string out = aom_test::takeConsole();
      EXPECT_EQ(doubles().profileFetches, std::vector<std::string>({std::string(kHost) + " /cfg/tvr_boot.xml"}));
      EXPECT_EQ(doubles().sets, c.sets);
      EXPECT_EQ(doubles().rebootTasks, c.reboots);
      size_t at = 0;
      for (const char* line : c.lines) {
        const size_t found = out.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        // The next search starts at this match, which enforces the order of the lines. After a
        // miss the position stays, so one missing line does not hide the later ones.
        at = found == std::string::npos ? at : found;
      }
      auto request = group.recv(secs(1));
      ASSERT_TRUE(request) << "the multicast registration starts whatever the profile said";
      EXPECT_EQ(request->localPort, 8384);
    });
  }
}

TEST(KpBootProfile, ThePathHasOneSlashBetweenItsParts) {
  struct Row {
    const char* host;
    const char* dir;
    const char* path;
  };
  // Slashes at the ends of the directory are dropped and runs inside it become one, so a//b///
  // gives /a/b/tvr_boot.xml. With an empty host the directory is left out along with the leading
  // slash, and the fetch is still made.
  const Row rows[] = {
      {kHost, "cfg", "/cfg/tvr_boot.xml"},  {kHost, "", "/tvr_boot.xml"},
      {kHost, "/cfg/", "/cfg/tvr_boot.xml"}, {kHost, "a//b///", "/a/b/tvr_boot.xml"},
      {"", "cfg", "tvr_boot.xml"},
  };
  for (const Row& r : rows) {
    runClient({}, [&](World& w) {
      doubles().pnpServer = 1;
      std::snprintf(main_mcb.prov_host, sizeof main_mcb.prov_host, "%s", r.host);
      std::snprintf(main_mcb.prov_dir, sizeof main_mcb.prov_dir, "%s", r.dir);
      w.start();
      EXPECT_EQ(doubles().profileFetches, std::vector<std::string>({std::string(r.host) + " " + r.path})) << r.dir;
    });
  }
}

TEST(KpBootProfile, TheTextHelpersStayInsideTheirSizes) {
  char dst[6];
  // The fill leaves no zero byte in dst, so the string check passes only if util_strcpy writes the
  // terminator itself. Size 6 leaves room for five characters, abcde, and cutting the text still
  // returns 0.
  std::memset(dst, 'x', sizeof dst);
  EXPECT_EQ(util_strcpy(dst, "abcdefgh", sizeof dst), 0);
  EXPECT_STREQ(dst, "abcde");
  EXPECT_EQ(util_strcpy(dst, nullptr, sizeof dst), -1);
  // The limit includes the place of the NUL, so 4 gives at most 3.
  EXPECT_EQ(util_strlen("abcdefgh", 4), 3);
  EXPECT_EQ(util_strcmp("V01.05", nullptr, 10), -1);
  EXPECT_EQ(util_strcmp("V01.05", "V01.05", 10), 0);
  EXPECT_NE(util_strcmp("V01.05", "V01.050", 10), 0) << "over the longer of the two";
  EXPECT_EQ(util_strcasecmp("HTTP", "http"), 0);
  // An unequal pair gives 1 here although the first text is the shorter one, so the result must
  // not be read as a sort order.
  EXPECT_EQ(util_strcasecmp("http", "https"), 1);
}

} // namespace
