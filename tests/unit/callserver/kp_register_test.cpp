// Registration in both flavours against a server played by the test, the
// link test at the server's period, slot rotation at its times, the return
// to the primary, refusals and upgrade orders, and expiries of timers that
// the client had stopped.
#include "cs_fixture.h"

#include "app/led.h"
#include "upgrade/upgrade.h"
#include "callserver/kp_internal.h"
#include "mvx.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace cs_test;

Bytes ipBytes(const std::string& ip) {
  const uint32_t a = net::inet_addr(ip.c_str());
  Bytes b(4);
  std::memcpy(b.data(), &a, 4);
  return b;
}

Bytes head(const Datagram& d) { return Bytes(d.bytes.begin(), d.bytes.begin() + 12); }

std::string setting(const char* key) {
  char v[64] = "";
  sys_getenv_copy(key, v, sizeof v);
  return v;
}

TEST(KpRegistration, IapFlavourHandshakeLedsAndLinkTestAtTheServersPeriod) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    auto req = s1.expect(41, 1, secs(1));
    ASSERT_TRUE(req);
    // Bytes 2 and 3 are the low half of the AOM port, whose four bytes 00 AB CD EF stand in the
    // payload below. Bytes 4 and 5 are the whole length, 0x5C = 92: 12 for the header and 80 for
    // the payload.
    EXPECT_EQ(head(*req),
              Bytes({0x7E, 0x80, 0xCD, 0xEF, 0x00, 0x5C, 0x07, 0x8B, 0x10, 0x11, 0x29, 0x01}));
    const Bytes p = req->payload();
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 6), Bytes({0x01, 0x05, 0x00, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(Bytes(p.begin() + 6, p.begin() + 10), ipBytes(w.module()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[44])), "0917");

    s1.send(versCheck(0, 0, true), w.module());
    const unsigned long answered = tickGet();
    auto initReq = s1.expect(41, 2, secs(3));
    ASSERT_TRUE(initReq);
    EXPECT_GE(initReq->tick - answered, 1000UL) << "the detection waits 1000 ticks";
    EXPECT_LE(initReq->tick - answered, 1010UL);
    EXPECT_EQ(initReq->payload(), Bytes({0}));
    s1.send(msg(0x11, 0, {0, 0, 0, 0}), w.module());
    auto end = s1.expect(39, 39, secs(1));
    ASSERT_TRUE(end);
    EXPECT_EQ(head(*end),
              Bytes({0x7E, 0x80, 0xCD, 0xEF, 0x00, 0x0C, 0x02, 0x8B, 0x10, 0x11, 0x27, 0x27}));
    // 100 ticks is well inside the success display, which lasts at least 500 ticks after the end
    // message; by the time the type 242 message arrives the LEDs must be dark again.
    taskDelay(100);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(doubles().keyLed[i], i < 36 ? 1 : 0)
          << "LED " << i << " during the success display";
    }
    auto info = s1.expect(41, 242, secs(2));
    ASSERT_TRUE(info);
    EXPECT_GE(info->tick - end->tick, 500UL);
    EXPECT_EQ(info->payload(), Bytes({1, 1, 0, 0}));
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(doubles().keyLed[i], 0) << i;
    }
    auto lt = s1.expect(41, 54, secs(1));
    ASSERT_TRUE(lt);
    // Built in wire order: the AOM port in bytes 4 to 7, the module's address in 8 to 11 and the
    // version 1, 5 in 14 and 15, with 22 bytes in all.
    Bytes want = {0, 1, 1, 0, 0x00, 0xAB, 0xCD, 0xEF};
    const Bytes ip = ipBytes(w.module());
    want.insert(want.end(), ip.begin(), ip.end());
    want.insert(want.end(), {0, 0, 1, 5, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(lt->payload(), want);
    EXPECT_EQ(setting("CURRENT_SVR"), "1");
    EXPECT_EQ(kp_mcb.auth_success, 1U);

    s1.send(linkAnswer(true, 7, 0), w.module());
    auto lt2 = s1.expect(41, 54, secs(9));
    ASSERT_TRUE(lt2);
    EXPECT_NEAR(static_cast<double>(lt2->tick - lt->tick), secs(7), 6) << "the server's period";
  });
}

