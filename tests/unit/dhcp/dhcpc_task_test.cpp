// The client's state machine in the module's start-up, in virtual time,
// against the test as its server: the retransmission windows, the lease
// and what it configures, renewal at T1, rebinding at T2, the reboot of a
// later exchange, plug-and-play leases, and the replies it must not take.
#include "dhcp_fixture.h"

#include "app/app_mcb.h"
#include "board/board.h"
#include "dhcp/dhcpc.h"
#include "net/if/net_if.h"
#include "net/sock/resolv.h"
#include "os/host.h"
#include "pform/application/dhcp/dhcpc_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace dhcp_test;
using app_test::console;
using app_test::countLines;
using app_test::env;
using app_test::FlashFile;
using app_test::run;
using ::testing::ExitedWithCode;

namespace {

// Kernel ticks in one second of virtual time; the tests state waits in seconds and compare them in
// ticks.
constexpr ULONG SECOND = 500;

// A gap between two sends, in ticks, within a window of lo to hi seconds.
::testing::AssertionResult within(ULONG gap, int lo, int hi) {
  // Two ticks of slack are allowed at both ends, so 3 to 4 s accepts gaps of 1498 to 2002 ticks.
  // The slack is added to gap instead of being taken from lo * SECOND, because the arithmetic is
  // unsigned and would wrap for lo = 0.
  if (gap + 2 >= lo * SECOND && gap <= hi * SECOND + 2) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << gap << " ticks, not " << lo << "-" << hi << " s";
}

// An interface whose address cannot be read gives "none", so a test can compare or print the
// result without a separate status check.
std::string ifAddr(const char* name) {
  char text[INET_ADDR_LEN] = {};
  return ifAddrGet(name, text) == OK ? std::string(text) : std::string("none");
}

// Runs body with a fresh flash image in a kernel with the client started.
template <typename Body> void withClient(Body body, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  FlashFile flash;
  flash.open();
  run([&] {
    // The server has to exist before bootClient, or the client's first DISCOVER could go out with
    // nobody listening. A failed ASSERT here leaves only the lambda, so body is then not run.
    Server s;
    ASSERT_TRUE(s.ok());
    bootClient(extra);
    body(s);
  });
}

// Five sends give four gaps. The pattern 3, 7, 3, 7 s together with the transaction ids shows
// where one exchange ends: sends 0 and 1 share an id, and send 2 starts a new one.
TEST(ClientWindows, WithoutAServerDiscoverIsSentAgainThenTheExchangeStartsOver) {
  withClient([](Server& s) {
    std::vector<Sent> sent;
    for (int i = 0; i < 5; ++i) {
      // The longest window ends after 8 s, so 20 s without a message means that the client has
      // stopped sending.
      auto m = s.next(20 * SECOND);
      ASSERT_TRUE(m) << i;
      EXPECT_EQ(msgType(m->msg), DHCPDISCOVER) << i;
      EXPECT_FALSE(m->unicast);
      sent.push_back(*m);
    }
    EXPECT_TRUE(within(sent[1].tick - sent[0].tick, 3, 4));
    EXPECT_TRUE(within(sent[2].tick - sent[1].tick, 7, 8));
    EXPECT_TRUE(within(sent[3].tick - sent[2].tick, 3, 4));
    EXPECT_TRUE(within(sent[4].tick - sent[3].tick, 7, 8));
    EXPECT_EQ(xidOf(sent[1].msg), xidOf(sent[0].msg)) << "the resend is the same DISCOVER";
    EXPECT_NE(xidOf(sent[2].msg), xidOf(sent[1].msg)) << "a new exchange, a new transaction";
    EXPECT_EQ(env("IPA"), "0.0.0.0");
  });
}

// The client gets an OFFER but no answer to its REQUEST. Each gap is measured from the send before
// it, and the message that ends the gap tells whether the client still resends or has gone back to
// DISCOVER.
TEST(ClientWindows, AnUnansweredRequestIsSentNineTimesMore) {
  withClient([](Server& s) {
    auto discover = s.next(10 * SECOND);
    ASSERT_TRUE(discover);
    s.send(lease(discover->msg, DHCPOFFER, LEASED, 600));
    auto first = s.next(10 * SECOND);
    ASSERT_TRUE(first);
    ASSERT_EQ(msgType(first->msg), DHCPREQUEST);
    EXPECT_EQ(xidOf(first->msg), xidOf(discover->msg));
    // The windows grow from 3 to 63 s, and the whole row is run through twice. The first nine end
    // in a repeated REQUEST; the tenth, at i = 9, ends in a DISCOVER.
    const int windows[] = {3, 7, 15, 31, 63, 3, 7, 15, 31, 63};
    ULONG last = first->tick;
    for (size_t i = 0; i < 10; ++i) {
      // The wait must be longer than the last window, which may take 64 s.
      auto m = s.next(70 * SECOND);
      ASSERT_TRUE(m) << i;
      EXPECT_TRUE(within(m->tick - last, windows[i], windows[i] + 1)) << "window " << i;
      EXPECT_EQ(msgType(m->msg), i < 9 ? DHCPREQUEST : DHCPDISCOVER) << i;
      last = m->tick;
    }
  });
}

// The stranger's offers come about every 450 ticks, well inside the first window of 3 s. If each
// of them restarted the window, no resend would come in the 20 rounds, which last about 18 s.
TEST(ClientWindows, DatagramsForOthersDoNotHoldAWindowOpen) {
  withClient([](Server& s) {
    auto discover = s.next(10 * SECOND);
    ASSERT_TRUE(discover);
    Bytes stranger = lease(discover->msg, DHCPOFFER, LEASED, 600);
    // The transaction id starts at byte 4 of a DHCP message, and inverting one of its bytes is
    // sure to change it.
    stranger[4] ^= 0xFF; // another transaction
    std::optional<Sent> again;
    for (int i = 0; i < 20 && !again; ++i) {
      s.send(stranger);
      again = s.next(450);
    }
    ASSERT_TRUE(again);
    // Measured from the DISCOVER and not from the last stray offer, since the window has to keep
    // its original end.
    EXPECT_TRUE(within(again->tick - discover->tick, 3, 4));
    EXPECT_EQ(msgType(again->msg), DHCPDISCOVER);
  });
}

TEST(ClientReplies, AnOfferWithoutAnAddressStartsTheWindowsAfresh) {
  withClient([](Server& s) {
    auto discover = s.next(10 * SECOND);
    ASSERT_TRUE(discover);
    // The useless offer arrives 2 s into the first window. Had that window gone on, the resend
    // would come 1 to 2 s after the offer; the check for 3 to 4 s tells the two cases apart.
    taskDelay(2 * SECOND);
    s.send(lease(discover->msg, DHCPOFFER, "0.0.0.0", 600));
    const ULONG offered = tickGet();
    auto m = s.next(10 * SECOND);
    ASSERT_TRUE(m);
    EXPECT_EQ(msgType(m->msg), DHCPDISCOVER);
    EXPECT_EQ(xidOf(m->msg), xidOf(discover->msg));
    EXPECT_TRUE(within(m->tick - offered, 3, 4)) << "a fresh first window, no resend before it";
  });
}

// The zero address comes in the ACK here, after a good OFFER. The client has to stay in the same
// exchange, repeat its REQUEST after the first window and still take a proper ACK later.
TEST(ClientReplies, AnAckForNoAddressIsNoLease) {
  withClient([](Server& s) {
    auto discover = s.next(10 * SECOND);
    ASSERT_TRUE(discover);
    s.send(lease(discover->msg, DHCPOFFER, LEASED, 600));
    auto request = s.next(10 * SECOND);
    ASSERT_TRUE(request);
    s.send(lease(request->msg, DHCPACK, "0.0.0.0", 600));
    auto again = s.next(10 * SECOND);
    ASSERT_TRUE(again);
    EXPECT_EQ(msgType(again->msg), DHCPREQUEST) << "still waiting for a lease";
    EXPECT_TRUE(within(again->tick - request->tick, 3, 4));
    EXPECT_NE(get_current_dhcp_status(), DHCP_STATE_BOUND);
    s.send(lease(again->msg, DHCPACK, LEASED, 600));
    // Gives the client's task time to handle the ACK before its state is read.
    taskDelay(SECOND);
    EXPECT_EQ(get_current_dhcp_status(), DHCP_STATE_BOUND);
    // Two ACKs were sent but only one configuration may be logged, so the first one configured
    // nothing.
    EXPECT_EQ(countLines(console(), "[onDhcpcEvConfig]"), 1);
  });
}

TEST(ClientLease, TheFirstLeaseConfiguresTheModuleAndIsRenewedAtT1) {
  withClient([](Server& s) {
    // takeLease returns the tick of the DISCOVER, from which the lease times below are counted; 0
    // is treated as no lease.
    const ULONG discover = takeLease(s, 120);
    ASSERT_NE(discover, 0U);
    // The text is taken here once and kept. The count of 0 at the end of the test covers only what
    // was printed after this point.
    const std::string c = console();
    EXPECT_EQ(countLines(c, "[onDhcpcEvConfig]"), 1) << c;
    EXPECT_EQ(dhcp_success, 1U);
    EXPECT_EQ(main_mcb.network_configured, 1U);
    EXPECT_EQ(ifAddr("esw3"), LEASED);
    EXPECT_EQ(env("IPA"), LEASED);
    EXPECT_EQ(env("SUBNET_MASK"), "255.0.0.0");
    EXPECT_EQ(env("IPA_GATEWAY"), SERVER);
    EXPECT_EQ(env("DNS1"), "127.0.0.53");
    EXPECT_EQ(env("DNS2"), "127.0.0.54") << "three servers: two keys";
    ResolvParams rp{};
    resolvParamsGet(&rp);
    EXPECT_STREQ(rp.nameServersAddr[0], "127.0.0.53");
    EXPECT_STREQ(rp.nameServersAddr[2], "127.0.0.55");
    BOOT_PARAMS p{};
    ASSERT_EQ(VqebootStringToSturct("esw3", &p), 1);
    EXPECT_STREQ(p.ead, "127.0.0.50:ff000000");
    EXPECT_STREQ(p.gad, SERVER);
    EXPECT_EQ(mapi().socketCalls, 0) << "no plug-and-play";

    // T1 is half the lease, counted from the DISCOVER
    auto renew = s.next(70 * SECOND);
    ASSERT_TRUE(renew);
    EXPECT_TRUE(renew->unicast);
    EXPECT_TRUE(within(renew->tick - discover, 60, 61));
    EXPECT_EQ(msgType(renew->msg), DHCPREQUEST);
    EXPECT_EQ(ciaddrOf(renew->msg), ip(LEASED));
    // The requested address (50) and the server identifier (54) are absent from a renewal; the
    // address travels in ciaddr instead.
    EXPECT_EQ(optionCodes(renew->msg), (std::vector<uint8_t>{53, 61, 12, 43, 55, 255}));
    // The ACK is addressed to the leased address, which the client holds by now.
    s.send(lease(renew->msg, DHCPACK, LEASED, 120), LEASED);
    auto next = s.next(70 * SECOND);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->unicast);
    // The second T1 counts from the renewing REQUEST, again 120 / 2 = 60 s, and not from the first
    // DISCOVER.
    EXPECT_TRUE(within(next->tick - renew->tick, 60, 61)) << "timed from the renewal";
    EXPECT_NE(xidOf(next->msg), xidOf(renew->msg));
    EXPECT_EQ(countLines(console(), "[onDhcpcEvConfig]"), 0) << "a renewal configures nothing again";
  });
}

