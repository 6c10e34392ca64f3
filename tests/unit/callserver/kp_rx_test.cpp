// The receive path and the client's frame: hostile datagrams leave the
// module registered, the sender check, the limit of the event ring, the
// first date sets the clock, the conflict LEDs, no datagram to a server
// address that is no address, and the status print.
#include "cs_fixture.h"

#include "callserver/kp_internal.h"
#include "callserver/udp_util.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using namespace cs_test;

// One more link test is answered: the module is still registered.
void expectStillRegistered(Peer& s, World& w) {
  // Two separate proofs are wanted here: the answer to the alive request shows that the receive
  // path still runs, and the link test that follows shows that the module still sends to this
  // server unasked.
  s.send(msg(0x11, 170, {}), w.module());
  EXPECT_TRUE(s.expect(0x11, 171, secs(2))) << "the alive request is still answered";
  // A link test comes at the module's own pace, hence the wait of up to seven seconds. A failed
  // ASSERT leaves only this helper, and the calling test goes on with its next line.
  auto lt = s.expect(41, 54, secs(7));
  ASSERT_TRUE(lt);
  s.send(linkAnswer(true, 5, 4), w.module());
  EXPECT_EQ(kp_mcb.auth_success, 1U);
}

// All the cases come from the server the module is registered with, so the sender check cannot be
// what drops them. The spoofed sender and the flood follow, and the registration is looked at
// last, once everything has gone through the same receive path.
TEST(KpRx, HostileDatagramsLeaveTheModuleRegistered) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1)), spoof(w.server(3));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    s1.send(linkAnswer(true, 5, 4), w.module());
    // Builds a datagram of n zero bytes with the two markers in front, and with class and type at
    // offsets 10 and 11 when they fit. Twelve bytes is thus the shortest complete alive request:
    // 11 bytes carry the markers but no class or type, and 0 or 1 byte not even the markers.
    auto sized = [](size_t n) {
      Bytes b(n, 0);
      if (n > 1) {
        b[0] = 0x7E;
        b[1] = 0x80;
      }
      if (n > 11) {
        b[10] = 0x11;
        b[11] = 170; // an alive request, padded
      }
      return b;
    };
    // The rest of this request is what the module answers elsewhere, so silence can only come from
    // the changed first byte.
    Bytes badMarker = msg(0x11, 170, {});
    badMarker[0] = 0x7F;
    struct Case {
      const char* what;
      Bytes datagram;
      bool answered; // with an alive answer
    } cases[] = {
        {"0 bytes", sized(0), false},
        {"1 byte", sized(1), false},
        {"11 bytes", sized(11), false},
        {"12 bytes", sized(12), true},
        {"511 bytes", sized(511), true},
        {"512 bytes", sized(512), false},
        {"1500 bytes", sized(1500), false},
        {"bad first marker", badMarker, false},
        {"unknown class", msg(0x55, 170, {}), false},
        {"unknown large type", msg(0x11, 199, Bytes(40, 0xFF)), false},
        {"unknown normal type", msg(0x10, 70, Bytes(40, 0xFF)), false},
        {"unknown IAP order", msg(0x11, 0, Bytes(8, 0xFF), 0, {2, 0x8B, 0x0B, 0x77}), false},
        {"LED indexes 64-255", msg(0x11, 241, {200, 1}), false},
        {"overlong permission text", msg(0x11, 240, Bytes(200, '1')), false},
        {"date out of range", msg(0x10, 15, Bytes(9, 0xFF)), false},
        {"short version check", msg(0x11, 1, {}), false},
        {"version check without its port number", msg(0x11, 1, Bytes(11, 0)), false},
    };
    // The cases share one registration, so one that upset the module would also spoil the answers
    // to the cases after it. SCOPED_TRACE names the case in a failure.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      s1.send(c.datagram, w.module());
      // Only the first datagram within the wait counts. No datagram at all and one of another type
      // both mean "not answered".
      auto d = s1.recv(40);
      EXPECT_EQ(d && d->type() == 171, c.answered);
    }
    // a spoofed sender and a flood of junk
    spoof.send(msg(0x11, 170, {}), w.module());
    EXPECT_FALSE(spoof.recv(100)) << "another sender's alive request is dropped";
    spoof.send(msg(0x11, 242, {}), w.module()); // nor may it start registration again
    // The classes run from 0x20 to 0x27, the type is the low byte of i, and the bodies are 0 to
    // 299 bytes long. For i = 300 this gives class 0x24, type 44, an empty body and, as 300
    // divides by 3, the second marker 0x81.
    for (int i = 0; i < 2000; ++i) {
      Bytes junk = msg(static_cast<uint8_t>(0x20 + i % 8), static_cast<uint8_t>(i),
                       Bytes(static_cast<size_t>(i % 300), static_cast<uint8_t>(i)));
      if (i % 3 == 0) {
        junk[1] = 0x81;
      }
      s1.send(junk, w.module());
    }
    // Gives the receive task time to work through the flood before the alive request that follows
    // is timed.
    taskDelay(secs(1));
    expectStillRegistered(s1, w);
    // The port learnt at registration must have survived too, not just the flag.
    EXPECT_EQ(kp_mcb.lpm_port, 0x1234);
  });
}

