// The client's frame: control block, event ring, sockets, senders, the
// receive task "tMVX_KPRX" with its 2-tick poll, the transmit task "KPTX"
// with "KPTQ" and its four timers, and the creation of it all.
#include "kp_internal.h"

#include "app/app.h"
#include "upgrade/upgrade.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/log.h"
#include "storage/env.h"

#include <cstring>

kp_mcb_t kp_mcb;
mvx_msg_ring<kp_event_msg, KP_RING_SLOTS> mem_msg;
net::sockaddr_in kp_sock_local;
net::sockaddr_in kp_sock_server;
net::sockaddr_in kp_sock_media;
net::sockaddr_in primary_svr_sock;
char current_server_ip[64];
uint32_t current_server_addr;
uint32_t LOW_RX_MESSEAGE_DEBUG;
uint32_t kp_msg_tx_tid;
uint32_t kp_msg_tx_qid;
int kp_msg_rx_tid;

namespace {

uint32_t g_rotation;
uint8_t g_rx_buf[KP_RX_BUF_LEN];

void fillAddr(net::sockaddr_in* a, uint32_t addr, uint16_t port) {
  std::memset(a, 0, sizeof *a);
  a->sin_len = sizeof *a;
  a->sin_family = NET_AF_INET;
  a->sin_port = NET_HTONS(port);
  a->sin_addr.s_addr = addr;
}

// The address of a dotted text; 0 for anything that cannot be a server
// (not dotted, or the broadcast address).
uint32_t serverAddr(const char* text) {
  if (!kp_is_dotted(text)) {
    return 0;
  }
  const uint32_t a = net::inet_addr(text);
  return a == NET_INADDR_NONE ? 0 : a;
}

const net::sockaddr* sa(const net::sockaddr_in* a) {
  return reinterpret_cast<const net::sockaddr*>(a);
}

// A datagram socket bound to local, or -1 after the failure's line.
int openBound(const net::sockaddr_in& local, const char* socketError, const char* bindError) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    osPrintf("%s", socketError);
    return -1;
  }
  if (net::bind(fd, sa(&local), sizeof local) < 0) {
    osPrintf("%s", bindError);
    net::close(fd);
    return -1;
  }
  return fd;
}

kp_tx_result sendOne(int fd, const net::sockaddr_in& to, const uint8_t* buffer, int length,
                     const char* error) {
  if (kp_mcb.wan_link == 0) {
    return kp_tx_result::none;
  }
  if (to.sin_addr.s_addr == 0) {
    osPrintf("%s: no valid server address\n", error);
    return kp_tx_result::failed;
  }
  const int n = fd < 0 ? -1
                       : net::sendto(fd, reinterpret_cast<const char*>(buffer), length, 0, sa(&to),
                                     sizeof to);
  if (n != length) {
    // one datagram or none: a tail sent on its own would be a message of its own
    osPrintf("%s", error);
    return kp_tx_result::failed;
  }
  return kp_tx_result::sent;
}

// The senders' own convention: 0 without sending (WAN link down), else 1,
// with a tick's pause after a datagram went out.
int paced(kp_tx_result r) {
  if (r == kp_tx_result::sent) {
    taskDelay(1);
  }
  return r == kp_tx_result::none ? 0 : 1;
}

int rxEntry(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
            os_arg_t, os_arg_t) {
  return kp_msg_rx_task();
}

void spawnRx() { kp_msg_rx_tid = taskSpawn("tMVX_KPRX", 2, 0, 16384, rxEntry); }

void copyText(char* field, const char* text) {
  if (text != nullptr) {
    kp_copy_text(field, KP_EVENT_TEXT_LEN, text);
  }
}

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
  if (current_server_addr != 0 && current_server_addr == serverAddr(kp_mcb.server_ip)) {
    return true;
  }
  return m.cls == KP_CLASS_LARGE && m.type == LARGE_VERS_CHECK && current_server_addr != 0 &&
         current_server_addr == serverAddr(kp_mcb.primary_server);
}

} // namespace

// ---- sockets ----------------------------------------------------------------

void kp_refresh_server_sock() {
  fillAddr(&kp_sock_server, serverAddr(kp_mcb.server_ip), kp_mcb.kp_phone_port);
}

void init_socket_for_kp() {
  char ipa[32] = "";
  sys_getenv_copy("IPA", ipa, sizeof ipa);
  const uint32_t local = kp_is_dotted(ipa) ? net::inet_addr(ipa) : NET_INADDR_ANY;
  fillAddr(&kp_sock_local, local, kp_mcb.kp_phone_port);
  kp_refresh_server_sock();
  fillAddr(&kp_sock_media, NET_INADDR_ANY, kp_mcb.kp_rtpport);
}

