// The option texts of a profile: what each form sets on its side, the
// texts refused (nothing changes), and the negotiation decisions taken from
// the sides as the module's PPPoE profile sets them.
#include "ppp/ppp_options.h"

#include "netns_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ppp::Bytes;
using ppp::OptConfig;
using ppp::OptKind;
using ppp::OptSide;

// Option values are compared as hex text throughout. The tests build an OptConfig from profile
// texts with apply, print its sides with show, and then ask the decision functions about the local
// side for what the module requests and the remote side for what the peer requests.
std::string hex(const Bytes& b) { return nettest::hex(b); }

// A side as text: "-" not configured, else "R"/"r" required or not,
// "N"/"n" negotiable or not, the value, the range and the alternates.
std::string show(const OptSide& s) {
  // Whatever value or range such a side may still hold is not shown, so "-" says only that it is
  // not configured.
  if (!s.configured) {
    return "-";
  }
  // For example "rN:05d4 576..1492" is not required, negotiable, value 1492, range 576 to 1492. A
  // side without a value ends at the colon, as in "RN:".
  std::string t = std::string(s.required ? "R" : "r") + (s.negotiable ? "N" : "n") + ":" +
                  (s.hasValue ? hex(s.value) : "");
  if (s.hasRange) {
    t += " " + std::to_string(s.low) + ".." + std::to_string(s.high);
  }
  for (const Bytes& a : s.alternates) {
    t += " |" + hex(a);
  }
  return t;
}

// Applies the texts in order to a fresh configuration, so later texts act on what earlier ones
// left. EXPECT is used because gtest's ASSERT macros need a function that returns void.
OptConfig apply(OptKind kind, const std::vector<const char*>& texts) {
  OptConfig c;
  for (const char* t : texts) {
    EXPECT_TRUE(ppp::optionTextApply(c, kind, t)) << t;
  }
  return c;
}

TEST(OptionTexts, EachFormSetsOnlyWhatItNamesOnItsSide) {
  struct Case {
    const char* what;
    OptKind kind;
    std::vector<const char*> texts;
    const char* local;
    const char* remote;
  };
  // A side's name alone, with or without the colon, leaves that side unconfigured, even after an
  // earlier text had set it. The text c223 is stored as c22305, with the algorithm byte added,
  // while c023 stays two bytes. A new value replaces the old one but keeps a range set before, and
  // the third number of a range does not show up in the result.
  const Case cases[] = {
      {"MRU of the PPPoE profile", OptKind::mru,
       {"Local:Negotiation Not Required,Negotiable:1492",
        "Remote:Negotiation Not Required,Not Negotiable:1492", "Local:Range:576,1492,0",
        "Remote:Range:576,1492,0"},
       "rN:05d4 576..1492", "rn:05d4 576..1492"},
      {"authentication by CHAP, PAP the alternative", OptKind::auth,
       {"Remote:", "Local", "Remote:Negotiation Not Required,Not Negotiable:c223",
        "Remote:Negotiation Not Required,Not Negotiable:c023",
        "Remote:Negotiation Not Required,Not Negotiable:c223", "Remote:Alternate:c023"},
       "-", "rn:c22305 |c023"},
      {"the peer's magic number in a range", OptKind::magic,
       {"Remote:Negotiation Not Required,Not Negotiable:1", "Remote:Range:1,2147483647,0"}, "-",
       "rn:00000001 1..2147483647"},
      {"FCS alternatives", OptKind::fcs,
       {"Remote:Negotiation Not Required,Not Negotiable:1", "Remote:Alternate:2"}, "-",
       "rn:01 |02"},
      {"no compression, then no value for either side", OptKind::flag,
       {"Remote:Negotiation Not Required,Not Negotiable",
        "Local:Negotiation Not Required,Not Negotiable", "Local:", "Remote:"},
       "-", "-"},
      {"header compression values", OptKind::vjc,
       {"Local:Negotiation Not Required,Not Negotiable:002d0f01",
        "Remote:Negotiation Not Required,Not Negotiable:002d0f01"},
       "rn:002d0f01", "rn:002d0f01"},
      {"both addresses negotiated", OptKind::address,
       {"Local:Negotiation Required,Negotiable:", "Remote:Negotiation Required,Negotiable:"}, "RN:",
       "RN:"},
      {"fixed addresses", OptKind::address,
       {"Local:Negotiation Not Required,Not Negotiable:10.0.0.2",
        "Remote:Negotiation Required,Not Negotiable:10.0.0.1"},
       "rn:0a000002", "Rn:0a000001"},
      {"a later value replaces, the range stays", OptKind::mru,
       {"Local:Negotiation Required,Negotiable:1400", "Local:Range:576,1500,0",
        "Local:Negotiation Not Required,Not Negotiable:1492"},
       "rn:05d4 576..1500", "-"},
      {"an ACCM in hexadecimal", OptKind::accm, {"Local:Negotiation Not Required,Negotiable:0"},
       "rN:00000000", "-"},
  };
  for (const Case& c : cases) {
    // Both sides are compared in every case, so a text that also touched the other side would be
    // noticed.
    const OptConfig cfg = apply(c.kind, c.texts);
    EXPECT_EQ(show(cfg.local), c.local) << c.what;
    EXPECT_EQ(show(cfg.remote), c.remote) << c.what;
  }
}

