// EAP processing of the supplicant's task, its one method (MD5-Challenge),
// the Nak for any other, and the EAPOL-Key frames (RC4 descriptor).
#include "crypto/digest.h"
#include "dot1x_frame.h"
#include "dot1x_internal.h"
#include "os/bytes.h"
#include "os/console.h"
#include "os/log.h"

#include <cstdlib>
#include <cstring>

namespace {

// A key of more than this many bytes never fits a frame's key slot.
constexpr size_t EAPOL_KEY_MAX_SIZE = 13;
constexpr uint32_t KEY_SLOTS = 4;

// The entry must lie inside dot1xSuppAuthHandler, since the index comes from pointer subtraction;
// the handler uses it to look its own entry up again.
int index_of(const DOT1X_AUTH_ENTRY* e) { return static_cast<int>(e - dot1xSuppAuthHandler); }

// The code says why the method is called (packet, new identity, stop) and is not the EAP code,
// which the handler reads from the packet itself. A non-null result is handed to set_pending,
// which takes it over.
uint8_t* call(DOT1X_SUPP* s, const DOT1X_AUTH_ENTRY* e, const uint8_t* packet, int code) {
  return e->handler(s, packet, index_of(e), code);
}

// The first entry with a handler and the wanted type wins. The table size caps the scan even if
// the registered count is larger, and a null result makes request() answer with a Nak.
const DOT1X_AUTH_ENTRY* method_for(uint8_t type) {
  for (int i = 0; i < dot1xSuppAuthNumTypes && i < DOT1X_AUTH_TYPES_MAX; ++i) {
    if (dot1xSuppAuthHandler[i].handler != nullptr && dot1xSuppAuthHandler[i].type == type) {
      return &dot1xSuppAuthHandler[i];
    }
  }
  return nullptr;
}

// The caller owns the returned heap packet. It carries the request's identifier and proposes
// MD5-Challenge whatever type was asked for.
uint8_t* nak(uint8_t id) {
  auto* p = static_cast<uint8_t*>(std::malloc(DOT1X_EAP_NAK_LEN));
  if (p == nullptr) {
    logMsg("dot1xSuppNak: cannot allocate NAK packet\n");
    return nullptr;
  }
  dot1x_eap_nak(id, p);
  return p;
}

// Takes ownership of the answer and releases the one it replaces. DOT1X_NO_ANSWER is a marker
// rather than a heap block, so it must not reach free(). A null answer simply clears the slot.
void set_pending(DOT1X_SUPP* s, uint8_t* answer) {
  if (s->pendingAnswer != nullptr && s->pendingAnswer != DOT1X_NO_ANSWER) {
    std::free(s->pendingAnswer);
  }
  s->pendingAnswer = answer;
}

// An Identity request only raises reqId here; no answer is built. Other types get an answer from a
// method or a Nak, which is stored before reqAuth is raised.
int request(DOT1X_SUPP* s, const uint8_t* packet, const dot1x_eap_view& v) {
  s->receivedId = v.id;
  if (v.type == DOT1X_EAP_TYPE_IDENTITY) {
    s->reqId = 1;
    // A method already in use is told that identification has begun again. Its result is ignored
    // and it stays selected.
    if (s->method != nullptr) {
      call(s, s->method, nullptr, DOT1X_METHOD_NEW_ID);
    }
    return 0;
  }
  // the method in use answers its own type only; any other is looked up
  if (s->method == nullptr || s->method->type != v.type) {
    // An unknown type leaves the method null, so the earlier choice is lost: a Success arriving
    // after such a Nak finds no handler.
    s->method = method_for(v.type);
  }
  uint8_t* answer = s->method != nullptr ? call(s, s->method, packet, DOT1X_METHOD_PACKET) : nak(v.id);
  // On failure the earlier pending answer and reqAuth stay as they were, but receivedId and the
  // method may already have changed.
  if (answer == nullptr) {
    return -1;
  }
  set_pending(s, answer);
  s->reqAuth = 1;
  return 0;
}

// The key's signature: HMAC-MD5 of the whole EAPOL frame, signature zeroed.
bool signature_ok(const DOT1X_SUPP* s, const uint8_t* eapol, size_t length,
                  const uint8_t* signature) {
  // Room for the largest usable key frame: 4 header bytes, 44 fixed body bytes and 13 key bytes,
  // 61 in all. Anything longer is refused before the copy.
  uint8_t copy[DOT1X_EAPOL_HDR_LEN + DOT1X_KEY_BODY_LEN + EAPOL_KEY_MAX_SIZE];
  if (length > sizeof copy) {
    return false;
  }
  std::memcpy(copy, eapol, length);
  // The signature sits at bytes 32 to 47 of the frame (4 + 28). It is cleared in the copy only,
  // because the received value is still needed for the comparison below.
  std::memset(copy + DOT1X_EAPOL_HDR_LEN + DOT1X_KEY_SIG_AT, 0, DOT1X_KEY_SIG_LEN);
  uint8_t mac[CRYPTO_MD5_LEN];
  if (cryptoHmacMd5(s->keyMaterial, s->keyLength, copy, length, mac) != 0) {
    return false;
  }
  // every byte compared, whatever the first difference
  uint8_t diff = 0;
  for (size_t i = 0; i < DOT1X_KEY_SIG_LEN; ++i) {
    diff = static_cast<uint8_t>(diff | (mac[i] ^ signature[i]));
  }
  return diff == 0;
}

// The checks of an EAPOL-Key frame; true when it may be used.
bool key_validate(const DOT1X_SUPP* s, const uint8_t* eapol, dot1x_key_view* k) {
  // The body length is taken from the header as it stands, so the caller must supply a frame that
  // really holds 4 + bodyLength bytes.
  const uint16_t bodyLength = bytes::get_be16(eapol + 2);
  // without key material anyone could sign a key (EAP-MD5 gives none)
  if (s->keyLength == 0) {
    logMsg("dot1xSuppKeyValidate: no key material, key frame dropped\n");
    return false;
  }
  if (!dot1x_key_parse(eapol + DOT1X_EAPOL_HDR_LEN, bodyLength, k)) {
    logMsg("dot1xSuppKeyValidate: Invalid EAPOL length %d for %d byte key\n", bodyLength, 0);
    return false;
  }
  if (k->descriptor != DOT1X_KEY_DESC_RC4) {
    logMsg("dot1xSuppKeyValidate: Non-WB4 key type %d unhandled\n", k->descriptor);
    return false;
  }
  // The key is either absent or present in full. With a key length of 13 the body must be 44 or 57
  // bytes; 50 is refused.
  if (bodyLength != DOT1X_KEY_BODY_LEN && bodyLength != DOT1X_KEY_BODY_LEN + k->keyLength) {
    logMsg("dot1xSuppKeyValidate: Invalid EAPOL length %d for %d byte key\n", bodyLength,
           k->keyLength);
    return false;
  }
  // Still needed after the length check: a 44-byte body without a key could state a length of 100,
  // and dot1xSuppKeyProcess copies that many bytes into a 13-byte buffer.
  if (k->keyLength > EAPOL_KEY_MAX_SIZE) {
    logMsg("dot1xSuppKeyValidate: Key length is %d is too big for EAPOL_KEY_MAX_SIZE of %d\n",
           k->keyLength, EAPOL_KEY_MAX_SIZE);
    return false;
  }
  if (!signature_ok(s, eapol, DOT1X_EAPOL_HDR_LEN + bodyLength, k->signature)) {
    logMsg("dot1xSuppKeyValidate: Key signature check failed\n");
    return false;
  }
  // The top bit only marks a unicast key, so it is removed before the range check. Index 0x83 is
  // slot 3 and passes; 0x04 is refused.
  if ((k->index & ~DOT1X_KEY_UNICAST) >= KEY_SLOTS) {
    logMsg("dot1xSuppKeyValidate: Key index %d out of range\n", k->index & ~DOT1X_KEY_UNICAST);
    return false;
  }
  return true;
}

// Hands the key to the interface driver.
int key_set(DOT1X_SUPP* s, const uint8_t* key, size_t length, uint32_t slot, bool unicast) {
  // Only 40-bit and 104-bit keys go to the driver. A stated length of 0 or 8 gets through
  // key_validate and is stopped here.
  if (length != 5 && length != 13) {
    logMsg("dot1xSuppKeySet: Invalid WEP key length of %d bits\n", length * 8);
    return -1;
  }
  DOT1X_KEY_REQ req{};
  req.slot = slot;
  req.unicast = unicast ? 1 : 0;
  req.length = static_cast<uint32_t>(length);
  std::memcpy(req.key, key, length);
  const int rc = dot1xEapolIoctl_app(static_cast<DOT1X_EAPOL_ENTRY*>(s->eapol), DOT1X_EIOCSKEY, &req);
  std::memset(&req, 0, sizeof req);
  return rc;
}

} // namespace

