// Key and network reports of the application core into the client. None
// of them blocks or touches the network: each becomes an event of the
// transmit task, or only a trace line.
#include "kp_internal.h"

#include "mvx_spy.h"

namespace {
const char* authText() { return kp_mcb.auth_success != 0 ? "AUTH" : "NO AUTH"; }
} // namespace

int kpi_uiu_report_key_down(uint32_t key) {
  kp_trace(EVENT, "KP: UIU reporting key down, id=%u, [%s]", key & 0xFF, authText());
  return 0;
}

int kpi_uiu_report_key_up(uint32_t key) {
  uint32_t k = key & 0xFF;
  kp_trace(EVENT, "KP: UIU reporting key up, id=%u[%s]", k, authText());
  if (kp_mcb.auth_success == 0) {
    return 0;
  }
  // the IAP numbering skips four ids from 96 on; the KP renumbering is done when sending
  if (kp_mcb.protocol == KP_PROTOCOL_IAP && k >= 96) {
    k = (k + 4) & 0xFF;
  }
  return kp_report_message(KP_EVENT_KEY, k, 0, nullptr, nullptr);
}

int kpi_uiu_report_key_longpress(uint32_t key) {
  kp_trace(EVENT, "KP: Long Key Pressed, id=%u", key & 0xFF);
  return 0;
}

int kpi_uiu_report_key_continpress(uint32_t key) {
  kp_trace(EVENT, "KP: Long Key Repeated, id=%u", key & 0xFF);
  return 0;
}

int kpi_network_report_wan_link(uint32_t up) {
  return kp_report_message(up != 0 ? KP_EVENT_WAN_UP : KP_EVENT_WAN_DOWN, 0, 0, nullptr, nullptr);
}

int kpi_network_report_conflict() {
  return kp_report_message(KP_EVENT_IP_CONFLICT, 0, 0, nullptr, nullptr);
}

int kpi_network_report_conflict_release() {
  return kp_report_message(KP_EVENT_IP_CONFLICT_RELEASE, 0, 0, nullptr, nullptr);
}
