// The supplicant in virtual time against a hand-played authenticator: its
// starts and timers, the Identity, MD5-Challenge and Nak answers, the held
// state, a second start, the stop, EAPOL-Key frames, and the logon.
#include "dot1x_fixture.h"
#include "kernel_fixture.h"

#include "storage/env.h"
#include "storage_fixture.h"

#include <string>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace dot1x_test {
namespace {

const Bytes kChallenge = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Reads two digits per byte, so "3b28" gives 0x3b, 0x28. A single digit left at the end is
// ignored, and text that is not hex makes stoul throw.
Bytes hexBytes(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  }
  return b;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The attachment has to exist before the supplicant is started, because the start fails without
// it. settle() then lets the supplicant's task run, so callers find it in its first state with the
// first Start already attempted.
DOT1X_EAPOL_ENTRY* start(const char* identity = "desk7", const char* password = "secret") {
  DOT1X_EAPOL_ENTRY* e = attach();
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(usrDot1xSuppInit(identity, password), 0);
  settle();
  return e;
}

// 99 stands for no supplicant, so a comparison with a real state fails in the test instead of
// reading through a null pointer.
uint32_t state() { return pSuppPrj != nullptr ? pSuppPrj->paeState : 99; }

using Supplicant = Dot1x;

TEST_F(Supplicant, WithoutAnAuthenticatorThreeStartsThenAuthenticated) {
  runInKernel([] {
    const unsigned long t0 = tickGet();
    start();
    EXPECT_EQ(state(), DOT1X_CONNECTING);
    // Starts go out at about 0, 30 and 60 seconds and the last one is waited for too, so the
    // change is due at 90. The checks at 89 and 91 seconds bracket it.
    seconds(89);
    EXPECT_EQ(state(), DOT1X_CONNECTING);
    EXPECT_EQ(pSuppPrj->suppStatus, 0U);
    seconds(2);
    EXPECT_EQ(state(), DOT1X_AUTHENTICATED);
    EXPECT_EQ(pSuppPrj->suppStatus, 1U);
    const std::vector<Sent> starts = sentOfType(DOT1X_EAPOL_START);
    ASSERT_EQ(starts.size(), 3U);
    EXPECT_EQ(sent().size(), 3U);
    for (size_t i = 1; i < starts.size(); ++i) {
      // The clock runs at 500 ticks a second, and virtual time lets the spacing be compared
      // exactly rather than within a tolerance.
      EXPECT_EQ(starts[i].tick - starts[i - 1].tick, 30UL * 500) << "start " << i;
    }
    EXPECT_LT(starts[0].tick - t0, 500UL);
    // group address, the module's MAC, EAPOL version 1, type Start, no body
    const Bytes head = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03, 0x00, 0xe0, 0xa6, 0x66, 0x46,
                        0xa2, 0x88, 0x8E, 0x01, 0x01, 0x00, 0x00};
    EXPECT_EQ(starts[0].frame, head);
    const std::string out = console();
    EXPECT_EQ(count(out, "inside TxStart_app\n"), 3);
    EXPECT_EQ(count(out, "Supp Authenticated:6\n"), 1);
    EXPECT_EQ(count(out, "dot1xSuppTxRspAuth: no authentication protocol response\n"), 1);
    // nothing more happens on its own
    seconds(300);
    // Unanswered starts end in the authenticated state for good: no timer is left that would send
    // a fourth Start.
    EXPECT_EQ(sent().size(), 3U);
    EXPECT_EQ(state(), DOT1X_AUTHENTICATED);
  });
}

