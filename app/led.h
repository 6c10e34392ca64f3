// The 64 key LEDs: the driver (registers for LEDs 0-51, GPIO pins for
// 52-63), range helpers that write the hardware from the calling task,
// and the LED task "LED" with its queue "LEDQ", which takes on, off and
// blink requests and runs a blink timer per blinking LED.
#pragma once

#include "app/app.h"

#include <cstdint>

inline constexpr uint32_t LED_RING_SLOTS = 40;
inline constexpr uint32_t LED_QUEUE_EVENT = 0x0A;


struct led_message {
  uint32_t event;
  uint32_t led;
  uint8_t colour; // 1 on, 0 off; a blinking LED shows it in its on phase
  uint8_t rate;   // blink rate 1-6
};

struct led_mcb_t {
  led_message timer_msg[LED_COUNT];
  uint32_t timer[LED_COUNT];
  uint16_t toggle[LED_COUNT];
  uint16_t owner[LED_COUNT];
  uint32_t running[LED_COUNT];
};

struct led_cadence {
  uint16_t steps;
  uint16_t on[4];
  uint16_t off[4];
};

struct ringled_msg {
  uint32_t event;
  uint32_t colour;
  uint32_t position;
  uint32_t steps;
  uint32_t times[8];
};

extern led_mcb_t led_mcb;
extern uint32_t led_qid;
extern uint32_t led_tid;
extern led_cadence def_ring_cadence_table[17];
extern ringled_msg ringled_timer_msg;
extern uint32_t ringled_tmrid;


// Creates "LED" (priority 80) and "LEDQ" (depth 80); once, at start-up.
void led_task_init();
void led_task(uint32_t unused);
void led_event_handler(uint32_t bits);
uint32_t ledtimer_start(uint32_t timer, uint32_t ms, uint32_t reload);
uint32_t ledtimer_abort(uint32_t timer);
// First free blink timer / the running one of an LED; 64 when none.
uint32_t led_search_empty_timer();
uint32_t led_search_running_timer(uint32_t led);
void ringled_timer_init();
// The blink period of a rate in ticks; 0 for a rate outside 1-6.
uint32_t led_blink_period(uint32_t rate);
