// EAPOL and EAP frames, read and built byte by byte.
#include "dot1x_frame.h"

#include "os/bytes.h"

#include <cstring>

// Only the header's presence is checked. The stated body length may exceed the bytes received
// until dot1x_eapol_admit compares the two. The view points into data, which must outlive it.
bool dot1x_eapol_parse(const uint8_t* data, size_t length, dot1x_eapol_view* v) {
  if (data == nullptr || length < DOT1X_EAPOL_HDR_LEN) {
    return false;
  }
  v->version = data[0];
  v->type = data[1];
  v->bodyLength = bytes::get_be16(data + 2);
  v->body = data + DOT1X_EAPOL_HDR_LEN;
  v->received = length - DOT1X_EAPOL_HDR_LEN;
  return true;
}

dot1x_admit dot1x_eapol_admit(const dot1x_eapol_view& v) {
  switch (v.type) {
  case DOT1X_EAPOL_START:
  case DOT1X_EAPOL_LOGOFF:
    // The stated length is not compared with the bytes received, because the body is discarded
    // anyway.
    return v.bodyLength != 0 ? dot1x_admit::pass_empty : dot1x_admit::pass;
  case DOT1X_EAPOL_EAP:
  case DOT1X_EAPOL_KEY:
  case DOT1X_EAPOL_ALERT:
    if (v.bodyLength > v.received) {
      return dot1x_admit::short_body;
    }
    // Short frames may be padded: 42 bytes received with a body of 5 pass. With 60 received and a
    // body of 50, the surplus cannot be padding and the frame is refused.
    if (v.received >= DOT1X_PAD_LIMIT && v.received > v.bodyLength) {
      return dot1x_admit::bad_length;
    }
    return dot1x_admit::pass;
  default:
    return dot1x_admit::bad_type;
  }
}

bool dot1x_eap_parse(const uint8_t* packet, size_t length, dot1x_eap_view* v) {
  if (packet == nullptr || length < DOT1X_EAP_HDR_LEN) {
    return false;
  }
  *v = dot1x_eap_view{};
  v->code = packet[0];
  v->id = packet[1];
  v->length = bytes::get_be16(packet + 2);
  // Bytes beyond the stated length are ignored, while a stated length beyond the bytes given is
  // refused.
  if (v->length < DOT1X_EAP_HDR_LEN || v->length > length) {
    return false;
  }
  if (v->code == DOT1X_EAP_REQUEST || v->code == DOT1X_EAP_RESPONSE) {
    // Requests and responses need a type byte, so a length of 4 fails for them but is enough for
    // Success or Failure.
    if (v->length < DOT1X_EAP_HDR_LEN + 1) {
      return false;
    }
    v->type = packet[4];
    v->data = packet + DOT1X_EAP_HDR_LEN + 1;
    v->dataLength = v->length - DOT1X_EAP_HDR_LEN - 1;
  }
  return true;
}

uint16_t dot1x_eap_length(const uint8_t* packet) { return bytes::get_be16(packet + 2); }

dot1x_md5_fault dot1x_md5_challenge(const uint8_t* packet, const uint8_t** value, size_t* size) {
  const uint16_t length = dot1x_eap_length(packet);
  // Past this check there is at least one data byte, so the size byte can be read and dataLength -
  // 1 below cannot wrap.
  if (length <= DOT1X_EAP_HDR_LEN + 1) {
    return dot1x_md5_fault::too_short;
  }
  const size_t dataLength = length - DOT1X_EAP_HDR_LEN - 1;
  const uint8_t valueSize = packet[DOT1X_EAP_HDR_LEN + 1];
  // The size byte itself takes one data byte. A packet of 22 has 17 data bytes, so a value of up
  // to 16 fits; bytes after the value are allowed.
  if (valueSize < 1 || valueSize > dataLength - 1) {
    return dot1x_md5_fault::bad_size;
  }
  *value = packet + DOT1X_EAP_HDR_LEN + 2;
  *size = valueSize;
  return dot1x_md5_fault::none;
}

namespace {
// The length covers the whole packet, these five bytes included, and is returned so that the
// builders can pass it on.
size_t header(uint8_t id, size_t length, uint8_t type, uint8_t* out) {
  out[0] = DOT1X_EAP_RESPONSE;
  out[1] = id;
  bytes::put_be16(out + 2, static_cast<uint16_t>(length));
  out[4] = type;
  return length;
}
} // namespace

// The identity is copied without a terminator; five characters give a packet of 10 bytes.
size_t dot1x_eap_identity(uint8_t id, const char* identity, size_t identityLength, uint8_t* out) {
  std::memcpy(out + 5, identity, identityLength);
  return header(id, 5 + identityLength, DOT1X_EAP_TYPE_IDENTITY, out);
}

size_t dot1x_eap_md5_response(uint8_t id, const uint8_t* value, uint8_t* out) {
  out[5] = DOT1X_MD5_LEN;
  std::memcpy(out + 6, value, DOT1X_MD5_LEN);
  return header(id, DOT1X_EAP_MD5_RESPONSE_LEN, DOT1X_EAP_TYPE_MD5, out);
}

size_t dot1x_eap_nak(uint8_t id, uint8_t* out) {
  out[5] = DOT1X_EAP_TYPE_MD5;
  return header(id, DOT1X_EAP_NAK_LEN, DOT1X_EAP_TYPE_NAK, out);
}

// The stated key length is not compared with the body here; key_validate does that. The pointers
// refer into the body.
bool dot1x_key_parse(const uint8_t* body, size_t length, dot1x_key_view* v) {
  if (body == nullptr || length < DOT1X_KEY_BODY_LEN) {
    return false;
  }
  v->descriptor = body[0];
  v->keyLength = bytes::get_be16(body + 1);
  v->iv = body + 11;
  v->index = body[27];
  v->signature = body + DOT1X_KEY_SIG_AT;
  // Any byte past the fixed 44 counts as key data: a 57-byte body has 13.
  v->key = length > DOT1X_KEY_BODY_LEN ? body + DOT1X_KEY_BODY_LEN : nullptr;
  return true;
}
