// The LED task "LED": on, off and blink requests from its queue "LEDQ",
// one blink timer per blinking LED.
#include "app_internal.h"
#include "app_mcb.h"
#include "led.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "os/log.h"

// Serialises LED requests through one task, so its handlers can change the blink tables without a
// lock. led_report_message places a request in a ring slot and posts it to the queue; the task
// copies it out and switches the LED or starts or stops a timer. Timer expiries arrive on the same
// queue and toggle the LED. led_task_init must have created the queue before requests are posted.
led_mcb_t led_mcb{};
uint32_t led_qid = 0;
uint32_t led_tid = 0;
led_cadence def_ring_cadence_table[17]{};
ringled_msg ringled_timer_msg{};
uint32_t ringled_tmrid = 0;

namespace {

mvx_msg_ring<led_message, LED_RING_SLOTS> led_msg;

constexpr uint32_t NO_TIMER = LED_COUNT;
constexpr uint32_t RING_CADENCE_MAX = 16;

uint16_t spy() { return main_mcb.spy_led; }

// Stops the LED's running blink timer, if any, with the stop line.
void stop_blink(uint32_t led, const char* then) {
  // The timer index is not the LED number: a blink takes the first free timer, and owner records
  // which LED it serves.
  const uint32_t t = led_search_running_timer(led);
  if (t == NO_TIMER) {
    return;
  }
  osPrintf("Running...Stop(%d). and led %s\n", static_cast<int>(t), then);
  // Clearing the running mark makes on_timer ignore an expiry that is already queued, which
  // aborting the timer alone might not take back.
  led_mcb.running[t] = 0;
  ledtimer_abort(led_mcb.timer[t]);
}

void on_timer(const led_message& m) {
  Xspy(spy(), EVENT, "[LED]: LED_ONOFF_TIMER(0x%02x)", m.led);
  const uint32_t t = led_search_running_timer(m.led);
  if (t == NO_TIMER) {
    return; // stopped while this expiry waited in the queue
  }
  // The LEDs are single-colour: any colour lights the on phase.
  const uint32_t on = led_mcb.timer_msg[t].colour != 0 ? 1 : 0;
  // An even count means off and an odd count means on, so a new blink starts dark. The 16-bit
  // count wraps from 65535 to 0, which keeps the alternation.
  led_control(m.led, (led_mcb.toggle[t] % 2) == 0 ? 0 : on);
  ++led_mcb.toggle[t];
}

void on_flicker(const led_message& m) {
  Xspy(spy(), EVENT, "[LED]: LED_FLICKER_EVENT(0x%02x)", m.led);
  // Stopping the old blink first keeps at most one running timer per LED, which the running-timer
  // search relies on, and frees its slot for the search below.
  stop_blink(m.led, "OFF.");
  const uint32_t t = led_search_empty_timer();
  if (t == NO_TIMER) {
    osPrintf("Full run timer\n");
    return;
  }
  // The period is the time between toggles, so a full on and off cycle takes two periods: two
  // seconds at rate 1.
  uint32_t period = led_blink_period(m.rate);
  if (period == 0) {
    // No period of its own: blink at the slowest rate rather than not at all.
    period = led_blink_period(1);
  }
  led_mcb.owner[t] = static_cast<uint16_t>(m.led);
  led_mcb.running[t] = 1;
  led_mcb.toggle[t] = 0;
  // The timer was created with this message slot, so filling it here is enough to direct its
  // expiries to the new LED.
  led_mcb.timer_msg[t].led = m.led;
  led_mcb.timer_msg[t].colour = m.colour;
  // First expiry at the next tick: the LED goes off at once, then toggles.
  ledtimer_start(led_mcb.timer[t], 0, period);
}

void on_ring(const led_message& m) {
  Xspy(spy(), EVENT, "[LED]: LED_RING_EVENT(0x%02x)", m.led);
  // Index 16 is the last of the table's 17 entries; a larger one is reset to 0 in main_mcb itself,
  // so later requests see the corrected value.
  if (main_mcb.ring_cadence_index > RING_CADENCE_MAX) {
    Xspy(spy(), EVENT, "[LED]: RING CADENCE VALUE is incorrect!!(%d)", main_mcb.ring_cadence_index);
    main_mcb.ring_cadence_index = 0;
  }
  const led_cadence& c = def_ring_cadence_table[main_mcb.ring_cadence_index];
  // Each cadence step has an on and an off part, so 3 steps become 6. The loop below interleaves
  // them as on[0], off[0], on[1], off[1] and so on.
  ringled_timer_msg.steps = 2U * c.steps;
  ringled_timer_msg.position = 0;
  ringled_timer_msg.colour = m.colour;
  for (size_t i = 0; i < 4; ++i) {
    ringled_timer_msg.times[2 * i] = c.on[i];
    ringled_timer_msg.times[2 * i + 1] = c.off[i];
  }
}

void handle(const led_message& m) {
  switch (m.event) {
  case LED_ONOFF_TIMER:
    on_timer(m);
    break;
  case LED_ON_EVENT:
    Xspy(spy(), EVENT, "[LED]: LED_ON_EVENT(0x%02x)", m.led);
    // The blink has to stop before the LED is written, or its next expiry would change the LED
    // again.
    stop_blink(m.led, "ON");
    led_control(m.led, 1);
    break;
  case LED_FLICKER_EVENT:
    on_flicker(m);
    break;
  case LED_OFF_EVENT:
    Xspy(spy(), EVENT, "[LED]: LED_OFF_EVENT(0x%02x)", m.led);
    stop_blink(m.led, "OFF.");
    led_control(m.led, 0);
    break;
  case LED_RING_TIMER:
    break;
  case LED_RING_EVENT:
    on_ring(m);
    break;
  default:
    Xspy(spy(), MINOR, "[LED]: Unknown LED_EVENT");
    break;
  }
}

} // namespace

