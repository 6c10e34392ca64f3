// The server's orders: LED orders in their four forms mapped to key LEDs,
// the alive and set-up requests, plug-and-play multicast registration with
// the permission, re-registration and the IAP download order.
#include "cs_fixture.h"
#include "storage_fixture.h"

#include "app/led.h"
#include "upgrade/upgrade.h"
#include "callserver/kp_internal.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace cs_test;

std::string setting(const char* key) {
  char v[64] = "";
  sys_getenv_copy(key, v, sizeof v);
  return v;
}

// Hands over the orders recorded so far and leaves the record empty, since the swap puts the fresh
// local vector in its place. A check after this call sees just the orders that came later.
std::vector<LedOrder> takeOrders() {
  std::vector<LedOrder> o;
  o.swap(doubles().ledOrders);
  return o;
}

// One expected LED order. In the cases below event 1 goes with rate 7 for a steady LED, event 2
// with the blink rate, 1 or 3, and event 3 with rate 0 for off.
struct Want {
  uint32_t event, led, colour, rate;
};

// Takes the recorded orders and compares them in sequence, so a right set in the wrong order
// fails. The size check must come first because the loop indexes got by want's length. Its ASSERT
// leaves just this helper, and the calling test goes on to its next step.
void expectOrders(const std::vector<Want>& want) {
  const std::vector<LedOrder> got = takeOrders();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].event, want[i].event) << i;
    EXPECT_EQ(got[i].led, want[i].led) << i;
    EXPECT_EQ(got[i].colour, want[i].colour) << i;
    EXPECT_EQ(got[i].rate, want[i].rate) << i;
  }
}

const Bytes kIapRouting = {0x02, 0x8B, 0x10, 0x11};

// An order and the LED orders it must give, sent to a registered module.
struct OrderCase {
  const char* what;
  Bytes datagram;
  std::vector<Want> orders;
};

TEST(KpLedOrders, KpTableMapsServerIndexesAndSkipsLeftAloneEntries) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    takeOrders();
    // The low four bits of an entry choose the action: 8 leaves the LED alone, 7 turns it on, 3
    // blinks it and 0 turns it off. The entries changed here fit LED = (index % 16) * 4 + index /
    // 16, so index 1 gives LED 4, index 16 gives LED 1 and index 63 gives LED 63.
    Bytes table(64, 0x08);
    table[1] = 0x07;  // LED 4 on
    table[16] = 0x03; // LED 1 blinks at rate 3
    table[63] = 0xF0; // bits 4-7 mean nothing: LED 63 off
    s1.send(msg(0x11, 30, table), w.module());
    s1.send(msg(0x11, 170, {}), w.module()); // the alive answer shows when the table is done
    const unsigned long sent = tickGet();
    auto alive = s1.expect(0x11, 171, secs(2));
    ASSERT_TRUE(alive);
    EXPECT_GE(alive->tick - sent, 64UL) << "one tick per entry";
    expectOrders({{1, 4, 1, 7}, {2, 1, 1, 3}, {3, 63, 1, 0}});

    s1.send(msg(0x11, 30, Bytes(64, 0x08)), w.module());
    // The wait must outlast the table, which takes at least 64 ticks at one tick per entry; a
    // shorter one would look at the orders before the last entries had been handled.
    taskDelay(100);
    EXPECT_TRUE(takeOrders().empty()) << "a table left alone sends nothing";

    s1.send(msg(0x11, 30, Bytes(64, 0x00)), w.module());
    taskDelay(100);
    const std::vector<LedOrder> off = takeOrders();
    ASSERT_EQ(off.size(), 64U);
    std::vector<uint32_t> leds;
    for (const LedOrder& o : off) {
      EXPECT_EQ(o.event, 3U);
      leds.push_back(o.led);
    }
    // The LED numbers come shuffled, because the table is worked through by server index. Once
    // sorted, 64 values that equal 0 to 63 in turn leave no room for a duplicate or a gap.
    std::sort(leds.begin(), leds.end());
    for (uint32_t i = 0; i < 64; ++i) {
      EXPECT_EQ(leds[i], i) << "every LED once";
    }
    aom_test::takeConsole();
    printSavedLedInfo();
    const std::string dump = aom_test::takeConsole();
    EXPECT_NE(dump.find("=========== Received Led Control Msg Info ===========\n"),
              std::string::npos);
    EXPECT_NE(dump.find("  7  "), std::string::npos) << "the first table is kept";
  });
}