void make_socket_for_signal() {
  kp_mcb.kp_phone_sock_fd =
      openBound(kp_sock_local, "make_socket_for_kp : socket error for manager_info_index\n",
                "make_socket_for_kp : binding error for kp server\n");
}

void init_socket_for_rtp() {
  kp_mcb.kp_media_sock_fd = openBound(
      kp_sock_media, "tx_media_port_with_kp_system : socket error for manager_info_index\n",
      "tx_with_media_kp_system : binding error for media socket\n");
}

void close_socket_for_rtp() {
  if (kp_mcb.kp_media_sock_fd >= 0) {
    net::close(kp_mcb.kp_media_sock_fd);
  }
  kp_mcb.kp_media_sock_fd = -1;
}

// ---- senders ------------------------------------------------------------

kp_tx_result kp_tx_server(const uint8_t* buffer, int length) {
  return sendOne(kp_mcb.kp_phone_sock_fd, kp_sock_server, buffer, length,
                 "Error in sending kp signal\n");
}

kp_tx_result kp_tx_primary(const uint8_t* buffer, int length) {
  return sendOne(kp_mcb.kp_phone_sock_fd, primary_svr_sock, buffer, length,
                 "Error in sending kp signal to primary server\n");
}

kp_tx_result kp_tx_rotation(const uint8_t* buffer, int length) {
  if (kp_mcb.wan_link == 0) {
    return kp_tx_result::none;
  }
  if (g_rotation++ % 2 == 0) {
    return kp_tx_server(buffer, length);
  }
  net::sockaddr_in media = kp_sock_server;
  media.sin_port = NET_HTONS(kp_mcb.kp_rtpport);
  init_socket_for_rtp();
  int n = -1;
  if (kp_mcb.kp_media_sock_fd >= 0 && media.sin_addr.s_addr != 0) {
    n = net::sendto(kp_mcb.kp_media_sock_fd, reinterpret_cast<const char*>(buffer), length, 0,
                    sa(&media), sizeof media);
  }
  close_socket_for_rtp();
  if (n != length) {
    osPrintf("## Error in sending kp signal:tx_with_kp_system_in_rotation(), len = %d ##\n", n);
    return kp_tx_result::failed;
  }
  return kp_tx_result::sent;
}

int tx_with_kp_system(const uint8_t* buffer, int length) {
  return paced(kp_tx_server(buffer, length));
}

int tx_to_primary_system(const uint8_t* buffer, int length) {
  return paced(kp_tx_primary(buffer, length));
}

int tx_with_kp_system_in_rotation(const uint8_t* buffer, int length) {
  return paced(kp_tx_rotation(buffer, length));
}

// ---- events -----------------------------------------------------------------

int kp_report_message(uint32_t code, uint32_t value1, uint32_t value2, const char* text1,
                      const char* text2) {
  if (kp_msg_tx_qid == 0) {
    return 0;
  }
  const mvx_ring_result r = mem_msg.post(kp_msg_tx_qid, KP_RING_SLOTS, [&](kp_event_msg& m) {
    m.code = code & 0xFFFF;
    m.value1 = value1;
    m.value2 = value2;
    copyText(m.text1, text1);
    copyText(m.text2, text2);
  });
  if (r.status == mvx_ring_status::full) {
    osPrintf("[%s]Queue error(rc=%d, count=%d)\n", "kp_report_message", static_cast<int>(r.rc),
             static_cast<int>(r.count));
  } else if (r.status == mvx_ring_status::failed) {
    logMsg("[%s]: XqPost Error!\n", reinterpret_cast<os_arg_t>("kp_report_message"));
  }
  return r.status == mvx_ring_status::posted ? 1 : 0;
}

// ---- timers -----------------------------------------------------------------

uint32_t kptimer_start(uint32_t handle, uint32_t seconds, uint32_t reload) {
  return XtmrStart(handle, seconds * static_cast<uint32_t>(sysClkRateGet()), reload);
}

uint32_t kptimer_abort(uint32_t handle) { return XtmrAbort(handle); }

void kp_timer_start(kp_timer& t, uint32_t seconds) {
  t.running = 1;
  kptimer_start(t.handle, seconds, 0);
}

void kp_timer_stop(kp_timer& t) {
  t.running = 0;
  kptimer_abort(t.handle);
}

