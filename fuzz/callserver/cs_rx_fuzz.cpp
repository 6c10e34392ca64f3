// Datagrams as a call server (or anyone on the LAN) may send them to the
// signal port: the header check and every parser of the receive path, with
// the LED maps applied to what they give.
#include "callserver/kp_msg.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
volatile uint32_t g_sink;

void leds(kp_payload p) {
  for (uint32_t i = 0; i < 64; ++i) {
    const kp_led_order o = kp_led_state_order(p.u8(i));
    g_sink = g_sink + kp_server_index_to_led(i) + o.event;
  }
  bool defined = false;
  const uint32_t led = kp_iap_key_to_led(p.u8(7));
  const kp_led_order c = kp_iap_cadence_order(p.u8(6), &defined);
  const kp_led_order a = kp_aom_led_order(p.u8(1), &defined);
  g_sink = g_sink + led + c.rate + a.rate + kp_iap_colour(p.u8(1));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the receive buffer holds 512 bytes, so longer datagrams are cut there
  uint8_t buf[KP_RX_BUF_LEN] = {};
  const size_t n = size < sizeof buf ? size : sizeof buf;
  std::memcpy(buf, data, n);
  kp_rx_view v{};
  if (!kp_rx_parse(buf, n, &v)) {
    return 0;
  }
  const kp_payload p{v.payload, v.payload_length};
  const kp_vers_check vc = kp_parse_vers_check(p);
  g_sink = kp_detect_protocol(vc) + vc.lpm_port;
  const kp_link_answer la = kp_parse_link_answer(p);
  g_sink = g_sink + la.period + la.limit;
  kp_setup_req sr{};
  const char* why = nullptr;
  if (kp_parse_setup_req(p, &sr, &why)) {
    char text[16];
    kp_ip_text(sr.server, text);
    g_sink = g_sink + static_cast<uint32_t>(std::strlen(text) + std::strlen(sr.phone_id) +
                                            std::strlen(sr.phone_pass) + std::strlen(sr.aom_port));
  }
  char server[16];
  bool allowed = false;
  if (kp_parse_register_allowed(p, server, &allowed) || kp_parse_download_req(p, server)) {
    g_sink = g_sink + static_cast<uint32_t>(std::strlen(server));
  }
  struct tm tm {};
  if (kp_parse_date(p, &tm)) {
    g_sink = g_sink + static_cast<uint32_t>(tm.tm_year);
  }
  leds(p);
  g_sink = g_sink + static_cast<uint32_t>(kp_large_name(v.type)[0] + kp_normal_name(v.type)[0]);
  return 0;
}