TEST(KpLedOrders, IapFormsAndThePlugAndPlayFormWithLedsOutOfRange) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, false));
    // Routing bytes of the second IAP form. Its payload has the cadence in byte 6 and the key in
    // byte 7.
    const Bytes aomLed = {0x02, 0x8B, 0x0B, 0x00};
    // In the two-byte IAP form the top two bits choose the colour: 0x47 has 01 and gives colour 3,
    // 0x83 has 10 and gives 2, 0xC0 has 11 and gives 0. The keys of the cadence form have a gap of
    // four numbers: 64 gives LED 0, while 100 gives 100 - 68 = 32 and 131 gives 63. The indexes of
    // type 241 are mapped like those of the KP table, so 16 gives LED 1.
    const OrderCase cases[] = {
        {"IAP LED on, colour bits 01", msg(0x11, 30, {5, 0x47}, 0, kIapRouting), {{1, 5, 3, 7}}},
        {"IAP LED blink 3, colour bits 10",
         msg(0x11, 30, {9, 0x83}, 0, kIapRouting),
         {{2, 9, 2, 3}}},
        {"IAP LED off, colour bits 11", msg(0x11, 30, {0, 0xC0}, 0, kIapRouting), {{3, 0, 0, 0}}},
        {"IAP LED left alone", msg(0x11, 30, {5, 0x4F}, 0, kIapRouting), {}},
        {"IAP LED 70 dropped", msg(0x11, 30, {70, 0x07}, 0, kIapRouting), {}},
        {"IAP AOM LED key 100 cadence 9",
         msg(0x11, 0, {0, 0, 0, 0, 0, 0, 9, 100}, 0, aomLed),
         {{2, 32, 1, 1}}},
        {"IAP AOM LED key 64 cadence 15",
         msg(0x11, 0, {0, 0, 0, 0, 0, 0, 15, 64}, 0, aomLed),
         {{1, 0, 1, 7}}},
        {"IAP AOM LED key 131 cadence 8",
         msg(0x11, 0, {0, 0, 0, 0, 0, 0, 8, 131}, 0, aomLed),
         {{3, 63, 1, 0}}},
        {"IAP AOM LED cadence 13 does nothing",
         msg(0x11, 0, {0, 0, 0, 0, 0, 0, 13, 70}, 0, aomLed),
         {}},
        {"IAP AOM LED cadence 3 undefined", msg(0x11, 0, {0, 0, 0, 0, 0, 0, 3, 70}, 0, aomLed), {}},
        {"IAP AOM LED key 200 dropped", msg(0x11, 0, {0, 0, 0, 0, 0, 0, 9, 200}, 0, aomLed), {}},
        {"IAP AOM LED key 50 dropped", msg(0x11, 0, {0, 0, 0, 0, 0, 0, 9, 50}, 0, aomLed), {}},
        {"AOM LED index 63 on", msg(0x11, 241, {63, 1}), {{1, 63, 1, 7}}},
        {"AOM LED index 1 blink", msg(0x11, 241, {1, 2}), {{2, 4, 1, 1}}},
        {"AOM LED index 16 fast blink", msg(0x11, 241, {16, 3}), {{2, 1, 1, 3}}},
        {"AOM LED index 64 refused", msg(0x11, 241, {64, 1}), {}},
        {"AOM LED index 255 refused", msg(0x11, 241, {255, 1}), {}},
        {"AOM LED state 9 undefined", msg(0x11, 241, {2, 9}), {}},
    };
    for (const OrderCase& c : cases) {
      SCOPED_TRACE(c.what);
      takeOrders();
      s1.send(c.datagram, w.module());
      // The cases that expect no order depend on this wait. Without it the empty record could pass
      // before the module had read the datagram.
      taskDelay(20);
      expectOrders(c.orders);
    }
    aom_test::takeConsole();
    s1.send(msg(0x11, 241, {64, 1}), w.module());
    s1.send(msg(0x11, 0, {0, 0, 0, 0, 0, 0, 3, 70}, 0, aomLed), w.module());
    taskDelay(20);
    const std::string console = aom_test::takeConsole();
    EXPECT_NE(console.find("Led Index[64] cannot be over 64 \n"), std::string::npos) << console;
    EXPECT_NE(console.find("Not Defined LED cadence = 3\n"), std::string::npos) << console;
  });
}