// A receive step reads one datagram of the server; those of other senders
// and broken ones are dropped on the way at no cost, so the server's
// answer behind a queue of them is handled within a step or two.
TEST(KpRx, StrangersQueuedAheadOfTheServerDoNotDelayIt) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1)), stranger(w.server(3));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    s1.send(linkAnswer(true, 5, 4), w.module());
    // Lets the module handle the link answer first, so that the queue built below holds only what
    // this test puts there.
    taskDelay(10);
    const int tx = taskNameToId("tMVX_KPRX");
    ASSERT_NE(tx, ERROR);
    taskSuspend(tx); // the queue fills while the receive task stands still
    // Puts 150 datagrams of the stranger and 15 broken ones of the server (i = 0, 10 and so on to
    // 140) ahead of the real request, 165 in all.
    for (int i = 0; i < 150; ++i) {
      stranger.send(msg(0x11, 170, {}), w.module());
      if (i % 10 == 0) {
        s1.send(Bytes{0x7E, 0x81, 0, 0}, w.module()); // the server's own junk costs nothing either
      }
    }
    s1.send(msg(0x11, 170, {}), w.module());
    // Taken before the task resumes, so the difference covers the whole backlog. At one tick for
    // each queued datagram the answer would need 165 ticks, beyond both the limit of 10 and the
    // wait of 100.
    const unsigned long sent = tickGet();
    taskResume(tx);
    auto res = s1.expect(0x11, 171, 100);
    ASSERT_TRUE(res) << "the alive request is answered";
    EXPECT_LE(res->tick - sent, 10UL) << "not a step per stranger's datagram";
    EXPECT_FALSE(stranger.recv(20)) << "strangers get no answer";
  });
}