TEST(ClientLease, ASilentServerLeadsToRebindingAtT2) {
  withClient([](Server& s) {
    const ULONG discover = takeLease(s, 120);
    std::optional<Sent> rebind;
    int renewals = 0;
    // Renewals go to the server by unicast and rebinding is broadcast, so the first message that
    // is not unicast marks T2. If the client falls silent for 70 s, the ASSERT ends the loop.
    while (!rebind) {
      auto m = s.next(70 * SECOND);
      ASSERT_TRUE(m);
      if (m->unicast) {
        ++renewals;
      } else {
        rebind = m;
      }
    }
    EXPECT_GE(renewals, 4);
    // 120 s * 7 / 8 = 105 s, counted from the DISCOVER like T1.
    EXPECT_TRUE(within(rebind->tick - discover, 105, 106)) << "T2 is 7/8 of the lease";
    EXPECT_EQ(msgType(rebind->msg), DHCPREQUEST);
    EXPECT_EQ(ciaddrOf(rebind->msg), ip(LEASED));
    EXPECT_EQ(optionCodes(rebind->msg), (std::vector<uint8_t>{53, 61, 12, 43, 55, 255}));
    // Any server may answer a rebinding; after this ACK the client has to be bound again with its
    // address unchanged.
    s.send(lease(rebind->msg, DHCPACK, LEASED, 120));
    taskDelay(SECOND);
    EXPECT_EQ(get_current_dhcp_status(), DHCP_STATE_BOUND);
    EXPECT_EQ(ifAddr("esw3"), LEASED);
  });
}

