// The PPPoE set-up of the network attachment over the PPP framework, in a
// test kernel in virtual time: the tear-down frames on the WAN wire, the
// option texts of both profiles in each network mode, the redial after a
// closed connection and after a stack that cannot be added, the session
// memory and the hand-over of the addresses.
#include "netattach/netattach.h"
#include "netattach/pppoe_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "kernel_fixture.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "net/if/net_if.h"
#include "netns_support.h"
#include "ppp/ppp_host.h"
#include "storage/env.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using aom_test::runInKernel;
using aom_test::takeConsole;
using Rows = std::vector<std::pair<std::string, std::string>>;

// An array and not a literal, which C++ does not convert to a plain char*. Both device loaders get
// it as their initialisation string.
char g_empty[] = "";

// State of the PPP host, the drivers and the interfaces outlives a single test, so it is reset on
// both sides of each one. Within a test the usual path is start for storage and settings, loadWan
// for the device, then the call under test, with the console and the profile logs as evidence.
class PppoeSetUp : public ::testing::Test {
protected:
  void SetUp() override {
    // No wire is attached by default; the frame test names its own link afterwards.
    netDrvWiresSet(nullptr, nullptr, false);
    pppHostReset();
  }
  void TearDown() override {
    // The PPP host is reset before the drivers and interfaces that its stacks use.
    pppHostReset();
    netDrvHostReset();
    netIfHostReset();
  }
  stor_test::TempImage image_;
};

// The storage, the network type and the PPPoE statics of a fresh start,
// with these settings.
void start(uint32_t nat, const Rows& settings) {
  // Storage has to be running before any variable can be cleared or set.
  stor_test::startStorage();
  // what a case before left on the same image
  for (const char* key : {"HWA_0", "ADSL_ID", "ADSL_PASS", "PPPOE_SESSION", "PPPOE_DESTMAC"}) {
    sys_unsetenv(key);
  }
  for (const auto& [k, v] : settings) {
    // ASSERT leaves only this function; the calling test goes on to its next statement.
    ASSERT_EQ(sys_setenv(k.c_str(), v.c_str()), 0) << k;
  }
  QVP70XX_set_network_type(nat);
  netattach_power_on_reset();
  // Also clears ppp_reboot_flag and the addresses which an earlier test left here.
  std::memset(&main_mcb, 0, sizeof main_mcb);
}

// The WAN-side device of the network type, started.
END_OBJ* loadWan(uint32_t nat) {
  // Any non-zero network type loads cpmac unit 0, and zero loads esw unit 3. The profile test
  // expects the same names and units in muxDevName and muxDevUnit. Null comes back when loading
  // fails, and the device is then not started; callers assert on it.
  auto* e = static_cast<END_OBJ*>(nat != 0 ? muxDevLoad(0, cpmacEndLoad, g_empty, TRUE, nullptr)
                                           : muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr));
  if (e != nullptr) {
    muxDevStart(e);
  }
  return e;
}

// Waits in virtual time until the console has shown text (at most ticks).
std::string waitConsole(std::string& seen, const std::string& text, int ticks = 5000) {
  // Reading the console empties it, so the pieces are collected in seen, where a text split over
  // two reads is still found. A text already in seen returns without a delay. Running out of ticks
  // is not reported: the caller has to check the text itself.
  for (int i = 0; i < ticks && seen.find(text) == std::string::npos; i += 5) {
    taskDelay(5);
    seen += takeConsole();
  }
  return seen;
}

// ---- The tear-down frames on the wire ------------------------------------------------

// A frame as sent: the wire may pad it to the Ethernet minimum with zeros.
std::string unpadded(const nettest::Bytes& f, const std::string& want) {
  // Cuts the tail only when the frame is at most 60 bytes and everything past the wanted length is
  // zero. The 26-byte Terminate-Request, 52 digits, may arrive as 120 digits, whose last 68 are
  // then dropped. Any other difference comes back whole, so the comparison fails and shows it.
  const std::string h = nettest::hex(f);
  const size_t n = want.size();
  if (h.size() > n && f.size() <= 60 && h.find_first_not_of('0', n) == std::string::npos) {
    return h.substr(0, n);
  }
  return h;
}