// Integer division rounds down: at 100 ticks a second, rate 4 gives 12 ticks and rate 5 gives 6. A
// clock below 16 ticks a second makes rate 5 come out as 0, which on_flicker replaces with the
// rate 1 period.
uint32_t led_blink_period(uint32_t rate) {
  const auto rate1 = static_cast<uint32_t>(sysClkRateGet());
  switch (rate) {
  case 1:
  case 6:
    return rate1;
  case 2:
    return rate1 / 2;
  case 3:
    return rate1 / 4;
  case 4:
    return rate1 / 8;
  case 5:
    return rate1 / 16;
  default:
    return 0;
  }
}

// Returns 1 when the request was posted and 0 when the ring was full or the post failed; the
// request is then lost unless the caller repeats it. The event keeps its low 16 bits, colour and
// rate their low 8.
int led_report_message(uint32_t event, uint32_t led, uint32_t colour, uint32_t rate) {
  const mvx_ring_result r = led_msg.post(led_qid, LED_RING_SLOTS, [&](led_message& m) {
    m.event = event & 0xFFFF;
    m.led = led;
    m.colour = static_cast<uint8_t>(colour);
    m.rate = static_cast<uint8_t>(rate);
  });
  if (r.status == mvx_ring_status::full) {
    osPrintf("[%s]Queue error(rc=%d, count=%d)\n", "led_report_message", static_cast<int>(r.rc),
             static_cast<int>(r.count));
  } else if (r.status == mvx_ring_status::failed) {
    logMsg("[%s]XqPost Error!\n", reinterpret_cast<os_arg_t>("led_report_message"));
  }
  return r.status == mvx_ring_status::posted ? 1 : 0;
}

