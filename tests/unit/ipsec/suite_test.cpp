// The suite's model answers as the suite would: components in their order,
// texts that do not hold refused without a change, policies by their
// selector, manual entries only whole, keys never shown.
#include "ipsec_fixture.h"

#include "ipsec/ipsec.h"
#include "ipsec/ipsec_host.h"

#include <gtest/gtest.h>

#include <string>

using namespace ipsec_test;

namespace {

// The crypto interface and its provider come first, then IPsec, then IKE;
// ComponentsStartInTheirOrder shows the refusals for the wrong order. ASSERT_EQ returns from this
// helper only, so after a failed start the calling test body still goes on.
void startAll() {
  ASSERT_EQ(usrCciInit(), 0);
  ASSERT_EQ(usrCciLoadProvider(ccip_default_provider, 1), 0);
  ASSERT_EQ(usrIpsecInit(1), 0);
  ASSERT_EQ(usrIkeInit(1), 0);
  ASSERT_EQ(usrMkmInit(1), 0);
}

// A tunnel-mode and a transport-mode SA to build policies on.
void defineSAs() {
  for (const char* t : {"esp_a,ESP3DES,SHA"}) {
    ASSERT_EQ(spdSetESPXform(t), 0);
  }
  // Built from the bottom up, since each text names what an earlier one defined: the transform
  // esp_a goes into the proposals p_tun and p_tr, and each proposal into an SA. ENCAP in the
  // proposal later decides whether the SA fits a tunnel or a transport policy.
  ASSERT_EQ(spdSetProp("p_tun,esp_a"), 0);
  ASSERT_EQ(spdSetPropAttrib("p_tun,ENCAP,TUNNEL,HARDLIFETIME,100,SOFTLIFETIME,50"), 0);
  ASSERT_EQ(spdSetProp("p_tr,esp_a"), 0);
  ASSERT_EQ(spdSetPropAttrib("p_tr,ENCAP,TRANSPORT"), 0);
  ASSERT_EQ(spdSetSA("sa_tun,p_tun,1"), 0);
  ASSERT_EQ(spdSetSA("sa_tr,p_tr,1"), 0);
}

} // namespace

// One sequence in which the results depend on the calls before, so lines cannot be moved.
// usrIpsecInit(1) gives -1 at first and 0 once a provider is loaded, so the refused call has left
// nothing behind that blocks a later start.
TEST(IpsecSuite, ComponentsStartInTheirOrder) {
  run([] {
    EXPECT_EQ(usrIpsecInit(1), -1); // no crypto provider yet
    EXPECT_EQ(usrCciLoadProvider(ccip_default_provider, 1), -1);
    EXPECT_EQ(usrCciInit(), 0);
    EXPECT_EQ(usrCciLoadProvider(nullptr, 1), -1);
    EXPECT_EQ(usrCciLoadProvider(ccip_default_provider, 1), 0);
    EXPECT_EQ(usrIkeInit(1), -1); // IPsec first
    EXPECT_EQ(ikeSetIfAddr("127.0.0.1"), -1);
    EXPECT_EQ(spdAddBypass("50,127.0.0.2,127.0.0.1,OUT,MIRRORED"), -1);
    // The provider is loaded by now, so it is the argument 0 that is refused.
    EXPECT_EQ(usrIpsecInit(0), -1);
    EXPECT_EQ(usrIpsecInit(1), 0);
    EXPECT_EQ(usrIpsecInit(1), 0); // running already
    EXPECT_EQ(usrIkeInit(1), 0);
    EXPECT_EQ(usrMkmInit(1), 0);
    EXPECT_EQ(ikeSetIfAddr("127.0.0.1"), 0);
  });
}