// Identity, then the challenge, then Success: authorised once authWhile
// runs out, the Success itself leaving the state update for the next event.
TEST_F(Supplicant, AnswersIdentityAndMd5ChallengeThenIsAuthenticated) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    // The answer must carry the request's identifier 7, and its length 10 is the 5 bytes up to the
    // type plus the 5 of "desk7".
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(7, DOT1X_EAP_TYPE_IDENTITY, {})));
    settle();
    EXPECT_EQ(state(), DOT1X_ACQUIRED);
    std::vector<Sent> eap = sentOfType(DOT1X_EAPOL_EAP);
    ASSERT_EQ(eap.size(), 1U);
    EXPECT_EQ(eap[0].body(), (Bytes{2, 7, 0, 10, 1, 'd', 'e', 's', 'k', '7'}));
    // Answers go to the group address, although the request came from the authenticator's own
    // address.
    EXPECT_EQ(Bytes(eap[0].frame.begin(), eap[0].frame.begin() + 6),
              Bytes(DOT1X_PAE_GROUP, DOT1X_PAE_GROUP + 6));

    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, md5Request(8, kChallenge)));
    settle();
    EXPECT_EQ(state(), DOT1X_AUTHENTICATING);
    eap = sentOfType(DOT1X_EAPOL_EAP);
    ASSERT_EQ(eap.size(), 2U);
    // MD5(identifier 8, "secret", the challenge)
    Bytes want = {2, 8, 0, 22, 4, 16};
    // The digest is a fixed value and not computed here, so the code under test is not checked
    // against itself. It holds for this identifier, password and challenge only; changing one of
    // them needs a new value.
    const Bytes value = hexBytes("194edc41da7a59258860628e2ce83af6");
    want.insert(want.end(), value.begin(), value.end());
    EXPECT_EQ(eap[1].body(), want);
    EXPECT_EQ(pSuppPrj->previousId, 8);

    const unsigned long answered = eap[1].tick;
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapCode(DOT1X_EAP_SUCCESS, 8)));
    settle();
    EXPECT_EQ(pSuppPrj->eapSuccess, 1U);
    EXPECT_EQ(state(), DOT1X_AUTHENTICATING) << "the Success waits for the next event";
    // Waits until 29 seconds after the answer, not for 29 seconds from now, since the timer
    // started with the answer and settle() may have used some ticks. The state must still hold at
    // 29 seconds and have changed by 31.
    taskDelay(static_cast<int>(answered + 29 * 500 - tickGet()));
    EXPECT_EQ(state(), DOT1X_AUTHENTICATING);
    seconds(2);
    EXPECT_EQ(state(), DOT1X_AUTHENTICATED);
    EXPECT_EQ(pSuppPrj->suppStatus, 1U);
    const std::string out = console();
    EXPECT_EQ(count(out, "[EAP-MD5] Authentication Success\n"), 1);
    EXPECT_EQ(count(out, "Supp Authenticated:6\n"), 1);
    EXPECT_EQ(count(out, "EAPOL packet has been received\n"), 3);
    // The one Start is from the beginning of the exchange; getting an answer ended the repeats.
    EXPECT_EQ(sentOfType(DOT1X_EAPOL_START).size(), 1U);
  });
}

// A new exchange while the Success still waits: the authenticated state is
// entered and the Identity request answered at once.
TEST_F(Supplicant, ARequestRightAfterASuccessIsAnsweredAtOnce) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    // Plays a whole exchange up to the waiting Success. Each frame is settled before the next, so
    // the supplicant answers it in the state the previous one left.
    for (const Bytes& eap : {eapRequest(7, DOT1X_EAP_TYPE_IDENTITY, {}), md5Request(8, kChallenge),
                             eapCode(DOT1X_EAP_SUCCESS, 8)}) {
      deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eap));
      settle();
    }
    ASSERT_EQ(state(), DOT1X_AUTHENTICATING);
    sent().clear();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(9, DOT1X_EAP_TYPE_IDENTITY, {})));
    settle();
    EXPECT_EQ(state(), DOT1X_ACQUIRED);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].body()[1], 9);
    // The authenticated state is left again before the test can look at it, so its console line is
    // the proof that it was entered, and entered once.
    EXPECT_EQ(count(console(), "Supp Authenticated:6\n"), 1);
  });
}

