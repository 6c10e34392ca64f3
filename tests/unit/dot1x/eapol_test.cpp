// The EAPOL layer: one attachment per device bound to 0x888E, what reaches
// the bound protocol (lengths checked against the bytes received), and the
// result codes of the send path.
#include "dot1x_fixture.h"
#include "kernel_fixture.h"

#include "../netattach/absent_owners.h"
#include "net/drv/host.h"
#include "netattach/dot1x_frame.h"

#include <string>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace dot1x_test {
namespace {

// Holds what the two callbacks below recorded. They are plain functions, so they share this one
// object, and each case assigns a fresh Seen before it delivers its frame.
struct Seen {
  std::vector<Bytes> frames; // EAPOL header and body as passed
  std::vector<int> errors;
};
Seen g_seen;

// Copies the bytes out, so the checks can look at them after the callback has returned. The source
// address is checked here because it is not kept: each frame handed on must name the
// authenticator.
void record(void* /*object*/, const uint8_t* source, const uint8_t* eapol, size_t length) {
  EXPECT_EQ(Bytes(source, source + 6), Bytes(AUTHENTICATOR, AUTHENTICATOR + 6));
  g_seen.frames.emplace_back(eapol, eapol + length);
}
void recordError(void* /*object*/, int code) { g_seen.errors.push_back(code); }

using Eapol = Dot1x;

TEST_F(Eapol, OneAttachmentPerDeviceBoundToItsEtherType) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = attach();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dot1xEapolAttach_app(3, "esw", 1), 0) << "there already";
    int count = 0;
    DOT1X_EAPOL_ENTRY* table = dot1x_eapol_table(&count);
    // The table has a fixed 32 slots and is handed out whole, so slots in use have to be counted
    // by their used flag.
    EXPECT_EQ(count, 32);
    EXPECT_EQ(dot1xEapolInit_app(8), 0);
    EXPECT_EQ(dot1x_eapol_table(&count), table) << "a second start keeps the first table";
    int used = 0;
    for (int i = 0; i < count; ++i) {
      used += table[i].used ? 1 : 0;
    }
    EXPECT_EQ(used, 1);
    EXPECT_EQ(Bytes(e->mac, e->mac + 6), Bytes(MODULE_MAC, MODULE_MAC + 6));
    EXPECT_EQ(dot1xEapolAttach_app(0, "cpmac", 1), -1) << "no such device";
    takeConsole();
    muxShow();
    EXPECT_NE(takeConsole().find("bound 0x888e \"802.1X EAPOL\""), std::string::npos);
    // a driver that goes away takes its attachment with it
    EXPECT_EQ(muxDevUnload("esw", 3), OK);
    // The pointer is still read after the unload: the slot stays in the table and only its used
    // flag falls, which is also why the lookup by device then finds nothing.
    EXPECT_FALSE(e->used);
    EXPECT_EQ(dot1xEapolFindByDevice_app(3, "esw"), nullptr);
  });
}

