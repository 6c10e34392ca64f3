// The 802.1X supplicant library: the supplicant object the module's own
// EAPOL layer and state machine work on, the protocol constants, the
// credential buffers, the EAP method table, the control request that hands
// a key to an interface driver, and the library's state display.
//
// The buffers and the table are plain data written at task level before the
// supplicant's task exists and read by that task only.
#pragma once

#include "os/kernel.h"

#include <cstddef>
#include <cstdint>

// ---- Protocol ---------------------------------------------------------------------

inline constexpr uint16_t DOT1X_ETHERTYPE = 0x888E;
// Where every EAPOL frame of a port goes: the PAE group address.
inline constexpr uint8_t DOT1X_PAE_GROUP[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
inline constexpr uint8_t DOT1X_EAPOL_VERSION = 1;

// EAPOL header: version, type, body length (big-endian).
inline constexpr size_t DOT1X_EAPOL_HDR_LEN = 4;
inline constexpr uint8_t DOT1X_EAPOL_EAP = 0;
inline constexpr uint8_t DOT1X_EAPOL_START = 1;
inline constexpr uint8_t DOT1X_EAPOL_LOGOFF = 2;
inline constexpr uint8_t DOT1X_EAPOL_KEY = 3;
inline constexpr uint8_t DOT1X_EAPOL_ALERT = 4;

// EAP packet: code, identifier, length (big-endian, the whole packet), then
// for requests and responses the type and its data.
inline constexpr size_t DOT1X_EAP_HDR_LEN = 4;
inline constexpr uint8_t DOT1X_EAP_REQUEST = 1;
inline constexpr uint8_t DOT1X_EAP_RESPONSE = 2;
inline constexpr uint8_t DOT1X_EAP_SUCCESS = 3;
inline constexpr uint8_t DOT1X_EAP_FAILURE = 4;
inline constexpr uint8_t DOT1X_EAP_TYPE_IDENTITY = 1;
inline constexpr uint8_t DOT1X_EAP_TYPE_NAK = 3;
inline constexpr uint8_t DOT1X_EAP_TYPE_MD5 = 4;

// ---- Supplicant object ------------------------------------------------------------

// Supplicant PAE states.
inline constexpr uint32_t DOT1X_LOGOFF = 0;
inline constexpr uint32_t DOT1X_DISCONNECTED = 1;
inline constexpr uint32_t DOT1X_CONNECTING = 2;
inline constexpr uint32_t DOT1X_ACQUIRED = 3;
inline constexpr uint32_t DOT1X_AUTHENTICATING = 4;
inline constexpr uint32_t DOT1X_HELD = 5;
inline constexpr uint32_t DOT1X_AUTHENTICATED = 6;
// Authenticated, the method having nothing to answer.
inline constexpr uint32_t DOT1X_AUTHENTICATED_IDLE = 7;

inline constexpr int DOT1X_NO_PREVIOUS_ID = 256;
inline constexpr size_t DOT1X_CRED_MAX = 256;
inline constexpr size_t DOT1X_KEY_MATERIAL_MAX = 256;
inline constexpr size_t DOT1X_DEVICE_NAME_MAX = 16;

struct DOT1X_AUTH_ENTRY;

struct DOT1X_SUPP {
  uint32_t paeState;
  uint32_t userLogoff;
  uint32_t logoffSent;
  uint32_t reqId;
  uint32_t reqAuth;
  uint32_t eapSuccess;
  uint32_t eapFail;
  int32_t startCount;
  int32_t previousId; // DOT1X_NO_PREVIOUS_ID = none
  // Seconds; -1 stopped. Counted down by the supplicant's 1-second timer.
  int32_t authWhile;
  int32_t heldWhile;
  int32_t startWhen;
  uint32_t initialize;
  uint32_t portEnabled;
  uint32_t receivedId; // identifier of the last EAP request
  uint32_t suppStatus; // 0 unauthorised, 1 authorised
  int32_t authPeriod;
  int32_t heldPeriod;
  int32_t startPeriod;
  int32_t maxStart;
  uint8_t authenticator[6]; // source of the last EAPOL frame received
  char identity[DOT1X_CRED_MAX];
  char password[DOT1X_CRED_MAX];
  uint8_t keyMaterial[DOT1X_KEY_MATERIAL_MAX];
  uint32_t keyLength; // 0: none (EAP-MD5 yields none)
  const DOT1X_AUTH_ENTRY* method; // the EAP method in use, or NULL
  // The answer to send next: a heap EAP packet, NULL, or DOT1X_NO_ANSWER.
  uint8_t* pendingAnswer;
  WDOG_ID timer;
  int task;
  MSG_Q_ID queue;
  void* eapol; // the EAPOL layer's attachment
  char device[DOT1X_DEVICE_NAME_MAX];
  int unit;
};

// A message of the supplicant's queue.
inline constexpr uint32_t DOT1X_MSG_EVENT = 0;
inline constexpr uint32_t DOT1X_MSG_EAP = 1; // packet: a heap EAP packet
inline constexpr uint32_t DOT1X_MSG_KEY = 2; // packet: a heap EAPOL frame (header and body)
struct DOT1X_MSG {
  uint32_t type;
  uint8_t* packet;
};
// Two words: the firmware is a 32-bit program.
static_assert(sizeof(DOT1X_MSG) == 8, "a supplicant message is two 32-bit words");

// ---- Credential buffers -----------------------------------------------------------

struct DOT1X_CRED {
  char text[DOT1X_CRED_MAX]; // NUL-terminated
  uint32_t length;
};
// The identity and password the supplicant copies when it is asked for them.
// Empty until the firmware fills them.
extern DOT1X_CRED dot1xUserName;
extern DOT1X_CRED dot1xPassword;

// ---- EAP method table -------------------------------------------------------------

// What a method gets instead of an EAP packet (which then is NULL).
inline constexpr int DOT1X_METHOD_PACKET = 0;
inline constexpr int DOT1X_METHOD_STOP = -2;   // the supplicant stops
inline constexpr int DOT1X_METHOD_NEW_ID = -3; // a new Identity request came

// A method: handed an EAP packet whose length field was checked against the
// bytes received (code DOT1X_METHOD_PACKET), or a code instead; index is
// its entry in the table. Gives a heap EAP packet to send (the supplicant
// frees it), NULL for none, or DOT1X_NO_ANSWER.
using DOT1X_AUTH_HANDLER = uint8_t* (*)(DOT1X_SUPP* supplicant, const uint8_t* packet, int index,
                                        int code);
struct DOT1X_AUTH_ENTRY {
  DOT1X_AUTH_HANDLER handler;
  uint8_t type; // EAP type it answers
};
inline constexpr int DOT1X_AUTH_TYPES_MAX = 8;
extern DOT1X_AUTH_ENTRY dot1xSuppAuthHandler[DOT1X_AUTH_TYPES_MAX];
extern int dot1xSuppAuthNumTypes;

// A method's "nothing to answer, and nothing more to do" (never freed).
extern uint8_t dot1xNoAnswerMark[1];
inline constexpr uint8_t* DOT1X_NO_ANSWER = dot1xNoAnswerMark;

// ---- Key control request ----------------------------------------------------------

// Control request (muxIoctl on the EAPOL binding) that puts a key into an
// interface driver; data is a DOT1X_KEY_REQ. Drivers without the service
// refuse it (ERROR, EINVAL).
inline constexpr int DOT1X_EIOCSKEY = 0x8021;
inline constexpr size_t DOT1X_KEY_MAX = 13;
struct DOT1X_KEY_REQ {
  uint32_t slot;    // 0-3
  uint32_t unicast; // 1 unicast key, 0 broadcast key
  uint32_t length;  // 5 or 13
  uint8_t key[DOT1X_KEY_MAX];
};

// ---- State display ----------------------------------------------------------------

// Prints the supplicant's state, flags, timers and identity (never its
// password) on the console. Task level.
void dot1xSuppShow(const DOT1X_SUPP* supplicant);
// The state's name ("CONNECTING"), "?" for another value.
const char* dot1xSuppStateName(uint32_t state);

// The library's data as at power-on (tests).
void dot1xLibPowerOn();
