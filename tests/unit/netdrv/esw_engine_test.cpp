// The switch model's forwarding, without any host I/O: frames in at a port,
// what comes out of which port.
#include "net/drv/esw_engine.h"
#include "netns_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using netdrv::EswEngine;
using nettest::Bytes;
using nettest::frame;

namespace {

constexpr const char* kHost = "00:e0:a6:66:46:a2";
constexpr const char* kLanHost = "02:00:00:00:00:01";
constexpr const char* kPc = "02:00:00:00:00:02";
constexpr const char* kBcast = "ff:ff:ff:ff:ff:ff";

struct Out {
  int port;
  Bytes bytes;
};

struct Switch : ::testing::Test {
  std::vector<Out> out;
  EswEngine sw{[](void* ctx, int port, const uint8_t* f, size_t n) {
                 static_cast<Switch*>(ctx)->out.push_back({port, Bytes(f, f + n)});
               },
               this};

  void SetUp() override {
    uint8_t mac[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
    sw.setHostMac(mac);
    sw.setLink(1, true);
    sw.setLink(2, true);
  }
  std::vector<Out> send(int port, const Bytes& f) {
    out.clear();
    sw.ingress(port, f.data(), f.size());
    return out;
  }
  // Ports the frame left by, in order.
  std::vector<int> ports(int port, const Bytes& f) {
    std::vector<int> p;
    for (const Out& o : send(port, f)) {
      p.push_back(o.port);
    }
    return p;
  }
  // Egress tag per port: -1 untagged, else vid + 10000 * pcp.
  std::vector<std::pair<int, int>> tags(int port, const Bytes& f) {
    std::vector<std::pair<int, int>> t;
    for (const Out& o : send(port, f)) {
      const bool tagged = o.bytes[12] == 0x81 && o.bytes[13] == 0x00;
      const int tci = tagged ? (o.bytes[14] << 8 | o.bytes[15]) : -1;
      t.emplace_back(o.port, tagged ? (tci & 0xFFF) + 10000 * (tci >> 13) : -1);
    }
    return t;
  }
};

using Tags = std::vector<std::pair<int, int>>;

TEST_F(Switch, ResetStateIsOneVlanUntaggedEverywhere) {
  EXPECT_EQ(ports(1, frame(kBcast, kLanHost, 0x0806)), (std::vector<int>{2, 3}));
  EXPECT_EQ(ports(2, frame(kBcast, kPc, 0x0806)), (std::vector<int>{1, 3}));
  EXPECT_EQ(tags(3, frame(kBcast, kHost, 0x0806)), (Tags{{1, -1}, {2, -1}}));
  const Bytes f = frame(kBcast, kLanHost, 0x0800, -1, 0, Bytes(100, 0x5a));
  const auto o = send(1, f);
  ASSERT_EQ(o.size(), 2U);
  EXPECT_EQ(o[0].bytes, f); // an untagged frame passes unchanged
}

TEST_F(Switch, TagsFollowTheVlanTable) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> setup; // op kind, args
    int inPort;
    int inVid; // -1 untagged
    int inPcp;
    Tags want;
  };
  // setup rows: {0, vid, members, untagged} vlan add; {1, port, pvid} pvid;
  // {2, port, in, out} priority map; {3, vid} fwd-all.
  const Case cases[] = {
      {"host traffic tagged on the LAN", {{0, 100, 7, 4}, {1, 3, 100}, {2, 3, 0, 5}}, 3, -1, 0,
       {{1, 100 + 50000}, {2, 100 + 50000}}},
      {"tagged from the LAN reaches the host untagged", {{0, 100, 7, 4}}, 1, 100, 0,
       {{2, 100}, {3, -1}}},
      {"PC traffic tagged on the LAN only", {{0, 200, 3, 2}, {1, 2, 200}, {2, 2, 0, 3}}, 2, -1, 0,
       {{1, 200 + 30000}}},
      {"one VLAN, untagged on PC and host", {{0, 10, 7, 6}, {1, 3, 10}, {1, 2, 10}}, 3, -1, 0,
       {{1, 10}, {2, -1}}},
      {"priority of a tagged frame mapped by its entry port", {{0, 100, 7, 0}, {2, 1, 3, 7}}, 1,
       100, 3, {{2, 100 + 70000}, {3, 100 + 70000}}},
      {"a priority tag takes the port's VLAN", {{0, 100, 7, 4}, {1, 1, 100}}, 1, 0, 0,
       {{2, 100}, {3, -1}}},
      {"VLAN not in the table: dropped", {}, 1, 55, 0, {}},
  };
  for (const Case& c : cases) {
    sw.reset();
    SetUp();
    for (const auto& s : c.setup) {
      int r = -1;
      switch (s[0]) {
      case 0:
        r = sw.vlanConfig(1, s[1], static_cast<unsigned>(s[2]), static_cast<unsigned>(s[3]));
        break;
      case 1:
        r = sw.portConfig(4, s[1], s[2]);
        break;
      case 2:
        r = sw.priorityMap(s[1], s[2], s[3]);
        break;
      default:
        r = sw.fwdAll(s[1], 7, 7);
      }
      ASSERT_EQ(r, 0) << c.name;
    }
    const char* src = c.inPort == 3 ? kHost : c.inPort == 2 ? kPc : kLanHost;
    EXPECT_EQ(tags(c.inPort, frame(kBcast, src, 0x0806, c.inVid, c.inPcp)), c.want) << c.name;
  }
}