TEST(OptionTexts, ATextTheOptionDoesNotTakeChangesNothing) {
  struct Case {
    OptKind kind;
    const char* text;
  };
  // Several entries sit just past a limit: 65536 does not fit the MRU's 16 bits and 4294967296
  // does not fit the magic number's 32. Others are close to a valid form: a lower-case side name,
  // a range with its ends swapped, a blank before an address, or an address with three or five
  // parts.
  const Case cases[] = {
      {OptKind::mru, nullptr},
      {OptKind::mru, ""},
      {OptKind::mru, "Both:"},
      {OptKind::mru, "Local;"},
      {OptKind::mru, "local:"},
      {OptKind::mru, "Local:Negotiation Maybe,Negotiable:1"},
      {OptKind::mru, "Local:Negotiation Required,Perhaps:1"},
      {OptKind::mru, "Local:Negotiation Required Negotiable:1"},
      {OptKind::mru, "Local:Negotiation Required,Negotiable1492"},
      {OptKind::mru, "Local:Negotiation Required,Negotiable:65536"},
      {OptKind::mru, "Local:Negotiation Required,Negotiable:14x2"},
      {OptKind::mru, "Local:Negotiation Required,Negotiable:-1"},
      {OptKind::mru, "Local:Range:1492,576,0"},
      {OptKind::mru, "Local:Range:576"},
      {OptKind::mru, "Local:Range:576,70000,0"},
      {OptKind::mru, "Local:Alternate:"},
      {OptKind::auth, "Remote:Alternate:c227"},
      {OptKind::auth, "Remote:Negotiation Not Required,Not Negotiable:c22"},
      {OptKind::auth, "Remote:Range:1,2,0"},
      {OptKind::address, "Local:Negotiation Required,Negotiable:10.0.0"},
      {OptKind::address, "Local:Negotiation Required,Negotiable:256.1.1.1"},
      {OptKind::address, "Local:Negotiation Required,Negotiable:10.0.0.1.5"},
      {OptKind::address, "Local:Negotiation Required,Negotiable: 10.0.0.1"},
      {OptKind::flag, "Local:Negotiation Required,Negotiable:1"},
      {OptKind::vjc, "Local:Negotiation Required,Negotiable:002d0f"},
      {OptKind::vjc, "Local:Negotiation Required,Negotiable:002d0fzz"},
      {OptKind::magic, "Remote:Negotiation Required,Negotiable:4294967296"},
  };
  for (const Case& c : cases) {
    OptConfig cfg;
    // Starts from a configured side, shown as "Rn:/-". On an untouched configuration a refused
    // text that cleared the side would go unnoticed.
    ASSERT_TRUE(ppp::optionTextApply(cfg, c.kind, "Local:Negotiation Required,Not Negotiable"));
    const std::string before = show(cfg.local) + "/" + show(cfg.remote);
    // The first case passes a null text, so the message needs a substitute for it.
    EXPECT_FALSE(ppp::optionTextApply(cfg, c.kind, c.text)) << (c.text ? c.text : "NULL");
    EXPECT_EQ(show(cfg.local) + "/" + show(cfg.remote), before) << (c.text ? c.text : "NULL");
  }
}

Bytes bytes(std::initializer_list<uint8_t> b) { return Bytes(b); }