TEST_F(Supplicant, AChallengeWithNoValueGetsNoAnswerAndAnotherMethodANak) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(1, DOT1X_EAP_TYPE_IDENTITY, {})));
    settle();
    sent().clear();
    takeConsole();
    // The data is {0, 9, 9}: a value size of 0 with two bytes after it. The next request has no
    // data at all, and each kind is refused with its own line.
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(2, DOT1X_EAP_TYPE_MD5, {0, 9, 9})));
    settle();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(count(console(), "Invalid MD5 Challenge..!!!\n"), 1);
    EXPECT_EQ(state(), DOT1X_ACQUIRED);
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(3, DOT1X_EAP_TYPE_MD5, {})));
    settle();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(count(console(), "Invalid Challenge MD5 request!!!\n"), 1);
    // EAP-TLS (type 13) is not ours: Nak, proposing MD5-Challenge
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(4, 13, {0x20})));
    settle();
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].body(), (Bytes{2, 4, 0, 6, 3, 4}));
    // A Nak counts as an answer like any other and moves the state on, whereas the refused
    // challenges above left it at ACQUIRED.
    EXPECT_EQ(state(), DOT1X_AUTHENTICATING);
    // once MD5 is in use, a request of another type still gets the Nak
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, md5Request(5, kChallenge)));
    // Both requests are delivered before the supplicant is given time to settle, so this also
    // checks that they are kept apart and answered in order: the 22-byte MD5 answer, then the Nak
    // for identifier 6.
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(6, 6, {1, 2})));
    settle();
    ASSERT_EQ(sent().size(), 3U);
    EXPECT_EQ(sent()[1].body().size(), 22U);
    EXPECT_EQ(sent()[2].body(), (Bytes{2, 6, 0, 6, 3, 4}));
  });
}

TEST_F(Supplicant, AFailureHoldsSixtySecondsThenStartsAgain) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(1, DOT1X_EAP_TYPE_IDENTITY, {})));
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, md5Request(2, kChallenge)));
    settle();
    // Taken before the Failure is delivered, so the measured hold may include a little processing
    // time. The bounds of 59 and 61 seconds allow for that.
    const unsigned long failedAt = tickGet();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapCode(DOT1X_EAP_FAILURE, 2)));
    settle();
    EXPECT_EQ(state(), DOT1X_HELD);
    EXPECT_EQ(pSuppPrj->suppStatus, 0U);
    EXPECT_EQ(count(console(), "[EAP-MD5] Authentication FAILURE\n"), 1);
    // Drops the two answers of the exchange, so the first frame seen from here on is the Start
    // that ends the hold.
    sent().clear();
    seconds(59);
    EXPECT_TRUE(sent().empty()) << "quiet while held";
    seconds(2);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].type(), DOT1X_EAPOL_START);
    const long after = static_cast<long>(sent()[0].tick - failedAt);
    EXPECT_GE(after, 59L * 500);
    EXPECT_LE(after, 61L * 500);
    EXPECT_EQ(state(), DOT1X_CONNECTING);
    // a Request/Identity while held is answered at once
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapCode(DOT1X_EAP_FAILURE, 2)));
    settle();
    // The second Failure arrives in the CONNECTING state, without an exchange before it, and leads
    // to the hold all the same.
    EXPECT_EQ(state(), DOT1X_HELD);
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(9, DOT1X_EAP_TYPE_IDENTITY, {})));
    settle();
    EXPECT_EQ(state(), DOT1X_ACQUIRED);
  });
}

// Re-authentication: one answer, and the state does not feed itself events
// (in virtual time a loop would stop the clock).
TEST_F(Supplicant, AuthenticatedAnswersOnceAndGoesQuiet) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    // Past the 90 seconds of unanswered starts, the shortest way to the authenticated state
    // without playing an exchange.
    seconds(91);
    ASSERT_EQ(state(), DOT1X_AUTHENTICATED);
    sent().clear();
    takeConsole();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, md5Request(20, kChallenge)));
    settle();
    const unsigned long before = tickGet();
    seconds(5);
    EXPECT_EQ(tickGet() - before, 5UL * 500);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].body()[1], 20);
    EXPECT_EQ(state(), DOT1X_AUTHENTICATED);
    // The request flag has to be cleared once it is answered, or the same request would count as
    // new at the next event.
    EXPECT_EQ(pSuppPrj->reqAuth, 0U);
    EXPECT_EQ(count(console(), "Supp Authenticated:6\n"), 1);
  });
}

// A send that fails posts no event: the state waits for its timer.
TEST_F(Supplicant, FailedStartsWaitForTheirTimer) {
  runInKernel([] {
    // Uses the driver's own send routine, as the send tests do, so that stopping the device makes
    // the sends fail.
    DOT1X_EAPOL_ENTRY* e = attach(false, false);
    ASSERT_NE(e, nullptr);
    muxDevStop(e->device);
    ASSERT_EQ(usrDot1xSuppInit("desk7", "secret"), 0);
    settle();
    EXPECT_EQ(count(console(), "TxStart Error\n"), 1);
    const unsigned long before = tickGet();
    seconds(29);
    EXPECT_EQ(tickGet() - before, 29UL * 500);
    // Each console() call takes the text away, so this counts only lines since the last one: no
    // retry in the first 29 seconds.
    EXPECT_EQ(count(console(), "TxStart Error\n"), 0);
    seconds(2);
    EXPECT_EQ(count(console(), "TxStart Error\n"), 1);
    // A failed Start uses up an attempt too. Otherwise a device that stays down would keep the
    // supplicant in CONNECTING.
    EXPECT_EQ(pSuppPrj->startCount, 2);
    seconds(60);
    // 29 + 2 + 60 = 91 seconds after the first attempt, so the outcome is the same as with starts
    // that were sent but not answered.
    EXPECT_EQ(state(), DOT1X_AUTHENTICATED);
  });
}

