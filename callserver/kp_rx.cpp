// The receive task's work: each 2-tick step reads the signal socket, checks
// the header and the sender, and runs a server datagram through the class
// parsers, the IAP orders marked in the routing bytes, the link-test answer
// and the date.
#include "kp_internal.h"

#include "app/app.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "upgrade/upgrade.h"

#include <cstring>

namespace {

bool g_date_set;
uint8_t g_rx_buf[KP_RX_BUF_LEN];

// The receive dump never shows the set-up request's password.
void dump(const uint8_t* data, size_t length) {
  size_t hideFrom = length;
  size_t hideTo = length;
  if (length > 11 && data[10] == KP_CLASS_LARGE && data[11] == LARGE_AOM_SETUP_REQ) {
    hideFrom = KP_HEADER_LEN + 82;
    hideTo = KP_HEADER_LEN + 90;
  }
  osPrintf("      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
  osPrintf("-------------------------------------------------------");
  for (size_t i = 0; i < length; ++i) {
    if (i % 16 == 0) {
      osPrintf("\n%04x  ", static_cast<unsigned>(i));
    }
    if (i >= hideFrom && i < hideTo) {
      osPrintf("** ");
    } else {
      osPrintf("%02x ", data[i]);
    }
  }
  osPrintf("\n-------------------------------------------------------\n");
}

// The sender check: the server in use, the primary's registration answers,
// and anyone while the plug-and-play multicast search runs.
bool senderAccepted(const kp_rx_view& m) {
  if (app_get_pnp_enable_kdxorvane() != 0 && mcast_search_running != 0) {
    return true;
  }
  if (current_server_addr != 0 && current_server_addr == kp_server_addr(kp_mcb.server_ip)) {
    return true;
  }
  return m.cls == KP_CLASS_LARGE && m.type == LARGE_VERS_CHECK && current_server_addr != 0 &&
         current_server_addr == kp_server_addr(kp_mcb.primary_server);
}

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

// ---- the receive step ------------------------------------------------------

namespace {

// Datagrams a receive step may drop before it gives up until the next one.
constexpr int kDropsPerStep = 256;

// Reads the next waiting datagram into g_rx_buf: its length, or -1 when
// nothing waits.
int readWaiting(int fd) {
  net::fd_set readable;
  NET_FD_ZERO(&readable);
  NET_FD_SET(fd, &readable);
  net::timeval poll{0, 0};
  if (net::select(fd + 1, &readable, nullptr, nullptr, &poll) <= 0) {
    return -1;
  }
  std::memset(g_rx_buf, 0, sizeof g_rx_buf);
  net::sockaddr_in from{};
  int fromLen = sizeof from;
  const int n = net::recvfrom(fd, reinterpret_cast<char*>(g_rx_buf), sizeof g_rx_buf, 0,
                              reinterpret_cast<net::sockaddr*>(&from), &fromLen);
  if (n >= 0) {
    current_server_addr = from.sin_addr.s_addr;
    nwx_inet_ntoa_b(from.sin_addr.s_addr, current_server_ip);
  }
  return n;
}

} // namespace

// One server datagram per step, as the handlers expect; what is dropped on
// the way to it (other senders, bad headers) costs the step nothing, so a
// flood from elsewhere does not starve the server's answers.
void rx_with_kp_system() {
  if (kp_mcb.wan_link == 0) {
    taskDelay(50);
    return;
  }
  const int fd = kp_mcb.kp_phone_sock_fd;
  if (fd < 0) {
    return;
  }
  for (int dropped = 0; dropped < kDropsPerStep; ++dropped) {
    const int n = readWaiting(fd);
    if (n < 0) {
      return;
    }
    if (upgrade_param.busy != 0) {
      return;
    }
    kp_rx_view m{};
    if (!kp_rx_parse(g_rx_buf, static_cast<size_t>(n), &m)) {
      continue;
    }
    if (LOW_RX_MESSEAGE_DEBUG != 0) {
      kp_trace(INFO, "Receive MSG DATA");
      dump(g_rx_buf, static_cast<size_t>(n));
    }
    if (!senderAccepted(m)) {
      kp_trace(KP_TRACE_LEVEL, "KP: datagram from %s dropped (server %s)", current_server_ip,
               kp_mcb.server_ip);
      continue;
    }
    kp_rx_dispatch(m);
    return;
  }
}