int md5_vector(size_t count, const uint8_t* const* pieces, const size_t* lengths, uint8_t* digest) {
  return cryptoMd5Vector(count, pieces, lengths, digest);
}

int dot1xSuppEapProcess(DOT1X_SUPP* s, const uint8_t* packet) {
  dot1x_eap_view v{};
  // The packet's own stated length serves as the bound, so this parse enforces only the minimum
  // sizes. That the bytes are really there must have been checked before the packet was queued.
  if (packet == nullptr || !dot1x_eap_parse(packet, dot1x_eap_length(packet), &v)) {
    return -1;
  }
  switch (v.code) {
  case DOT1X_EAP_REQUEST:
    return request(s, packet, v);
  case DOT1X_EAP_SUCCESS: {
    // Set before the method runs, so it holds even when a null answer makes this return -1, as
    // happens with the MD5 handler.
    s->eapSuccess = 1;
    if (s->method == nullptr) {
      logMsg("dot1xSuppEapProcess: EAP-Success received for pSupp=0x%08x, no handler registered\n",
             reinterpret_cast<os_arg_t>(s));
      return 0;
    }
    uint8_t* answer = call(s, s->method, packet, DOT1X_METHOD_PACKET);
    if (answer == nullptr) {
      return -1;
    }
    set_pending(s, answer);
    return 0;
  }
  case DOT1X_EAP_FAILURE:
    s->eapFail = 1;
    if (s->method != nullptr) {
      // Unlike the other cases, null is stored rather than reported. The MD5 handler returns null
      // for a Failure, which discards an answer still waiting to be sent.
      set_pending(s, call(s, s->method, packet, DOT1X_METHOD_PACKET));
    }
    return 0;
  case DOT1X_EAP_RESPONSE:
    // Responses reach the method only once the port is authenticated; in other states they fall
    // through and are logged as unhandled.
    if (s->paeState == DOT1X_AUTHENTICATED && s->method != nullptr) {
      uint8_t* answer = call(s, s->method, packet, DOT1X_METHOD_PACKET);
      if (answer == nullptr) {
        return -1;
      }
      set_pending(s, answer);
      return 0;
    }
    [[fallthrough]];
  default:
    logMsg("dot1xSuppEapProcess: unhandled EAP type %d\n", v.code);
    return -1;
  }
}