// The sides as the module's PPPoE profile leaves them.
struct Profile {
  // The initialisers run whenever a Profile is constructed, so each test starts from its own
  // sides. Here both ranges are 576 to 1492 with 1492 as the value; only the local side is
  // negotiable.
  OptConfig mru = apply(OptKind::mru, {"Local:Negotiation Not Required,Negotiable:1492",
                                       "Remote:Negotiation Not Required,Not Negotiable:1492",
                                       "Local:Range:576,1492,0", "Remote:Range:576,1492,0"});
  // Leaves the local side unconfigured and the remote side with c22305 as its value and c023 as
  // its alternate.
  OptConfig auth = apply(OptKind::auth, {"Remote:", "Local",
                                         "Remote:Negotiation Not Required,Not Negotiable:c223",
                                         "Remote:Alternate:c023"});
  // Only the remote side is set; the range's upper end is 0x7FFFFFFF.
  OptConfig magic = apply(OptKind::magic, {"Remote:Negotiation Not Required,Not Negotiable:1",
                                           "Remote:Range:1,2147483647,0"});
  // Both sides are required and negotiable but hold no value, so neither has an address to offer.
  OptConfig addr = apply(OptKind::address, {"Local:Negotiation Required,Negotiable:",
                                            "Remote:Negotiation Required,Negotiable:"});
  // A flag option has no value: what counts is whether the side wants it at all, and here neither
  // does.
  OptConfig pfc = apply(OptKind::flag, {"Remote:Negotiation Not Required,Not Negotiable",
                                        "Local:Negotiation Not Required,Not Negotiable"});
  // Sets the remote side only; the test that needs a local side builds its own configuration.
  OptConfig vjc = apply(OptKind::vjc, {"Remote:Negotiation Not Required,Not Negotiable:002d0f01"});
  // No text is ever applied, so both sides stay unconfigured.
  OptConfig none;
};

TEST(OptionDecisions, WhatThePeerMayAskOfTheModule) {
  const Profile p;
  struct Case {
    const char* what;
    // Refers to a member of the Profile, which therefore has to be declared before the table and
    // outlive it.
    const OptConfig& cfg;
    OptKind kind;
    Bytes data;
    bool accepted;
  };
  // 0x0240 is 576 and just inside the range, while 0x05dc is 1500 and past 1492. Three bytes are
  // no MRU, whatever their value. 0x80000000 is one more than the magic number's upper end. For
  // CHAP the algorithm byte must match too, so 80 in place of 05 is refused.
  const Case cases[] = {
      {"MRU 1492", p.mru, OptKind::mru, bytes({0x05, 0xd4}), true},
      {"MRU 576, the range's low end", p.mru, OptKind::mru, bytes({0x02, 0x40}), true},
      {"MRU 1500, past PPPoE's", p.mru, OptKind::mru, bytes({0x05, 0xdc}), false},
      {"MRU of three bytes", p.mru, OptKind::mru, bytes({0x05, 0xd4, 0}), false},
      {"CHAP with MD5", p.auth, OptKind::auth, bytes({0xc2, 0x23, 0x05}), true},
      {"PAP, the alternative", p.auth, OptKind::auth, bytes({0xc0, 0x23}), true},
      {"CHAP with another algorithm", p.auth, OptKind::auth, bytes({0xc2, 0x23, 0x80}), false},
      {"EAP", p.auth, OptKind::auth, bytes({0xc2, 0x27}), false},
      {"magic number 1", p.magic, OptKind::magic, bytes({0, 0, 0, 1}), true},
      {"magic number 0", p.magic, OptKind::magic, bytes({0, 0, 0, 0}), false},
      {"magic number past the range", p.magic, OptKind::magic, bytes({0x80, 0, 0, 0}), false},
      {"the peer's own address", p.addr, OptKind::address, bytes({10, 64, 0, 1}), true},
      {"the peer asks for an address", p.addr, OptKind::address, bytes({0, 0, 0, 0}), false},
      {"protocol-field compression", p.pfc, OptKind::flag, bytes({}), false},
      {"header compression", p.vjc, OptKind::vjc, bytes({0x00, 0x2d, 0x0f, 0x01}), false},
      {"an option without texts", p.none, OptKind::mru, bytes({0x05, 0xd4}), false},
  };
  for (const Case& c : cases) {
    // The peer's requests are judged by the remote side. The flag case passes a length of 0, where
    // data() may be null.
    EXPECT_EQ(ppp::sideAccepts(c.cfg.remote, c.kind, c.data.data(), c.data.size()), c.accepted)
        << c.what;
  }
}

