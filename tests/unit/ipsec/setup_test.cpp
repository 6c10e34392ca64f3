// The set-ups as the suite sees them: the calls and texts of the tunnel and
// of the manually keyed transport in their order, a refusal at each step
// with its messages, ipsec_open taking a failed set-up back, ipsec_close
// removing what the open added, and the keys as settings that never reach
// the console.
#include "ipsec_fixture.h"

#include "../netattach/absent_owners.h"
#include "ipsec/ipsec_host.h"
#include "netattach/ipsec_internal.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ipsec_test;

namespace {

// One expected suite call. The tables are in call order, so entry i is also the (i + 1)th call,
// the number ipsecSuiteFailAt takes. In kTunnel the messages hold the step's own line and then
// that of its phase.
struct Step {
  const char* call; // the suite's call and its text
  const char* messages; // printed when it is refused; NULL: its result is not looked at
};

// The tunnel from 127.0.0.1 to 127.0.0.2, with the delivered pre-shared key.
const Step kTunnel[] = {
    {"usrCciInit", "usrCciInit() failed...\nipsecComponentsInit() failed...\n"},
    {"usrCciLoadProvider", "usrCciLoadProvider() failed...\nipsecComponentsInit() failed...\n"},
    {"usrIpsecInit", "usrIpsecInit() failed...\nipsecComponentsInit() failed...\n"},
    {"usrIkeInit", "usrIkeInit() failed...\nipsecComponentsInit() failed...\n"},
    {"usrMkmInit", "usrMkmInit() failed...\nipsecComponentsInit() failed...\n"},
    {"ikeSetIfAddr 127.0.0.1", "ikeSetIfAddr() failed (Host 1)...\nipsecIKETunnelPhaseOneInit() failed...\n"},
    {"ikeSetXform ph1_3des_sha,3DES,SHA", "ikeSetXform() failed...\nipsecIKETunnelPhaseOneInit() failed...\n"},
    {"ikeSetProp ph1_g1_1,ph1_3des_sha", "ikeSetProp() failed...\nipsecIKETunnelPhaseOneInit() failed...\n"},
    {"ikeSetPropAttrib ph1_g1_1,DHGROUP,G1,LIFETIME,28880,UNITOFTIME,SECS",
     "ikeSetPropAttrib() failed...\nipsecIKETunnelPhaseOneInit() failed...\n"},
    {"ikeAddPeerAuth 127.0.0.2,127.0.0.1,ph1_g1_1,NOPFS,PSK,mordafinch",
     "ikeAddPeerAuth() failed (Host 1)...\nipsecIKETunnelPhaseOneInit() failed...\n"},
    {"spdSetAHXform ah_md5_1,AHMD5", "spdSetAHXform() failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdSetProp prop_ahmd5,ah_md5_1", "spdSetProp() AH failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdSetPropAttrib prop_ahmd5,DHGROUP,G1,ENCAP,TUNNEL,HARDLIFETIME,1800,SOFTLIFETIME,1500",
     "spdSetPropAttrib() AH failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdSetESPXform esp_3des_md5_1,ESP3DES,MD5",
     "spdSetESPXform() failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdSetProp prop_esp3desmd5,esp_3des_md5_1",
     "spdSetProp() ESP failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdSetPropAttrib prop_esp3desmd5,DHGROUP,G1,ENCAP,TUNNEL,HARDLIFETIME,1800,SOFTLIFETIME,1500",
     "spdSetPropAttrib() ESP failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdSetSA sa_ahesp_md5_3desmd5,prop_ahmd5,1,prop_esp3desmd5,1",
     "spdSetSA() failed...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdAddTunnel ANY,127.0.0.2,127.0.0.1,OUT,PACKET,IKE,sa_ahesp_md5_3desmd5,127.0.0.2",
     "spdAddTunnel() failed (Host 1)...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdAddBypass 17/500/500,127.0.0.2,127.0.0.1,OUT,MIRRORED",
     "spdAddBypass() failed (Host 1)...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdAddBypass 50,127.0.0.2,127.0.0.1,OUT,MIRRORED",
     "spdAddBypass() failed (Host 1)...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdAddBypass 51,127.0.0.2,127.0.0.1,OUT,MIRRORED",
     "spdAddBypass() failed (Host 1)...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"ipsecAttachIf 127.0.0.1", "ipsecAttachIf() failed (Host 1)...\nipsecIKETunnelPhaseTwoInit() failed...\n"},
    {"spdAddBypass ANY/ANY/ANY,0.0.0.0/0,0.0.0.0/0,OUT,NOTMIRRORED", nullptr},
    {"spdAddBypass ANY/ANY/ANY,0.0.0.0/0,0.0.0.0/0,IN,NOTMIRRORED", nullptr},
};

// The manually keyed transport, with the delivered keys.
const Step kManual[] = {
    {"usrCciInit", "usrCciInit() failed...\nipsecComponentsInit() failed...\n"},
    {"usrCciLoadProvider", "usrCciLoadProvider() failed...\nipsecComponentsInit() failed...\n"},
    {"usrIpsecInit", "usrIpsecInit() failed...\nipsecComponentsInit() failed...\n"},
    {"usrIkeInit", "usrIkeInit() failed...\nipsecComponentsInit() failed...\n"},
    {"usrMkmInit", "usrMkmInit() failed...\nipsecComponentsInit() failed...\n"},
    {"ipsecAttachIf 127.0.0.1", "ipsecAttachIf() failed...\n"},
    {"spdSetESPXform esp_null_md5_1,ESPNULL,MD5", "spdSetESPXform() failed...\n"},
    {"spdSetProp prop_espnullmd5,esp_null_md5_1", "spdSetProp() failed...\n"},
    {"spdSetPropAttrib prop_espnullmd5,DHGROUP,G1,ENCAP,TRANSPORT,HARDLIFETIME,1800,SOFTLIFETIME,1500",
     "spdSetPropAttrib() failed...\n"},
    {"spdSetSA sa_espnullmd5,prop_espnullmd5,1", "spdSetSA() failed...\n"},
    {"spdAddTransport ANY,127.0.0.2,127.0.0.1,OUT,PACKET,MANUAL,sa_espnullmd5", "spdAddTransport() failed...\n"},
    {"spdAddBypass 50,127.0.0.2,127.0.0.1,OUT,MIRRORED", "spdAddBypass() (ESP) failed...\n"},
    {"spdAddBypass 51,127.0.0.2,127.0.0.1,OUT,MIRRORED", "spdAddBypass() (AH) failed...\n"},
    {"mkmAddTransport 4,ANY,127.0.0.2,127.0.0.1,OUT,127.0.0.1", "mkmAddTransport() failed...\n"},
    {"mkmSetInboundESP 4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f380",
     "mkmSetInboundESP() failed...\n"},
    {"mkmSetOutboundESP 4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f380",
     "mkmSetOutboundESP() failed...\n"},
    {"mkmCommitAll", "mkmCommitAll() failed...\n"},
    {"ikeSetIfAddr 127.0.0.1", "ikeSetIfAddr() failed...\n"},
    {"ikeAddPeerAuth 127.0.0.2,127.0.0.1,mm_g2,NOPFS,PSK,plumbergate", "ikeAddPeerAuth() failed...\n"},
    {"ipsecAttachIf 127.0.0.1", "ipsecAttachIf() failed...\n"},
    {"spdAddBypass ANY/ANY/ANY,0.0.0.0/0,0.0.0.0/0,OUT,NOTMIRRORED", nullptr},
    {"spdAddBypass ANY/ANY/ANY,0.0.0.0/0,0.0.0.0/0,IN,NOTMIRRORED", nullptr},
};

// Taking the array by reference lets the compiler deduce its length, so a step added to a table is
// compared without further change.
template <size_t N> std::vector<std::string> callsOf(const Step (&steps)[N]) {
  std::vector<std::string> v;
  for (const Step& s : steps) {
    v.emplace_back(s.call);
  }
  return v;
}

// Looks for the delivered keys only; a test that sets keys of its own has to search for those
// itself.
void expectNoKey(const std::string& text) {
  for (const char* key : DELIVERED_KEYS) {
    EXPECT_EQ(text.find(key), std::string::npos) << key << " printed:\n" << text;
  }
}

// The policies in force after an open, in the order they were added: the tunnel, then the bypasses
// for IKE (UDP port 500), ESP (protocol 50) and AH (51), then the catch-all. A mirrored policy is
// listed once, as OUT; the catch-all is not mirrored and so appears for each direction.
const std::vector<std::string> kOpenPolicies = {
    "ANY,127.0.0.2,127.0.0.1,OUT",         "17/500/500,127.0.0.2,127.0.0.1,OUT",
    "50,127.0.0.2,127.0.0.1,OUT",          "51,127.0.0.2,127.0.0.1,OUT",
    "ANY,0.0.0.0/0,0.0.0.0/0,OUT",         "ANY,0.0.0.0/0,0.0.0.0/0,IN",
};

} // namespace

TEST(IpsecSetUp, TunnelTellsTheSuiteItsTextsInOrder) {
  run([] {
    EXPECT_EQ(ipsecIKETunnelInit(OWN, PEER), 0);
    // Compares the whole list, so an extra, missing or reordered call fails as well as a changed
    // text.
    EXPECT_EQ(calls(), callsOf(kTunnel));
    // Reading the console empties it, so it is taken once and each search below works on this
    // copy.
    const std::string c = console();
    const size_t configuring = c.find("\nIP-SEC demo: Configuring HOST#1 (of 2) with IPv4\n");
    const size_t completed = c.find("\nIP-SEC demo: initialization completed. Try pinging other peer.\n");
    ASSERT_NE(configuring, std::string::npos) << c;
    ASSERT_NE(completed, std::string::npos) << c;
    EXPECT_LT(configuring, completed);
    // ipsecShow and ipsecShowIf follow
    EXPECT_NE(c.find("IPsec attached to the interface of 127.0.0.1\n", completed), std::string::npos) << c;
    // The search starts at the completion line, so it finds the peer in the listing that follows;
    // there the key is shown as stars.
    EXPECT_NE(c.find("PSK ********", completed), std::string::npos) << c;
    expectNoKey(c);
    EXPECT_EQ(ipsecSuitePolicies(), kOpenPolicies);
    EXPECT_EQ(ipsecSuitePeers(), (std::vector<std::string>{"127.0.0.2,127.0.0.1"}));
  });
}

TEST(IpsecSetUp, ManualTransportTellsTheSuiteItsTextsInOrder) {
  run([] {
    EXPECT_EQ(ipsecMKMNullTransportInit(OWN, PEER), 0);
    EXPECT_EQ(calls(), callsOf(kManual));
    const std::string c = console();
    EXPECT_NE(c.find("\nIPsec configured for MKM transport with NULL encryption.\nTry pinging other peer.\n"),
              std::string::npos)
        << c;
    // The key is masked here, although the suite was given it in full by mkmSetInboundESP.
    EXPECT_NE(c.find("manual ESP inbound SPI 260: ESPNULL, MD5 key ********"), std::string::npos) << c;
    expectNoKey(c);
    // One manual association for each direction, both with SPI 260, as the two mkmSet calls in
    // kManual give it.
    EXPECT_EQ(ipsecSuiteManualSAs(), (std::vector<std::string>{"in 260", "out 260"}));
    // kManual attaches the interface twice, yet the suite lists it once.
    EXPECT_EQ(ipsecSuiteAttached(), (std::vector<std::string>{"127.0.0.1"}));
  });
}

// A refusal at each call: its message and its phase's, 0 from ipsec_open,
// the status off and the suite without the open's policies and attachment,
// so that the next open succeeds.
TEST(IpsecSetUp, OpenTakesBackASetUpRefusedAtAnyStep) {
  for (unsigned i = 0; i < std::size(kTunnel); ++i) {
    const Step& step = kTunnel[i];
    SCOPED_TRACE(step.call);
    // Each step gets its own kernel, so the suite counts its calls from 1 again and nothing of the
    // last refusal remains.
    run([&] {
      // Calls count from 1 and the table from 0: for i = 0 the first call, usrCciInit, is refused.
      ipsecSuiteFailAt(i + 1);
      const int r = ipsec_open(PEER);
      const std::string c = console();
      // Makes sure that the refused call is the one the table names; otherwise the messages
      // compared below would belong to another step.
      ASSERT_EQ(calls()[i], step.call);
      EXPECT_EQ(ipsecSuiteCalls()[i].result, -1);
      // The two catch-all bypasses at the end of the table: their result is ignored, so the open
      // succeeds although the suite refused one.
      if (step.messages == nullptr) {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(ipsec_get_status(), 1U);
        EXPECT_NE(c.find("======= IPSEC Open \n\n"), std::string::npos) << c;
        return;
      }
      EXPECT_EQ(r, 0);
      EXPECT_EQ(ipsec_get_status(), 0U);
      // Joined into one string, this also checks that nothing is printed between the phase's
      // message and the failure line of the open.
      EXPECT_NE(c.find(std::string(step.messages) + "======= IPSEC Open failed \n\n"), std::string::npos) << c;
      EXPECT_EQ(c.find("IP-SEC demo: initialization completed"), std::string::npos) << c;
      // Holds for a late refusal too: when ipsecAttachIf is refused, the tunnel and three bypasses
      // are already in and must be removed again.
      EXPECT_TRUE(ipsecSuitePolicies().empty());
      EXPECT_TRUE(ipsecSuiteAttached().empty());
      // The refusal hits one call only, so this open can go through, even though the earlier steps
      // have already run once in this kernel.
      EXPECT_EQ(ipsec_open(PEER), 1);
      EXPECT_EQ(ipsecSuitePolicies(), kOpenPolicies);
    });
  }
}

TEST(IpsecSetUp, ManualTransportStopsAtARefusedStep) {
  for (unsigned i = 0; i < std::size(kManual); ++i) {
    const Step& step = kManual[i];
    SCOPED_TRACE(step.call);
    run([&] {
      ipsecSuiteFailAt(i + 1);
      const int r = ipsecMKMNullTransportInit(OWN, PEER);
      const std::string c = console();
      ASSERT_EQ(calls()[i], step.call);
      if (step.messages == nullptr) {
        // As with the tunnel, a refused catch-all bypass does not fail the set-up.
        EXPECT_EQ(r, 0);
        return;
      }
      EXPECT_EQ(r, -1);
      // With i = 5, the refused ipsecAttachIf, exactly six calls were made. So this function
      // removes nothing either; taking a set-up back is done by ipsec_open.
      EXPECT_EQ(calls().size(), i + 1U) << "nothing after the refused step";
      EXPECT_NE(c.find(step.messages), std::string::npos) << c;
      EXPECT_EQ(c.find("IPsec configured for MKM"), std::string::npos) << c;
    });
  }
}

TEST(IpsecSwitch, OpenOnceCloseRemovesWhatItAddedOpenAgain) {
  run([] {
    // Closing what is not open counts as success, and the suite hears nothing of it.
    EXPECT_EQ(ipsec_close(PEER), 1); // nothing open: nothing done
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(ipsec_open(PEER), 1);
    EXPECT_EQ(ipsec_get_status(), 1U);
    EXPECT_NE(console().find("======= IPSEC Open \n\n"), std::string::npos);
    // The number of calls so far is also the index of the next one, which is used below to find
    // the first call made by the close.
    const size_t made = calls().size();
    EXPECT_EQ(ipsec_open(PEER), 1); // in force: nothing said, nothing told
    // An empty console and an unchanged call count show that the second open returned before any
    // set-up step.
    EXPECT_EQ(console(), "");
    EXPECT_EQ(calls().size(), made);

    EXPECT_EQ(ipsec_close(PEER), 1);
    EXPECT_EQ(ipsec_get_status(), 0U);
    EXPECT_EQ(console(), "======= IPSEC Close \n\n");
    // The close starts with the tunnel's policy and ends with the interface. The text is that of
    // the policy with MIRRORED added, so both directions go.
    EXPECT_EQ(calls()[made], "spdDeletePolicy ANY,127.0.0.2,127.0.0.1,OUT,MIRRORED");
    EXPECT_EQ(calls().back(), "ipsecDetachIf 127.0.0.1");
    EXPECT_TRUE(ipsecSuitePolicies().empty());
    EXPECT_TRUE(ipsecSuiteAttached().empty());

    // The components were initialised by the first open; a second one in the same kernel must
    // still end with the full set of policies.
    EXPECT_EQ(ipsec_open(PEER), 1);
    EXPECT_EQ(ipsecSuitePolicies(), kOpenPolicies);
  });
}

TEST(IpsecSwitch, CloseTowardsAnotherPeerLeavesTheTunnelInForce) {
  run([] {
    ASSERT_EQ(ipsec_open(PEER), 1);
    console();
    // No policy was added for OTHER, so the first deletion fails and the close gives up.
    EXPECT_EQ(ipsec_close(OTHER), 0);
    EXPECT_EQ(console(), "spdDeletePolicy() failed...\n======= IPSEC Close failed \n\n");
    // The status stays on because the tunnel is still there; if it were cleared, the close towards
    // PEER below would do nothing.
    EXPECT_EQ(ipsec_get_status(), 1U);
    EXPECT_EQ(ipsecSuitePolicies(), kOpenPolicies);
    EXPECT_EQ(ipsec_close(PEER), 1);
    EXPECT_EQ(ipsec_get_status(), 0U);
  });
}

TEST(IpsecSwitch, OpenRefusesAPeerThatIsNoAddress) {
  // each would put fields of its own into the suite's texts, or name no host
  for (const char* peer : {"127.0.0.2,IN", "127.0.0.2/8", "", "300.1.1.1", "0.0.0.0",
                           "255.255.255.255", "127.0.0.2 "}) {
    SCOPED_TRACE(peer);
    run([&] {
      EXPECT_EQ(ipsec_open(peer), 0);
      EXPECT_EQ(console(), "ipsec_open: the peer must be a dotted address\n");
      // The check comes before the first suite call, so a bad peer leaves nothing to take back.
      EXPECT_TRUE(calls().empty());
      EXPECT_EQ(ipsec_get_status(), 0U);
    });
  }
  run([] {
    EXPECT_EQ(ipsec_open(nullptr), 0);
    // The set-up functions check both addresses themselves, for callers that do not come through
    // ipsec_open. They report a refusal as -1, where ipsec_open gives 0.
    EXPECT_EQ(ipsecIKETunnelInit("127.0.0.1,x", PEER), -1);
    EXPECT_EQ(ipsecMKMNullTransportInit(OWN, nullptr), -1);
    EXPECT_TRUE(calls().empty());
  });
}

TEST(IpsecSwitch, OpenWithoutAnAddressOfItsOwn) {
  run([] {
    // run() has given esw3 its address before the body starts, so it is taken away here; the next
    // run sets it again.
    absent::knobs().ifAddr.erase("esw3");
    EXPECT_EQ(ipsec_open(PEER), 0);
    EXPECT_EQ(console(), "ipsec_open: the module has no address\n");
    EXPECT_TRUE(calls().empty());
  });
}

TEST(IpsecKeys, SettingsReplaceTheDeliveredKeysAndAreNeverPrinted) {
  run([] {
    EXPECT_EQ(ipsec_set_key("IPSEC_IKE_PSK", "Tunnel-Key.2"), 0);
    EXPECT_EQ(ipsec_set_key("IPSEC_MKM_PSK", "manual~psk"), 0);
    EXPECT_EQ(ipsec_set_key("IPSEC_MKM_KEY", "00112233445566778899AABBCCDDEEFF"), 0);
    // The confirmation names the setting and leaves out its value.
    EXPECT_EQ(console(), "IPSEC_IKE_PSK set\nIPSEC_MKM_PSK set\nIPSEC_MKM_KEY set\n");
    ASSERT_EQ(ipsec_open(PEER), 1);
    // The tunnel is closed first, so that the manual transport starts without the policies of the
    // open.
    ASSERT_EQ(ipsec_close(PEER), 1);
    ASSERT_EQ(ipsecMKMNullTransportInit(OWN, PEER), 0);
    // The calls are recorded since power-on, so this list holds those of the tunnel and of the
    // manual transport together.
    const std::vector<std::string> c = calls();
    // Compares whole calls, so a key that was cut short or followed by anything else would not be
    // found.
    auto has = [&](const std::string& call) { return std::find(c.begin(), c.end(), call) != c.end(); };
    EXPECT_TRUE(has("ikeAddPeerAuth 127.0.0.2,127.0.0.1,ph1_g1_1,NOPFS,PSK,Tunnel-Key.2"));
    EXPECT_TRUE(has("ikeAddPeerAuth 127.0.0.2,127.0.0.1,mm_g2,NOPFS,PSK,manual~psk"));
    EXPECT_TRUE(has("mkmSetOutboundESP 4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,00112233445566778899AABBCCDDEEFF"));
    // Lists the settings, another way for a key to reach the console; the three values must be
    // masked there too.
    sh_printenv();
    const std::string out = console();
    for (const char* key : {"Tunnel-Key.2", "manual~psk", "00112233445566778899AABBCCDDEEFF"}) {
      EXPECT_EQ(out.find(key), std::string::npos) << key << " printed:\n" << out;
    }
    EXPECT_NE(out.find("IPSEC_IKE_PSK\t********"), std::string::npos) << out;

    // none given: the delivered key again
    EXPECT_EQ(ipsec_set_key("IPSEC_IKE_PSK", nullptr), 0);
    // A null value removes the setting instead of storing an empty one; an empty string is
    // refused, as the next test shows.
    EXPECT_EQ(sys_getenv("IPSEC_IKE_PSK"), nullptr);
  });
}

TEST(IpsecKeys, KeysThatTheTextsCannotCarryAreRefused) {
  struct Case {
    const char* key;
    const char* value;
    const char* reason;
  };
  // Each value breaks one rule: a comma or space would split the suite's text, the long one has 65
  // characters against a limit of 64, and the hexadecimal ones have 31 digits or end in a g. The
  // last case has a good value but an unknown name.
  const Case cases[] = {
      {"IPSEC_IKE_PSK", "with,comma", "IPSEC_IKE_PSK: 1 to 64 printable characters, no spaces or commas\n"},
      {"IPSEC_IKE_PSK", "with space", "IPSEC_IKE_PSK: 1 to 64 printable characters, no spaces or commas\n"},
      {"IPSEC_MKM_PSK", "", "IPSEC_MKM_PSK: 1 to 64 printable characters, no spaces or commas\n"},
      {"IPSEC_MKM_PSK", "k2345678901234567890123456789012345678901234567890123456789012345",
       "IPSEC_MKM_PSK: 1 to 64 printable characters, no spaces or commas\n"},
      {"IPSEC_MKM_KEY", "9d1c47b0e25a83f6c07e19b4a2d5f38", "IPSEC_MKM_KEY: 32 hexadecimal digits\n"},
      {"IPSEC_MKM_KEY", "9d1c47b0e25a83f6c07e19b4a2d5f38g", "IPSEC_MKM_KEY: 32 hexadecimal digits\n"},
      {"IPSEC_PSK", "anything",
       "ipsec_set_key: the key is IPSEC_IKE_PSK, IPSEC_MKM_PSK or IPSEC_MKM_KEY\n"},
  };
  run([&] {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.value);
      EXPECT_EQ(ipsec_set_key(k.key, k.value), -1);
      EXPECT_EQ(console(), k.reason);
      // A refused value must not be stored, or the next set-up would read it.
      EXPECT_EQ(sys_getenv(k.key), nullptr);
    }
  });
}

TEST(IpsecKeys, AStoredValueThatIsNoKeyStopsTheSetUp) {
  run([] {
    // written past the command, straight into the settings
    ASSERT_EQ(sys_setenv("IPSEC_IKE_PSK", "bad,PEER,fields"), 0);
    // The stored value is checked again when it is used, because a setting can be written without
    // ipsec_set_key. This one would add two fields to the text of ikeAddPeerAuth.
    EXPECT_EQ(ipsec_open(PEER), 0);
    const std::string c = console();
    EXPECT_NE(c.find("IPSEC_IKE_PSK holds no valid key\nikeAddPeerAuth() failed (Host 1)...\n"),
              std::string::npos)
        << c;
    // The message names the setting but does not repeat its contents, even though they are no
    // valid key.
    EXPECT_EQ(c.find("bad,PEER"), std::string::npos) << c;
    // The failure line of ikeAddPeerAuth was printed, yet no such call may be on record: the
    // set-up stops before it reaches the suite. Here rfind with position 0 tests for a prefix.
    for (const std::string& call : calls()) {
      EXPECT_EQ(call.rfind("ikeAddPeerAuth", 0), std::string::npos) << "the suite was told " << call;
    }
  });
}
