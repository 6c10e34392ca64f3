// Display-driver and voice-channel entry points with no hardware behind
// them, the menu task that nothing starts, and shell helpers.
#include "app_internal.h"
#include "app_mcb.h"
#include "menu_helpers.h"
#include "mvx.h"
#include "os/console.h"

#include <cstring>

// Prints a trace line, gives a fixed result or does nothing for the display and voice calls, and
// holds a menu task that discards its messages. umenu_ready creates the task and its queue;
// umenu_send_message puts a byte in a ring slot and posts it to that queue, where
// umenu_event_handler takes it off. The remaining functions set and print the opposite-device flag
// in main_mcb and the gain-control option.
uint32_t agc_option = 0;
uint32_t umenu_tid = 0;
uint32_t umenu_qid = 0;

namespace {

// The queue is created with these bits and umenu_task waits on them, so both uses must stay the
// same.
constexpr uint32_t UMENU_EVENTS = 0x31;
// Holds 20 one-byte messages, the same number as the queue's depth in umenu_ready.
mvx_msg_ring<uint8_t, 20> to_umenu_msg;

void print_opp_device() {
  osPrintf("########## DETECT OPPOSITE DEVICE = %s\n", main_mcb.opp_device == 1 ? "IPP" : "PSTN");
}

} // namespace

void KPLCD_Driver_Init() { osPrintf("KPLCD_Driver_Init()\n"); }
void KPLCD_HW_Init() { osPrintf("KPLCD_HW_Init()\n"); }
void KPLCD_Clear(uint32_t line) {
  // Only the low byte is printed, so 0x102 shows as 2.
  osPrintf("LCD Clear, All : 0, 1st Line : 1, 2nd Line : 2 ; %d\n", static_cast<int>(line & 0xFF));
}
void KPLCD_XY_Set(uint32_t x, uint32_t y) {
  osPrintf("Position Change X : %d, Y : %d\n", static_cast<int>(x & 0xFF),
           static_cast<int>(y & 0xFF));
}
void KPLCD_KPMenu_Csr_Set() { osPrintf("KPLCD_KPMenu_Csr_Set\n"); }
void KPLCD_Scroll_off() { osPrintf("KPLCD_Scroll_off()\n"); }
void KPLCD_Scroll_Control() { osPrintf("KPLCD_Scroll_Control()\n"); }
void KPLCD_Shift_Control() { osPrintf("KPLCD_Shift_Control()\n"); }
void KPLCD_Display(const char* text) {
  // Null is shown as empty text with length 0, which keeps strlen off a null pointer.
  const char* t = text != nullptr ? text : "";
  osPrintf("Display LCD -%s- %d\n", t, static_cast<int>(std::strlen(t)));
}
int KPLCD_Read_DDRAM() { return 0; }
int register_read() { return 0; }
int char_to_hex() { return 0; }
void KPLCD_0xff_Fill() {}
void KPLCD_InstRegWrite() {}
void KPLCD_Send_Data() {}
void KPLCD_Read_Data() {}
void KPLCD_Send_DDRAM() {}
void KPLCD_Busy_Check() {}
void KPLCD_Busy_Check_Init() {}
void KPLCD_Emulator_Display() {}
void KPLCD_2CH_Display() {}
void KPLCD_2CH_Display_1CH() {}
void KPLCD_1CH_Display() {}
void KPLCD_Data_Verify() {}
void outhan() {}
void outhan1() {}
void test() {}
void register_write() {}
void han_display() {}

// The four int channel calls report 1 without doing any work.
int app_open_channel() { return 1; }
int app_dtmf_mode() { return 1; }
int app_idle_mode() { return 1; }
int app_close_channel() { return 1; }
void app_speaker_listen() {}

void umenu_ready() {
  // Preemption stays off until the queue exists, so the new task cannot run and use umenu_qid
  // while it is still 0. The task has to come first because the queue's attributes need its id.
  taskLock();
  const XtAttr attr = app_task_attr("UMENU", 150, 2048);
  uint32_t rc = XtCreate(&attr, umenu_task, 0, &umenu_tid);
  if (rc != MVX_OK) {
    osPrintf("UMENU Task: Failed. rc = %d\n", static_cast<int>(rc));
  }
  const XqAttr q = app_queue_attr("UMENUQ", 20, umenu_tid, UMENU_EVENTS);
  rc = XqCreate(&q, &umenu_qid);
  if (rc != MVX_OK) {
    osPrintf("UMENU Queue Task: Failed. rc = %d", static_cast<int>(rc));
  }
  taskUnlock();
}

void umenu_task(uint32_t /*unused*/) {
  for (;;) {
    uint32_t got = 0;
    // Any one of the bits wakes the task; the handler then does the reading from the queue.
    XevWait(UMENU_EVENTS, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    umenu_event_handler();
  }
}

void umenu_event_handler() {
  uint32_t word = 0;
  // The wait has no time limit, so an empty queue blocks here and the loop ends only when XqWait
  // gives something other than MVX_OK.
  while (XqWait(umenu_qid, MVX_WAIT_FOREVER, &word) == MVX_OK) {
    // nothing acts on menu messages
  }
}

int umenu_send_message(uint32_t value) {
  if (umenu_qid == 0) {
    return 0;
  }
  const mvx_ring_result r =
      to_umenu_msg.post(umenu_qid, 0, [value](uint8_t& m) { m = static_cast<uint8_t>(value); });
  if (r.status != mvx_ring_status::posted) {
    osPrintf("umenu_send_message(): XqPost Error!\n");
    return 0;
  }
  return 1;
}

void set_opp_device(uint32_t type) {
  osPrintf("########## DETECT OPPOSITE DEVICE = %s\n", type == 1 ? "IPP" : "PSTN");
  // Only type 1 counts as IPP here; type 2 stores 0, whereas set_opp_device_KP stores 1 for it.
  main_mcb.opp_device = type == 1 ? 1 : 0;
}

void set_opp_device_KP(uint32_t type) {
  // Must be stored before print_opp_device, which reads the flag back from main_mcb.
  main_mcb.opp_device = type != 0 ? 1 : 0;
  print_opp_device();
}

void set_agc_enable() {
  agc_option = 1;
  osPrintf("\n## Automatic gain control enable...\n");
}

void set_agc_disable() {
  agc_option = 0;
  osPrintf("\n## Automatic gain contro disable...\n");
}

void show_agc() {
  // Exactly 1 shows as Enable; another value put in this global shows as Disable.
  osPrintf("\n# AGC=%s\n", agc_option == 1 ? "Enable" : "Disable");
  osPrintf("==============\n");
}

// Clearing umenu_qid makes umenu_send_message refuse messages until umenu_ready has run again.
void menu_stubs_power_on() {
  agc_option = 0;
  umenu_tid = 0;
  umenu_qid = 0;
  to_umenu_msg = {};
}
