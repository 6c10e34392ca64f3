// The transmit task's events and timers: the ring of event messages every
// sender posts to "KPTQ", and the timers of the state machine, whose
// resident messages go to the same queue.
#include "kp_internal.h"

#include "mvx.h"
#include "mvx_ring.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/log.h"

#include <cstring>

// Events reach the transmit task by two routes that meet in one queue. kp_report_message fills a
// slot of this ring and posts it, while a timer posts the message stored inside its own kp_timer
// and so takes no slot. The queue must exist first: until then events are refused and
// kp_msg_tx_init can create no timer.
mvx_msg_ring<kp_event_msg, KP_RING_SLOTS> mem_msg;

namespace {

// A null text leaves the field as it was; a longer one is limited to the field's size.
void copyText(char* field, const char* text) {
  if (text != nullptr) {
    kp_copy_text(field, KP_EVENT_TEXT_LEN, text);
  }
}

} // namespace

// ---- events -----------------------------------------------------------------

int kp_report_message(uint32_t code, uint32_t value1, uint32_t value2, const char* text1,
                      const char* text2) {
  if (kp_msg_tx_qid == 0) {
    return 0;
  }
  // The texts are copied into the slot, so the caller may reuse its buffers after the call. Only
  // the low 16 bits of the code are kept.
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
  // The timer counts in ticks: 3 seconds at 500 ticks per second are 1500.
  return XtmrStart(handle, seconds * static_cast<uint32_t>(sysClkRateGet()), reload);
}

uint32_t kptimer_abort(uint32_t handle) { return XtmrAbort(handle); }

// A reload of 0 makes the timer fire once. The expiry itself does not clear running.
void kp_timer_start(kp_timer& t, uint32_t seconds) {
  t.running = 1;
  kptimer_start(t.handle, seconds, 0);
}

void kp_timer_stop(kp_timer& t) {
  t.running = 0;
  kptimer_abort(t.handle);
}

// Each timer is given the address of its own message, which is posted again at each expiry, so
// kp_mcb must outlive the timers.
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
    // Without a queue no timer is created and the error is printed for each one. A failure does
    // not stop the rows after it.
    const uint32_t rc = kp_msg_tx_qid == 0
                            ? MVX_BAD_QUEUE
                            : XtmrCreate(0, kp_msg_tx_qid, mvx_msg_word(&r.timer->msg), &r.timer->handle);
    if (rc != MVX_OK) {
      osPrintf("%s: Failed. rc = %d\n", r.name, static_cast<int>(rc));
    }
  }
}

void kp_event_power_on() { mem_msg = {}; }
