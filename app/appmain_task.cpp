// The main task "MAIN": takes one event message at a time from "MAIQ" and
// routes it by class to the key actions (or the boot-key menu), the LED
// actions and the network handling.
#include "app_create.h"
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "app_internal.h"
#include "app_mcb.h"
#include "appmain.h"
#include "boot_menu.h"
#include "led.h"
#include "board/board.h"
#include "netattach/netattach.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "os/log.h"

#include <cstdio>
#include <cstring>

// Runs the application's event loop and owns the task, queue and key timers behind it. The task
// sleeps on an event flag, then drains the queue, copying each message out of its sender's slot
// before handling it. The low byte of the class picks the handler, and for key events the boot
// mode decides between the normal actions and the boot-key menu. Handlers run one after another in
// this single task, so one that waits holds up the messages behind it. State is shared with the
// senders and the menu through main_mcb, main_qid and main_tid.
uint32_t main_qid = 0;
uint32_t main_tid = 0;
const char* const Event_str[5] = {"IDLE", "LINK: 0_UP", "LINK: 0_DOWN", "LINK: 1_UP",
                                  "LINK: 1_DOWN"};

namespace {

// Lets the hook and call state be cleared on the first creation only, so a restart of the main
// task keeps them.
bool first_create = true;

constexpr uint32_t MAIN_PRIORITY = 3;
constexpr uint32_t MAIN_STACK = 16384;
constexpr uint32_t MAIN_QUEUE_DEPTH = 500;
constexpr int IP_CHANGED_WAIT = 2500; // 5 s

uint16_t spy() { return main_mcb.spy_sm; }

// The pointer to member names a timer block inside main_mcb, so one loop can set up all the timers
// from the table.
struct key_timer {
  uiu_timer_block appmain_mcb::*block;
  uint32_t event;
  const char* failure;
};

constexpr key_timer key_timers[] = {
    {&appmain_mcb::short_key_timer, UIU_EVENT_SHORT_KEY_TIMEOUT,
     "UIU Short Key Timer Init Failed.\n"},
    {&appmain_mcb::long_key_timer, UIU_EVENT_LONG_KEY_TIMEOUT, "UIU Long Key Timer Init Failed.\n"},
    {&appmain_mcb::continue_timer, UIU_EVENT_CONTINUE_TIMEOUT, "UIU Continue Timer Init Failed.\n"},
    {&appmain_mcb::same_key_timer, UIU_EVENT_SAME_KEY_TIMEOUT, "UIU SameKey Timer Init Failed.\n"},
    {&appmain_mcb::min_key_timer, UIU_EVENT_MIN_KEY_TIMEOUT, "UIU MinKey Timer Init Failed.\n"},
    {&appmain_mcb::key_rest_timer, UIU_EVENT_KEY_REST_TIMEOUT, "UIU Key Rest Timer Init Failed.\n"},
};

// The MAC text regrouped: its hexadecimal digits in three groups of four.
void mac_groups(const char* text, char* out, size_t size) {
  size_t n = 0;
  size_t digits = 0;
  // Two bytes may be written per turn, a separator and a digit, and n + 2 < size still leaves room
  // for the NUL. For example 00:11:22:33:44:55 becomes 0011:2233:4455.
  for (const char* p = text; *p != '\0' && n + 2 < size; ++p) {
    if (*p == ':') {
      continue;
    }
    // Separators come before the fifth and ninth digits only; a longer text simply extends the
    // last group.
    if (digits == 4 || digits == 8) {
      out[n++] = ':';
    }
    out[n++] = *p;
    ++digits;
  }
  out[n] = '\0';
}

void link_event(const cm_message& m) {
  // Up is the value 0, so every other state counts as down.
  const bool up = m.data.link.state == LINK_STATE_UP;
  if (m.data.link.port == LINK_PORT_WAN) {
    Xspy(spy(), EVENT, up ? "[SM]: LINK - WAN CONNECT" : "[SM]: LINK - WAN DISCONNECT");
    // The same WAN port event is kept in a different word for each mode: wan_link when the network
    // type is non-zero, switch_link when it is 0.
    uint32_t& flag = QVP70XX_get_network_type() != 0 ? main_mcb.wan_link : main_mcb.switch_link;
    flag = up ? 1 : 0;
    kpi_network_report_wan_link(up ? 1 : 0);
  } else if (m.data.link.port == LINK_PORT_PC) {
    Xspy(spy(), EVENT, up ? "[SM]: LINK - PC CONNECT" : "[SM]: LINK - PC DISCONNECT");
    main_mcb.pc_link = up ? 1 : 0;
  }
}

void ip_conflict_event(const cm_message& m) {
  uint32_t own = 0;
  hwu_get_ip_address(&own);
  if (own == 0) {
    return; // no address yet: nothing to defend
  }
  Xspy(spy(), EVENT, "IP_CONFLICT EVENT");
  osPrintf("IP Conflict : %s\n", m.data.text);
  char copy[CM_DATA_BYTES];
  app_copy_text(copy, sizeof copy, m.data.text);
  save_conflict_macaddress(copy);
  osPrintf("IP Conflict : %s\n", copy);
  // Eight spare bytes are more than enough: the copy has at most 87 characters and regrouping adds
  // at most two separators while dropping the old ones.
  char groups[CM_DATA_BYTES + 8];
  mac_groups(copy, groups, sizeof groups);
  osPrintf("IP Conflict : %s\n", groups);
  kpi_network_report_conflict();
}

void network_event(const cm_message& m) {
  Xspy(spy(), EVENT, "==> EVENT_NETWORK");
  switch (m.event) {
  case NETWORK_EVENT_LINK:
    link_event(m);
    break;
  case NETWORK_EVENT_IP_CONFLICT:
    ip_conflict_event(m);
    break;
  case NETWORK_EVENT_MAC_CONFLICT:
    Xspy(spy(), EVENT, "MAC_CONFLICT EVENT");
    osPrintf("MAC Conflict : %s\n", m.data.text);
    kpi_network_report_conflict();
    break;
  case NETWORK_EVENT_IP_CHANGED:
    // The delay blocks the whole main task, so no key, LED or link message is handled during it.
    // reset_reason does not return, so the loop never resumes after this event.
    taskDelay(IP_CHANGED_WAIT);
    reset_reason("IP Changed");
    break;
  case NETWORK_EVENT_IP_CONFLICT_RELEASE:
    osPrintf("IP conflict clear!!!\n");
    kpi_network_report_conflict_release();
    break;
  // NETWORK_EVENT_PPPOE also ends here: its sender has already set pppoe_auth_fail where needed,
  // so nothing is left to do.
  default:
    break;
  }
}

void dispatch(const cm_message& m) {
  // Read before the class is known, but it has a meaning only in the EVENT_UIU branch, the one
  // place that uses it.
  const uint32_t key = m.data.uiu.key;
  switch (m.msg_class & 0xFF) {
  case EVENT_UIU:
    Xspy(spy(), EVENT, "==> EVENT_UIU");
    if (main_mcb.boot_mode == APP_BOOT_NORMAL) {
      uiu_action_api(m.event, key, m.data.uiu.duration);
    } else {
      uiu_menu_api(m.event, key, m.data.uiu.duration);
    }
    break;
  // These classes are only traced. Because of the fall-through a DSP message leaves three trace
  // lines, an RTP message two, and RTCP and LCD one each.
  case EVENT_DSP:
    Xspy(spy(), EVENT, "==> EVENT_DSP");
    [[fallthrough]];
  case EVENT_RTP:
    Xspy(spy(), EVENT, "==> EVENT_RTP");
    [[fallthrough]];
  case EVENT_RTCP:
  case EVENT_LCD:
    Xspy(spy(), EVENT, "==> EVENT_LCD");
    osPrintf("EVENT_DSP/EVENT_RTP/EVENT_RTCP/EVENT_LCD\n");
    break;
  case EVENT_LED:
    Xspy(spy(), EVENT, "==> EVENT_LED");
    led_action_api(m.data.led.led, m.data.led.colour, m.data.led.action);
    break;
  // Accepted silently, so this class does not reach the unknown-event trace.
  case 6:
    break;
  case EVENT_NETWORK:
    network_event(m);
    break;
  default:
    Xspy(spy(), EVENT, "MAIN: ******* Unknown Event(%d) **********", m.msg_class & 0xFF);
    break;
  }
}

} // namespace

