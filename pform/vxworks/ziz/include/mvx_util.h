// Services around the executive: CPU idle measurement, the panic switch,
// millisecond wrappers with simple results, and the clock text.
#pragma once

#include "mvx.h"

#include <cstdint>

// ---- idle measurement ------------------------------------------------------------

extern uint32_t vqe_pform_kips;            // instruction rate in thousands per second
extern uint32_t vqe_idle_max;              // idle count of a wholly idle max interval
extern uint32_t vqe_idle_count;            // thousands of instructions run by "IDLE"
extern uint32_t vqe_idle_measure_interval; // ms
extern uint32_t vqe_idle_print_interval;   // ms
extern uint32_t vqe_idle_max_interval;     // ms
extern uint32_t vqe_taskbeat_interval;     // ms
extern uint32_t vqe_heartbeat_enable;
extern uint32_t vqe_idle_auto_max;
extern uint32_t vqe_idle_value; // growth of the count in the last interval
inline constexpr uint32_t VQE_IDLE_HIST = 8192;
extern uint32_t vqe_idle_hist[VQE_IDLE_HIST];
extern uint32_t vqe_idle_hist_pos;
extern uint32_t vqe_measure_count;
// Heartbeat mode: consecutive beats in which the idle count did not move
// (held at 4); counted for a watcher, nothing acts on it.
extern uint32_t vqe_idle_stalled_beats;

// About 100 instructions of busy loop (also a short delay for device code).
void vqe_nops_100();
void vqe_nops_100_minus_loop();
// Creates "IDLE" (lowest priority, so it only ever takes what nobody else
// wants) and "MEAS" once. Gives 0, or the creation's result.
uint32_t ql_idle_create();
void vqe_idle_loop(uint32_t unused);
void vqe_measure_loop(uint32_t unused);

// ---- panic --------------------------------------------------------------------------

extern uint32_t vqe_ziz_running;
void vqe_panic(const char* reason);
void vqe_unpanic();

// ---- millisecond wrappers -------------------------------------------------------

inline constexpr uint32_t MVX_INVALID_HANDLE = 0xFFFFFFFF;

// ms x 500 / 1000, rounded down; never overflows.
uint32_t mvx_ms_to_ticks(uint32_t ms);
// Handle, or 0xFFFFFFFF after a perror line.
uint32_t mvx_create_task(const char* name, XtEntry entry, uint32_t argument, uint32_t priority,
                         uint32_t stack);
int mvx_delete_task(uint32_t task); // 1 or 0
// depth and bits are cut to 16 bits.
uint32_t mvx_create_queue(const char* name, uint32_t owner, uint32_t depth, uint32_t bits);
int mvx_delete_queue(uint32_t queue);
uint32_t mvx_send_queuemsg(uint32_t queue, uint32_t message);
// XtmrCreate(bits, *queue, message).
uint32_t mvx_create_timer(uint32_t bits, uint32_t message, const uint32_t* queue);
int mvx_start_timer(uint32_t timer, uint32_t ms, uint32_t reload);
// 1 when the timer was running, else 0.
int mvx_stop_timer(uint32_t timer);
int mvx_sleep(uint32_t task, uint32_t ms);

// ---- clock text -----------------------------------------------------------------------

extern char a_day[16];         // "%04d-%02d-%02d"
extern char a_time[12];        // "%02d:%02d:%02d"
extern char a_militime[16];    // "%02d:%02d:%02d[%03d]"
extern int32_t ShowTimeOffset; // seconds added to the clock
// Mode 1 prints "Current Time: ..." and gives NULL; 2, 3, 4 give a_day,
// a_time, a_militime; anything else NULL.
char* ShowTime(int mode);
// The offset, from the target shell.
int ShowTimeOffsetSet(int seconds);
