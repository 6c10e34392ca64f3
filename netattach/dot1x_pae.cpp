// The supplicant PAE state machine: one step per event, the global
// conditions first, then the state's own; each state's entry action ends by
// posting an event (so that what came meanwhile, a Request/Identity say, is
// looked at), unless a frame it sent did not go.
#include "dot1x_frame.h"
#include "dot1x_internal.h"
#include "os/console.h"
#include "os/log.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each call of dot1xSuppStateUpdate chooses at most one state to enter, from the flags and
// counters in DOT1X_SUPP, and runs its entry action. The global conditions take precedence over
// the current state's step function, which only reads the object; the entry actions change it and
// send frames. A successful entry leads to another update through the queue, so a chain such as
// DISCONNECTED to CONNECTING needs no outside event. An entry must therefore clear the flag that
// chose it, or the machine would enter the same state again without end.
constexpr int32_t AUTH_PERIOD = 30;
constexpr int32_t HELD_PERIOD = 60;
constexpr int32_t START_PERIOD = 30;
constexpr int32_t MAX_START = 3;
// Must stay outside the indices of pae_states, since dot1xSuppStateUpdate enters any other value.
constexpr uint32_t STAY = 0xFFFFFFFFU;

DOT1X_EAPOL_ENTRY* eapol_of(const DOT1X_SUPP* s) { return static_cast<DOT1X_EAPOL_ENTRY*>(s->eapol); }

enum class tx_result { sent, nothing, failed };

// Sends the pending answer as an EAP-Packet and frees it.
tx_result tx_rsp_auth(DOT1X_SUPP* s) {
  uint8_t* answer = s->pendingAnswer;
  // The marker DOT1X_NO_ANSWER is not a heap block, so it must be neither sent nor freed. Both
  // cases leave the field as it is, and the entry actions do not count them as a failure.
  if (answer == nullptr || answer == DOT1X_NO_ANSWER) {
    logMsg("dot1xSuppTxRspAuth: no authentication protocol response\n");
    return tx_result::nothing;
  }
  // The field is emptied first and the block freed whatever the send returns, so a failed answer
  // is not sent again and no later cleanup frees it twice.
  s->pendingAnswer = nullptr;
  const int rc = dot1xEapolSend_app(eapol_of(s), DOT1X_PAE_GROUP, DOT1X_EAPOL_EAP,
                                    dot1x_eap_length(answer), answer);
  std::free(answer);
  return rc == DOT1X_SEND_OK ? tx_result::sent : tx_result::failed;
}

bool tx_rsp_id(DOT1X_SUPP* s) {
  // Five bytes hold the EAP header and type; the identity adds at most DOT1X_CRED_MAX - 1, because
  // enter_acquired terminates it.
  uint8_t packet[5 + DOT1X_CRED_MAX];
  const size_t n = dot1x_eap_identity(static_cast<uint8_t>(s->receivedId), s->identity,
                                      std::strlen(s->identity), packet);
  return dot1xEapolSend_app(eapol_of(s), DOT1X_PAE_GROUP, DOT1X_EAPOL_EAP,
                            static_cast<uint16_t>(n), packet) == DOT1X_SEND_OK;
}

// ---- entry actions: false when a frame could not be sent ------------------------------

bool enter_logoff(DOT1X_SUPP* s) {
  const bool sent = dot1xSuppTxLogoff(s) == DOT1X_SEND_OK;
  // Set even when the send failed: the global condition then stops choosing LOGOFF, and
  // step_logoff waits for userLogoff to return to 0.
  s->logoffSent = 1;
  s->suppStatus = 0;
  return sent;
}

bool enter_disconnected(DOT1X_SUPP* s) {
  s->eapSuccess = 0;
  s->eapFail = 0;
  s->startCount = 0;
  s->logoffSent = 0;
  s->previousId = DOT1X_NO_PREVIOUS_ID;
  s->suppStatus = 0;
  s->authPeriod = AUTH_PERIOD;
  s->heldPeriod = HELD_PERIOD;
  s->startPeriod = START_PERIOD;
  s->maxStart = MAX_START;
  // Left set, this flag would make the first global condition choose DISCONNECTED at every event.
  s->initialize = 0;
  return true;
}

bool enter_connecting(DOT1X_SUPP* s) {
  // The timer is loaded and the attempt counted before the send, so a Start that fails still
  // expires and uses up one of the maxStart tries.
  s->startWhen = s->startPeriod;
  ++s->startCount;
  s->reqId = 0;
  if (dot1xSuppTxStart(s) != DOT1X_SEND_OK) {
    osPrintf("TxStart Error\n");
    return false;
  }
  return true;
}

bool enter_acquired(DOT1X_SUPP* s) {
  s->authWhile = s->authPeriod;
  s->startCount = 0;
  s->reqId = 0;
  s->reqAuth = 0;
  // The credentials are taken afresh for each identity request, so a new logon takes effect at the
  // next one. The terminators below keep strlen in tx_rsp_id within the buffer.
  std::memcpy(s->identity, dot1xUserName.text, sizeof s->identity);
  std::memcpy(s->password, dot1xPassword.text, sizeof s->password);
  s->identity[DOT1X_CRED_MAX - 1] = '\0';
  s->password[DOT1X_CRED_MAX - 1] = '\0';
  return tx_rsp_id(s);
}

bool enter_authenticating(DOT1X_SUPP* s) {
  s->authWhile = s->authPeriod;
  s->reqAuth = 0;
  const tx_result r = tx_rsp_auth(s);
  if (r == tx_result::sent) {
    // Recorded only once the answer has gone; with nothing to send or a failed send the earlier id
    // stays.
    s->previousId = static_cast<int32_t>(s->receivedId);
  }
  return r != tx_result::failed;
}