TEST(OptionDecisions, WhatTheModuleProposesInstead) {
  const Profile p;
  Bytes out;
  // No number source is passed here, because the value comes from the configured side; only the
  // magic number below needs one.
  ASSERT_TRUE(ppp::sideSuggest(p.mru.remote, OptKind::mru, nullptr, &out));
  EXPECT_EQ(hex(out), "05d4");
  ASSERT_TRUE(ppp::sideSuggest(p.auth.remote, OptKind::auth, nullptr, &out));
  EXPECT_EQ(hex(out), "c22305") << "CHAP with MD5 first";
  // Static, so that a lambda without captures can still read it.
  static uint32_t next;
  // Takes the source to both ends of its 32 bits and to just below the range's upper end. Whatever
  // it returns, the suggestion must fall within 1 to 2147483647, so neither 0 nor 0xFFFFFFFF may
  // pass through unchanged.
  for (const uint32_t r : {0U, 5U, 0x7FFFFFFEU, 0xFFFFFFFFU}) {
    next = r;
    ASSERT_TRUE(ppp::sideSuggest(p.magic.remote, OptKind::magic, [] { return next; }, &out));
    const uint32_t v = ppp::optionNumber(out.data(), out.size());
    EXPECT_TRUE(v >= 1 && v <= 2147483647U) << r << " gave " << v;
  }
  EXPECT_FALSE(ppp::sideSuggest(p.addr.remote, OptKind::address, nullptr, &out))
      << "no address of ours to give the peer";
  // Nothing is suggested for an option the side does not want, nor, in the next check, for one
  // without any texts.
  EXPECT_FALSE(ppp::sideSuggest(p.pfc.remote, OptKind::flag, nullptr, &out));
  EXPECT_FALSE(ppp::sideSuggest(p.none.remote, OptKind::mru, nullptr, &out));
}

TEST(OptionDecisions, WhatTheModuleAsksAndWhatItTakesFromAPeersNak) {
  const Profile p;
  Bytes start;
  // The module's own requests come from the local side, which starts at its configured 1492.
  ASSERT_TRUE(ppp::sideAsks(p.mru.local, OptKind::mru, &start));
  EXPECT_EQ(hex(start), "05d4");
  // The side holds no address, so the request carries four zero bytes.
  ASSERT_TRUE(ppp::sideAsks(p.addr.local, OptKind::address, &start));
  EXPECT_EQ(hex(start), "00000000") << "the peer names the module's address";
  EXPECT_FALSE(ppp::sideAsks(p.auth.local, OptKind::auth, &start)) << "the peer proves nothing";
  // The profile's magic-number texts name only the remote side, so the module has nothing to ask
  // for.
  EXPECT_FALSE(ppp::sideAsks(p.magic.local, OptKind::magic, &start));
  EXPECT_FALSE(ppp::sideAsks(p.pfc.local, OptKind::flag, &start));
  // A local side with a value is still not asked for here: being configured is not enough to make
  // the module send the option.
  const OptConfig vjcLocal =
      apply(OptKind::vjc, {"Local:Negotiation Not Required,Not Negotiable:002d0f01"});
  EXPECT_FALSE(ppp::sideAsks(vjcLocal.local, OptKind::vjc, &start)) << "headers go whole";

  struct Case {
    const char* what;
    const OptConfig& cfg;
    OptKind kind;
    Bytes data;
    bool taken;
  };
  const Case cases[] = {
      {"MRU 1400 within the range", p.mru, OptKind::mru, bytes({0x05, 0x78}), true},
      {"MRU 1500 past it", p.mru, OptKind::mru, bytes({0x05, 0xdc}), false},
      {"the address the peer gives", p.addr, OptKind::address, bytes({10, 64, 0, 2}), true},
      {"no address", p.addr, OptKind::address, bytes({0, 0, 0, 0}), false},
  };
  for (const Case& c : cases) {
    // A Nak concerns what the module asked for itself, hence the local side.
    EXPECT_EQ(ppp::sideMayTake(c.cfg.local, c.kind, c.data.data(), c.data.size()), c.taken)
        << c.what;
  }
}

} // namespace