void kp_msg_tx_init() {
  struct Row {
    kp_timer* timer;
    uint32_t code;
    const char* name;
  } rows[] = {
      {&kp_mcb.auth_timer, KP_EVENT_PHONE_START_TIMER, "Auth retry Timer"},
      {&kp_mcb.alive_timer, LINK_TEST_TIMER, "Alive Timer"},
      {&kp_mcb.led_timer, KP_EVENT_LED_TOGGLE_TIMER, "State check Timer"},
      {&kp_mcb.primary_timer, PRIMARY_SERVER_CHECK_TIMER, "primary_svr_check_timer"},
  };
  for (const Row& r : rows) {
    std::memset(&r.timer->msg, 0, sizeof r.timer->msg);
    r.timer->msg.code = r.code;
    r.timer->running = 0;
    const uint32_t rc = kp_msg_tx_qid == 0
                            ? MVX_BAD_QUEUE
                            : XtmrCreate(0, kp_msg_tx_qid, mvx_msg_word(&r.timer->msg), &r.timer->handle);
    if (rc != MVX_OK) {
      osPrintf("%s: Failed. rc = %d\n", r.name, static_cast<int>(rc));
    }
  }
}

// ---- tasks ------------------------------------------------------------------

void kp_msg_tx_task(uint32_t /*argument*/) {
  kp_msg_tx_init();
  for (;;) {
    uint32_t got = 0;
    XevWait(KP_QUEUE_EVENT, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    kp_msg_tx_event_handler();
  }
}

int kp_msg_rx_task() {
  for (;;) {
    rx_with_kp_system();
    taskDelay(2);
  }
}

void rx_with_kp_system() {
  if (kp_mcb.wan_link == 0) {
    taskDelay(50);
    return;
  }
  const int fd = kp_mcb.kp_phone_sock_fd;
  if (fd < 0) {
    return;
  }
  net::fd_set readable;
  NET_FD_ZERO(&readable);
  NET_FD_SET(fd, &readable);
  net::timeval poll{0, 0};
  if (net::select(fd + 1, &readable, nullptr, nullptr, &poll) <= 0) {
    return;
  }
  std::memset(g_rx_buf, 0, sizeof g_rx_buf);
  net::sockaddr_in from{};
  int fromLen = sizeof from;
  const int n = net::recvfrom(fd, reinterpret_cast<char*>(g_rx_buf), sizeof g_rx_buf, 0,
                              reinterpret_cast<net::sockaddr*>(&from), &fromLen);
  if (n < 0) {
    return;
  }
  current_server_addr = from.sin_addr.s_addr;
  nwx_inet_ntoa_b(from.sin_addr.s_addr, current_server_ip);
  kp_rx_view m{};
  if (upgrade_param.busy != 0 || !kp_rx_parse(g_rx_buf, static_cast<size_t>(n), &m)) {
    return;
  }
  if (LOW_RX_MESSEAGE_DEBUG != 0) {
    kp_trace(INFO, "Receive MSG DATA");
    dump(g_rx_buf, static_cast<size_t>(n));
  }
  if (!senderAccepted(m)) {
    kp_trace(KP_TRACE_LEVEL, "KP: datagram from %s dropped (server %s)", current_server_ip,
             kp_mcb.server_ip);
    return;
  }
  kp_rx_dispatch(m);
}

// ---- creation ---------------------------------------------------------------

int kp_Task_create(uint32_t level) {
  if (kp_msg_tx_tid != 0) {
    osPrintf("kp_Task_create: the client exists already\n");
    return 1;
  }
  std::memset(&kp_mcb, 0, sizeof kp_mcb);
  kp_mcb.spy_key = ql_spy_table_add_entry("CM", level, 0);
  hwu_get_ip_address(&kp_mcb.own_ip);
  kp_mcb.kp_phone_port = KP_SIGNAL_PORT;
  kp_mcb.kp_rtpport = KP_MEDIA_PORT;
  kp_read_slot(1, kp_mcb.server_ip, kp_mcb.PHONE_ID, kp_mcb.PHONE_PASS);
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  kp_mcb.phone_start_time = 10;
  kp_mcb.link_test_ttl = 5;
  kp_mcb.hook_status = 0;
  kp_mcb.lpm_port = KP_NO_LPM_PORT;
  kp_mcb.wan_link = 1;
  kp_mcb.kp_fail_limit = 4; // until a KP server gives its own
  kp_mcb.led_period = 1;
  std::memcpy(kp_mcb.primary_server, kp_mcb.server_ip, sizeof kp_mcb.primary_server);
  std::memcpy(kp_mcb.primary_id, kp_mcb.PHONE_ID, sizeof kp_mcb.primary_id);
  std::memcpy(kp_mcb.primary_pass, kp_mcb.PHONE_PASS, sizeof kp_mcb.primary_pass);

  init_socket_for_kp();
  make_socket_for_signal();
  kp_make_iap_phone_start(&kp_mcb);
  kp_make_kp_phone_start(&kp_mcb);

  // KPTX makes its timers on KPTQ first thing: both exist before it runs
  taskLock();
  XtAttr task{};
  std::memcpy(task.name, "KPTX", 5);
  task.priority = 3;
  task.stackSize = 32768;
  uint32_t rc = XtCreate(&task, kp_msg_tx_task, 0, &kp_msg_tx_tid);
  if (rc != MVX_OK) {
    osPrintf("KP Tx Task: Failed. rc = %d\n", static_cast<int>(rc));
  }
  XqAttr queue{};
  std::memcpy(queue.name, "KPTQ", 5);
  queue.depth = KP_QUEUE_DEPTH;
  queue.owner = kp_msg_tx_tid;
  queue.events = KP_QUEUE_EVENT;
  rc = XqCreate(&queue, &kp_msg_tx_qid);
  if (rc != MVX_OK) {
    osPrintf("KP Tx Queue Task: Failed. rc = %d", static_cast<int>(rc));
    kp_msg_tx_qid = 0;
  }
  taskUnlock();
  spawnRx();
  kp_shell_register();

  if (main_mcb.setup_started != 0) {
    osPrintf(" ### AOM Setup Menu Running !!!!! \n");
    return 1;
  }
  if (app_get_pnp_enable_kdxorvane() != 0) {
    kp_run_boot_profile();
    kp_report_message(KP_EVENT_MCAST_REGISTER, 0, 0, nullptr, nullptr);
  } else {
    kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
  }
  return 1;
}

// ---- debug entry points and accessors ---------------------------------------

int kp_show_status(int verbose, int dump_on) {
  if (verbose != 0) {
    const kp_mcb_t& m = kp_mcb;
    osPrintf("proto_search\t= %d\n", static_cast<int>(m.proto_search));
    osPrintf("protocol     \t= %s\n", m.protocol == KP_PROTOCOL_IAP ? "IAP" : "KP");
    osPrintf("place_mode     \t= %d\n", m.place_mode);
    osPrintf("kp_phone_port   = %d\n", m.kp_phone_port);
    osPrintf("kp_rtpport      = %d\n", m.kp_rtpport);
    osPrintf("lpm_port        = %d\n", m.lpm_port);
    osPrintf("spk_use         = %d\n", m.spk_use);
    osPrintf("hook_status     = %d\n", static_cast<int>(m.hook_status));
    osPrintf("phone_start_time = %d\n", m.phone_start_time);
    osPrintf("auth_success    = %d\n", static_cast<int>(m.auth_success));
    osPrintf("link_test_ttl   = %d\n", m.link_test_ttl);
    osPrintf("wan_link        = %d\n", static_cast<int>(m.wan_link));
    osPrintf("network_error   = %d\n", static_cast<int>(m.network_error));
    osPrintf("auth_success    = %s\n", m.auth_success != 0 ? "TRUE" : "FALSE");
    osPrintf("PHONE_START fail= %d\n", m.phone_start_fail);
    osPrintf("LINK TEST fail  = %d\n", m.link_test_fail);
    osPrintf("kp_phone_sock_fd =%d\n", m.kp_phone_sock_fd);
    osPrintf("kp_media_sock_fd =%d\n", m.kp_media_sock_fd);
    osPrintf("frame_size =%d\n", m.frame_size);
  }
  LOW_RX_MESSEAGE_DEBUG = dump_on != 0 ? 1 : 0;
  return 1;
}

int kp_signal_restart() {
  const int tid = taskNameToId("tMVX_KPRX");
  if (tid != ERROR) {
    taskDelete(tid);
  }
  spawnRx();
  return 1;
}

kp_mcb_t* kp_get_kp_mcb() { return &kp_mcb; }
uint32_t kp_get_current_protocol() { return kp_mcb.protocol; }
uint32_t kp_get_auth_success() { return kp_mcb.auth_success; }
int kp_get_media_fd() { return kp_mcb.kp_media_sock_fd; }
uint16_t get_v_port() { return kp_mcb.lpm_port; }
uint8_t kp_get_tos() { return kp_mcb.tos; }
void kp_set_tos(uint8_t tos) { kp_mcb.tos = tos; }

void kp_task_power_on() {
  // sockets of an earlier kernel run in this process would keep the port
  // (0 is never ours: the block starts zeroed before any creation)
  for (int fd : {kp_mcb.kp_phone_sock_fd, kp_mcb.kp_media_sock_fd}) {
    if (fd > 0) {
      net::close(fd);
    }
  }
  std::memset(&kp_mcb, 0, sizeof kp_mcb);
  mem_msg = {};
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  g_rotation = 0;
  current_server_ip[0] = '\0';
  current_server_addr = 0;
  LOW_RX_MESSEAGE_DEBUG = 0;
  kp_msg_tx_tid = 0;
  kp_msg_tx_qid = 0;
  kp_msg_rx_tid = 0;
}