TEST_F(Switch, AddedAndRemovedTagsKeepTheFrame) {
  ASSERT_EQ(sw.vlanConfig(1, 100, 7, 4), 0);
  const Bytes tagged = frame(kBcast, kLanHost, 0x0806, 100, 0, Bytes(46, 0x11));
  const auto o = send(1, tagged);
  ASSERT_EQ(o.size(), 2U);
  Bytes stripped = tagged;
  stripped.erase(stripped.begin() + 12, stripped.begin() + 16);
  EXPECT_EQ(o[1].port, 3);
  EXPECT_EQ(o[1].bytes, stripped);
  EXPECT_EQ(o[0].bytes, tagged); // the PC is a tagged member: unchanged
  // a minimum-size tagged frame, untagged, is padded back to 60 bytes
  const Bytes small = frame(kBcast, kLanHost, 0x0806, 100);
  EXPECT_EQ(send(1, small)[1].bytes.size(), 60U);
}

TEST_F(Switch, PortChecks) {
  ASSERT_EQ(sw.vlanConfig(1, 100, 6, 4), 0); // LAN is no member
  ASSERT_EQ(sw.portConfig(3, 1, 0), 0);      // LAN refuses untagged frames
  EXPECT_TRUE(ports(1, frame(kBcast, kLanHost, 0x0806)).empty());
  EXPECT_EQ(sw.counters(1).dropUntagged, 1U);
  EXPECT_TRUE(ports(1, frame(kBcast, kLanHost, 0x0806, 0)).empty()); // a priority tag is no tag
  EXPECT_EQ(sw.counters(1).dropUntagged, 2U);
  // without the ingress check a non-member's frame still reaches the members
  EXPECT_EQ(ports(1, frame(kBcast, kLanHost, 0x0806, 100)), (std::vector<int>{2, 3}));
  ASSERT_EQ(sw.portConfig(2, 1, 0), 0);
  EXPECT_TRUE(ports(1, frame(kBcast, kLanHost, 0x0806, 100)).empty());
  EXPECT_EQ(sw.counters(1).dropIngress, 1U);
  ASSERT_EQ(sw.portConfig(2, 1, 1), 0);
  ASSERT_EQ(sw.portConfig(3, 1, 1), 0);
  EXPECT_EQ(ports(1, frame(kBcast, kLanHost, 0x0806)), (std::vector<int>{2, 3}));
}

TEST_F(Switch, ReservedGroupsAreNeverForwardedBetweenPorts) {
  for (int last = 0; last <= 0x0F; ++last) {
    char dst[18];
    std::snprintf(dst, sizeof dst, "01:80:c2:00:00:%02x", last);
    EXPECT_EQ(ports(1, frame(dst, kLanHost, 0x888e)), (std::vector<int>{3})) << dst;
    EXPECT_EQ(ports(2, frame(dst, kPc, 0x888e)), (std::vector<int>{3})) << dst;
    EXPECT_TRUE(ports(3, frame(dst, kHost, 0x888e)).empty()) << dst;
  }
  EXPECT_EQ(sw.counters(3).dropReserved, 16U);
  // 01:80:c2:00:00:10 is an ordinary group
  EXPECT_EQ(ports(1, frame("01:80:c2:00:00:10", kLanHost, 0x0800)), (std::vector<int>{2, 3}));
}

