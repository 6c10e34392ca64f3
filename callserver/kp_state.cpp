// The registration and link-test state machine of the transmit task: one
// handler per event code, in a table. The client's state is spread over
// flags of kp_mcb (registered, timers running, slot in use).
#include "kp_internal.h"

#include "app/app.h"
#include "upgrade/upgrade.h"
#include "mvx.h"
#include "os/console.h"
#include "os/kernel.h"

#include <cstring>

// Takes events off the transmit queue one at a time and runs the handler that each code selects,
// until a handler ends the run. The handlers share kp_mcb: registration repeats on auth_timer
// until a success event stops it and starts link tests on alive_timer, and too many unanswered
// tests lead back to registration. While a slot other than 1 serves, primary_timer keeps probing
// the primary server. The multicast handlers repeat a request on a timer of their own and finish
// by posting KP_IDLE, which starts the normal registration.
uint32_t max_link_test_fail_count;
uint32_t toggle_led;

namespace {

// A handler gives true to end the run: the task waits for the queue event
// again (and so looks at the upgrade busy word again).
using Handler = bool (*)(const kp_event_msg& ev);

const char* authText() { return kp_mcb.auth_success != 0 ? "OK" : "NOK"; }

void stopIfRunning(kp_timer& t) {
  if (t.running != 0) {
    kp_timer_stop(t);
  }
}

void startRegistration() { kp_fn_wide_phone_start(&kp_mcb); }

// Every registration cycle starts over in the IAP flavour. The KP failure
// limit stays what a server gave last (0 until one answers a link test).
void newCycle() {
  kp_mcb.proto_search = 0;
  kp_mcb.protocol = KP_PROTOCOL_IAP;
}

// Picks the server slot for the next registration. An answer from the primary wins and selects
// slot 1. Otherwise the search moves on from the current slot, but only with the WAN link up; with
// it down the slot stays, since no server could answer anyway.
void changeSlot() {
  newCycle();
  if (kp_mcb.primary_answered != 0) {
    current_server_index = 1; // the primary is back
  } else if (kp_mcb.wan_link == 1) {
    current_server_index = next_server_check(current_server_index);
  }
  char address[16];
  char id[17];
  char password[16];
  getServer(address, id, password);
  kp_refresh_server_sock();
}

// Starts registration from nothing, with the success flag and both failure counts cleared.
// auth_timer is armed before the request goes out, so a request without an answer comes back
// through onPhoneStartTimer.
bool onIdle(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP:       <======== KP_IDLE");
  kp_trace(KP_TRACE_LEVEL, "KP: PHONE_START START(retry time = %dsec)", kp_mcb.phone_start_time);
  kp_mcb.phone_start_time = 10;
  kp_mcb.link_test_ttl = 5;
  kp_mcb.auth_success = 0;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.link_test_fail = 0;
  kp_mcb.lpm_port = KP_NO_LPM_PORT;
  kp_timer_start(kp_mcb.auth_timer, kp_mcb.phone_start_time);
  kp_trace(KP_TRACE_LEVEL, "KP: Protocol : IAP");
  newCycle();
  startRegistration();
  return false;
}

bool onPhoneStartTimer(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP:       <======== KP_EVENT_PHONE_START_TIMER");
  kp_trace(KP_TRACE_LEVEL, "KP: current status : AUTH %s", authText());
  // The timer has expired by itself, so only the client's flag needs clearing.
  kp_mcb.auth_timer.running = 0;
  stopIfRunning(kp_mcb.alive_timer);
  if (kp_mcb.auth_success != 0) {
    return false;
  }
  kp_timer_start(kp_mcb.auth_timer, kp_mcb.phone_start_time);
  // onLedToggle restarts this timer at each expiry, so the LEDs blink until onSuccess stops it.
  kp_timer_start(kp_mcb.led_timer, kp_mcb.led_period);
  ++kp_mcb.phone_start_fail;
  // Every third failure moves to another slot: the count goes 1, 2, 3, then back to 0. If the link
  // is down or an upgrade is busy at 3, the count runs on and the next chance is at 6.
  if (kp_mcb.wan_link == 1 && upgrade_param.busy == 0 && kp_mcb.phone_start_fail % 3 == 0) {
    changeSlot();
    kp_mcb.phone_start_fail = 0;
  }
  startRegistration();
  return false;
}

// Moves the client from registering to link testing: the registration timers stop, the client
// counts as registered, and the first link test goes out at once with alive_timer already armed to
// catch a missing answer.
bool onSuccess(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP:       <======== KP_EVENT_PHONE_START_SUCCESS");
  kp_timer_stop(kp_mcb.auth_timer);
  kp_trace(KP_TRACE_LEVEL, "KP: PHONE_START Message timer stop");
  kp_timer_stop(kp_mcb.led_timer);
  key_led_half(1);
  // The delay holds the whole transmit task, so queued events wait for these 500 ticks.
  taskDelay(500);
  key_led_all(0);
  kp_fn_wide_request_aominfo();
  stopIfRunning(kp_mcb.alive_timer);
  kp_mcb.auth_success = 1;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.link_test_fail = 0;
  kp_mcb.init_data_done = 1;
  kp_trace(KP_TRACE_LEVEL, "KP: LINK_TEST Send");
  // Saved after the server has accepted, not in changeSlot, so that slots merely tried on the way
  // are not recorded.
  save_current_server_index(current_server_index);
  kp_timer_start(kp_mcb.alive_timer, kp_mcb.link_test_ttl);
  kp_fn_wide_link_test();
  kp_trace(KP_TRACE_LEVEL, "KP: link test every %d sec", kp_mcb.link_test_ttl);
  // An earlier answer of the primary is used up by now. Left set, it would send the next
  // onLinkTestTimer straight into its failure branch.
  kp_mcb.primary_answered = 0;
  // Slot 1 is the primary itself, so there is nothing to probe for beside it.
  if (current_server_index == 1) {
    stopIfRunning(kp_mcb.primary_timer);
    return false;
  }
  std::memset(&primary_svr_sock, 0, sizeof primary_svr_sock);
  primary_svr_sock.sin_len = sizeof primary_svr_sock;
  primary_svr_sock.sin_family = NET_AF_INET;
  primary_svr_sock.sin_port = NET_HTONS(kp_mcb.kp_phone_port);
  // Only a dotted text is converted. Any other text, or one that inet_addr rejects, ends as
  // address 0 and never as the all-ones value.
  primary_svr_sock.sin_addr.s_addr =
      kp_is_dotted(kp_mcb.primary_server) ? net::inet_addr(kp_mcb.primary_server) : 0;
  if (primary_svr_sock.sin_addr.s_addr == NET_INADDR_NONE) {
    primary_svr_sock.sin_addr.s_addr = 0;
  }
  kp_timer_start(kp_mcb.primary_timer, kp_mcb.link_test_ttl);
  kp_fn_primary_phone_start(&kp_mcb);
  return false;
}

bool onAuthError(const kp_event_msg& ev) {
  kp_trace(KP_TRACE_LEVEL, "KP:       <======== KP_EVENT_AUTH_ERROR (%s%s)", ev.text1, ev.text2);
  return false;
}

// Counts a test as failed before its answer is known; onLinkTestSuccess sets the count back to 0.
// With the limit 3, expiries 1 to 3 without an answer each send another test, and the fourth gives
// up the server and registers again. The event is also posted by the primary handlers to force
// that change.
bool onLinkTestTimer(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP: LINK_TEST_TIMER");
  kp_trace(KP_TRACE_LEVEL, "KP: AUTH %s, link_test_ttl = %d sec, LINK TEST fail = %d", authText(),
           kp_mcb.link_test_ttl, kp_mcb.link_test_fail);
  kp_timer_stop(kp_mcb.alive_timer);
  ++kp_mcb.link_test_fail;
  max_link_test_fail_count = kp_mcb.protocol == KP_PROTOCOL_KP ? kp_mcb.kp_fail_limit : 3;
  // An answer from the primary skips the count, so the client leaves a working server to return to
  // slot 1.
  if (kp_mcb.link_test_fail <= max_link_test_fail_count && kp_mcb.primary_answered == 0) {
    if (kp_mcb.auth_success != 0) {
      kp_timer_start(kp_mcb.alive_timer, kp_mcb.link_test_ttl);
      kp_fn_wide_link_test();
    }
    return false;
  }
  kp_mcb.auth_success = 0;
  kp_mcb.phone_start_fail = 0;
  // In plug-and-play mode the client asks the multicast group again instead of trying another
  // slot. The event is posted before the run ends, so it is waiting when the task comes back to
  // the queue.
  if (app_get_pnp_enable_kdxorvane() != 0) {
    kp_mcb.proto_search = 0;
    kp_mcb.protocol = KP_PROTOCOL_IAP;
    osPrintf("[KDX Orvane] Link Test Fail...Start Registration Process again !!\n");
    kp_report_message(KP_EVENT_MCAST_REGISTER, 0, 0, nullptr, nullptr);
    return true;
  }
  kp_timer_start(kp_mcb.auth_timer, kp_mcb.phone_start_time);
  // primary_answered is still set if the primary caused this, and changeSlot then goes to slot 1;
  // onSuccess clears it later.
  changeSlot();
  // The client now registers with the primary directly, so the separate probing must end.
  if (current_server_index == 1 && kp_mcb.primary_timer.running != 0) {
    osPrintf("[%s: %d] primary_svr_check_tmrid stopped !!!\n", "kp_msg_tx_event_handler", __LINE__);
    kp_timer_stop(kp_mcb.primary_timer);
  }
  startRegistration();
  return false;
}

bool onLinkTestSuccess(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP:       <======== KP_EVENT_LINK_TEST_SUCCESS");
  kp_timer_stop(kp_mcb.alive_timer);
  kp_mcb.link_test_fail = 0;
  // An answer that arrives after the registration was lost must not start the link tests again.
  if (kp_mcb.auth_success != 0) {
    kp_timer_start(kp_mcb.alive_timer, kp_mcb.link_test_ttl);
  }
  return false;
}

bool onLinkTestFail(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP: fail link_status in the LARGE_LINK_TEST");
  return false;
}

// Asks for one item per event: the scan starts at 0 each time and requests the first item whose
// flag is still 0. With flags 0 to 4 set it requests item 5 and returns. Once all 12 are set it
// closes the initial data phase and starts the link tests. onSuccess also sets init_data_done, and
// while that is set this handler ends the run at once.
bool onDataReq(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP:       <======== KP_EVENT_DATA_REQ");
  if (kp_mcb.init_data_done != 0) {
    return true;
  }
  // Cleared before sending, so the busy notice goes out once, ahead of the first request, and not
  // with each item.
  if (kp_mcb.program_busy_pending != 0) {
    kp_mcb.program_busy_pending = 0;
    kp_fn_wide_program_busy(1);
  }
  for (uint32_t i = 0; i < 12; ++i) {
    if (kp_mcb.init_data_flags[i] == 0) {
      kp_fn_wide_data_req(kp_get_req_data_sid(i));
      return false;
    }
  }
  kp_mcb.init_data_done = 1;
  kp_fn_wide_program_busy(0);
  kp_fn_wide_initial_end();
  kp_mcb.link_test_fail = 0;
  kp_fn_wide_link_test();
  kp_timer_start(kp_mcb.alive_timer, kp_mcb.link_test_ttl);
  return true;
}

bool onHookOn(const kp_event_msg& /*ev*/) {
  // The hook state is kept even while unregistered; only the report to the server needs a
  // registration.
  kp_mcb.hook_status = 0;
  if (kp_mcb.auth_success != 0) {
    kp_fn_wide_event_data(KP_EV_HOOK_ON, 0);
  }
  taskDelay(100);
  return false;
}

bool onHookOff(const kp_event_msg& /*ev*/) {
  kp_mcb.hook_status = 1;
  if (kp_mcb.auth_success != 0) {
    kp_fn_wide_event_data(KP_EV_HOOK_OFF, 0);
  }
  return false;
}

// Serves four event codes, the fourth through the default branch. Keys pressed while unregistered
// are dropped, not kept for later.
bool onKey(const kp_event_msg& ev) {
  osPrintf("PORT_EVENT_KEY event received !!!!\n");
  if (kp_mcb.auth_success == 0) {
    return false;
  }
  const uint8_t k = static_cast<uint8_t>(ev.value1);
  switch (ev.code) {
  case KP_EVENT_KEY:
    kp_fn_wide_event_data(KP_EV_KEY_RELEASED, k);
    break;
  case KP_EVENT_DIGIT:
    kp_fn_wide_event_data(KP_EV_DIGIT, k);
    break;
  case KP_EVENT_KEY_41:
    // The sum is cut to 8 bits: 5 goes out as 53, and 250 would wrap to 42.
    kp_fn_wide_event_data(KP_EV_KEY_41, static_cast<uint8_t>(k + 48));
    break;
  default:
    kp_fn_wide_event_data(KP_EV_KEY_42, static_cast<uint8_t>(k + 48));
    break;
  }
  return false;
}

bool onWanDown(const kp_event_msg& /*ev*/) {
  key_led_from_to(36, 40, 1);
  kp_trace(KP_TRACE_LEVEL, "KP: WAN DISCONNECT !!!");
  kp_mcb.wan_link = 0;
  return false;
}

bool onWanUp(const kp_event_msg& /*ev*/) {
  key_led_from_to(36, 40, 0);
  kp_trace(KP_TRACE_LEVEL, "KP: WAN CONNECTTED !!!");
  kp_mcb.wan_link = 1;
  return false;
}

bool onConflict(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP: NETWORK ERROR(IP Conflict) !!!");
  key_led_from_to(60, 64, 1);
  taskDelay(500);
  key_led_from_to(60, 64, 0);
  kp_mcb.network_error = 1;
  return false;
}

bool onConflictRelease(const kp_event_msg& /*ev*/) {
  kp_trace(KP_TRACE_LEVEL, "KP: IP CONFLICT RELEASE !!!");
  kp_mcb.network_error = 0;
  return false;
}

bool onLedToggle(const kp_event_msg& /*ev*/) {
  kp_timer_stop(kp_mcb.led_timer);
  key_led_from_to(0, 4, toggle_led == 0 ? 1 : 0);
  // The phase survives a stop of the timer, so a later blink may begin with either half.
  toggle_led ^= 1;
  kp_timer_start(kp_mcb.led_timer, kp_mcb.led_period);
  return false;
}

// Repeats the probe of the primary every 10 seconds until it answers. The first wait, set in
// onSuccess, is link_test_ttl instead.
bool onPrimaryCheck(const kp_event_msg& /*ev*/) {
  kp_timer_stop(kp_mcb.primary_timer);
  if (kp_mcb.primary_answered != 0) {
    osPrintf("[%s : %d]\n", "kp_msg_tx_event_handler", __LINE__);
    kp_mcb.link_test_fail = 10;
    kp_report_message(LINK_TEST_TIMER, 0, 0, nullptr, nullptr);
    return false;
  }
  osPrintf("PRIMARY_SERVER_CHECK_TIMER...running...\n");
  kp_fn_primary_phone_start(&kp_mcb);
  kp_timer_start(kp_mcb.primary_timer, 10);
  return false;
}

bool onPrimaryAnswered(const kp_event_msg& /*ev*/) {
  kp_timer_stop(kp_mcb.primary_timer);
  kp_mcb.primary_answered = 1;
  osPrintf("[%s : %d]\n", "kp_msg_tx_event_handler", __LINE__);
  // onLinkTestTimer raises this to 11, past its limit of 3 for IAP. With a larger kp_fail_limit,
  // primary_answered alone still takes it into the failure branch.
  kp_mcb.link_test_fail = 10;
  kp_report_message(LINK_TEST_TIMER, 0, 0, nullptr, nullptr);
  return false;
}

bool onMcastRegister(const kp_event_msg& /*ev*/) {
  mcast_try_count = 0;
  mcast_timer_ttl = 10;
  // Built anew at each start, so the request carries the address held in the environment now.
  kp_make_mcast_request();
  // The timer is created once and kept for later searches. It delivers the address of
  // mcast_timer_msg, so that message must stay in place for the timer's whole life.
  if (mcast_timer_id == 0) {
    std::memset(&mcast_timer_msg, 0, sizeof mcast_timer_msg);
    mcast_timer_msg.code = KP_EVENT_MCAST_TIMER;
    const uint32_t rc = XtmrCreate(
        0, kp_msg_tx_qid, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&mcast_timer_msg)),
        &mcast_timer_id);
    if (rc != MVX_OK) {
      osPrintf("mcast_timer : Faid. rc = %d\n", static_cast<int>(rc));
      mcast_timer_id = 0;
    }
  }
  mAPI_MCastSend(aomRegisterReqMsg, static_cast<int>(std::strlen(aomRegisterReqMsg)));
  // Without a timer the request above still goes out, but only once.
  if (mcast_timer_id != 0) {
    kptimer_start(mcast_timer_id, mcast_timer_ttl, 0);
    mcast_search_running = 1;
  }
  return false;
}