// The wait for T1 runs in timer runs of at most dhcpc_timer_chunk ticks and
// counts ticks in 64 bits: here across the wrap of the 32-bit tick count,
// in runs of 7 s.
TEST(ClientLease, TheRenewalWaitSurvivesTheTickWrapAndLongWaits) {
  withClient([](Server& s) {
    const uint64_t chunk = dhcpc_timer_chunk;
    // With runs of 7 s the wait of 60 s needs about nine of them, so the test passes through the
    // chaining of runs, which a larger chunk could hide.
    dhcpc_timer_chunk = 7 * SECOND;
    // The count wraps about 30 s after this, halfway through the wait for T1.
    tickSet(0xFFFFFFFFU - 30 * SECOND);
    const ULONG discover = takeLease(s, 120);
    auto renew = s.next(70 * SECOND);
    // Put back before the ASSERT, which may leave the lambda early; later tests in this process
    // would otherwise run with the short chunk.
    dhcpc_timer_chunk = chunk;
    ASSERT_TRUE(renew);
    EXPECT_LT(renew->tick, discover) << "the tick count wrapped";
    // The unsigned difference is the true elapsed time even though renew->tick is the smaller
    // number.
    EXPECT_TRUE(within(renew->tick - discover, 60, 61));
  });
}

using ClientDeath = ::testing::Test;