void led_task_init() {
  // The task must not run before its queue exists: its first step puts
  // the blink timers on the queue.
  taskLock();
  const XtAttr attr = app_task_attr("LED", 80, 5000);
  uint32_t rc = XtCreate(&attr, led_task, 0, &led_tid);
  if (rc == MVX_OK) {
    osPrintf("[BOOTMSG] led_task: Success\n");
  } else {
    osPrintf("led_task: Fail. rc = %d\n", static_cast<int>(rc));
  }
  // The queue attributes need led_tid, so the task is created first and held back by the lock.
  const XqAttr q = app_queue_attr("LEDQ", 80, led_tid, LED_QUEUE_EVENT);
  rc = XqCreate(&q, &led_qid);
  if (rc != MVX_OK) {
    osPrintf("LED Queue Task: Failed. rc = %d\n", static_cast<int>(rc));
  }
  taskUnlock();
}

void led_task(uint32_t /*unused*/) {
  for (uint32_t t = 0; t < LED_COUNT; ++t) {
    // The event is set once for all later blinks; on_flicker fills in only the LED and colour.
    led_mcb.timer_msg[t].event = LED_ONOFF_TIMER;
    if (XtmrCreate(0, led_qid, mvx_msg_word(&led_mcb.timer_msg[t]), &led_mcb.timer[t]) != MVX_OK) {
      osPrintf("LED Timer Init Failed.\n");
    }
    led_mcb.toggle[t] = 0;
    led_mcb.running[t] = 0;
  }
  ringled_timer_init();
  for (;;) {
    uint32_t got = 0;
    XevWait(LED_QUEUE_EVENT, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    led_event_handler(got);
  }
}

void led_event_handler(uint32_t bits) {
  if ((bits & LED_QUEUE_EVENT) == 0) {
    return;
  }
  for (;;) {
    uint32_t word = 0;
    // The wait has no time limit, so the task stays in this loop, handling messages in turn, until
    // a wait fails and control returns to the event wait in led_task.
    if (XqWait(led_qid, MVX_WAIT_FOREVER, &word) != MVX_OK) {
      return;
    }
    handle(mvx_msg_copy<led_message>(word));
  }
}

// The first delay is in milliseconds but the reload is in ticks, each cut to 16 bits. At 100 ticks
// a second, 250 ms becomes 25 ticks, and anything under 10 ms becomes 0.
uint32_t ledtimer_start(uint32_t timer, uint32_t ms, uint32_t reload) {
  const uint32_t ticks = (ms & 0xFFFF) * static_cast<uint32_t>(sysClkRateGet()) / 1000;
  return XtmrStart(timer, ticks, reload & 0xFFFF);
}

uint32_t ledtimer_abort(uint32_t timer) { return XtmrAbort(timer); }

// There are as many timers as LEDs, so with one blink per LED a free timer remains for each LED
// that is not blinking.
uint32_t led_search_empty_timer() {
  for (uint32_t t = 0; t < LED_COUNT; ++t) {
    if (led_mcb.running[t] == 0) {
      return t;
    }
  }
  return NO_TIMER;
}

// Compares only the low byte of the LED number, just as led_control does, so 0x105 finds the timer
// of LED 5.
uint32_t led_search_running_timer(uint32_t led) {
  for (uint32_t t = 0; t < LED_COUNT; ++t) {
    if (led_mcb.running[t] != 0 &&
        static_cast<uint8_t>(led_mcb.owner[t]) == static_cast<uint8_t>(led)) {
      return t;
    }
  }
  return NO_TIMER;
}

void ringled_timer_init() {
  ringled_timer_msg.event = LED_RING_TIMER;
  const uint32_t rc = XtmrCreate(0, led_qid, mvx_msg_word(&ringled_timer_msg), &ringled_tmrid);
  if (rc != MVX_OK) {
    Xspy(spy(), MINOR, "RINGLED: Timer Failed. rc = %d", rc);
  }
}

// Resets only the variables, leaving def_ring_cadence_table as it is. Blinking needs led_task_init
// again, since the timer and queue ids are gone.
void led_power_on() {
  led_mcb = led_mcb_t{};
  led_qid = 0;
  led_tid = 0;
  ringled_timer_msg = ringled_msg{};
  ringled_tmrid = 0;
  led_msg = {};
}