bool onMcastTimer(const kp_event_msg& /*ev*/) {
  kptimer_abort(mcast_timer_id);
  // Expiries 1 to 3 keep the interval of 10; from the fourth on it is 30, so a long search loads
  // the network less.
  if (++mcast_try_count >= 4) {
    mcast_timer_ttl = 30;
  }
  key_led_from_to(0, 4, 1);
  mAPI_MCastSend(aomRegisterReqMsg, static_cast<int>(std::strlen(aomRegisterReqMsg)));
  kptimer_start(mcast_timer_id, mcast_timer_ttl, 0);
  mcast_search_running = 1;
  return false;
}

// Ends the search and hands over to the ordinary registration through KP_IDLE. The count and
// interval go back to their starting values.
bool onMcastDone(const kp_event_msg& /*ev*/) {
  if (mcast_timer_id != 0) {
    kptimer_abort(mcast_timer_id);
  }
  mcast_search_running = 0;
  mcast_try_count = 0;
  mcast_timer_ttl = 10;
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
  return false;
}

// Indexed by event code, so the order must match the numbering of the codes. A new code needs its
// handler at the same position; a missing one at the end would leave a null pointer that the range
// check lets through.
constexpr Handler kHandlers[KP_EVENT_COUNT] = {
    onIdle,
    onPhoneStartTimer,
    onSuccess,
    onAuthError,
    onLinkTestTimer,
    onLinkTestSuccess,
    onLinkTestFail,
    onDataReq,
    onHookOn,
    onHookOff,
    onKey,
    onKey,
    onKey,
    onKey,
    onWanDown,
    onWanUp,
    onConflict,
    onConflictRelease,
    onLedToggle,
    onPrimaryCheck,
    onPrimaryAnswered,
    onMcastRegister,
    onMcastTimer,
    onMcastDone,
};