TEST_F(Supplicant, ASecondStartBeginsTheSameSupplicantAgain) {
  runInKernel([] {
    start("desk7", "secret");
    // Kept to show that the second start reuses the object instead of making another, which would
    // leave the first one's task running.
    DOT1X_SUPP* first = pSuppPrj;
    seconds(91);
    ASSERT_EQ(state(), DOT1X_AUTHENTICATED);
    sent().clear();
    ASSERT_EQ(usrDot1xSuppInit("desk8", "other"), 0);
    settle();
    EXPECT_EQ(pSuppPrj, first);
    EXPECT_EQ(state(), DOT1X_CONNECTING);
    EXPECT_EQ(pSuppPrj->suppStatus, 0U);
    // The count begins again at 1, so the new run has its full three starts rather than what the
    // first one left over.
    EXPECT_EQ(pSuppPrj->startCount, 1);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].type(), DOT1X_EAPOL_START);
    takeConsole();
    i();
    // The task list must show the name once: the restart may not add a second task beside the
    // first.
    EXPECT_EQ(count(takeConsole(), "tDot1xSupp"), 1);
    deliver(dot1xEapolFindByDevice_app(3, "esw"),
            eapolFrame(DOT1X_EAPOL_EAP, eapRequest(3, DOT1X_EAP_TYPE_IDENTITY, {})));
    settle();
    // The answer carries "desk8", which shows that the logon of the second start replaced the
    // first.
    EXPECT_EQ(sent().back().body(), (Bytes{2, 3, 0, 10, 1, 'd', 'e', 's', 'k', '8'}));
  });
}

TEST_F(Supplicant, StopSendsLogoffAndForgetsTheSupplicant) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, eapRequest(1, DOT1X_EAP_TYPE_IDENTITY, {})));
    deliver(e, eapolFrame(DOT1X_EAPOL_EAP, md5Request(2, kChallenge)));
    settle();
    sent().clear();
    takeConsole();
    EXPECT_EQ(usrDot1xSuppStop(), 0);
    // There is no settle() between the stop and these checks, so the Logoff, the end of the task
    // and the unbinding must all be complete when the call returns.
    EXPECT_EQ(pSuppPrj, nullptr);
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].type(), DOT1X_EAPOL_LOGOFF);
    EXPECT_EQ(count(console(), "Now Supplicant Stopping\n"), 1);
    EXPECT_EQ(taskNameToId("tDot1xSupp"), ERROR);
    EXPECT_EQ(e->receive, nullptr);
    // nothing runs any more
    EXPECT_EQ(usrDot1xSuppStart(), 0);
    // Without a supplicant these calls still return 0 and print nothing, so callers may stop twice
    // or ask for the display at any time.
    EXPECT_EQ(usrDot1xSuppShow(), 0);
    EXPECT_EQ(usrDot1xSuppStop(), 0);
    seconds(100);
    EXPECT_EQ(sent().size(), 1U);
    EXPECT_EQ(console(), "");
    // and the next start makes a new one
    ASSERT_EQ(usrDot1xSuppInit("desk7", "secret"), 0);
    settle();
    EXPECT_EQ(sent().back().type(), DOT1X_EAPOL_START);
  });
}

