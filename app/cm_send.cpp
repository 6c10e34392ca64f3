// The senders of the main queue: each kind owns a ring of message slots
// and posts a slot's address. They may run at interrupt level (key and
// hook scans) as well as in tasks.
#include "app_internal.h"
#include "app_mcb.h"
#include "appmain.h"
#include "led.h"
#include "mvx.h"
#include "os/console.h"
#include "os/log.h"

#include <cstring>

// Builds event messages and posts their addresses to the main queue without waiting. Key, network
// and RTCP senders each fill a slot of their own ring through post_main, which checks the fill
// level, logs failures and turns the outcome into 1 or 0. Since only an address is queued, a slot
// must stay untouched until the main task has copied it, and the limit on waiting messages ensures
// that. LED requests bypass this queue and go straight to the LED task.
uint32_t pppoe_auth_fail = 0;

namespace {

mvx_msg_ring<cm_message, MAIN_RING_SLOTS> to_uiu_msg;
mvx_msg_ring<cm_message, MAIN_RING_SLOTS> to_network_msg;
mvx_msg_ring<cm_message, RTCP_RING_SLOTS> to_rtcp_msg;

void queue_error(const char* name, uint32_t rc, uint32_t count) {
  logMsg("[%s]Queue error(rc=%d, count=%d)\n", reinterpret_cast<os_arg_t>(name),
         static_cast<os_arg_t>(rc), static_cast<os_arg_t>(count));
}

// Posts a slot of ring when fewer messages than its size wait in the whole
// queue. postError names the sender in the log when the post fails.
template <size_t N, typename Fill>
int post_main(mvx_msg_ring<cm_message, N>& ring, const char* name, const char* postError,
              Fill fill) {
  // Refuses only when there is neither a queue nor a main task, as before the first creation or
  // after a deletion.
  if (main_qid == 0 && main_mcb.main_task_created == 0) {
    return 0;
  }
  // N is both ring size and limit. With fewer than N messages waiting in the whole queue, fewer
  // than N slots of this ring can be waiting, so the next slot in turn is free.
  const mvx_ring_result r = ring.post(main_qid, N, fill);
  if (r.status == mvx_ring_status::full) {
    queue_error(name, r.rc, r.count);
  } else if (r.status == mvx_ring_status::failed) {
    logMsg(postError);
  }
  return r.status == mvx_ring_status::posted ? 1 : 0;
}

} // namespace

uint32_t cm_message_count() {
  uint32_t count = 0;
  if (main_qid == 0 || XqInquiry(main_qid, &count) != MVX_OK) {
    // An unknown count is reported as 1, so callers do not mistake it for an empty queue.
    return 1;
  }
  return count;
}

int check_main_queue_count(const char* name, uint32_t limit) {
  uint32_t count = 0;
  const uint32_t rc = XqInquiry(main_qid, &count);
  // A failed inquiry is treated like a full queue: both are logged and give 0.
  if (rc == MVX_OK && count < limit) {
    return 1;
  }
  queue_error(name, rc, count);
  return 0;
}

int cm_send_to_uiu_message(uint32_t event, uint32_t key, uint32_t data) {
  return post_main(to_uiu_msg, "cm_send_to_uiu_message()",
                   "cm_send_to_uiu_message(): XqPost Error!\n", [&](cm_message& m) {
                     m.msg_class = EVENT_UIU;
                     m.event = event & 0xFF;
                     // Keys are cut to 8 bits, the width of the message field, while the duration
                     // keeps all 32.
                     m.data.uiu.key = static_cast<uint8_t>(key);
                     m.data.uiu.duration = data;
                   });
}

int cm_send_to_network_message(uint32_t event, uint32_t b1, uint32_t b2, const char* text) {
  const uint32_t ev = event & 0xFF;
  return post_main(to_network_msg, "cm_send_to_network_message()",
                   "cm_send_to_network_message(): XqPost Error!\n", [&](cm_message& m) {
                     m.msg_class = EVENT_NETWORK;
                     m.event = ev;
                     if (ev == NETWORK_EVENT_LINK) {
                       m.data.link.port = static_cast<uint8_t>(b1);
                       m.data.link.state = static_cast<uint8_t>(b2);
                     } else if (ev == NETWORK_EVENT_IP_CONFLICT ||
                                ev == NETWORK_EVENT_MAC_CONFLICT) {
                       if (text != nullptr) {
                         // Copies at most 87 characters, leaving the last byte to the NUL that the
                         // main task sets after taking the message.
                         std::strncpy(m.data.text, text, CM_TEXT_MAX);
                       }
                     } else if (ev == NETWORK_EVENT_PPPOE) {
                       if (b1 == 0) {
                         logMsg("NETWORK_EVENT_PPPOE: LINK FAIL\n");
                       } else if (b1 == 1) {
                         // Set while the slot is being filled, so the start-up's wait can see it
                         // without the main task handling the message.
                         pppoe_auth_fail = 1;
                         logMsg("NETWORK_EVENT_PPPOE: AUTH FAIL\n");
                       }
                       m.data.reason = static_cast<uint8_t>(b1);
                     }
                   });
}

int cm_send_to_rtcp_message(uint32_t /*ignored*/, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return post_main(to_rtcp_msg, "cm_send_to_rtcp_message()",
                   "cm_send_to_rtcp_message(): XqPost Error!\n", [&](cm_message& m) {
                     m.msg_class = EVENT_RTCP;
                     // Here b and c keep their low 16 bits and d its low 8; 0x12345 in b arrives
                     // as 0x2345.
                     m.data.rtcp.a = a;
                     m.data.rtcp.b = static_cast<uint16_t>(b);
                     m.data.rtcp.c = static_cast<uint16_t>(c);
                     m.data.rtcp.d = static_cast<uint8_t>(d);
                   });
}

int cm_send_to_led_message(uint32_t event, uint32_t led, uint32_t colour, uint32_t rate) {
  return led_report_message(event & 0xFF, led, colour & 0xFF, rate & 0xFF);
}

// Nothing is posted for these kinds; the result is a constant 1.
int cm_send_to_dsp_message() { return 1; }
int cm_send_to_lcd_message() { return 1; }

int cm_send_to_rtp_message() {
  osPrintf("cm_send_to_rtp_message(): for test\n");
  return 1;
}

void cm_send_power_on() {
  // Resets the rings, so no slot contents or positions carry over into the next start.
  to_uiu_msg = {};
  to_network_msg = {};
  to_rtcp_msg = {};
  pppoe_auth_fail = 0;
}
