// The main task "MAIN" and its queue "MAIQ": the application's event loop,
// the senders that fill a slot of their static ring and post its address,
// the key and LED actions, and the key timers.
//
// Senders never block and may be called at interrupt level. They give 1
// when the message was posted, 0 when it was dropped (no queue yet, 20
// messages waiting - 10 for RTCP - or a failed post).
#pragma once

#include "app/app.h"

#include <cstdint>

inline constexpr uint32_t MAIN_RING_SLOTS = 20;
inline constexpr uint32_t RTCP_RING_SLOTS = 10;
inline constexpr uint32_t MAIN_QUEUE_EVENT = 0x01;

extern uint32_t main_qid; // 0 while "MAIQ" does not exist
extern uint32_t main_tid;
extern const char* const Event_str[5];

// Creates "MAIN" (priority 3), "MAIQ" (depth 500) and the six key timers.
void appmain_task_create();
// Forgets the queue and deletes the task "tMVX_MAIN" (queue and timers stay).
void appmain_task_delete();
int cm_appmain_restart();
void appmain_task(uint32_t unused);
void appmain_event_handler();


// Messages waiting in "MAIQ" (1 when it cannot be asked).
uint32_t cm_message_count();
// 1 when fewer than limit messages wait, else logs the queue-error line and gives 0.
int check_main_queue_count(const char* name, uint32_t limit);
int cm_check_message(const char* name, int verbose);

void uiu_action_api(uint32_t event, uint32_t key, uint32_t data);
void led_action_api(uint32_t led, uint32_t colour, uint32_t action);

// ms (low 16 bits) x ticks per second / 1000; reload cut to 16 bits.
uint32_t appmain_timer_start(uint32_t timer, uint32_t ms, uint32_t reload);
uint32_t appmain_timer_abort(uint32_t timer);
uint32_t apptimer_start(uint32_t timer, uint32_t seconds, uint32_t reload);
uint32_t apptimer_abort(uint32_t timer);
void uiu_timer_test();
// The name of a link event 0-4 ("IDLE", "LINK: 0_UP", ...), "" outside.
const char* app_get_event_string(uint32_t index);

// Set by a PPPoE authentication failure event; ends the start-up's PPPoE wait.
extern uint32_t pppoe_auth_fail;