// Yields a heap packet only for a valid challenge. Notices, Success, Failure and errors all give
// null, and the caller decides what null means.
uint8_t* dot1xSuppMD5Handler(DOT1X_SUPP* s, const uint8_t* packet, int index, int code) {
  if (index < 0 || index >= DOT1X_AUTH_TYPES_MAX ||
      dot1xSuppAuthHandler[index].type != DOT1X_EAP_TYPE_MD5) {
    logMsg("dot1xSuppMD5Handler: None MD5 EAP type %d\n",
           index >= 0 && index < DOT1X_AUTH_TYPES_MAX ? dot1xSuppAuthHandler[index].type : 0);
    return nullptr;
  }
  if (code == DOT1X_METHOD_STOP) {
    osPrintf("Now Supplicant Stopping\n");
    return nullptr;
  }
  if (code == DOT1X_METHOD_NEW_ID) {
    osPrintf("Receive Request/Identity Again.\n");
    return nullptr;
  }
  if (packet == nullptr) {
    return nullptr;
  }
  switch (packet[0]) {
  case DOT1X_EAP_SUCCESS:
    osPrintf("[EAP-MD5] Authentication Success\n");
    return nullptr;
  case DOT1X_EAP_FAILURE:
    osPrintf("[EAP-MD5] Authentication FAILURE\n");
    return nullptr;
  case DOT1X_EAP_REQUEST:
    break;
  default:
    osPrintf("[EAP-MD5] Unavailable code\n");
    return nullptr;
  }
  const uint8_t* challenge = nullptr;
  size_t size = 0;
  const dot1x_md5_fault fault = dot1x_md5_challenge(packet, &challenge, &size);
  if (fault == dot1x_md5_fault::too_short) {
    osPrintf("Invalid Challenge MD5 request!!!\n");
    return nullptr;
  }
  if (fault != dot1x_md5_fault::none) {
    osPrintf("Invalid MD5 Challenge..!!!\n");
    return nullptr;
  }
  const uint8_t id = packet[1];
  // The order is fixed by the protocol: identifier, password, challenge value. The authenticator
  // hashes the same sequence, so another order would never match.
  const uint8_t* pieces[3] = {&id, reinterpret_cast<const uint8_t*>(s->password), challenge};
  // The password must be NUL-terminated, and the terminator is not hashed. An 8-character password
  // and a 16-byte challenge give 25 bytes of input.
  const size_t lengths[3] = {1, std::strlen(s->password), size};
  uint8_t value[DOT1X_MD5_LEN];
  if (md5_vector(3, pieces, lengths, value) != 0) {
    return nullptr;
  }
  auto* answer = static_cast<uint8_t*>(std::malloc(DOT1X_EAP_MD5_RESPONSE_LEN));
  if (answer == nullptr) {
    osPrintf("malloc failed in procReqMD5!!\n");
    return nullptr;
  }
  dot1x_eap_md5_response(id, value, answer);
  return answer;
}