void appmain_task_create() {
  if (first_create) {
    main_mcb.hook_flag = 0;
    main_mcb.call_state[0] = 0;
    main_mcb.call_state[1] = 0;
    first_create = false;
  }
  // The task comes first because the queue needs its id as owner. The task begins with the event
  // wait, so it does not need main_qid at that moment.
  const XtAttr attr = app_task_attr("MAIN", MAIN_PRIORITY, MAIN_STACK);
  uint32_t rc = XtCreate(&attr, appmain_task, 0, &main_tid);
  if (rc != MVX_OK) {
    logMsg("MAIN Task: Failed. rc = %d\n", static_cast<os_arg_t>(rc));
  }
  // Names MAIN as owner and the event bit that appmain_task waits for, which ties a post to the
  // task's wake-up.
  const XqAttr q = app_queue_attr("MAIQ", MAIN_QUEUE_DEPTH, main_tid, MAIN_QUEUE_EVENT);
  rc = XqCreate(&q, &main_qid);
  if (rc != MVX_OK) {
    logMsg("MAIN Queue Task: Failed. rc = %d", static_cast<os_arg_t>(rc));
  }
  for (const key_timer& k : key_timers) {
    uiu_timer_block& b = main_mcb.*k.block;
    // Class and event are fixed here once; whoever starts a timer fills in only the key. The timer
    // is given the address of this message, so the block must outlive it, which main_mcb does as a
    // global.
    b.msg.msg_class = EVENT_UIU;
    b.msg.event = k.event;
    if (XtmrCreate(0, main_qid, mvx_msg_word(&b.msg), &b.timer) != MVX_OK) {
      logMsg(k.failure);
    }
  }
  main_mcb.main_task_created = 1;
}

