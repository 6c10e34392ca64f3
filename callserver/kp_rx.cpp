// What the receive task does with a datagram that passed the header and
// sender checks: the class parsers, the IAP orders marked in the routing
// bytes, the link-test answer and the date.
#include "kp_internal.h"

#include "os/console.h"
#include "os/kernel.h"

namespace {

bool g_date_set;

void ipphoneReset(const kp_rx_view& m) {
  if (m.route8 == KP_IAP_ORDER_MARK && m.route9 == IAP_IPP_RESTART) {
    osPrintf("!!!! LARGE_IPPHONE_RESET !!!!\n");
    taskDelay(2);
  }
}

struct LargeRow {
  uint8_t type;
  void (*handler)(const kp_rx_view& m);
};

constexpr LargeRow kLarge[] = {
    {LARGE_INITIAL_IND, kp_fn_large_initial_ind},
    {LARGE_VERS_CHECK, kp_fn_large_vers_check},
    {LARGE_LED_DATA, kp_fn_large_led_data},
    {LARGE_LINK_TEST, kp_fn_large_link_test},
    {LARGE_IPPHONE_RESET, ipphoneReset},
    {LARGE_AOM_ALIVE_REQ, kp_fn_large_aom_alive_req},
    {LARGE_AOM_SETUP_REQ, kp_fn_large_aom_setup_req},
    {LARGE_AOM_REGISTER_ALLOWED, kp_fn_aom_register_allowed},
    {LARGE_AOM_LED, kp_fn_aom_kdxor_led},
    {LARGE_AOM_REREGISTER, kp_fn_aom_re_register},
};

} // namespace

void kp_fn_normal_parser(const kp_rx_view& m) {
  kp_trace_rx(kp_normal_name(m.type), m.type);
  if (m.type == NORMAL_DGP_DATE) {
    kp_fn_normal_dgp_date(m);
  } else if (m.type == NORMAL_LED) {
    kp_trace(KP_TRACE_LEVEL, "KP: normal_duration(Not Used)");
  }
}

void kp_fn_large_parser(const kp_rx_view& m) {
  kp_trace_rx(kp_large_name(m.type), m.type);
  for (const LargeRow& r : kLarge) {
    if (r.type == m.type) {
      r.handler(m);
      return;
    }
  }
}

void kp_rx_dispatch(const kp_rx_view& m) {
  if (m.cls == KP_CLASS_NORMAL) {
    kp_fn_normal_parser(m);
  } else if (m.cls == KP_CLASS_LARGE) {
    kp_fn_large_parser(m);
  }
  if (m.route8 != KP_IAP_ORDER_MARK) {
    return;
  }
  switch (m.route9) {
  case IAP_IPP_RESTART:
    iap_fn_ipp_restart();
    break;
  case IAP_AOM_LED:
    iap_fn_aom_led(m);
    break;
  case IAP_DOWNLOAD_REQ:
    iap_fn_download_req(m);
    break;
  default:
    break;
  }
}

void kp_fn_large_link_test(const kp_rx_view& m) {
  const kp_link_answer a = kp_parse_link_answer({m.payload, m.payload_length});
  kp_mcb.link_test_ttl = a.period;
  if (a.good) {
    kp_mcb.kp_fail_limit = a.limit;
    kp_report_message(KP_EVENT_LINK_TEST_SUCCESS, 0, 0, nullptr, nullptr);
  } else {
    kp_report_message(KP_EVENT_LINK_TEST_FAIL, 0, 0, nullptr, nullptr);
  }
}

void kp_fn_normal_dgp_date(const kp_rx_view& m) {
  if (g_date_set) {
    return; // only the first date since start sets the clock
  }
  struct tm tm {};
  if (!kp_parse_date({m.payload, m.payload_length}, &tm)) {
    kp_trace(KP_TRACE_LEVEL, "KP: date out of range, ignored");
    return;
  }
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) {
    kp_trace(KP_TRACE_LEVEL, "KP: date beyond the clock's range, ignored");
    return;
  }
  const struct timespec ts { t, 0 };
  osTimeOfDaySet(&ts);
  g_date_set = true;
}

void kp_rx_power_on() { g_date_set = false; }