TEST(IpsecSuite, TextsThatDoNotHoldAreRefused) {
  struct Case {
    int (*call)(const char*);
    const char* text;
    int result;
  };
  const std::string tooLong(IPSEC_TEXT_MAX + 1, 'x');
  // The rows run from top to bottom in one started suite and build on each other: p1 still finds
  // x1 after three refused texts for that name, and ep needs e1. An MD5 key takes 32 hex digits,
  // so 31 are refused, and so are 32 for SHA, which takes 40. SPI 255 is refused, while 260 is
  // accepted in the manual entries test.
  const Case cases[] = {
      {ikeSetXform, "x1,3DES,SHA", 0},
      {ikeSetXform, "x1,3DES", -1},
      {ikeSetXform, "x1,RC4,SHA", -1},
      {ikeSetXform, "x1,,SHA", -1},
      {ikeSetProp, "p1,x1", 0},
      {ikeSetProp, "p2,nosuch", -1},
      {ikeSetPropAttrib, "p1,DHGROUP,G5,LIFETIME,3600,UNITOFTIME,SECS", 0},
      {ikeSetPropAttrib, "p1,DHGROUP,G7", -1},
      {ikeSetPropAttrib, "p1,LIFETIME", -1},
      {ikeAddPeerAuth, "127.0.0.2,127.0.0.1,p1,NOPFS,PSK,k,with,commas", 0}, // the key is the rest
      {ikeAddPeerAuth, "127.0.0.2,127.0.0.1,mm_g2,PFS,PSK,k", 0},           // built in
      {ikeAddPeerAuth, "127.0.0.2,127.0.0.1,nosuch,NOPFS,PSK,k", -1},
      {ikeAddPeerAuth, "127.0.0.2,127.0.0.1,p1,NOPFS,RSA,k", -1},
      {ikeAddPeerAuth, "127.0.0.2,127.0.1,p1,NOPFS,PSK,k", -1},
      {spdSetAHXform, "ah1,AHMD5", 0},
      {spdSetAHXform, "ah1,AHDES", -1},
      {spdSetESPXform, "e1,ESPNULL,MD5", 0},
      {spdSetProp, "ep,e1", 0},
      {spdSetPropAttrib, "ep,ENCAP,TUNNEL,HARDLIFETIME,1800,SOFTLIFETIME,1800", -1}, // soft not below hard
      {spdSetPropAttrib, "ep,ENCAP,BOTH", -1},
      {spdSetSA, "s1,ep,9", -1},
      {spdSetSA, "s1,ep", -1},
      {spdAddBypass, "ANY,127.0.0.2,127.0.0.1,SIDEWAYS,MIRRORED", -1},
      {spdAddBypass, "17/500,127.0.0.2,127.0.0.1,OUT,MIRRORED", -1},
      {spdAddBypass, "17/500/70000,127.0.0.2,127.0.0.1,OUT,MIRRORED", -1},
      {spdAddBypass, "ANY,127.0.0.2/33,127.0.0.1,OUT,MIRRORED", -1},
      {spdAddBypass, "ANY,127.0.0.2,127.0.0.1,OUT,MIRRORED,EXTRA", -1},
      {spdAddBypass, tooLong.c_str(), -1},
      {spdAddBypass, nullptr, -1},
      {mkmSetInboundESP, "4,255,ESPNULL,AUTHALG,MD5,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f380", -1}, // SPI
      {mkmSetInboundESP, "4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f38", -1},
      {mkmSetInboundESP, "4,260,ESPNULL,AUTHALG,SHA,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f380", -1},
      {mkmSetInboundESP, "6,260,ESPNULL,AUTHALG,MD5,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f380", -1},
      {ipsecAttachIf, "127.0.0.1.5", -1},
      {ipsecDetachIf, "127.0.0.1", -1}, // not attached
  };
  run([&] {
    startAll();
    for (const Case& c : cases) {
      // A std::string cannot be built from null, so the row without a text gets a name of its own;
      // the cut at 80 keeps the overlong text out of the trace.
      SCOPED_TRACE(c.text != nullptr ? std::string(c.text).substr(0, 80) : "(none)");
      EXPECT_EQ(c.call(c.text), c.result) << ipsecSuiteLastRefusal();
    }
  });
}

TEST(IpsecSuite, PoliciesAreKnownByTheirSelectorAddressesAndDirection) {
  run([] {
    startAll();
    defineSAs();
    EXPECT_EQ(spdAddTunnel("ANY,127.0.0.2,127.0.0.1,OUT,PACKET,IKE,sa_tr,127.0.0.2"), -1); // transport SA
    EXPECT_EQ(spdAddTransport("ANY,127.0.0.2,127.0.0.1,OUT,PACKET,MANUAL,sa_tun"), -1);    // tunnel SA
    EXPECT_EQ(spdAddTunnel("ANY,127.0.0.2,127.0.0.1,OUT,PACKET,IKE,nosuch,127.0.0.2"), -1);
    // Accepted although the refused calls above used the same selector, addresses and direction:
    // had one of them been kept, this would be a duplicate.
    EXPECT_EQ(spdAddTunnel("ANY,127.0.0.2,127.0.0.1,OUT,PACKET,IKE,sa_tun,127.0.0.2"), 0);
    // the same selector, addresses and direction, whatever the rest says
    EXPECT_EQ(spdAddBypass("ANY/ANY/ANY,127.0.0.2,127.0.0.1,OUT,MIRRORED"), -1);
    EXPECT_EQ(spdAddBypass("ANY,127.0.0.2,127.0.0.1,IN,MIRRORED"), 0);
    EXPECT_EQ(spdAddBypass("50,127.0.0.2,127.0.0.1,OUT,MIRRORED"), 0);
    // The list is in the order of adding and shows only the parts that identify a policy.
    EXPECT_EQ(ipsecSuitePolicies(), (std::vector<std::string>{"ANY,127.0.0.2,127.0.0.1,OUT",
                                                              "ANY,127.0.0.2,127.0.0.1,IN",
                                                              "50,127.0.0.2,127.0.0.1,OUT"}));
    // This removes the tunnel policy although the text says MIRRORED: the rest of the text plays
    // no part in finding it.
    EXPECT_EQ(spdDeletePolicy("ANY,127.0.0.2,127.0.0.1,OUT,MIRRORED"), 0);
    EXPECT_EQ(spdDeletePolicy("ANY,127.0.0.2,127.0.0.1,OUT,MIRRORED"), -1);
    EXPECT_EQ(spdDeletePolicy("51,127.0.0.2,127.0.0.1,OUT"), -1);
    EXPECT_EQ(ipsecSuitePolicies(),
              (std::vector<std::string>{"ANY,127.0.0.2,127.0.0.1,IN", "50,127.0.0.2,127.0.0.1,OUT"}));
    // Two policies are left, and 30 more with the ports 1000 to 1029 make 32. The results are not
    // looked at here; the size below shows whether all were taken.
    for (int i = 0; i < 30; ++i) {
      spdAddBypass(("17/" + std::to_string(1000 + i) + "/ANY,127.0.0.2,127.0.0.1,OUT,MIRRORED").c_str());
    }
    EXPECT_EQ(ipsecSuitePolicies().size(), 32U);
    // Protocol 6 is not in the list yet, so the refusal comes from the number of policies and not
    // from a duplicate.
    EXPECT_EQ(spdAddBypass("6,127.0.0.2,127.0.0.1,OUT,MIRRORED"), -1); // full
  });
}