TEST_F(Switch, DirectedSendGoesStraightOutOfThePort) {
  ASSERT_EQ(sw.vlanConfig(1, 100, 7, 4), 0);
  ASSERT_EQ(sw.portConfig(4, 3, 100), 0);
  const Bytes f = frame("01:80:c2:00:00:03", kHost, 0x888e);
  out.clear();
  sw.directed(1, f.data(), f.size());
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].port, 1);
  EXPECT_EQ(out[0].bytes, f); // untagged, whatever the table says
}

TEST_F(Switch, UnicastGoesWhereItsAddressWasLearned) {
  EXPECT_EQ(ports(1, frame(kPc, kLanHost, 0x0800)), (std::vector<int>{2, 3})); // unknown: flood
  ports(2, frame(kBcast, kPc, 0x0806));                                        // the PC speaks
  EXPECT_EQ(ports(1, frame(kPc, kLanHost, 0x0800)), (std::vector<int>{2}));
  EXPECT_EQ(ports(2, frame(kLanHost, kPc, 0x0800)), (std::vector<int>{1}));
  EXPECT_EQ(ports(1, frame(kHost, kLanHost, 0x0800)), (std::vector<int>{3}));
  EXPECT_TRUE(ports(2, frame(kPc, kPc, 0x0800)).empty()); // never back out of its own port
  sw.setLink(2, false); // a pulled cable forgets what was learned there
  sw.setLink(2, true);
  EXPECT_EQ(ports(1, frame(kPc, kLanHost, 0x0800)), (std::vector<int>{2, 3}));
}

TEST_F(Switch, MulticastNeedsForwardAll) {
  const Bytes mc = frame("01:00:5e:00:00:fb", kLanHost, 0x0800);
  ASSERT_EQ(sw.vlanConfig(1, 100, 7, 7), 0);
  ASSERT_EQ(sw.portConfig(4, 1, 100), 0);
  EXPECT_TRUE(ports(1, mc).empty());
  EXPECT_EQ(ports(1, frame(kBcast, kLanHost, 0x0806)), (std::vector<int>{2, 3}));
  ASSERT_EQ(sw.fwdAll(100, 4, 0), 0);
  EXPECT_EQ(ports(1, mc), (std::vector<int>{3}));
  ASSERT_EQ(sw.fwdAll(100, 7, 7), 0);
  EXPECT_EQ(ports(1, mc), (std::vector<int>{2, 3}));
  // replacing the entry keeps its forward-all sets
  ASSERT_EQ(sw.vlanConfig(1, 100, 7, 4), 0);
  EXPECT_EQ(ports(1, mc), (std::vector<int>{2, 3}));
}

TEST_F(Switch, NoLinkNoFrames) {
  sw.setLink(2, false);
  EXPECT_EQ(ports(1, frame(kBcast, kLanHost, 0x0806)), (std::vector<int>{3}));
  EXPECT_EQ(sw.counters(2).dropLinkDown, 1U);
}

TEST_F(Switch, HostVlanAddAndDelete) {
  ASSERT_EQ(sw.vlanAdd(300), 0);
  EXPECT_EQ(sw.pvid(3), 300);
  EXPECT_EQ(tags(3, frame(kBcast, kHost, 0x0806)), (Tags{{1, 300}, {2, 300}}));
  ASSERT_EQ(sw.portConfig(4, 2, 300), 0);
  ASSERT_EQ(sw.vlanDel(300), 0);
  EXPECT_EQ(sw.pvid(3), 1);
  EXPECT_EQ(sw.pvid(2), 1);
  EXPECT_FALSE(sw.vlan(300).used);
  EXPECT_EQ(sw.vlanDel(300), -1);
}

