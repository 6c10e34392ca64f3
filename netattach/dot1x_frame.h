// EAPOL and EAP frames of the supplicant, read and built byte by byte: pure
// functions of the bytes received (also what the fuzz target runs).
#pragma once

#include "dot1x/dot1x.h"

#include <cstddef>
#include <cstdint>

// An EAPOL frame as received (the bytes after the Ethernet header).
struct dot1x_eapol_view {
  uint8_t version;
  uint8_t type;
  uint16_t bodyLength;  // as the header states it
  const uint8_t* body;  // first byte after the header
  size_t received;      // bytes after the header (body and any padding)
};

// false when data does not hold an EAPOL header.
bool dot1x_eapol_parse(const uint8_t* data, size_t length, dot1x_eapol_view* v);

// What the EAPOL layer does with a frame.
enum class dot1x_admit {
  pass,       // to the bound protocol
  pass_empty, // a Start or Logoff with a body: reported, passed with length 0
  bad_type,   // reported and dropped
  bad_length, // padding where a frame this long has none: reported and dropped
  short_body, // the stated body is longer than the bytes received: reported and dropped
};
// Data after the header shorter than this may carry padding (a frame of
// minimum size).
inline constexpr size_t DOT1X_PAD_LIMIT = 47;
dot1x_admit dot1x_eapol_admit(const dot1x_eapol_view& v);

// An EAP packet at the start of an EAPOL body.
struct dot1x_eap_view {
  uint8_t code;
  uint8_t id;
  uint16_t length;     // as stated: the whole packet
  uint8_t type;        // requests and responses; 0 otherwise
  const uint8_t* data; // after the type (requests and responses)
  size_t dataLength;   // length - 5 (requests and responses)
};
// false when the stated length is below the header (4, or 5 with a type) or
// beyond the bytes given.
bool dot1x_eap_parse(const uint8_t* packet, size_t length, dot1x_eap_view* v);
// The stated length of a packet already checked by dot1x_eap_parse.
uint16_t dot1x_eap_length(const uint8_t* packet);

// The challenge of a Request/MD5-Challenge whose length was checked: its
// value size is the first data byte.
enum class dot1x_md5_fault { none, too_short, bad_size };
dot1x_md5_fault dot1x_md5_challenge(const uint8_t* packet, const uint8_t** value, size_t* size);

// Builders of the three answers; each gives the bytes written (the EAP length).
inline constexpr size_t DOT1X_MD5_LEN = 16;
inline constexpr size_t DOT1X_EAP_MD5_RESPONSE_LEN = 22;
inline constexpr size_t DOT1X_EAP_NAK_LEN = 6;
// Response/Identity: out holds 5 + identityLength bytes.
size_t dot1x_eap_identity(uint8_t id, const char* identity, size_t identityLength, uint8_t* out);
// Response/MD5-Challenge carrying value (16 bytes).
size_t dot1x_eap_md5_response(uint8_t id, const uint8_t* value, uint8_t* out);
// Response/Nak proposing MD5-Challenge.
size_t dot1x_eap_nak(uint8_t id, uint8_t* out);

// The EAPOL-Key body of the RC4 descriptor: descriptor type, key length,
// replay counter, IV, index, signature, then the key when the frame has it.
inline constexpr uint8_t DOT1X_KEY_DESC_RC4 = 1;
inline constexpr size_t DOT1X_KEY_BODY_LEN = 44;
inline constexpr size_t DOT1X_KEY_IV_LEN = 16;
inline constexpr size_t DOT1X_KEY_SIG_LEN = 16;
inline constexpr size_t DOT1X_KEY_SIG_AT = 28; // in the body
inline constexpr uint8_t DOT1X_KEY_UNICAST = 0x80;
struct dot1x_key_view {
  uint8_t descriptor;
  uint16_t keyLength;
  const uint8_t* iv;
  uint8_t index; // with the unicast bit
  const uint8_t* signature;
  const uint8_t* key; // NULL when the frame carries none
};
// false when the body is shorter than the fixed part.
bool dot1x_key_parse(const uint8_t* body, size_t length, dot1x_key_view* v);