TEST(KpRegistration, KpFlavourAfterTheDetectionAnswerWithItsPortNumberAndRotatingLinkTests) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(s1.expect(41, 1, secs(1)));
    s1.send(versCheck(9), w.module()); // an id error without the IAP marks
    const unsigned long answered = tickGet();
    auto req = s1.expect(41, 1, secs(3));
    ASSERT_TRUE(req);
    EXPECT_GE(req->tick - answered, 1000UL);
    // Until a server has given a port number, bytes 2 and 3 are 0xFFFF; after the answer with
    // 0x1234 below, the link test carries that number. The length 0x48 = 72 leaves 60 payload
    // bytes, against 80 in the IAP form.
    EXPECT_EQ(head(*req),
              Bytes({0x7E, 0x80, 0xFF, 0xFF, 0x00, 0x48, 0x06, 0x10, 0x10, 0x11, 0x29, 0x01}));
    const Bytes p = req->payload();
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 2), Bytes({0x01, 0x05}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[18])), "2001");
    EXPECT_EQ(p[42], 'h');
    s1.send(versCheck(0, 0x1234), w.module());
    s1.expect(41, 242, secs(2));
    auto lt = s1.expect(41, 54, secs(1));
    ASSERT_TRUE(lt);
    EXPECT_EQ(lt->localPort, 6000);
    EXPECT_EQ(head(*lt),
              Bytes({0x7E, 0x80, 0x12, 0x34, 0x00, 0x14, 0x06, 0x10, 0x10, 0x11, 0x29, 0x36}));
    EXPECT_EQ(lt->payload(), Bytes({1, 1, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    // The link tests take turns between ports 6000 and 9000, so three of them are needed to show
    // the change there and back.
    s1.send(linkAnswer(true, 5, 4), w.module());
    auto lt2 = s1.expect(41, 54, secs(6));
    ASSERT_TRUE(lt2);
    EXPECT_EQ(lt2->localPort, 9000) << "the second link test goes to the media port";
    EXPECT_EQ(lt2->fromPort, 9000);
    s1.send(linkAnswer(true, 5, 4), w.module());
    auto lt3 = s1.expect(41, 54, secs(6));
    ASSERT_TRUE(lt3);
    EXPECT_EQ(lt3->localPort, 6000);

    // a released key travels renumbered, with the port number the server gave
    EXPECT_EQ(kpi_uiu_report_key_up(65), 1);
    auto key = s1.expect(41, 0, secs(1));
    ASSERT_TRUE(key);
    // Key 65 is number 1 counted from 64. The KP numbering is the reverse of the mapping used for
    // the LED table: (1 % 4) * 16 + 1 / 4 = 16, and 64 + 16 = 80 = 0x50, the last byte here.
    EXPECT_EQ(key->bytes, Bytes({0x7E, 0x80, 0x12, 0x34, 0x00, 0x0E, 0x06, 0x10, 0x10, 0x11, 0x29,
                                 0x00, 0x00, 0x50}));
  });
}

TEST(KpRegistration, KeysAreSentOnlyWhileRegisteredAndIapIdsSkipFour) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(s1.expect(41, 1, secs(1)));
    EXPECT_EQ(kpi_uiu_report_key_up(70), 0) << "not registered: dropped";
    ASSERT_TRUE(w.registerWith(s1, false));
    // Empties the list of datagrams that earlier waits passed over, so that the check at the end
    // concerns just the four keys.
    s1.skipped().clear();
    // The jump of four lies between 95 and 96: 95 is sent as it is, 96 as 100 and 127 as 131. The
    // IAP AOM LED orders number their keys with the same gap.
    struct Row {
      uint32_t key;
      uint8_t sent;
    } rows[] = {{95, 95}, {96, 100}, {127, 131}, {64, 64}};
    for (const Row& r : rows) {
      EXPECT_EQ(kpi_uiu_report_key_up(r.key), 1);
      auto d = s1.expect(39, 0, secs(1));
      ASSERT_TRUE(d);
      EXPECT_EQ(d->payload(), Bytes({0, r.sent})) << r.key;
    }
    EXPECT_TRUE(s1.skipped().empty()) << "nothing else was sent for the keys";
  });
}