TEST_F(Switch, BadCallsAndFramesAreRefused) {
  EXPECT_EQ(sw.vlanConfig(1, 0, 7, 7), -1);
  EXPECT_EQ(sw.vlanConfig(1, 4095, 7, 7), -1);
  EXPECT_EQ(sw.vlanConfig(1, 5, 3, 4), -1); // untagged outside the members
  EXPECT_EQ(sw.vlanConfig(1, 5, 8, 0), -1);
  EXPECT_EQ(sw.vlanConfig(3, 5, 7, 7), -1);
  EXPECT_EQ(sw.vlanConfig(2, 77, 0, 0), -1); // not there
  EXPECT_EQ(sw.portConfig(4, 0, 1), -1);
  EXPECT_EQ(sw.portConfig(4, 4, 1), -1);
  EXPECT_EQ(sw.portConfig(4, 1, 4095), -1);
  EXPECT_EQ(sw.portConfig(3, 1, 2), -1);
  EXPECT_EQ(sw.portConfig(1, 1, 0), -1);
  EXPECT_EQ(sw.priorityMap(3, 8, 0), -1);
  EXPECT_EQ(sw.priorityMap(3, 0, 8), -1);
  EXPECT_EQ(sw.fwdAll(99, 7, 7), -1); // no such VLAN
  EXPECT_EQ(sw.vlanAdd(0), -1);
  const Bytes shortFrame(13, 0xff);
  EXPECT_TRUE(ports(1, shortFrame).empty());
  Bytes longFrame = frame(kBcast, kLanHost, 0x0800);
  longFrame.resize(1519);
  EXPECT_TRUE(ports(1, longFrame).empty());
  EXPECT_EQ(sw.counters(1).dropBad, 2U);
}

} // namespace

namespace {

// A batch of received frames: what they send is gathered for the caller, in
// order; a frame that leaves as it came is sent from the caller's buffer,
// one that changed is built in the batch's room; the output routine is not
// called.
TEST_F(Switch, ABatchGathersWhatItsFramesSendWithoutCopyingTheUnchanged) {
  ASSERT_EQ(sw.vlanConfig(1, 100, 7, 4), 0); // tagged on LAN and PC, untagged to the host
  netdrv::EswTxStore<4> store;
  netdrv::EswTx& tx = store.tx;
  const Bytes plain = frame(kBcast, kLanHost, 0x0800, -1, 0, Bytes(100, 0x5a));
  const Bytes tagged = frame(kBcast, kLanHost, 0x0806, 100, 0, Bytes(46, 0x11));
  const Bytes tagged0 = frame(kBcast, kLanHost, 0x0806, 0, 0, Bytes(46, 0x22)); // priority tag
  out.clear();
  sw.ingress(1, plain.data(), plain.size(), tx);
  sw.ingress(1, tagged.data(), tagged.size(), tx);
  sw.ingress(1, tagged0.data(), tagged0.size(), tx);
  EXPECT_TRUE(out.empty()) << "the output routine is the single frame's";
  ASSERT_EQ(tx.count(), 6U);
  const struct {
    int port;
    const Bytes* same; // sent from the caller's buffer, or NULL: built
  } want[] = {{2, &plain}, {3, &plain}, {2, &tagged}, {3, nullptr}, {2, nullptr}, {3, nullptr}};
  for (size_t i = 0; i < tx.count(); ++i) {
    EXPECT_EQ(tx[i].port, want[i].port) << i;
    if (want[i].same != nullptr) {
      EXPECT_EQ(tx[i].bytes, want[i].same->data()) << i << ": copied";
      EXPECT_EQ(tx[i].length, want[i].same->size()) << i;
    } else {
      EXPECT_NE(tx[i].bytes, tagged.data()) << i;
      EXPECT_NE(tx[i].bytes, tagged0.data()) << i;
    }
  }
  // the built ones are what the single-frame path gives
  const auto single = send(1, tagged0);
  ASSERT_EQ(single.size(), 2U);
  EXPECT_EQ(Bytes(tx[4].bytes, tx[4].bytes + tx[4].length), single[0].bytes);
  EXPECT_EQ(Bytes(tx[5].bytes, tx[5].bytes + tx[5].length), single[1].bytes);
  EXPECT_EQ(Bytes(tx[3].bytes, tx[3].bytes + tx[3].length), send(1, tagged)[1].bytes);
  EXPECT_FALSE(tx.full());
  sw.ingress(1, plain.data(), plain.size(), tx);
  EXPECT_TRUE(tx.full()) << "four frames' room taken";
  sw.ingress(1, plain.data(), plain.size(), tx);
  EXPECT_EQ(tx.count(), 8U) << "a full batch takes nothing more";
  tx.clear();
  EXPECT_EQ(tx.count(), 0U);
}

} // namespace