TEST_F(Eapol, OnlyFramesThatHoldWhatTheyStateReachTheProtocol) {
  struct Case {
    const char* what;
    Bytes frame;
    int passedLength; // EAPOL header and body handed on; -1 none
    int error;        // dot1x_admit reported; -1 none
  };
  const Bytes eap5 = eapRequest(1, 1, {});
  const Bytes big(100, 0x55);
  Bytes tail = eapolFrame(DOT1X_EAPOL_EAP, big);
  const Bytes start = eapolFrame(DOT1X_EAPOL_START, {});
  // 14 bytes of Ethernet header and 3 more, one short of the 4-byte EAPOL header.
  const Bytes headerless(start.begin(), start.begin() + 17);
  tail.push_back(0); // a byte past the stated body of a long frame
  // A 60-byte minimum frame leaves 42 bytes after the Ethernet and EAPOL headers (60 - 14 - 4), so
  // a stated 43 is the first length it cannot hold. The padded case shows the opposite: 5 stated
  // bytes are passed as 4 + 5 = 9, without the padding.
  const Case cases[] = {
      {"EAP padded", eapolFrame(DOT1X_EAPOL_EAP, eap5), 9, -1},
      {"EAP long", eapolFrame(DOT1X_EAPOL_EAP, big), 104, -1},
      {"EAP stated past the frame", eapolFrame(DOT1X_EAPOL_EAP, eap5, 43), -1,
       static_cast<int>(dot1x_admit::short_body)},
      {"EAP stated 65535", eapolFrame(DOT1X_EAPOL_EAP, eap5, 0xFFFF), -1,
       static_cast<int>(dot1x_admit::short_body)},
      {"EAP with a tail", tail, -1, static_cast<int>(dot1x_admit::bad_length)},
      {"Start with a body", eapolFrame(DOT1X_EAPOL_START, {1, 2, 3}), 4,
       static_cast<int>(dot1x_admit::pass_empty)},
      {"Logoff", eapolFrame(DOT1X_EAPOL_LOGOFF, {}), 4, -1},
      {"type 9", eapolFrame(9, {}), -1, static_cast<int>(dot1x_admit::bad_type)},
      {"no EAPOL header", headerless, -1,
       static_cast<int>(dot1x_admit::short_body)},
  };
  runInKernel([&cases, &eap5] {
    DOT1X_EAPOL_ENTRY* e = attach();
    ASSERT_NE(e, nullptr);
    // The baseline is taken before the first frame, so a buffer kept by either a passed or a
    // dropped frame shows in the comparison after the loop.
    const int free = netPoolFreeMblks(e->device->pNetPool);
    int marker = 0;
    ASSERT_EQ(dot1xEapolBind_app(3, "esw", &marker, record, recordError), 0);
    EXPECT_EQ(dot1xEapolBind_app(3, "esw", nullptr, record, recordError), -1) << "bound already";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      g_seen = Seen{};
      deliver(e, c.frame);
      if (c.passedLength < 0) {
        EXPECT_TRUE(g_seen.frames.empty());
      } else {
        ASSERT_EQ(g_seen.frames.size(), 1U);
        EXPECT_EQ(g_seen.frames[0].size(), static_cast<size_t>(c.passedLength));
        const Bytes& f = g_seen.frames[0];
        // The length field has to agree with what is handed on, not with what arrived. The Start
        // sent with 3 body bytes is passed as a bare header of 4 bytes, so its field must read 0
        // here.
        EXPECT_EQ(static_cast<int>(f[2] << 8 | f[3]), c.passedLength - 4) << "the stated length";
      }
      // A report does not mean a drop: pass_empty is reported and its frame is passed as well, so
      // frames and errors are checked separately.
      EXPECT_EQ(g_seen.errors, c.error < 0 ? std::vector<int>{} : std::vector<int>{c.error});
    }
    EXPECT_EQ(netPoolFreeMblks(e->device->pNetPool), free) << "every frame freed";
    // with nobody bound the frame is dropped with a line
    ASSERT_EQ(dot1xEapolUnbind_app(3, "esw", record), 0);
    g_seen = Seen{};
    takeConsole();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eap5));
    EXPECT_EQ(console(), "(dot1xEapolRcvRtn) - No protocol bound [esw-3] \n");
    EXPECT_TRUE(g_seen.frames.empty());
    EXPECT_EQ(netPoolFreeMblks(e->device->pNetPool), free);
  });
}