// Silent servers: three requests to a slot at 0, 10 and 20 s, then the next slot.
TEST(KpSlots, SilentServersRotateOneTwoThreeOneAtTheirTimes) {
  runClient({{"SYSTEM_IP_2", "@2"}, {"SYSTEM_IP_3", "@3"}, {"PHONE_ID_2", "2002"}}, [](World& w) {
    Peer s1(w.server(1)), s2(w.server(2)), s3(w.server(3));
    w.start();
    const unsigned long t0 = tickGet();
    std::vector<std::pair<std::string, long>> got;
    while (got.size() < 10) {
      auto d = Peer::recvAny({&s1, &s2, &s3}, secs(15));
      ASSERT_TRUE(d) << "after " << got.size() << " requests";
      ASSERT_EQ(d->type(), 1);
      EXPECT_EQ(d->payload().size(), 80U) << "every slot starts in the IAP form";
      got.emplace_back(d->to, static_cast<long>((d->tick - t0 + 250) / 500));
    }
    // Ten requests cover three for each of the three slots and one more, which shows the wrap back
    // to slot 1 at 90 s.
    const std::vector<std::pair<std::string, long>> want = {
        {w.server(1), 0},  {w.server(1), 10}, {w.server(1), 20}, {w.server(2), 30},
        {w.server(2), 40}, {w.server(2), 50}, {w.server(3), 60}, {w.server(3), 70},
        {w.server(3), 80}, {w.server(1), 90}};
    EXPECT_EQ(got, want);
  });
}

TEST(KpSlots, WithTheWanLinkDownTheCountClimbsButTheSlotStays) {
  runClient({{"SYSTEM_IP_2", "@2"}}, [](World& w) {
    Peer s1(w.server(1)), s2(w.server(2));
    w.start();
    ASSERT_TRUE(s1.expect(41, 1, secs(1)));
    kpi_network_report_wan_link(0);
    taskDelay(10);
    for (int i = 36; i < 40; ++i) {
      EXPECT_EQ(doubles().keyLed[i], 1) << "WAN-down LED " << i;
    }
    EXPECT_FALSE(Peer::recvAny({&s1, &s2}, secs(34))) << "nothing is sent without the WAN link";
    kpi_network_report_wan_link(1); // at 35 s
    // The retries keep their 10-second step while the link is down, so the next one is due at 40
    // s; from 35 s a wait of 6 reaches it.
    auto d = Peer::recvAny({&s1, &s2}, secs(6));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->to, w.server(1)) << "the slot did not change while the link was down";
    for (int i = 36; i < 40; ++i) {
      EXPECT_EQ(doubles().keyLed[i], 0) << i;
    }
    EXPECT_EQ(kp_mcb.wan_link, 1U);
  });
}