TEST_F(Supplicant, FramesThatDoNotHoldTheirLengthsChangeNothing) {
  runInKernel([] {
    DOT1X_EAPOL_ENTRY* e = start();
    sent().clear();
    const Bytes identity = eapRequest(1, DOT1X_EAP_TYPE_IDENTITY, {});
    Bytes longEap = identity;
    // Byte 3 is the low byte of the EAP length. The packet itself has 5 bytes, so 40 runs past the
    // body and 3 would not even cover the 4-byte header.
    longEap[3] = 40; // EAP length past the EAPOL body
    Bytes shortEap = identity;
    shortEap[3] = 3; // below the EAP header
    const Bytes frames[] = {
        eapolFrame(DOT1X_EAPOL_EAP, identity, 200), eapolFrame(DOT1X_EAPOL_EAP, longEap),
        eapolFrame(DOT1X_EAPOL_EAP, shortEap), eapolFrame(DOT1X_EAPOL_START, identity),
        eapolFrame(DOT1X_EAPOL_LOGOFF, {}), eapolFrame(7, identity),
    };
    for (const Bytes& f : frames) {
      deliver(e, f);
    }
    settle();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(state(), DOT1X_CONNECTING);
    EXPECT_EQ(pSuppPrj->reqId, 0U);
    // Only the two frames with a wrong EAP length get as far as the copy. The one stating 200 and
    // the one of type 7 are stopped by the EAPOL layer, and Start and Logoff carry nothing to
    // copy.
    EXPECT_EQ(count(console(), "dot1xSuppEapolRcv: failed to copy packet\n"), 2);
  });
}