TEST(KpAomRequests, AliveIsAnsweredInTheLargeClass) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    s1.send(msg(0x11, 170, {}), w.module());
    auto res = s1.expect(0x11, 171, secs(1));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->bytes,
              Bytes({0x7E, 0x80, 0x12, 0x34, 0x00, 0x14, 0x06, 0x10, 0x10, 0x11, 0x11, 0xAB, //
                     1,    0,    0,    0,    0,    0,    0,    0}));
  });
}

// Builds the 100-byte set-up order: the mode at 0, four addresses 16 bytes apart from offset 2,
// then the phone id at 66, the password at 82 and the AOM port as hex text at 90. Whatever is not
// written stays zero and so ends the shorter texts.
Bytes setupPayload(const World& w, uint8_t mode, const char* password) {
  auto ip = [&](const std::string& text, Bytes* p, size_t off) {
    const uint32_t a = net::inet_addr(text.c_str());
    std::memcpy(p->data() + off, &a, 4);
  };
  Bytes p(100, 0);
  p[0] = mode;
  ip(w.net + "7", &p, 2);
  ip("255.255.255.0", &p, 18);
  ip(w.net + "1", &p, 34);
  ip(w.server(4), &p, 50);
  std::memcpy(&p[66], "3001", 4);
  // No NUL is copied, and the password has 8 bytes before the port text at 90. A longer one would
  // be partly overwritten by the next line.
  std::memcpy(&p[82], password, std::strlen(password));
  std::memcpy(&p[90], "1f4", 3);
  return p;
}

TEST(KpAomRequests, SetUpIsAnsweredOnlyOnceStoredThenTheModuleRestarts) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    kp_show_status(0, 1); // receive dump on: the password must stay out of it
    aom_test::takeConsole();
    // This password fills its 8 bytes exactly, so the port text follows with no NUL between them.
    // PHONE_PASS and AOM_PORT come out right below only if the reader stops at the field's end.
    s1.send(msg(0x11, 172, setupPayload(w, 0, "s3cr3tpw")), w.module());
    auto res = s1.expect(0x11, 173, secs(1));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->payload(), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(setting("NETWORK_MODE"), "STATIC");
    EXPECT_EQ(setting("IPA"), w.net + "7");
    EXPECT_EQ(setting("SUBNET_MASK"), "255.255.255.0");
    EXPECT_EQ(setting("IPA_GATEWAY"), w.net + "1");
    EXPECT_EQ(setting("SYSTEM_IP"), w.server(4));
    EXPECT_EQ(setting("PHONE_ID"), "3001");
    EXPECT_EQ(setting("PHONE_PASS"), "s3cr3tpw");
    EXPECT_EQ(setting("AOM_PORT"), "1f4");
    EXPECT_EQ(setting("PNP_ENABLE"), "FALSE");
    taskDelay(secs(2));
    EXPECT_EQ(doubles().resets, 1);
    EXPECT_GE(doubles().resetTick - res->tick, 500UL);
    EXPECT_EQ(doubles().ifAddr, std::vector<std::string>({"esw3 " + w.net + "7"}));
    EXPECT_EQ(doubles().routes, std::vector<std::string>({"0.0.0.0 " + w.net + "1"}));
    const std::string console = aom_test::takeConsole();
    EXPECT_NE(console.find(" AOM PORT = 0x1f4\n"), std::string::npos) << console;
    // Counts the masked bytes in the dump, one "** " for each of the password's 8 bytes. The
    // search resumes 3 characters on, past the match just counted.
    size_t hidden = 0;
    for (size_t at = console.find("** "); at != std::string::npos;
         at = console.find("** ", at + 3)) {
      ++hidden;
    }
    EXPECT_EQ(hidden, 8U) << console;
    EXPECT_EQ(console.find("s3cr3tpw"), std::string::npos);
    EXPECT_EQ(console.find("73 33 63 72"), std::string::npos)
        << "the password's bytes are not dumped";
  });
}