// The KP limit is the last one a server gave, 0 before any answer: the
// first unanswered link test then ends the registration. IAP's is 3.
TEST(KpLinkTest, LossAfterTheFlavoursLimitMovesToTheNextSlot) {
  struct Case {
    const char* what;
    bool kp;
    int answeredLimit; // 0: the server never answers a link test
    bool reregister;   // registers again after the answer, then falls silent
    // The count is the limit plus one: the test sent at registration, then as many more as the
    // limit allows, and the loss at the next period. IAP gives 3 + 1 = 4, KP without an answer 0 +
    // 1 = 1, and KP with limit 2 gives 3.
    int testsBeforeLoss;
  } cases[] = {{"IAP, never answered", false, 0, false, 4},
               {"KP, never answered", true, 0, false, 1},
               {"KP, limit 2", true, 2, false, 3},
               {"KP, limit 2, registered again", true, 2, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runClient({{"SYSTEM_IP_2", "@2"}}, [&](World& w) {
      Peer s1(w.server(1)), s2(w.server(2));
      w.start();
      auto first = w.registerWith(s1, c.kp);
      ASSERT_TRUE(first);
      // registerWith has already received the first link test, so the count starts at 1.
      int tests = 1;
      if (c.answeredLimit != 0) {
        s1.send(linkAnswer(true, 5, static_cast<uint8_t>(c.answeredLimit)), w.module());
      }
      if (c.reregister) {
        // This second link test is not counted. The new registration brings a first link test of
        // its own, and the 1 in tests stands for that one. The limit of 2 from the earlier answer
        // still holds, hence 3 again.
        ASSERT_TRUE(s1.expect(41, 54, secs(7)));
        s1.send(msg(0x11, 242, {0, 0, 0, 0}), w.module());
        ASSERT_TRUE(w.registerWith(s1, c.kp));
      }
      // The loop ends when server 2 hears from the client. The 7-second wait is longer than the
      // link test period, so a receive that times out means that the client has stopped sending.
      for (;;) {
        auto d = Peer::recvAny({&s1, &s2}, secs(7));
        ASSERT_TRUE(d);
        if (d->to == w.server(2)) {
          EXPECT_EQ(d->type(), 1) << "registration starts again on the next slot";
          EXPECT_EQ(d->payload().size(), 80U);
          break;
        }
        if (d->type() == 54) {
          ++tests;
        }
      }
      EXPECT_EQ(tests, c.testsBeforeLoss);
      EXPECT_EQ(kp_mcb.auth_success, 0U);
    });
  }
}

TEST(KpSlots, RegisteredOnABackupTheClientProbesThePrimaryAndReturnsWhenItAnswers) {
  runClient(
      {{"SYSTEM_IP_2", "@2"},
       {"PHONE_ID_2", "3002"},
       {"PHONE_PASS_2", "pw2"},
       {"AOM_PORT", "00010001"},
       {"AOM_PORT_2", "00020002"}},
      [](World& w) {
        Peer s1(w.server(1)), s2(w.server(2));
        w.start();
        // slot 1 stays silent for three requests
        for (int i = 0; i < 3; ++i) {
          ASSERT_TRUE(s1.expect(41, 1, secs(11)));
        }
        auto lt = w.registerWith(s2, false);
        ASSERT_TRUE(lt);
        // The header has the low half of the slot-2 AOM port, 00020002, and payload byte 5 is that
        // port's second byte. The probe to slot 1 has 0xFFFF in the header instead, which tells it
        // from a normal request of slot 1 with 0x0001.
        EXPECT_EQ(lt->lpm(), 0x0002);
        EXPECT_EQ(lt->payload()[5], 0x02) << "link tests carry the slot-2 AOM port";
        auto probe = s1.expect(41, 1, secs(1));
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->lpm(), 0xFFFF);
        const Bytes p = probe->payload();
        EXPECT_EQ(Bytes(p.begin() + 2, p.begin() + 6), Bytes({0, 1, 0, 1})) << "slot-1 AOM port";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[64])), "2001") << "slot-1 id";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[44])), "0917") << "slot-1 password";
        s2.send(linkAnswer(true, 5, 0), w.module());
        auto lt2 = s2.expect(41, 54, secs(6));
        ASSERT_TRUE(lt2);
        EXPECT_EQ(lt2->lpm(), 0x0002) << "the probe did not change the slot in use";
        EXPECT_EQ(lt2->payload()[5], 0x02);
        // the primary answers its next probe: the client goes back to slot 1
        auto probe2 = s1.expect(41, 1, secs(6));
        ASSERT_TRUE(probe2);
        // An answer to a probe does not register the client by itself. It makes slot 1 the current
        // one, and registration starts there again with a normal request.
        s1.send(versCheck(0, 0, true), w.module());
        auto back = s1.expect(41, 1, secs(2));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->lpm(), 0x0001) << "a normal request of slot 1";
        EXPECT_EQ(current_server_index, 1U);
      });
}

TEST(KpRegistration, KpRefusalShowsItsCodeLedAndRetries) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(s1.expect(41, 1, secs(1)));
    s1.send(versCheck(9), w.module());
    ASSERT_TRUE(s1.expect(41, 1, secs(3)));
    // The LEDs are lit first, so the loop shows both effects of refusal code 2: LED 7 is lit and
    // the others from 4 to 15 are put out.
    key_led_from_to(0, 64, 1);
    s1.send(versCheck(2), w.module());
    taskDelay(100);
    for (int i = 4; i < 16; ++i) {
      EXPECT_EQ(doubles().keyLed[i], i == 7 ? 1 : 0) << i;
    }
    EXPECT_EQ(kp_mcb.auth_success, 0U);
    auto retry = s1.expect(41, 1, secs(11));
    ASSERT_TRUE(retry) << "the retry timer goes on";
  });
}

TEST(KpRegistration, UpgradeOrderOfAKpServer) {
  // The value is what the upgrade double returns. With 0 there is no reboot task and busy ends up
  // clear; with 1 there is one reboot task and busy stays set. The order itself is an answer with
  // code 1 that carries the upgrade server's address.
  for (int result : {0, 1}) {
    runClient({}, [&](World& w) {
      doubles().upgradeResult = result;
      Peer s1(w.server(1));
      w.start();
      ASSERT_TRUE(s1.expect(41, 1, secs(1)));
      s1.send(versCheck(9), w.module());
      ASSERT_TRUE(s1.expect(41, 1, secs(3)));
      s1.send(versCheck(1, 0x1234, false, {127, 0, 0, 9}), w.module());
      taskDelay(200);
      ASSERT_EQ(doubles().upgrades, std::vector<std::string>({"127.0.0.9"}));
      EXPECT_EQ(doubles().rebootTasks, result);
      EXPECT_EQ(upgrade_param.busy, static_cast<uint32_t>(result))
          << "a success keeps the client still";
    });
  }
}