// Suspending the transmit task keeps events in the ring, where they can be counted and read. Every
// wait for the module to handle events therefore needs the task resumed first.
TEST(KpRx, TheEventRingRefusesTheFiftiethWaitingEventAndKeepsTheOthers) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    // The first datagram of the module shows that the client is up before its transmit task is
    // looked up and stopped.
    ASSERT_TRUE(s1.expect(41, 1, secs(1)));
    const int tx = taskNameToId("tMVX_KPTX");
    ASSERT_NE(tx, ERROR);
    taskSuspend(tx);
    // Each event carries its own number in value1, so that a lost or overwritten one can be told
    // from the rest afterwards.
    for (uint32_t i = 0; i < KP_RING_SLOTS; ++i) {
      ASSERT_EQ(kp_report_message(100, i, 0, "a", nullptr), 1) << i;
    }
    // Throws away what was printed so far, so that the search below can only find the line of the
    // refused event.
    aom_test::takeConsole();
    EXPECT_EQ(kp_report_message(100, 99, 0, "b", nullptr), 0);
    EXPECT_NE(aom_test::takeConsole().find("[kp_report_message]Queue error(rc=0, count=50)\n"),
              std::string::npos);
    // The ring may have started at any slot, so the test does not rely on slot order: it sorts the
    // values and expects 0, 1, 2 and so on without a gap. A stray 99 would mean that the refused
    // event had replaced a waiting one.
    std::vector<uint32_t> values;
    for (const kp_event_msg& m : mem_msg.slot) {
      values.push_back(m.value1);
    }
    std::sort(values.begin(), values.end());
    for (uint32_t i = 0; i < KP_RING_SLOTS; ++i) {
      EXPECT_EQ(values[i], i) << "a waiting event was changed";
    }
    taskResume(tx);
    // The transmit task empties the ring during this wait; without it the next report could still
    // meet a full ring.
    taskDelay(10);
    EXPECT_EQ(kp_report_message(100, 0, 0, nullptr, nullptr), 1) << "room again once handled";
    // texts are cut to their field
    const std::string longText(60, 'x');
    // Stopped again so that the long text stays in its slot until it has been read.
    taskSuspend(tx);
    ASSERT_EQ(kp_report_message(100, 0, 0, longText.c_str(), nullptr), 1);
    // The slot is found by its first letter, as slots handled earlier may still hold the text "a".
    const kp_event_msg* last = nullptr;
    for (const kp_event_msg& m : mem_msg.slot) {
      if (m.text1[0] == 'x') {
        last = &m;
      }
    }
    ASSERT_NE(last, nullptr);
    // Of 60 letters 29 are kept. The field is read as a C string, so this also shows that a zero
    // byte ends the cut text.
    EXPECT_EQ(std::string(last->text1), std::string(29, 'x'));
    // The client gets its transmit task back before the run ends.
    taskResume(tx);
  });
}

TEST(KpRx, OnlyTheFirstDateInRangeSetsTheClock) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    // The body has nine bytes: three zeros, then day, month, hour, minute, second and the year
    // counted from 2000. For 21 December 2024, 9:30:15 they are 0, 0, 0, 21, 12, 9, 30, 15, 24.
    auto date = [](int y, int mo, int d, int h, int mi, int s) {
      return msg(0x10, 15,
                 {0, 0, 0, static_cast<uint8_t>(d), static_cast<uint8_t>(mo),
                  static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s),
                  static_cast<uint8_t>(y - 2000)});
    };
    // Sent first on purpose: a refused date must not use up the one chance to set the clock.
    s1.send(date(2024, 13, 1, 0, 0, 0), w.module()); // month 13: ignored
    taskDelay(10);
    struct tm want {};
    // struct tm counts years from 1900 and months from 0, so 124 and 11 mean December 2024. mktime
    // takes the fields as local time, and so the module must read the server's date as local time
    // too.
    want.tm_year = 124;
    want.tm_mon = 11;
    want.tm_mday = 21;
    want.tm_hour = 9;
    want.tm_min = 30;
    want.tm_sec = 15;
    const time_t expected = mktime(&want);
    s1.send(date(2024, 12, 21, 9, 30, 15), w.module());
    taskDelay(10);
    // The clock runs on during the wait, so one second of difference is allowed.
    EXPECT_NEAR(static_cast<double>(osTime(nullptr)), static_cast<double>(expected), 1);
    // This date is in range, so only the earlier setting can be the reason that it is ignored.
    s1.send(date(2030, 1, 1, 0, 0, 0), w.module());
    taskDelay(10);
    EXPECT_NEAR(static_cast<double>(osTime(nullptr)), static_cast<double>(expected), 1)
        << "the second changes nothing";
  });
}

TEST(KpRx, ConflictLedsAndTheReleaseLeaveRegistrationAlone) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    kpi_network_report_conflict();
    // Short enough to find the LEDs still lit, as they go out after 500 ticks.
    taskDelay(100);
    for (int i = 60; i < 64; ++i) {
      EXPECT_EQ(doubles().keyLed[i], 1) << i;
    }
    taskDelay(secs(1));
    for (int i = 60; i < 64; ++i) {
      EXPECT_EQ(doubles().keyLed[i], 0) << "off after 500 ticks: " << i;
    }
    // The error flag outlasts the LEDs: time alone turns the LEDs off, while the flag stays set
    // until the release is reported.
    EXPECT_EQ(kp_mcb.network_error, 1U);
    kpi_network_report_conflict_release();
    taskDelay(10);
    EXPECT_EQ(kp_mcb.network_error, 0U);
    EXPECT_EQ(kp_mcb.auth_success, 1U);
  });
}