TEST(KpAomRequests, BadOrUnstorableSetUpGetsNoAnswerNoRestartAndChangesNoKey) {
  struct Case {
    const char* what;
    uint8_t mode;
    int saveBoot;
  } cases[] = {{"mode 2", 2, 1}, {"boot lines not stored", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runClient({{"BLINE_MAC0", "cpmac(0,0)host:file e=10.0.0.2:ffffff00 g=10.0.0.1"}}, [&](World& w) {
      doubles().saveBootResult = c.saveBoot;
      Peer s1(w.server(1));
      w.start();
      ASSERT_TRUE(w.registerWith(s1, true));
      // Taken after registration, because registering may write settings of its own, such as
      // CURRENT_SVR, and an earlier snapshot could then differ for that reason alone.
      const stor_test::EnvMap before = stor_test::envSnapshot();
      aom_test::takeConsole();
      s1.send(msg(0x11, 172, setupPayload(w, c.mode, "pw")), w.module());
      auto d = s1.recv(secs(3));
      // Another datagram, such as the periodic link test, may arrive in these 3 seconds and is
      // allowed; just a type 173 answer fails the check.
      EXPECT_FALSE(d && d->type() == 173) << "no answer";
      EXPECT_EQ(doubles().resets, 0);
      EXPECT_EQ(stor_test::envSnapshot(), before) << "every key as it was";
      const std::string console = aom_test::takeConsole();
      EXPECT_EQ(console.find("ignored"), std::string::npos) << "a bad order is ignored silently";
      if (c.saveBoot == 0) {
        EXPECT_NE(console.find("kp_fn_large_aom_setup_req: boot lines not stored\n"), std::string::npos)
            << console;
      }
      // the next registration still carries the old identity
      kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
      auto req = s1.expect(41, 1, secs(1));
      ASSERT_TRUE(req);
      EXPECT_EQ(req->to, w.server(1));
      const Bytes p = req->payload();
      ASSERT_GE(p.size(), 48U);
      EXPECT_EQ(std::string(p.begin() + 44, p.begin() + 48), "0917") << "the old password";
    });
  }
}

TEST(KpPlugAndPlay, MulticastRequestsOnTheirScheduleAndThePermissionFromAnySender) {
  runClient({}, [](World& w) {
    doubles().pnpServer = 1;
    Peer group(w.server(1), true);
    Peer s2(w.server(2)), s3(w.server(3));
    w.start();
    const unsigned long t0 = tickGet();
    const std::string text =
        "<message><head><from><id>00:1a:2b:3c:4d:5e</id><type>aom</type></from>\n\t\t\t\t\t"
        "<to><id>0</id><type>phone</type></to><command>register</command></head>\n\t\t\t\t\t"
        "<body><ip>" +
        w.module() + "</ip><port>6000</port></body></message>";
    std::vector<long> at;
    for (int i = 0; i < 6; ++i) {
      auto d = group.recv(secs(31));
      ASSERT_TRUE(d);
      EXPECT_EQ(d->localPort, 8384);
      EXPECT_EQ(std::string(d->bytes.begin(), d->bytes.end()), text) << "sent without its NUL";
      // Rounds ticks to the nearest second at 500 ticks a second: 5003 ticks give 5253 / 500 = 10,
      // so a few ticks of delay do not upset the comparison with the schedule.
      at.push_back(static_cast<long>((d->tick - t0 + 250) / 500));
      if (i == 1) {
        for (int led = 0; led < 4; ++led) {
          EXPECT_EQ(doubles().keyLed[led], 1) << "LEDs 0-3 from the first retry on";
        }
      }
    }
    EXPECT_EQ(at, std::vector<long>({0, 10, 20, 30, 40, 70}));

    // a bad permission is ignored; a good one from any sender ends the search
    s3.send(msg(0x11, 240, {1, 0, 0, 0, '1', '2', '7', '.', '0', '.', '0', '.', '2', '5', '6', 0}),
            w.module());
    Bytes allowed = {1, 0, 0, 0};
    const std::string named = w.server(2);
    allowed.insert(allowed.end(), named.begin(), named.end());
    allowed.push_back(0);
    s3.send(msg(0x11, 240, allowed), w.module());
    // The permission came from s3, yet the client registers with s2, the server named in its text,
    // and stores that address.
    auto req = s2.expect(41, 1, secs(2));
    ASSERT_TRUE(req);
    EXPECT_EQ(req->payload().size(), 80U);
    EXPECT_EQ(setting("SYSTEM_IP"), w.server(2));
    EXPECT_EQ(mcast_search_running, 0U);
    // the search is over: the sender check holds again
    s3.send(msg(0x11, 170, {}), w.module());
    // The alive request from s3 went out before this check, and the type 2 request comes only
    // after the detection wait. By then s3's datagram has had its turn, so the silence checked
    // below means a refusal and not a delay.
    s2.send(versCheck(0, 0, true), w.module());
    ASSERT_TRUE(s2.expect(41, 2, secs(3)));
    auto other = s3.recv(secs(1));
    EXPECT_FALSE(other) << "an alive request from another sender is not answered";
  });
}

TEST(KpAomRequests, ReRegistrationOutsidePlugAndPlayStartsRegistrationAgain) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    s1.send(msg(0x11, 242, {}), w.module());
    auto req = s1.expect(41, 1, secs(2));
    ASSERT_TRUE(req);
    // The size shows a full restart: 80 payload bytes are the IAP request, while the KP flavour in
    // which the client had registered asks with 60.
    EXPECT_EQ(req->payload().size(), 80U) << "a new cycle, in the IAP form";
    EXPECT_EQ(kp_mcb.auth_success, 0U);
  });
}