TEST(KpTimers, AnExpiryOfAStoppedOrRestartedTimerChangesNothing) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    auto lt = w.registerWith(s1, false);
    ASSERT_TRUE(lt);
    // late copies of the retry and alive expiries, while the alive timer runs anew
    XqPost(kp_msg_tx_qid,
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kp_mcb.auth_timer.msg)));
    // A stale alive expiry that was taken as real would send a link test early or raise
    // link_test_fail; the checks below look for both.
    XqPost(kp_msg_tx_qid,
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kp_mcb.alive_timer.msg)));
    XqPost(kp_msg_tx_qid,
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kp_mcb.primary_timer.msg)));
    // The link test period is 5 seconds, so 4 seconds of silence show that none of the posted
    // copies caused a send; the later wait of 2 seconds reaches the real expiry.
    auto next = s1.recv(secs(4));
    EXPECT_FALSE(next) << "sent type " << int(next ? next->type() : 0);
    EXPECT_EQ(kp_mcb.link_test_fail, 0);
    EXPECT_EQ(kp_mcb.auth_success, 1U);
    auto lt2 = s1.expect(41, 54, secs(2));
    ASSERT_TRUE(lt2);
    EXPECT_NEAR(static_cast<double>(lt2->tick - lt->tick), secs(5), 6)
        << "the real expiry still comes on time";
  });
}

TEST(KpRegistration, IapRestartOrderWaitsItsFixedTimeThenRegistersAgain) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, false));
    aom_test::takeConsole();
    s1.send(msg(0x11, 160, {0, 0, 0, 0}, 0, {0x02, 0x8B, 0x0B, 0xA0}), w.module());
    const unsigned long sent = tickGet();
    auto req = s1.expect(41, 1, secs(12));
    ASSERT_TRUE(req);
    // The expected wait comes from rand seeded with the sum of the MAC bytes, 0 + 26 + 43 + 60 +
    // 77 + 94 = 300, so the test repeats the seed and the first draw to get the same number. The
    // result is 500 to 5000 ticks, or 1 to 10 seconds, within the 12 seconds allowed above.
    std::srand(0x00 + 0x1A + 0x2B + 0x3C + 0x4D + 0x5E);
    const long wait = (std::rand() % 10 + 1) * 500;
    EXPECT_NEAR(static_cast<double>(req->tick - sent), static_cast<double>(wait), 10);
    const std::string console = aom_test::takeConsole();
    EXPECT_NE(console.find("!!!! LARGE_IPPHONE_RESET !!!!\n"), std::string::npos) << console;
    EXPECT_NE(console.find("####### IPT Manager Restart Msg Rx ######## \n"), std::string::npos);
  });
}

} // namespace

namespace {

TEST(KpRegistration, PlugAndPlayIdentityIsTheMacAndTheKpServerGivesTheId) {
  runClient({}, [](World& w) {
    doubles().pnp = 1;
    Peer s1(w.server(1));
    w.start();
    auto iap = s1.expect(41, 1, secs(1));
    ASSERT_TRUE(iap);
    const Bytes p = iap->payload();
    // The id field has the MAC as 12 upper-case hex digits and a NUL, so 13 bytes from offset 64
    // are compared.
    EXPECT_EQ(Bytes(p.begin() + 64, p.begin() + 77),
              Bytes({'0', '0', '1', 'A', '2', 'B', '3', 'C', '4', 'D', '5', 'E', 0}));
    s1.send(versCheck(9), w.module());
    auto kp = s1.expect(41, 1, secs(3));
    ASSERT_TRUE(kp);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&kp->payload()[18])), "001A2B3C4D5E");
    s1.send(versCheck(0, 0x1234), w.module()); // registration id 0x12 0xAB
    ASSERT_TRUE(s1.expect(41, 54, secs(3)));
    EXPECT_EQ(setting("PHONE_ID"), "12AB");
  });
}

} // namespace
