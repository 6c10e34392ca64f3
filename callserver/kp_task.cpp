// The client's frame: its control block, the receive task "tMVX_KPRX"
// with its 2-tick poll, the transmit task "KPTX" with "KPTQ", and the
// creation of it all.
#include "kp_internal.h"

#include "app/app.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/log.h"

#include <cstring>

// Creates the client and runs its two tasks: one polls the sockets for incoming messages, the
// other waits for the queue's event and passes control to kp_msg_tx_event_handler. Both work on
// the single kp_mcb, which kp_Task_create fills before either task runs. Creation ends by posting
// the first event, which sets the state machine going, unless the setup menu is running.
// kp_task_power_on closes the sockets and clears the task ids, so that the client can be created
// again.
kp_mcb_t kp_mcb;
char current_server_ip[64];
uint32_t current_server_addr;
uint32_t LOW_RX_MESSEAGE_DEBUG;
uint32_t kp_msg_tx_tid;
uint32_t kp_msg_tx_qid;
int kp_msg_rx_tid;

namespace {

int rxEntry(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
            os_arg_t, os_arg_t) {
  return kp_msg_rx_task();
}

void spawnRx() { kp_msg_rx_tid = taskSpawn("tMVX_KPRX", 2, 0, 16384, rxEntry); }

} // namespace

// ---- tasks ------------------------------------------------------------------

void kp_msg_tx_task(uint32_t /*argument*/) {
  kp_msg_tx_init();
  for (;;) {
    uint32_t got = 0;
    // The handler waits on the queue by itself, so this wait matters only at the start and after
    // the handler has returned.
    XevWait(KP_QUEUE_EVENT, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    kp_msg_tx_event_handler();
  }
}

int kp_msg_rx_task() {
  for (;;) {
    rx_with_kp_system();
    // The pause gives other tasks the processor when the receive call returns without having
    // waited.
    taskDelay(2);
  }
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
  // The memset left 0, which could be a real descriptor; -1 marks a socket not yet open.
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  kp_mcb.phone_start_time = 10;
  kp_mcb.link_test_ttl = 5;
  kp_mcb.hook_status = 0;
  kp_mcb.lpm_port = KP_NO_LPM_PORT;
  // The link counts as up until a report says otherwise. With 0 here, changeSlot could not search
  // for another server before the first WAN-up event.
  kp_mcb.wan_link = 1;
  kp_mcb.led_period = 1;
  // Slot 1 is kept as the primary, so that onSuccess can still find its address after the client
  // has moved to another slot.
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
  // Five bytes: the four letters and the closing zero.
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
  // The queue needs the task's id as owner, so the task is created first, and the task lock keeps
  // it from running before its queue exists.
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

  // With the setup menu running, the tasks exist but no first event is posted, so registration
  // does not start from here.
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
  // Set on every call, whatever verbose is: kp_show_status(0, 0) prints nothing but switches the
  // dump off.
  LOW_RX_MESSEAGE_DEBUG = dump_on != 0 ? 1 : 0;
  return 1;
}

// Replaces only the receive task, found by its name. The sockets and kp_mcb stay as they are, so a
// registration in progress is kept.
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
  // With the old descriptors closed and replaced by -1, a second call finds nothing to close.
  kp_mcb.kp_phone_sock_fd = -1;
  kp_mcb.kp_media_sock_fd = -1;
  current_server_ip[0] = '\0';
  current_server_addr = 0;
  LOW_RX_MESSEAGE_DEBUG = 0;
  kp_msg_tx_tid = 0;
  kp_msg_tx_qid = 0;
  kp_msg_rx_tid = 0;
  kp_sock_power_on();
  kp_event_power_on();
}