// The RC4 descriptor: dropped while no key material exists (EAP-MD5 gives
// none); with material, the signature is checked and the key decrypted and
// offered to the driver (ours have no key slots and refuse it).
TEST_F(Supplicant, KeyFrames) {
  // a 13-byte key "ABCDEFGHIJKLM", unicast slot 1, keyed with the material
  // 0x40..0x4f and the IV 0xa0..0xaf
  Bytes body = {1, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 16 IV bytes take offsets 11 to 26. The slot byte follows at 27, the signature at 28 to 43
  // and the key at 44 to 56, 57 bytes in all; the offsets of the broken frames below depend on
  // this layout.
  for (uint8_t b = 0xa0; b < 0xb0; ++b) {
    body.push_back(b);
  }
  // The top bit marks a unicast key and the low bits give the slot, so 0x81 is expected back as
  // unicast 1 and slot 1.
  body.push_back(0x81);
  const Bytes sig = hexBytes("3b289ac5a68fbbbad8cd3593b0001e62");
  body.insert(body.end(), sig.begin(), sig.end());
  const Bytes enc = hexBytes("788b0aeee3f79bb98966103333");
  body.insert(body.end(), enc.begin(), enc.end());
  runInKernel([&body] {
    DOT1X_EAPOL_ENTRY* e = start();
    takeConsole();
    deliver(e, eapolFrame(DOT1X_EAPOL_KEY, body));
    settle();
    EXPECT_EQ(console(), "EAPOL packet has been received\n"
                         "dot1xSuppKeyValidate: no key material, key frame dropped\n"
                         "dot1xSuppKeyProcess: key invalid\n");
    EXPECT_TRUE(keyRequests().empty());

    // Written straight into the supplicant because no exchange in this test produces material. The
    // length has to be set along with the bytes, and the same frame that was just dropped is then
    // accepted.
    for (uint8_t i = 0; i < 16; ++i) {
      pSuppPrj->keyMaterial[i] = static_cast<uint8_t>(0x40 + i);
    }
    pSuppPrj->keyLength = 16;
    deliver(e, eapolFrame(DOT1X_EAPOL_KEY, body));
    settle();
    ASSERT_EQ(keyRequests().size(), 1U);
    EXPECT_EQ(keyRequests()[0].slot, 1U);
    EXPECT_EQ(keyRequests()[0].unicast, 1U);
    EXPECT_EQ(keyRequests()[0].length, 13U);
    EXPECT_EQ(Bytes(keyRequests()[0].key, keyRequests()[0].key + 13),
              (Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M'}));
    // The refusal by the driver is only logged: the request was recorded with the decrypted key
    // before it was turned down.
    EXPECT_EQ(count(console(), "Failed to put WEP Key of length 13 in slot 1 as a unicast key"), 1);

    struct Bad {
      size_t at;
      uint8_t value;
      const char* line;
    };
    // Offset 30 lies in the signature and 50 in the encrypted key, and both fail the signature
    // check, so the key bytes are covered by it. For a 12-byte key the body would have to be 44 +
    // 12 = 56 bytes, not 57.
    const Bad bad[] = {
        {30, 0x00, "dot1xSuppKeyValidate: Key signature check failed\n"},     // a signature byte
        {50, 0x00, "dot1xSuppKeyValidate: Key signature check failed\n"},     // a key byte
        {0, 2, "dot1xSuppKeyValidate: Non-WB4 key type 2 unhandled\n"},
        {2, 12, "dot1xSuppKeyValidate: Invalid EAPOL length 57 for 12 byte key\n"},
    };
    for (const Bad& b : bad) {
      // A new copy for each row, so that exactly one byte differs from the frame accepted above.
      Bytes broken = body;
      broken[b.at] = b.value;
      deliver(e, eapolFrame(DOT1X_EAPOL_KEY, broken));
      settle();
      const std::string out = console();
      EXPECT_EQ(count(out, b.line), 1) << b.line << out;
      EXPECT_EQ(count(out, "dot1xSuppKeyProcess: key invalid\n"), 1);
    }
    // Still the one request from the intact frame: none of the broken ones got as far as the
    // driver.
    EXPECT_EQ(keyRequests().size(), 1U);
    EXPECT_EQ(state(), DOT1X_CONNECTING);
  });
}

TEST_F(Supplicant, LogonBuffersAndTheirDefault) {
  // Declared outside the kernel run so that it outlives it; storage is started inside, before the
  // setting is written.
  stor_test::TempImage image;
  runInKernel([] {
    stor_test::startStorage();
    // 255 characters is the longest text accepted, and 256 is refused rather than cut.
    const std::string longest(255, 'i');
    const std::string tooLong(256, 'i');
    EXPECT_EQ(usrDot1xSuppLogonSet(longest.c_str(), "pw"), 0);
    EXPECT_EQ(dot1xUserName.length, 255U);
    EXPECT_EQ(usrDot1xSuppLogonSet("id", tooLong.c_str()), -1);
    EXPECT_STREQ(dot1xPassword.text, "pw") << "a refused logon changes nothing";
    // no password given: the setting's, "4Wabe8K2" until one is set
    EXPECT_EQ(usrDot1xSuppLogonSet("id", nullptr), 0);
    EXPECT_STREQ(dot1xPassword.text, "4Wabe8K2");
    ASSERT_EQ(sys_setenv("8021X_DEFAULT_PWD", "office-default"), 0);
    // The setting is read at each call, so the new default counts at once. A null identity becomes
    // an empty one, unlike a null password, which takes the default.
    EXPECT_EQ(usrDot1xSuppLogonSet(nullptr, nullptr), 0);
    EXPECT_STREQ(dot1xPassword.text, "office-default");
    EXPECT_STREQ(dot1xUserName.text, "");

    ASSERT_NE(attach(), nullptr);
    takeConsole();
    EXPECT_EQ(usrDot1xSuppInit(tooLong.c_str(), "pw"), -1);
    // The logon is refused first, so the start ends before it makes a supplicant, even though the
    // attachment is there.
    EXPECT_EQ(console(), "Hello\nHello\ndot1xSuppLogonSet() Failed..\n");
    EXPECT_EQ(pSuppPrj, nullptr);
    // the state display shows the identity, never the password
    ASSERT_EQ(usrDot1xSuppInit("desk7", "Sup3rSecret"), 0);
    settle();
    // Answering an Identity request brings the supplicant to ACQUIRED, which gives the display a
    // state to show that differs from the one after a start.
    deliver(dot1xEapolFindByDevice_app(3, "esw"),
            eapolFrame(DOT1X_EAPOL_EAP, eapRequest(1, DOT1X_EAP_TYPE_IDENTITY, {})));
    settle();
    takeConsole();
    usrDot1xSuppShow();
    const std::string shown = console();
    EXPECT_NE(shown.find("ACQUIRED"), std::string::npos) << shown;
    EXPECT_NE(shown.find("desk7"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Sup3rSecret"), std::string::npos) << shown;
  });
}

TEST_F(Supplicant, StartFailsWithoutItsDevice) {
  // No attach() here, so the start gets past the logon and fails at the attachment. It must leave
  // no supplicant behind.
  runInKernel([] {
    takeConsole();
    EXPECT_EQ(usrDot1xSuppInit("desk7", "secret"), -1);
    EXPECT_EQ(console(), "Hello\nHello\ndot1xEapolAttach_app() Failed..\n");
    EXPECT_EQ(pSuppPrj, nullptr);
  });
}

} // namespace
} // namespace dot1x_test