bool enter_held(DOT1X_SUPP* s) {
  s->heldWhile = s->heldPeriod;
  // If eapFail stayed set, each event would enter HELD again and reload heldWhile, and the hold
  // would not run out.
  s->eapFail = 0;
  s->eapSuccess = 0;
  s->suppStatus = 0;
  return true;
}

bool enter_authenticated(DOT1X_SUPP* s) {
  s->eapSuccess = 0;
  s->eapFail = 0;
  s->suppStatus = 1;
  // the request that brought us here is consumed, so its flag cannot bring us
  // here again and again
  s->reqAuth = 0;
  tx_result r = tx_result::nothing;
  // The marker moves the machine to the idle variant, whose step ignores reqAuth. A null pointer
  // takes the other branch and leaves the state AUTHENTICATED.
  if (s->pendingAnswer == DOT1X_NO_ANSWER) {
    s->pendingAnswer = nullptr;
    s->paeState = DOT1X_AUTHENTICATED_IDLE;
  } else {
    r = tx_rsp_auth(s);
    if (r == tx_result::sent) {
      s->previousId = static_cast<int32_t>(s->receivedId);
    }
  }
  osPrintf("Supp Authenticated:%d\n", static_cast<int>(DOT1X_AUTHENTICATED));
  return r != tx_result::failed;
}

// ---- the states' own conditions: the state to enter, or STAY -------------------------

uint32_t step_logoff(const DOT1X_SUPP* s) { return s->userLogoff == 0 ? DOT1X_DISCONNECTED : STAY; }

uint32_t step_disconnected(const DOT1X_SUPP* /*s*/) { return DOT1X_CONNECTING; }

uint32_t step_connecting(const DOT1X_SUPP* s) {
  if (s->reqId != 0) {
    return DOT1X_ACQUIRED;
  }
  // With a period of 30 and a maximum of 3, Starts go out at about 0, 30 and 60 seconds; the
  // expiry at 90 finds startCount at 3 and gives up waiting.
  if (s->startWhen == 0) {
    // no authenticator answered: the port counts as authorised
    return s->startCount >= s->maxStart ? DOT1X_AUTHENTICATED : DOT1X_CONNECTING;
  }
  return STAY;
}

// Serves AUTHENTICATING too, so each further request enters that state again and reloads
// authWhile.
uint32_t step_acquired(const DOT1X_SUPP* s) {
  if (s->reqAuth != 0) {
    return DOT1X_AUTHENTICATING;
  }
  if (s->reqId != 0) {
    return DOT1X_ACQUIRED;
  }
  return s->authWhile == 0 ? DOT1X_CONNECTING : STAY;
}

uint32_t step_held(const DOT1X_SUPP* s) {
  if (s->reqId != 0) {
    return DOT1X_ACQUIRED;
  }
  return s->heldWhile == 0 ? DOT1X_CONNECTING : STAY;
}

uint32_t step_authenticated(const DOT1X_SUPP* s) {
  if (s->reqId != 0) {
    return DOT1X_ACQUIRED;
  }
  return s->reqAuth != 0 ? DOT1X_AUTHENTICATED : STAY;
}

uint32_t step_idle(const DOT1X_SUPP* s) { return s->reqId != 0 ? DOT1X_ACQUIRED : STAY; }

struct pae_state {
  bool (*enter)(DOT1X_SUPP*);
  uint32_t (*step)(const DOT1X_SUPP*);
};
// By state number.
constexpr pae_state pae_states[] = {
    {enter_logoff, step_logoff},                 // LOGOFF
    {enter_disconnected, step_disconnected},     // DISCONNECTED
    {enter_connecting, step_connecting},         // CONNECTING
    {enter_acquired, step_acquired},             // ACQUIRED
    {enter_authenticating, step_acquired},       // AUTHENTICATING
    {enter_held, step_held},                     // HELD
    {enter_authenticated, step_authenticated},   // AUTHENTICATED
    {enter_authenticated, step_idle},            // AUTHENTICATED, nothing to answer
};

void enter(DOT1X_SUPP* s, uint32_t state) {
  // Stored before the entry action runs, because enter_authenticated may replace it with the idle
  // state.
  s->paeState = state;
  if (pae_states[state].enter(s)) {
    dot1xSuppEventNotify(s);
  }
}

} // namespace

int dot1xSuppTxStart(DOT1X_SUPP* s) {
  osPrintf("inside TxStart_app\n");
  return dot1xEapolSend_app(eapol_of(s), DOT1X_PAE_GROUP, DOT1X_EAPOL_START, 0, nullptr);
}

int dot1xSuppTxLogoff(DOT1X_SUPP* s) {
  return dot1xEapolSend_app(eapol_of(s), DOT1X_PAE_GROUP, DOT1X_EAPOL_LOGOFF, 0, nullptr);
}

void dot1xSuppStateUpdate(DOT1X_SUPP* s) {
  // Stays true after userLogoff is cleared, until DISCONNECTED resets logoffSent, so a late
  // success or failure cannot pull the machine out of a logoff.
  const bool loggingOff = s->userLogoff != 0 || s->logoffSent != 0;
  uint32_t next = STAY;
  if (s->initialize != 0 || s->portEnabled == 0) {
    next = DOT1X_DISCONNECTED;
  } else if (s->userLogoff != 0 && s->logoffSent == 0) {
    next = DOT1X_LOGOFF;
  } else if (s->eapFail != 0 && !loggingOff) {
    next = DOT1X_HELD;
  } else if (s->eapSuccess != 0 && !loggingOff) {
    next = DOT1X_AUTHENTICATED;
  } else if (s->paeState < sizeof pae_states / sizeof pae_states[0]) {
    next = pae_states[s->paeState].step(s);
  }
  if (next != STAY) {
    enter(s, next);
  }
}
