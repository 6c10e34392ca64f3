// EAPOL frames as anyone on the LAN may send them to the module: the EAPOL
// layer's admission, the EAP packet checks, the MD5-Challenge's value and
// the EAPOL-Key descriptor, each on exactly the bytes received.
#include "netattach/dot1x_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
volatile uint32_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // a copy of exactly the received bytes, so that any read past them is caught
  std::vector<uint8_t> frame(data, data + size);
  dot1x_eapol_view v{};
  if (!dot1x_eapol_parse(frame.data(), frame.size(), &v)) {
    return 0;
  }
  const dot1x_admit admit = dot1x_eapol_admit(v);
  g_sink = static_cast<uint32_t>(admit);
  if (admit != dot1x_admit::pass) {
    return 0;
  }
  if (v.type == DOT1X_EAPOL_EAP) {
    dot1x_eap_view eap{};
    if (!dot1x_eap_parse(v.body, v.bodyLength, &eap)) {
      return 0;
    }
    // the supplicant keeps only the EAP packet's own bytes
    std::vector<uint8_t> packet(v.body, v.body + eap.length);
    g_sink = g_sink + eap.code + eap.type + static_cast<uint32_t>(eap.dataLength);
    uint8_t out[DOT1X_EAP_MD5_RESPONSE_LEN];
    if (eap.code == DOT1X_EAP_REQUEST && eap.type == DOT1X_EAP_TYPE_MD5) {
      const uint8_t* value = nullptr;
      size_t n = 0;
      if (dot1x_md5_challenge(packet.data(), &value, &n) == dot1x_md5_fault::none) {
        uint8_t digest[DOT1X_MD5_LEN] = {};
        std::memcpy(digest, value, n < sizeof digest ? n : sizeof digest);
        g_sink = g_sink + static_cast<uint32_t>(dot1x_eap_md5_response(eap.id, digest, out));
      }
    } else if (eap.code == DOT1X_EAP_REQUEST) {
      g_sink = g_sink + static_cast<uint32_t>(dot1x_eap_nak(eap.id, out));
    }
  } else if (v.type == DOT1X_EAPOL_KEY) {
    dot1x_key_view k{};
    if (dot1x_key_parse(v.body, v.bodyLength, &k)) {
      g_sink = g_sink + k.descriptor + k.keyLength + k.index + k.iv[15] + k.signature[15] +
               (k.key != nullptr ? k.key[0] : 0U);
    }
  }
  return 0;
}