// Validates the frame, recovers the key from the frame or the key material, then installs it
// through key_set. Any failing step gives -1.
int dot1xSuppKeyProcess(DOT1X_SUPP* s, const uint8_t* eapol) {
  dot1x_key_view k{};
  if (eapol == nullptr || !key_validate(s, eapol, &k)) {
    logMsg("dot1xSuppKeyProcess: key invalid\n");
    return -1;
  }
  uint8_t key[EAPOL_KEY_MAX_SIZE];
  const size_t length = k.keyLength;
  if (k.key != nullptr) {
    // RC4 keyed with the IV followed by the key material (RC4 uses 256 bytes at most)
    uint8_t rc4Key[CRYPTO_RC4_KEY_MAX];
    // The IV takes 16 bytes of the RC4 key, so longer material is cut to what remains. With 64
    // bytes of material the RC4 key is 80 bytes long.
    const size_t material = s->keyLength < CRYPTO_RC4_KEY_MAX - DOT1X_KEY_IV_LEN
                                ? s->keyLength
                                : CRYPTO_RC4_KEY_MAX - DOT1X_KEY_IV_LEN;
    std::memcpy(rc4Key, k.iv, DOT1X_KEY_IV_LEN);
    std::memcpy(rc4Key + DOT1X_KEY_IV_LEN, s->keyMaterial, material);
    // RC4 works in place, so it runs on a copy and leaves the received frame unchanged.
    std::memcpy(key, k.key, length);
    const int rc = cryptoRc4(rc4Key, DOT1X_KEY_IV_LEN + material, key, length);
    std::memset(rc4Key, 0, sizeof rc4Key);
    if (rc != 0) {
      logMsg("dot1xSuppKeyProcess: key invalid\n");
      return -1;
    }
  } else {
    // Without a key in the frame, the first bytes of the key material become the key, so there
    // must be at least that many.
    if (length > s->keyLength) {
      logMsg("dot1xSuppKeyProcess: key invalid\n");
      return -1;
    }
    std::memcpy(key, s->keyMaterial, length);
  }
  // Index 0x81 gives slot 1 as a unicast key, 0x02 slot 2 as a broadcast key.
  const uint32_t slot = k.index & ~DOT1X_KEY_UNICAST;
  const bool unicast = (k.index & DOT1X_KEY_UNICAST) != 0;
  const int rc = key_set(s, key, length, slot, unicast);
  std::memset(key, 0, sizeof key);
  if (rc != 0) {
    logMsg("dot1xSuppKeyProcess: Failed to put WEP Key of length %d in slot %d as a %scast key\n",
           length, slot, reinterpret_cast<os_arg_t>(unicast ? "uni" : "broad"));
    return -1;
  }
  return 0;
}