// The reboot ends the process, so the scenario runs in a death test's child. The parent sees only
// the exit code and stderr, which is why the state is printed and matched as text instead of
// checked with EXPECT.
TEST_F(ClientDeath, AfterTheFirstLeaseANakLeadsToARebootThreeSecondsAfterTheNextAck) {
  FlashFile flash;
  EXPECT_EXIT(
      {
        flash.open();
        run([] {
          app_test::consoleToStderr();
          Server s;
          bootClient();
          takeLease(s, 120);
          auto renew = s.next(70 * SECOND);
          s.send(reply(renew->msg, DHCPNAK, "0.0.0.0", {addr(54, SERVER)}), LEASED);
          auto discover = s.next(10 * SECOND);
          // Printed between the NAK and the new lease, to show that the old address has been taken
          // off both the environment and the interface.
          std::fprintf(stderr, "after the NAK: %s, IPA %s, esw3 %s\n",
                       discover && msgType(discover->msg) == DHCPDISCOVER ? "DISCOVER" : "?",
                       env("IPA").c_str(), ifAddr("esw3").c_str());
          s.send(lease(discover->msg, DHCPOFFER, "127.0.0.60", 120));
          auto request = s.next(10 * SECOND);
          s.send(lease(request->msg, DHCPACK, "127.0.0.60", 120));
          // 1400 and then 200 more ticks bracket the reboot delay of 3 s, which is 1500 ticks. The
          // pattern wants the reset line directly after the "alive" line, so reaching "still
          // running" fails the test.
          taskDelay(1400);
          std::fprintf(stderr, "alive 1400 ticks after the ACK\n");
          taskDelay(200);
          std::fprintf(stderr, "still running\n");
        });
      },
      ExitedWithCode(OS_EXIT_RESET),
      "after the NAK: DISCOVER, IPA 0.0.0.0, esw3 none\n(.|\n)*"
      "\\[DHCP\\] : Reboot because of change current ip\n(.|\n)*alive 1400 ticks after the ACK\n"
      "\\[CHIP\\] board reset: chip reset\n");
}