TEST(KpRx, NoDatagramGoesToAServerAddressThatIsNoAddress) {
  // The first entry is the counter-check: it must reach server 9, which shows that the set-up can
  // deliver at all. Among the others are a last number above 255 and one of four digits. Each
  // entry gets a client run of its own.
  for (const char* bad : {"@9", "127.0.0.300", "", "127.100.100.1000"}) {
    SCOPED_TRACE(bad);
    runClient({{"SYSTEM_IP", bad}}, [&](World& w) {
      Peer s1(w.server(1)), s9(w.server(9));
      w.start();
      if (std::string(bad) == "@9") {
        ASSERT_TRUE(s9.expect(41, 1, secs(1))) << "a good address is used";
        // Leaves only the lambda of this run; the loop goes on with the next address.
        return;
      }
      // Both servers are listened to at once, so a datagram that fell back to the usual server
      // would be noticed as well.
      EXPECT_FALSE(Peer::recvAny({&s1, &s9}, secs(12)));
      const std::string console = aom_test::takeConsole();
      EXPECT_NE(console.find("Error in sending kp signal: no valid server address\n"),
                std::string::npos)
          << "one line: " << console;
    });
  }
}

TEST(KpRx, StatusPrintAndDumpSwitch) {
  runClient({}, [](World& w) {
    Peer s1(w.server(1));
    w.start();
    ASSERT_TRUE(w.registerWith(s1, true));
    aom_test::takeConsole();
    EXPECT_EQ(kp_show_status(1, 0), 1);
    const std::string out = aom_test::takeConsole();
    // The port is printed in decimal: 4660 is the 0x1234 given at registration.
    for (const char* line :
         {"proto_search\t= 1\n", "protocol     \t= KP\n", "lpm_port        = 4660\n",
          "auth_success    = TRUE\n", "link_test_ttl   = 5\n", "kp_media_sock_fd =-1\n"}) {
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    EXPECT_EQ(out.find("0917"), std::string::npos) << "no password";
    // The second argument of the status call is the dump switch. The call above passed 0 and left
    // it off; the next passes 1 and turns it on.
    EXPECT_EQ(LOW_RX_MESSEAGE_DEBUG, 0U);
    kp_show_status(0, 1);
    EXPECT_EQ(LOW_RX_MESSEAGE_DEBUG, 1U);
  });
}

} // namespace

namespace {

TEST(KpUdp, HelpersRefuseUnknownModesAndTakeDottedHostsDirectly) {
  runClient({}, [](World& w) {
    EXPECT_EQ(udp_Open(nullptr, 0, nullptr, 0, 'x'), -1);
    net::sockaddr_in a{};
    ASSERT_EQ(sock_setaddr(&a, "10.1.2.3", 6000), 0) << "no resolver is asked for a dotted text";
    EXPECT_EQ(a.sin_addr.s_addr, net::inet_addr("10.1.2.3"));
    // The port is stored in network byte order, so it is compared with the converted number and
    // not with 6000 itself.
    EXPECT_EQ(a.sin_port, NET_HTONS(6000));
    // The same structure is used again, so the earlier address must be overwritten: no host means
    // any local address.
    ASSERT_EQ(sock_setaddr(&a, nullptr, 8384), 0);
    EXPECT_EQ(a.sin_addr.s_addr, NET_INADDR_ANY);
    // a client socket to a peer of ours: one datagram through the helpers
    Peer s1(w.server(1));
    // Local port 0 lets the system choose a free one. The peer is fixed at opening, which is why
    // udp_Send takes no address.
    const int fd = udp_Open(w.module().c_str(), 0, w.server(1).c_str(), 6000, 'C');
    ASSERT_GE(fd, 0);
    EXPECT_EQ(udp_Send(fd, "ping", 4), 4);
    auto d = s1.recv(secs(1));
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->bytes.begin(), d->bytes.end()), "ping");
    EXPECT_EQ(udp_Close(fd), 0);
  });
}

} // namespace