TEST(KpUpgradeOrders, IapDownloadOrderRunsTheSetAndRebootsWhateverItGives) {
  struct Case {
    // The address field is 16 bytes. The first text ends in a NUL and resize pads it to 16; the
    // second fills the field with sixteen '1' characters, so it has no end and resize leaves it
    // unchanged.
    Bytes text;
    bool runs;
  } cases[] = {{{'1', '2', '7', '.', '0', '.', '0', '.', '9', 0}, true}, {Bytes(16, '1'), false}};
  for (const Case& c : cases) {
    runClient({}, [&](World& w) {
      Peer s1(w.server(1));
      w.start();
      ASSERT_TRUE(w.registerWith(s1, false));
      Bytes p = c.text;
      p.resize(16, 0);
      s1.send(msg(0x11, 163, p, 0, {0x02, 0x8B, 0x0B, 0xA3}), w.module());
      taskDelay(20);
      if (c.runs) {
        EXPECT_EQ(doubles().upgrades, std::vector<std::string>({"127.0.0.9"}));
        EXPECT_EQ(doubles().rebootTasks, 1);
        EXPECT_EQ(upgrade_param.busy, 1U);
      } else {
        EXPECT_TRUE(doubles().upgrades.empty()) << "an order without a NUL in its field is ignored";
        EXPECT_EQ(doubles().rebootTasks, 0);
      }
    });
  }
}

} // namespace