TEST_F(PppoeSetUp, TearDownFramesCarryTheKeptSessionOrZerosAtFirstStart) {
  NEED_PRIVATE_NETNS();
  struct Case {
    uint32_t nat;
    Rows settings;
    const char* lcpt;
    const char* padt;
  };
  // Each expected frame is split by field: destination, source, EtherType, version with code,
  // session, length, and for the first frame the LCP packet. Its length 0006 is 2 protocol bytes
  // plus a 4-byte packet; the PADT has no payload. The session setting is read as hexadecimal, so
  // "1a2b" is sent as 1a2b and "7" as 0007.
  const Case cases[] = {
      {0, {{"HWA_0", "00:e0:a6:66:46:a2"}},
       "000000000000" "00e0a66646a2" "8864" "1100" "0000" "0006" "c021" "0502" "0004",
       "000000000000" "00e0a66646a2" "8863" "11a7" "0000" "0000"},
      {1,
       {{"HWA_0", "00:e0:a6:66:46:a2"},
        {"PPPOE_SESSION", "1a2b"},
        {"PPPOE_DESTMAC", "02:ac:00:00:00:07"}},
       "02ac00000007" "00e0a66646a2" "8864" "1100" "1a2b" "0006" "c021" "0502" "0004",
       "02ac00000007" "00e0a66646a2" "8863" "11a7" "1a2b" "0000"},
      // no HWA_0: the source is the MAC's own address, as the session's
      {1, {{"PPPOE_SESSION", "1a2b"}, {"PPPOE_DESTMAC", "02:ac:00:00:00:07"}},
       "02ac00000007" "00e0a6707574" "8864" "1100" "1a2b" "0006" "c021" "0502" "0004",
       "02ac00000007" "00e0a6707574" "8863" "11a7" "1a2b" "0000"},
      // a kept address that is no address: zeros, as at first start
      {0, {{"HWA_0", "00:e0:a6:66:46:a2"}, {"PPPOE_SESSION", "7"}, {"PPPOE_DESTMAC", "02:ac"}},
       "000000000000" "00e0a66646a2" "8864" "1100" "0007" "0006" "c021" "0502" "0004",
       "000000000000" "00e0a66646a2" "8863" "11a7" "0007" "0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcpt);
    // Creates a pair of linked interfaces: the WAN driver gets pppw and the test listens on pppp.
    ASSERT_TRUE(nettest::wire("pppw", "pppp"));
    netDrvWiresSet("pppw", nullptr, false);
    netdrv::PacketPort peer;
    // Opened before the kernel runs, so that neither frame can be sent before someone listens.
    ASSERT_EQ(peer.open("pppp"), 0);
    // Declared outside the kernel run, because the frames are checked after it has ended.
    std::vector<nettest::Bytes> got;
    runInKernel([&] {
      start(c.nat, c.settings);
      ASSERT_NE(loadWan(c.nat), nullptr);
      // the MAC follows its wire's carrier
      ASSERT_TRUE(nettest::waitFor([&] { return c.nat == 0 || cpmacPhyStatus(0) != 0; }));
      close_old_pppoe_connection();
      // Each try reads everything waiting, so more than two frames can be collected. The exact
      // count is checked below, where a surplus frame fails the case.
      ASSERT_TRUE(nettest::waitFor([&] {
        uint8_t buf[1600];
        size_t n = 0;
        while (const uint8_t* f = peer.recv(buf, sizeof buf, &n)) {
          got.emplace_back(f, f + n);
        }
        return got.size() >= 2;
      }));
    });
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(unpadded(got[0], c.lcpt), c.lcpt) << "the LCP Terminate-Request first";
    EXPECT_EQ(unpadded(got[1], c.padt), c.padt);
    // The next case creates a link of the same name, so the port, the drivers and the link all
    // have to be gone by then.
    peer.close();
    netDrvHostReset();
    nettest::dropLink("pppw");
  }
}

// ---- The profiles --------------------------------------------------------------------

const Rows kBase = {
    {"_add_static_PPP_LCP", ""},
    {"lcp_echoRequestSendInterval", "180"},
    {"lcp_maxUnAckedEchoRequests", "3"},
    {"lcp_magicNumber", "Remote:Negotiation Not Required,Not Negotiable:1"},
    {"lcp_magicNumber", "Remote:Range:1,2147483647,0"},
    {"lcp_fcsAlternatives", "Remote:Negotiation Not Required,Not Negotiable:1"},
    {"lcp_fcsAlternatives", "Remote:Alternate:2"},
    {"_add_dynamic_PPP_CHAP", ""},
    {"_add_dynamic_PPP_PAP", ""},
    {"_add_dynamic_VJC", ""},
    {"_add_static_PPP_VS_END", ""},
    {"_add_static_PPP_IPCP", ""},
    {"lcp_authProtocol", "Remote:"},
    {"lcp_authProtocol", "Local"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c223"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c023"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c223"},
    {"lcp_authProtocol", "Remote:Alternate:c023"},
    {"lcp_PFCompression", "Remote:Negotiation Not Required,Not Negotiable"},
    {"lcp_PFCompression", "Local:Negotiation Not Required,Not Negotiable"},
    {"lcp_ACFCompression", "Remote:Negotiation Not Required,Not Negotiable"},
    {"lcp_ACFCompression", "Local:Negotiation Not Required,Not Negotiable"},
    {"ipcp_vjcParams", "Local:Negotiation Not Required,Not Negotiable:002d0f01"},
    {"ipcp_vjcParams", "Remote:Negotiation Not Required,Not Negotiable:002d0f01"},
    {"end_setDefaultRoute", "FALSE"},
};

// Builds the log expected for the PPPoE profile. The log keeps every text in the order it was set,
// so texts which undo earlier ones are appended and do not replace them: lcp_PFCompression appears
// first with its refusals from the base and later with the bare "Local:" and "Remote:".
Rows pppoeProfile(const char* dev, const char* unit, const char* user) {
  Rows r = kBase;
  const Rows oe = {
      {"_remove_SIO_ADAPTER", ""},
      {"_remove_ASYNC_FRAMING", ""},
      {"lcp_ACCM", "Local:"},
      {"lcp_ACCM", "Remote:"},
      {"lcp_ACFCompression", "Local:"},
      {"lcp_ACFCompression", "Remote:"},
      {"lcp_fcsAlternatives", "Local:"},
      {"lcp_fcsAlternatives", "Remote:"},
      {"lcp_PFCompression", "Local:"},
      {"lcp_PFCompression", "Remote:"},
      {"ipcp_vjcParams", "Local:"},
      {"ipcp_vjcParams", "Remote:"},
      {"muxDevName", dev},
      {"muxDevUnit", unit},
      {"muxSvcType", "0x8864:0x8863"},
      {"lcp_MRU", "Local:Negotiation Not Required,Negotiable:1492"},
      {"lcp_MRU", "Remote:Negotiation Not Required,Not Negotiable:1492"},
      {"lcp_MRU", "Local:Range:576,1492,0"},
      {"lcp_MRU", "Remote:Range:576,1492,0"},
      {"pppOE_connectionMode", "0x2"},
      {"pppOE_svcName", ""},
  };
  r.insert(r.end(), oe.begin(), oe.end());
  // Without a user name the two rows are left out entirely, not written with an empty value.
  if (user != nullptr) {
    r.emplace_back("chap_localUserName", user);
    r.emplace_back("pap_localUserName", user);
  }
  // The address texts come after the user names, so they cannot be part of the block above.
  r.emplace_back("ipcp_ipAddr", "Local:Negotiation Required,Negotiable:");
  r.emplace_back("ipcp_ipAddr", "Remote:Negotiation Required,Negotiable:");
  return r;
}

void expectRows(const Rows& got, const Rows& want) {
  // Runs to the longer of the two lists, so a missing or surplus text appears as "(none)" at its
  // position and does not end the comparison early.
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const auto row = [](const Rows& r, size_t n) {
      return n < r.size() ? r[n].first + " \"" + r[n].second + "\"" : std::string("(none)");
    };
    EXPECT_EQ(row(got, i), row(want, i)) << "text " << i;
  }
}

TEST_F(PppoeSetUp, ProfilesOfSwitchAndNatModeTakeEveryTextInOrder) {
  struct Case {
    uint32_t nat;
    const char* user;
    const char* dev;
    const char* unit;
  };
  // The last case has no ADSL_ID, which must drop the user-name rows and change nothing else.
  for (const Case& c : {Case{0, "modem1", "esw", "3"}, Case{1, "modem1", "cpmac", "0"},
                        Case{0, nullptr, "esw", "3"}}) {
    SCOPED_TRACE(c.dev);
    // The fixture resets only between tests, while this loop sets up several profiles within one.
    pppHostReset();
    netDrvHostReset();
    runInKernel([&c] {
      // The password is set in every case, yet no expected row carries it.
      Rows settings = {{"ADSL_PASS", "s3cret"}};
      if (c.user != nullptr) {
        settings.emplace_back("ADSL_ID", c.user);
      }
      start(c.nat, settings);
      ASSERT_NE(loadWan(c.nat), nullptr);
      // Drops what loading the device printed, so that out holds the start-up alone.
      takeConsole();
      windnetPPPDemoStartup();
      const std::string out = takeConsole();
      const char* steps[] = {"usrBasicPPPFrameworkInit () \n", "usrBasicPPPProfileInit () \n",
                             "usrBasicPPPClientConfig () \n", "usrBasicPPPoE1Init () \n",
                             "# usrBasicPPPoE1Init()\n", "# pppOe1ClientConfig()\n"};
      size_t at = 0;
      for (const char* s : steps) {
        // Each search begins where the last step was found, which makes the order count. Once a
        // step is missing, at is npos and the later steps fail as well.
        at = out.find(s, at);
        EXPECT_NE(at, std::string::npos) << s << " in order in\n" << out;
      }
      EXPECT_EQ(out.find("Could not"), std::string::npos) << out;
      EXPECT_EQ(out.find("failed"), std::string::npos) << out;
      EXPECT_STREQ(pfwConfParameters.name, "QVP");
      EXPECT_EQ(pfwConfParameters.dataTaskPriority, 1);
      EXPECT_EQ(pfwConfParameters.controlTaskPriority, 1);
      EXPECT_EQ(pfwConfParameters.dataJobQueueSize, 2048);
      EXPECT_EQ(pfwConfParameters.controlJobQueueSize, 2048);
      EXPECT_EQ(pfwConfParameters.sioChannels, 1);
      // The basic profile must still hold only its own texts after the PPPoE profile has been
      // built with the same ones and more.
      expectRows(pppHostProfileLog(pppBasicLinkProfile), kBase);
      expectRows(pppHostProfileLog(pppOe1SysProfile), pppoeProfile(c.dev, c.unit, c.user));
      EXPECT_NE(pppOe1Stack, nullptr);
      for (const char* task : {"tPfwCtrl", "tPfwData"}) {
        int pri = -1;
        // The priorities are read from the running tasks, which shows that the configured value 1
        // was really applied to both.
        EXPECT_EQ(taskPriorityGet(taskNameToId(task), &pri), OK) << task;
        EXPECT_EQ(pri, 1) << task;
      }
    });
  }
}

TEST(PppAddressSet, TextsForEachSideAndNegotiationWord) {
  // The framework parses what pppAddressSet writes: recorded on the profile.
  runInKernel([] {
    // Outside the fixture, so the PPP host is reset here and again at the end.
    pppHostReset();
    netattach_power_on_reset();
    pppSysFramework = pfwCreate("T", 16, 16, 100, 100, nullptr, nullptr);
    ASSERT_NE(pppSysFramework, nullptr);
    ASSERT_EQ(pppControlLayerCreate(pppSysFramework), OK);
    // ipcp_ipAddr belongs to IPCP, so that component is added before the profile is made.
    ASSERT_EQ(pppIpcpCreate(pppSysFramework), OK);
    PFW_PROFILE_OBJ* p = pfwBaseProfileCreate(pppSysFramework, "p");
    ASSERT_NE(p, nullptr);
    // The last argument selects the wording for both sides, and each side then depends on whether
    // it has an address. With 0 and two addresses both are "Not Required,Not Negotiable". With 1
    // both are "Required"; the null local side becomes negotiable without a value, the remote one
    // keeps its address and is not negotiable.
    EXPECT_EQ(pppAddressSet(p, "ipcp_ipAddr", "10.0.0.2", "10.0.0.1", 0), 0);
    EXPECT_EQ(pppAddressSet(p, "ipcp_ipAddr", nullptr, "10.0.0.1", 1), 0);
    // The bad local address makes the result -1 and leaves no text, but the remote side is still
    // written, as the fifth row.
    EXPECT_EQ(pppAddressSet(p, "ipcp_ipAddr", "10.0.0.300", nullptr, 2), -1) << "no address";
    const Rows want = {
        {"ipcp_ipAddr", "Local:Negotiation Not Required,Not Negotiable:10.0.0.2"},
        {"ipcp_ipAddr", "Remote:Negotiation Not Required,Not Negotiable:10.0.0.1"},
        {"ipcp_ipAddr", "Local:Negotiation Required,Negotiable:"},
        {"ipcp_ipAddr", "Remote:Negotiation Required,Not Negotiable:10.0.0.1"},
        {"ipcp_ipAddr", "Remote:Negotiation Not Required,Negotiable:"},
    };
    EXPECT_EQ(pppHostProfileLog(p), want);

    char field[8];
    // Eight bytes hold seven characters and the terminating zero, so "abcdefghij" is cut after g.
    pppStringParameterCopy(field, "abcdefghij", sizeof field);
    EXPECT_STREQ(field, "abcdefg");
    // A null source empties the field and leaves nothing of the earlier text.
    pppStringParameterCopy(field, nullptr, sizeof field);
    EXPECT_STREQ(field, "");
    // Clears the console, because the next check compares its whole content.
    takeConsole();
    pppStringParameterCopy(nullptr, "x", 4);
    EXPECT_EQ(takeConsole(), "pppStringParameterCopy: NULL field\n");
    pppHostReset();
  });
}

// ---- Redial ------------------------------------------------------------------------

// The ticks at which the console showed each occurrence of text, until count.
std::vector<ULONG> ticksOf(const std::string& text, size_t count, int maxTicks) {
  // Polls every 5 ticks and notes the time at which a match is seen, so an entry can lag the
  // printing by about that much. After maxTicks the list may be shorter than count; the caller
  // checks its size.
  std::vector<ULONG> at;
  std::string pending;
  for (int i = 0; i < maxTicks && at.size() < count; i += 5) {
    pending += takeConsole();
    for (size_t p = pending.find(text); p != std::string::npos; p = pending.find(text)) {
      at.push_back(tickGet());
      // Removes the text up to the end of the match and keeps the rest, where the start of the
      // next match may already be waiting.
      pending.erase(0, p + text.size());
    }
    taskDelay(5);
  }
  return at;
}

TEST_F(PppoeSetUp, AStackThatCannotBeAddedIsTriedAgainAfterADoublingPause) {
  runInKernel([] {
    start(0, {{"ADSL_ID", "modem1"}, {"ADSL_PASS", "s3cret"}});
    // no switch loaded: the stack cannot bind its device
    windnetPPPDemoStartup();
    // Ten messages give nine pauses. They add up to 243 units of 500 ticks, or 121500, well within
    // the limit of 200000.
    const std::vector<ULONG> at = ticksOf("Error adding Stack", 10, 500 * 400);
    ASSERT_EQ(at.size(), 10U);
    // The pause doubles up to 32 and then stays at 60, where doubling would have given 64.
    const ULONG expected[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (size_t i = 1; i < at.size(); ++i) {
      const long gap = static_cast<long>(at[i] - at[i - 1]);
      // The margin of 10 ticks covers the 5-tick polling at both ends of a pause.
      EXPECT_NEAR(gap, static_cast<long>(expected[i - 1] * 500), 10) << "pause " << i;
    }
  });
}

TEST_F(PppoeSetUp, AClosedConnectionIsDialledAgainUnlessTheRebootFlagIsSet) {
  runInKernel([] {
    start(0, {{"ADSL_ID", "modem1"}, {"ADSL_PASS", "s3cret"}});
    ASSERT_NE(loadWan(0), nullptr);
    windnetPPPDemoStartup();
    std::string seen = takeConsole();
    taskDelay(50); // stack 1 added, dialling into the void
    seen += takeConsole();
    ASSERT_EQ(pppOe1StackDelete(), 0);
    // The wait gives up silently, so the position of this text is checked again below.
    waitConsole(seen, "Stack 1 is Deleted.\n");
    taskDelay(50);
    seen += takeConsole();
    const size_t closed = seen.find("Closed PPP connection on stack ID 1\n");
    const size_t deleted = seen.find("Stack 1 is Deleted.\n");
    ASSERT_NE(closed, std::string::npos) << "the id is read before the deletion\n" << seen;
    EXPECT_LT(closed, deleted) << seen;
    pfwShow();
    // The redial gets a new id and does not take over 1.
    EXPECT_NE(takeConsole().find("stack 2: added, connection open"), std::string::npos)
        << "dialling again";

    // With the flag set the next deletion adds nothing.
    main_mcb.ppp_reboot_flag = 1;
    // Stack 2 stays in place beside the new one, which is needed for the check at the end.
    ASSERT_EQ(pppOe1Connect(), 0); // stack 3, the one the operator command closes
    taskDelay(50);
    takeConsole();
    ASSERT_EQ(pppOe1StackDelete(), 0);
    seen.clear();
    waitConsole(seen, "Stack 3 is Deleted.\n");
    // Ten times the 50 ticks that were enough for the redial above, so a fourth stack would have
    // appeared by now.
    taskDelay(500);
    pfwShow();
    const std::string show = takeConsole();
    // Finding stack 2 shows that the listing works; without that, the absence of stack 4 would
    // prove nothing.
    EXPECT_NE(show.find("stack 2:"), std::string::npos) << show;
    EXPECT_EQ(show.find("stack 4:"), std::string::npos) << show;
  });
}

TEST_F(PppoeSetUp, AStackIsDeletedAfterTheCallNeverWithinIt) {
  // Static, so that the callback, a lambda without captures, can add to it. It is cleared first in
  // case the test is repeated within one process.
  static std::vector<int> deleted;
  deleted.clear();
  runInKernel([] {
    start(0, {});
    ASSERT_NE(loadWan(0), nullptr);
    // Its tasks below the caller's priority, as the firmware's callbacks
    // are to the control task: nothing of the deletion runs inside the call.
    PFW_OBJ* fw = pfwCreate("T", 64, 64, 150, 150, nullptr, nullptr);
    ASSERT_NE(fw, nullptr);
    // These creators share one signature and can be called in a loop; pppOEthernetCreate takes two
    // more arguments and follows separately.
    for (STATUS (*make)(PFW_OBJ*) :
         {pppFramingLayerCreate, pppAdapterLayerCreate, pppControlLayerCreate,
          pppInterfaceLayerCreate, muxAdapterCreate, pppLcpCreate, pppIpcpCreate,
          pppEndInterfaceCreate}) {
      ASSERT_EQ(make(fw), OK);
    }
    ASSERT_EQ(pppOEthernetCreate(fw, 3, 2), OK);
    PFW_PROFILE_OBJ* p = pfwBaseProfileCreate(fw, "p");
    for (const char* param : {"_add_static_PPP_LCP", "_add_static_PPP_IPCP", "_add_static_PPP_VS_END"}) {
      ASSERT_EQ(pfwProfileSet(p, pfwParameterIdGet(fw, param), ""), OK) << param;
    }
    ASSERT_EQ(pfwProfileSet(p, pfwParameterIdGet(fw, "muxDevName"), "esw"), OK);
    ASSERT_EQ(pfwProfileSet(p, pfwParameterIdGet(fw, "muxDevUnit"), "3"), OK);
    // The stack is given this object's address, so it has to live until the deletion callback has
    // run.
    PFW_STACK_STATUS_HANDLER h{};
    h.stackDeleteComplete = [](void*, PFW_STACK_OBJ* s) { deleted.push_back(pfwStackIdGet(s)); };
    PFW_STACK_OBJ* s = pfwStackAdd(p, &h, nullptr);
    ASSERT_NE(s, nullptr);
    taskDelay(5);
    // OK means only that the deletion was accepted. The id can still be read straight after it,
    // and a second request is refused.
    ASSERT_EQ(pfwStackDelete(s), OK);
    EXPECT_EQ(pfwStackIdGet(s), 1) << "still there when the call returns";
    EXPECT_EQ(pfwStackDelete(s), ERROR) << "deleted once";
    // Blocks the caller, which gives the framework's lower-priority tasks their turn to carry out
    // the deletion.
    taskDelay(5);
    EXPECT_EQ(deleted, std::vector<int>{1}) << "its id in the callback";
    EXPECT_EQ(pfwStackIdGet(s), ERROR) << "gone after the callback; the handle is stale";
    EXPECT_EQ(pppConnectionOpen(s, nullptr, nullptr), ERROR);
  });
}

// ---- Session memory ------------------------------------------------------------------

TEST_F(PppoeSetUp, OnlyTheChosenConcentratorsFramesToTheModuleAreTheSession) {
  runInKernel([] {
    start(0, {});
    const uint8_t module[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
    const uint8_t ac[6] = {0x02, 0xac, 0x00, 0x00, 0x00, 0x07};
    const uint8_t other[6] = {0x02, 0xac, 0x00, 0x00, 0x00, 0x09};
    // A session frame of session 0x1a2b: destination, source, then the headers.
    const auto frame = [](const uint8_t* dst, const uint8_t* src) {
      // The fixed tail is EtherType 8864, version with code, session 1a2b, length 2 and the
      // protocol bytes c021.
      nettest::Bytes f(dst, dst + 6);
      f.insert(f.end(), src, src + 6);
      const uint8_t rest[] = {0x88, 0x64, 0x11, 0x00, 0x1a, 0x2b, 0x00, 0x02, 0xc0, 0x21};
      f.insert(f.end(), rest, rest + sizeof rest);
      return f;
    };
    struct Case {
      const char* what;
      nettest::Bytes f;
      bool chosen;
      bool recorded;
    };
    // Each refused case differs from the accepted one in a single point. The accepted case has to
    // stay last, because the checks after the loop save the session it records.
    const Case cases[] = {
        {"before the module chose a concentrator", frame(module, ac), false, false},
        {"to another host", frame(other, ac), true, false},
        {"from another concentrator", frame(module, other), true, false},
        {"from the chosen one to the module", frame(module, ac), true, true},
    };
    for (const Case& c : cases) {
      // Starts from zero each time, so a recorded value can only come from this frame.
      std::memset(DESTINATION_MAC, 0, 6);
      PPPoE_Session = 0;
      PPPOE_RCV_INFO info{};
      info.frame = c.f.data();
      info.length = static_cast<int>(c.f.size());
      std::memcpy(info.localMac, module, 6);
      // acMac is filled in even when this is FALSE, so in the first case the flag alone decides.
      info.acChosen = c.chosen ? TRUE : FALSE;
      std::memcpy(info.acMac, ac, 6);
      pppoe_record_session(&info);
      EXPECT_EQ(PPPoE_Session, c.recorded ? 0x1a2b : 0) << c.what;
      const uint8_t zero[6] = {};
      EXPECT_EQ(std::memcmp(DESTINATION_MAC, c.recorded ? ac : zero, 6), 0) << c.what;
    }
    // Writes the live session to the environment as text: the number in hexadecimal without a
    // prefix, the address in pairs with colons.
    ASSERT_EQ(set_pppoe_info_for_fast_connection(), 0);
    char text[32];
    ASSERT_GE(sys_getenv_copy("PPPOE_SESSION", text, sizeof text), 0);
    EXPECT_STREQ(text, "1a2b");
    ASSERT_GE(sys_getenv_copy("PPPOE_DESTMAC", text, sizeof text), 0);
    EXPECT_STREQ(text, "02:ac:00:00:00:07");
    // Reads the two texts back into a second pair of variables, gPPPoE_Session and
    // gDESTINATION_MAC, which completes the round trip.
    ASSERT_EQ(get_pppoe_info_for_fast_connection(), 0);
    EXPECT_EQ(gPPPoE_Session, 0x1a2b);
    EXPECT_EQ(std::memcmp(gDESTINATION_MAC, ac, 6), 0);
  });
}

// ---- The hand-over -------------------------------------------------------------------

void option(PPP_OPTION_LIST& l, uint8_t type, std::initializer_list<uint8_t> data) {
  // Appends at the current count. Neither the list's capacity nor the size of data is checked
  // here, so callers must stay within both.
  PPP_OPTION& o = l.options[l.count++];
  o.type = type;
  o.length = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), o.data);
}

TEST_F(PppoeSetUp, TheAgreedAddressesAndNameServersReachTheApplication) {
  runInKernel([] {
    start(0, {});
    struct Case {
      const char* what;
      bool peerAddress;
      bool dns1;
      bool dns2;
      const char* remote;
      const char* wantDns1;
      const char* wantDns2;
    };
    // The two name servers behave differently when absent. With only the first one agreed, the
    // second takes "kept", the text already in the stack's data. With none agreed, both stay at
    // "before", the value the application had.
    const Case cases[] = {
        {"both addresses and name servers", true, true, true, "10.64.0.1", "10.64.0.53",
         "10.64.0.54"},
        {"no peer address", false, true, true, "0.0.0.0", "10.64.0.53", "10.64.0.54"},
        {"the first name server only", true, true, false, "10.64.0.1", "10.64.0.53", "kept"},
        {"no name server", true, false, false, "10.64.0.1", "before", "before"},
    };
    for (const Case& c : cases) {
      // Set anew in every case, so "before" in the result means that nothing was written.
      ppp_set_dns1("before");
      ppp_set_dns2("before");
      IPCP_STACK_DATA d{};
      std::strcpy(d.secondaryDnsText, "kept"); // what the stack's IPCP held
      // The module's own address is agreed in every case; only the other three options vary.
      option(d.localAccepted, IPCP_OPT_IP_ADDRESS, {10, 64, 0, 2});
      if (c.dns1) {
        option(d.localAccepted, IPCP_OPT_PRIMARY_DNS, {10, 64, 0, 53});
      }
      if (c.dns2) {
        option(d.localAccepted, IPCP_OPT_SECONDARY_DNS, {10, 64, 0, 54});
      }
      if (c.peerAddress) {
        option(d.remoteAccepted, IPCP_OPT_IP_ADDRESS, {10, 64, 0, 1});
      }
      build_ip_ppp_accepted_parameters(nullptr, &d);
      build_dns_addr_accepted_parameters(nullptr, &d);
      EXPECT_STREQ(main_mcb.ppp_local_addr, "10.64.0.2") << c.what;
      EXPECT_STREQ(main_mcb.ppp_remote_addr, c.remote) << c.what;
      EXPECT_STREQ(main_mcb.ppp_dns1, c.wantDns1) << c.what;
      EXPECT_STREQ(main_mcb.ppp_dns2, c.wantDns2) << c.what;
    }
  });
}

} // namespace