void appmain_task_delete() {
  // With both words at 0, post_main turns messages away while no main task exists to take them.
  main_qid = 0;
  main_mcb.main_task_created = 0;
  const int tid = taskNameToId("tMVX_MAIN");
  if (tid != ERROR) {
    // through the executive when it is its task, so its slot is given back
    if (main_tid != 0 && TCB_INVALID(main_tid) == 0 && mvxTaskVx2Ziz(tid) == main_tid) {
      XtDelete(main_tid);
    } else {
      taskDelete(tid);
    }
  }
}

int cm_appmain_restart() {
  // Deletion has to come first: it compares against main_tid, which the creation overwrites with
  // the new task's id.
  appmain_task_delete();
  appmain_task_create();
  return 1;
}

void appmain_task(uint32_t /*unused*/) {
  for (;;) {
    uint32_t got = 0;
    // The event bit says that something arrived, not how many messages, so the handler keeps
    // taking until the receive fails.
    XevWait(MAIN_QUEUE_EVENT, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    appmain_event_handler();
  }
}

void appmain_event_handler() {
  for (;;) {
    uint32_t word = 0;
    if (XqWait(main_qid, MVX_WAIT_FOREVER, &word) != MVX_OK) {
      return; // empty (or no queue): back to the event wait
    }
    // The slot belongs to its sender's ring again as soon as it is taken.
    cm_message m = mvx_msg_copy<cm_message>(word);
    // Ends the text at the last of the 88 bytes, so the conflict handlers can print it as a string
    // whatever the sender left there.
    m.data.text[CM_TEXT_MAX] = '\0';
    // Counts what is still waiting after the message just taken; it is also 1 when the queue
    // cannot be asked.
    const uint32_t behind = cm_message_count();
    if (behind > 0) {
      Xspy(spy(), EVENT, "[MCU]: current main qid count = %d\n", behind);
    }
    dispatch(m);
  }
}

void uiu_action_api(uint32_t event, uint32_t key, uint32_t data) {
  (void)data;
  Xspy(spy(), ENTER, "uiu_action_api()");
  switch (event & 0xFF) {
  case UIU_EVENT_KEY_DOWN:
    Xspy(spy(), ENTER, "[MCU]: Key Down(%d)", key);
    kpi_uiu_report_key_down(key);
    break;
  case UIU_EVENT_KEY_UP:
    Xspy(spy(), ENTER, "[MCU]: Key Up event(%d)", key);
    kpi_uiu_report_key_up(key);
    osPrintf("[UIU_EVENT_KEY_UP] keyid = %d , led_data = %d \n", key, 0);
    break;
  case UIU_EVENT_HOOK_OFF:
    Xspy(spy(), ENTER, "[MCU]: Hook Off.");
    main_mcb.hook_flag = 1;
    break;
  case UIU_EVENT_HOOK_ON:
    Xspy(spy(), ENTER, "[MCU]: Hook On.");
    main_mcb.hook_flag = 0;
    break;
  case UIU_EVENT_LONG_KEY_TIMEOUT:
    Xspy(spy(), ENTER, "[MCU]: Longkey Press.(%d)", key);
    break;
  case UIU_EVENT_CONTINUE_TIMEOUT:
    Xspy(spy(), ENTER, "Long Repeated(%d)", key);
    break;
  case UIU_EVENT_SAME_KEY_TIMEOUT:
    Xspy(spy(), ENTER, "[MCU]: timeout for same key check");
    // The timer has run out, so the remembered key is dropped; 255 stands for no key.
    main_mcb.same_key_timer.running = 0;
    main_mcb.last_key = 255;
    break;
  case UIU_EVENT_MIN_KEY_TIMEOUT:
    break;
  default:
    logMsg("????? UIU Task: unknown message(eventid:%d, keyId:%d) \n\n",
           static_cast<os_arg_t>(event & 0xFF), static_cast<os_arg_t>(key));
    break;
  }
}

void led_action_api(uint32_t led, uint32_t colour, uint32_t action) {
  // The action value alone picks the request: 0 turns off, 1 to 6 flickers, 7 turns on. Action 3,
  // for example, becomes LED_FLICKER_EVENT with rate 3.
  if (action == 0) {
    led_report_message(LED_OFF_EVENT, led, colour, action);
  } else if (action <= 6) {
    led_report_message(LED_FLICKER_EVENT, led, colour, action);
  } else if (action == 7) {
    led_report_message(LED_ON_EVENT, led, colour, action);
  } else {
    osPrintf("Unknown led_action\n\n");
  }
}

uint32_t appmain_timer_start(uint32_t timer, uint32_t ms, uint32_t reload) {
  // At 500 ticks a second, 1000 ms gives 500 ticks and 1 ms is rounded down to 0. Only the low 16
  // bits count, so 65536 ms also gives 0.
  const uint32_t ticks = (ms & 0xFFFF) * static_cast<uint32_t>(sysClkRateGet()) / 1000;
  return XtmrStart(timer, ticks, reload & 0xFFFF);
}

uint32_t appmain_timer_abort(uint32_t timer) { return XtmrAbort(timer); }

uint32_t apptimer_start(uint32_t timer, uint32_t seconds, uint32_t reload) {
  // The time is scaled from seconds, 10 becoming 5000 at 500 ticks a second, but reload is passed
  // on unscaled, as in appmain_timer_start.
  const uint32_t ticks = (seconds & 0xFFFF) * static_cast<uint32_t>(sysClkRateGet());
  return XtmrStart(timer, ticks, reload & 0xFFFF);
}

uint32_t apptimer_abort(uint32_t timer) { return XtmrAbort(timer); }

void uiu_timer_test() { XtmrAbort(main_mcb.same_key_timer.timer); }

int cm_check_message(const char* name, int verbose) {
  uint32_t count = 0;
  const uint32_t rc = XqInquiry(main_qid, &count);
  if (verbose != 0) {
    logMsg("cm count in the message = %d\n", static_cast<os_arg_t>(count));
  }
  // Exactly 20 waiting messages still pass; 21 restart the main task with a new queue and give 0.
  // A failed inquiry restarts nothing and gives 1.
  if (rc == MVX_OK && count > MAIN_RING_SLOTS) {
    logMsg("%s Successful return. cm count in the message = %d\n", reinterpret_cast<os_arg_t>(name),
           static_cast<os_arg_t>(count));
    cm_appmain_restart();
    return 0;
  }
  return 1;
}

const char* app_get_event_string(uint32_t index) {
  // The index is unsigned, so a negative argument turns into a large number and also yields the
  // empty text.
  return index < sizeof Event_str / sizeof Event_str[0] ? Event_str[index] : "";
}

void appmain_power_on() {
  // Clears the ids and re-arms first_create, so the next creation resets the hook and call state
  // again.
  main_qid = 0;
  main_tid = 0;
  first_create = true;
}
