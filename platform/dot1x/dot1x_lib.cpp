// The 802.1X library's data and its state display.
#include "dot1x/dot1x.h"

#include "os/console.h"

// Holds the credentials and the EAP method table that the supplicant shares with the code that
// fills them, and turns a supplicant's fields into console text. dot1xLibPowerOn empties the
// credentials and the table together with its count, but touches no supplicant object.
DOT1X_CRED dot1xUserName = {};
DOT1X_CRED dot1xPassword = {};
DOT1X_AUTH_ENTRY dot1xSuppAuthHandler[DOT1X_AUTH_TYPES_MAX] = {};
int dot1xSuppAuthNumTypes = 0;
// Only the address matters: DOT1X_NO_ANSWER points here, so a handler's result is compared with it
// and never read as a packet.
uint8_t dot1xNoAnswerMark[1] = {};

const char* dot1xSuppStateName(uint32_t state) {
  // The order must follow the DOT1X_ state values, because the state is the index: 2 gives
  // CONNECTING, 7 the last entry, and 8 gives "?".
  static const char* const kNames[] = {"LOGOFF",  "DISCONNECTED", "CONNECTING",
                                       "ACQUIRED", "AUTHENTICATING", "HELD",
                                       "AUTHENTICATED", "AUTHENTICATED (no answer)"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "?";
}

void dot1xSuppShow(const DOT1X_SUPP* s) {
  if (s == nullptr) {
    osPrintf("no supplicant\n");
    return;
  }
  osPrintf("802.1X supplicant on %s%d: %s (%u), %s\n", s->device, s->unit,
           dot1xSuppStateName(s->paeState), static_cast<unsigned>(s->paeState),
           s->suppStatus != 0 ? "authorised" : "unauthorised");
  osPrintf("  userLogoff %u logoffSent %u reqId %u reqAuth %u eapSuccess %u eapFail %u "
           "initialize %u portEnabled %u\n",
           static_cast<unsigned>(s->userLogoff), static_cast<unsigned>(s->logoffSent),
           static_cast<unsigned>(s->reqId), static_cast<unsigned>(s->reqAuth),
           static_cast<unsigned>(s->eapSuccess), static_cast<unsigned>(s->eapFail),
           static_cast<unsigned>(s->initialize), static_cast<unsigned>(s->portEnabled));
  osPrintf("  startCount %d previousId %d receivedId %u\n", static_cast<int>(s->startCount),
           static_cast<int>(s->previousId), static_cast<unsigned>(s->receivedId));
  osPrintf("  authWhile %d heldWhile %d startWhen %d (authPeriod %d heldPeriod %d "
           "startPeriod %d maxStart %d)\n",
           static_cast<int>(s->authWhile), static_cast<int>(s->heldWhile),
           static_cast<int>(s->startWhen), static_cast<int>(s->authPeriod),
           static_cast<int>(s->heldPeriod), static_cast<int>(s->startPeriod),
           static_cast<int>(s->maxStart));
  // The identity is printed with %s and so must be NUL-terminated. Without a method the type shows
  // as 0, and of the key only its presence is shown, so no key bytes reach the console.
  const uint8_t* a = s->authenticator;
  osPrintf("  authenticator %02x:%02x:%02x:%02x:%02x:%02x identity \"%s\" EAP method %u key %s\n",
           a[0], a[1], a[2], a[3], a[4], a[5], s->identity,
           s->method != nullptr ? static_cast<unsigned>(s->method->type) : 0U, s->keyLength != 0 ? "yes" : "none");
}

void dot1xLibPowerOn() {
  dot1xUserName = DOT1X_CRED{};
  dot1xPassword = DOT1X_CRED{};
  for (DOT1X_AUTH_ENTRY& e : dot1xSuppAuthHandler) {
    e = DOT1X_AUTH_ENTRY{};
  }
  // The count goes back to 0 with the entries, so that no cleared entry, whose handler is NULL,
  // still counts as registered.
  dot1xSuppAuthNumTypes = 0;
}