// Three ACKs in a row: the first sets everything up, the second repeats the same vendor text, the
// third changes only the VLAN. The console is read after each, so the counts belong to one ACK at
// a time.
TEST(ClientPlugAndPlay, TheVendorTextGivesLocationVlanAndTheCallServer) {
  withClient(
      [](Server& s) {
        const Opt vendor = text(43, "tvr,tftp://10.0.0.10/cfg,vlan-id=20,vlan-qos=5");
        takeLease(s, 120, {vendor, addr(128, "127.0.0.77")});
        std::string c = console();
        EXPECT_EQ(countLines(c, "DHCP[2633]: KDX_Orvane mode... start multicast task !!"), 1) << c;
        EXPECT_EQ(countLines(c, "[VLAN] LAN2VIRT ==> ID(20), PRI(5)"), 1) << c;
        EXPECT_STREQ(main_mcb.prov_host, "10.0.0.10");
        EXPECT_STREQ(main_mcb.prov_dir, "cfg");
        EXPECT_EQ(main_mcb.lan2virt_enable, 1U);
        EXPECT_EQ(main_mcb.pnp_kdxorvane, 1U);
        // The address of option 128 ends up as SYSTEM_IP.
        EXPECT_EQ(env("SYSTEM_IP"), "127.0.0.77");
        EXPECT_EQ(mapi().socketCalls, 1);
        EXPECT_EQ(mapi().initCalls, 1);
        // the same text at renewal sets nothing up again; another VLAN does
        auto renew = s.next(70 * SECOND);
        ASSERT_TRUE(renew);
        s.send(lease(renew->msg, DHCPACK, LEASED, 120, {vendor, addr(128, "127.0.0.77")}), LEASED);
        taskDelay(SECOND);
        c = console();
        EXPECT_EQ(countLines(c, "KDX_Orvane mode"), 1) << c;
        EXPECT_EQ(countLines(c, "[VLAN] VLAN_ENABLE"), 0) << c;
        renew = s.next(70 * SECOND);
        ASSERT_TRUE(renew);
        // This text has no vlan-qos, so the priority must fall back to 0 and not keep the 5 of the
        // earlier text.
        s.send(lease(renew->msg, DHCPACK, LEASED, 120,
                     {text(43, "tvr,tftp://10.0.0.10/cfg,vlan-id=30"), addr(128, "127.0.0.77")}),
               LEASED);
        taskDelay(SECOND);
        c = console();
        EXPECT_EQ(countLines(c, "[VLAN] LAN2VIRT ==> ID(30), PRI(0)"), 1) << c;
        EXPECT_EQ(countLines(c, "802.1x initialized"), 0) << "802.1X started once, at start-up";
        EXPECT_EQ(mapi().initCalls, 1) << "the completion comes once";
      },
      {{"PNP_ENABLE", "TRUE"}, {"8021X_ENABLE", "1"}});
}

TEST(ClientPlugAndPlay, WithoutAGroupSocketTheConfigurationStillCompletes) {
  withClient(
      [](Server& s) {
        // Set before the lease is taken, so that the very first ACK already meets the failing
        // socket.
        mapi().socketResult = -1;
        takeLease(s, 120, {text(43, "tvr,tftp://10.0.0.10")});
        const std::string c = console();
        EXPECT_EQ(countLines(c, "DHCP[79]: Socket creation failed for multicast !!"), 1) << c;
        EXPECT_EQ(mapi().initCalls, 0);
        EXPECT_EQ(main_mcb.network_configured, 1U);
        EXPECT_EQ(env("SYSTEM_IP"), "0.0.0.0") << "no option 128";
      },
      {{"PNP_ENABLE", "TRUE"}});
}

// The OFFER carries neither option 43 nor option 128, and the client goes on with DISCOVER instead
// of a REQUEST. The test before this one shows that a missing option 128 alone does not stop a
// lease.
TEST(ClientPlugAndPlay, RepliesWithoutThePlugAndPlayOptionsAreIgnored) {
  withClient(
      [](Server& s) {
        auto discover = s.next(10 * SECOND);
        ASSERT_TRUE(discover);
        s.send(lease(discover->msg, DHCPOFFER, LEASED, 600));
        auto again = s.next(10 * SECOND);
        ASSERT_TRUE(again);
        EXPECT_EQ(msgType(again->msg), DHCPDISCOVER);
        EXPECT_EQ(countLines(console(), "DHCP:: Tftp server IP and Vender Specific Info Missed"), 1);
      },
      {{"PNP_ENABLE", "TRUE"}});
}

// Each round starts from a new flash image and a new kernel, with clocks one second apart, and the
// ids of the two first DISCOVERs are compared.
TEST(ClientSeed, TransactionIdsDifferWithTheTimeOfDay) {
  std::vector<uint32_t> xids;
  for (long sec : {1000000000L, 1000000001L}) {
    FlashFile flash;
    flash.open();
    run([&] {
      Server s;
      const timespec ts{sec, 0};
      // The clock has to be set before the client starts, since its first DISCOVER already carries
      // an id.
      osTimeOfDaySet(&ts);
      bootClient();
      auto d = s.next(10 * SECOND);
      ASSERT_TRUE(d);
      xids.push_back(xidOf(d->msg));
    });
  }
  // A failed ASSERT in the lambda does not end the test itself; this check keeps the comparison
  // from reading entries that were never added.
  ASSERT_EQ(xids.size(), 2U);
  EXPECT_NE(xids[0], xids[1]);
}

} // namespace