TEST(IpsecSuite, ManualEntriesComeInForceWholeAtTheCommit) {
  run([] {
    startAll();
    EXPECT_EQ(mkmCommitAll(), -1); // nothing waits
    ASSERT_EQ(mkmAddTransport("4,ANY,127.0.0.2,127.0.0.1,OUT,127.0.0.1"), 0);
    ASSERT_EQ(mkmSetInboundESP("4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,9d1c47b0e25a83f6c07e19b4a2d5f380"), 0);
    // The failed commit keeps the half entry waiting: just the outbound SA is added before the
    // next commit succeeds.
    EXPECT_EQ(mkmCommitAll(), -1); // no outbound SA
    EXPECT_TRUE(ipsecSuiteManualSAs().empty());
    ASSERT_EQ(mkmSetOutboundESP("4,261,ESP3DES,AUTHALG,SHA,AUTHKEY,0123456789abcdef0123456789abcdef01234567"),
              0);
    EXPECT_EQ(mkmCommitAll(), 0);
    EXPECT_EQ(ipsecSuiteManualSAs(), (std::vector<std::string>{"in 260", "out 261"}));
    // the same SPI again replaces its SA
    ASSERT_EQ(mkmSetInboundESP("4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,00000000000000000000000000000000"), 0);
    EXPECT_EQ(mkmCommitAll(), 0);
    // The replaced SA gives up its place and the new one joins at the end, so 260 now follows 261.
    EXPECT_EQ(ipsecSuiteManualSAs(), (std::vector<std::string>{"out 261", "in 260"}));
  });
}

TEST(IpsecSuite, ShowNeverPrintsAKey) {
  run([] {
    startAll();
    ASSERT_EQ(ikeAddPeerAuth("127.0.0.2,127.0.0.1,mm_g2,NOPFS,PSK,peer-secret-17"), 0);
    ASSERT_EQ(mkmAddTransport("4,ANY,127.0.0.2,127.0.0.1,OUT,127.0.0.1"), 0);
    ASSERT_EQ(mkmSetInboundESP("4,300,ESPNULL,AUTHALG,MD5,AUTHKEY,feedfacefeedfacefeedfacefeedface"), 0);
    ASSERT_EQ(mkmSetOutboundESP("4,301,ESPNULL,AUTHALG,MD5,AUTHKEY,feedfacefeedfacefeedfacefeedface"), 0);
    ASSERT_EQ(mkmCommitAll(), 0);
    ASSERT_EQ(ipsecAttachIf("127.0.0.1"), 0);
    ASSERT_EQ(ipsecAttachIf("127.0.0.1"), 0); // attached already: fine
    // Drops what was printed so far, so that c holds the two show calls alone.
    console();
    ipsecShow();
    ipsecShowIf();
    const std::string c = console();
    EXPECT_EQ(c.find("peer-secret-17"), std::string::npos) << c;
    // The search is for the first eight digits, so a key printed in part fails as well.
    EXPECT_EQ(c.find("feedface"), std::string::npos) << c;
    // Eight asterisks stand for a key of 14 characters, so the mask does not give away the length.
    EXPECT_NE(c.find("IKE peer 127.0.0.2 from 127.0.0.1: proposal mm_g2, NOPFS, PSK ********"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("no packet is protected"), std::string::npos) << c;
    EXPECT_NE(c.find("IPsec attached to the interface of 127.0.0.1\n"), std::string::npos) << c;
  });
}