// A timer's expiry that the client stopped (or started again) before the
// message was taken is stale: the executive timer is no longer in its
// expired state. Events posted by handlers are never stale.
bool stale(uint32_t entry) {
  struct Resident {
    const kp_event_msg* msg;
    uint32_t handle;
    bool clientRunning;
  } timers[] = {
      {&kp_mcb.auth_timer.msg, kp_mcb.auth_timer.handle, kp_mcb.auth_timer.running != 0},
      {&kp_mcb.alive_timer.msg, kp_mcb.alive_timer.handle, kp_mcb.alive_timer.running != 0},
      {&kp_mcb.led_timer.msg, kp_mcb.led_timer.handle, kp_mcb.led_timer.running != 0},
      {&kp_mcb.primary_timer.msg, kp_mcb.primary_timer.handle, kp_mcb.primary_timer.running != 0},
      {&mcast_timer_msg, mcast_timer_id, mcast_search_running != 0},
  };
  for (const Resident& t : timers) {
    if (entry == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.msg))) {
      uint32_t state = MVX_TMR_FREE;
      XtmrInquiry(t.handle, &state);
      // Both tests are needed: the flag catches a timer that was stopped, the state one that was
      // stopped and started again, whose flag is set although it is still counting.
      return !t.clientRunning || state != MVX_TMR_STATE_EXPIRED;
    }
  }
  return false;
}

} // namespace

void kp_msg_tx_event_handler() {
  // Looked at only on entry. While a run goes on, an upgrade that becomes busy does not stop it.
  if (upgrade_param.busy != 0) {
    return;
  }
  for (;;) {
    uint32_t entry = 0;
    if (XqWait(kp_msg_tx_qid, MVX_WAIT_FOREVER, &entry) != MVX_OK || entry == 0) {
      return;
    }
    kp_event_msg ev;
    // Handlers work on a copy, so posting events or restarting timers cannot change the event they
    // are handling.
    std::memcpy(&ev, reinterpret_cast<const void*>(static_cast<uintptr_t>(entry)), sizeof ev);
    if (stale(entry)) {
      kp_trace(KP_TRACE_LEVEL, "KP: stale expiry of event %u ignored", ev.code);
      continue;
    }
    // Guards the table index below; an unknown code is traced and skipped without ending the run.
    if (ev.code >= KP_EVENT_COUNT) {
      kp_trace(KP_TRACE_LEVEL, "KP: unrecognised event %u", ev.code);
      continue;
    }
    if (kHandlers[ev.code](ev)) {
      return;
    }
  }
}

void kp_state_power_on() {
  max_link_test_fail_count = 0;
  toggle_led = 0;
}