TEST_F(Eapol, SendResults) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = attach(false, false); // the switch's own send routine
    ASSERT_NE(e, nullptr);
    const uint8_t body[5] = {2, 1, 0, 5, 1};
    // The lines field is the exact console text of one send, which tells apart failures that share
    // a result code, such as the three that return -1.
    struct Case {
      const char* what;
      DOT1X_EAPOL_ENTRY* entry;
      const uint8_t* dst;
      uint8_t type;
      uint16_t length;
      const uint8_t* body;
      int rc;
      const char* lines;
    };
    int marker = 0;
    // This case stands apart because it has to run before the bind below; the bound cases would
    // otherwise stop at the same cookie error.
    const Case unbound[] = {
        {"unbound", e, DOT1X_PAE_GROUP, DOT1X_EAPOL_START, 0, nullptr, 4,
         "Inside Send_app\n(dot1xEapolSend) - Invalid EAPOL Cookie !\nInvalid EAPOL Cookie\n"},
    };
    const Case bound[] = {
        {"no attachment", nullptr, DOT1X_PAE_GROUP, DOT1X_EAPOL_START, 0, nullptr, -1,
         "Inside Send_app\nSanity Check Error\nCookie Error\n"},
        {"no destination", e, nullptr, DOT1X_EAPOL_START, 0, nullptr, -1,
         "Inside Send_app\nSanity Check Error\nMacAddress Error\n"},
        {"no body", e, DOT1X_PAE_GROUP, DOT1X_EAPOL_EAP, 5, nullptr, -1,
         "Inside Send_app\nPacketBody Error\n"},
        {"start with a length", e, DOT1X_PAE_GROUP, DOT1X_EAPOL_START, 5, body, 1,
         "Inside Send_app\n(dot1xEapolSend) - Invalid Packet Length Info !\n"
         "Invalid Packet Length Info\n"},
        {"EAP of length 0", e, DOT1X_PAE_GROUP, DOT1X_EAPOL_EAP, 0, body, 1,
         "Inside Send_app\ndot1xEapolSend-Inconsistent Packet Length & Body Info\n"
         "Inconsistent Packet Length body info\n"},
        // out of the LAN port (without a cable there it goes nowhere)
        {"sent", e, DOT1X_PAE_GROUP, DOT1X_EAPOL_EAP, 5, body, 0, "Inside Send_app\nSending O.K.\n"},
    };
    // Takes away earlier console text first, since the comparison is with the whole output and not
    // a part of it.
    auto run = [](const Case& c) {
      SCOPED_TRACE(c.what);
      takeConsole();
      EXPECT_EQ(dot1xEapolSend_app(c.entry, c.dst, c.type, c.length, c.body), c.rc);
      EXPECT_EQ(console(), c.lines);
    };
    for (const Case& c : unbound) {
      run(c);
    }
    ASSERT_EQ(dot1xEapolBind_app(3, "esw", &marker, record, recordError), 0);
    for (const Case& c : bound) {
      run(c);
    }
    // Of the six bound cases only the last one leaves, so refused sends must not count. Its octets
    // are 14 + 4 + 5 = 23, with no padding included.
    EXPECT_EQ(e->outPackets, 1U);
    EXPECT_EQ(e->outOctets, 23U) << "Ethernet and EAPOL headers and the body";
    // Comes last because the device stays stopped. The entry is still bound, so the send gets past
    // the cookie check and fails on the interface with 2.
    muxDevStop(e->device);
    run(Case{"down", e, DOT1X_PAE_GROUP, DOT1X_EAPOL_START, 0, nullptr, 2,
             "Inside Send_app\nInterface Error: esw3 is not up and running\n"});
  });
}

// NAT mode: MAC unit 0 refuses a frame while its port has no link.
TEST_F(Eapol, TheWanMacWithoutLinkIsNetworkDown) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = attach(true, false);
    ASSERT_NE(e, nullptr);
    int marker = 0;
    ASSERT_EQ(dot1xEapolBind_app(0, "cpmac", &marker, record, recordError), 0);
    takeConsole();
    // The result is 2, as for a stopped device, but here the refusal comes from the driver's send:
    // the console line differs and the attempt is counted in outErrors.
    EXPECT_EQ(dot1xEapolSend_app(e, DOT1X_PAE_GROUP, DOT1X_EAPOL_START, 0, nullptr), 2);
    EXPECT_EQ(console(), "Inside Send_app\nENETDOWN\n");
    EXPECT_EQ(e->outErrors, 1U);
  });
}

} // namespace
} // namespace dot1x_test
