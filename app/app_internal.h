// Shared by the application core's own files; not for other subsystems.
#pragma once

#include "os/kernel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A sender-owned ring of message slots. The caller holds intLock() from
// taking the slot to posting it, so two senders (one of them perhaps at
// interrupt level) never share a slot.
template <typename T, size_t N> struct app_msg_ring {
  std::array<T, N> slot{};
  size_t next = 0;

  T* take() {
    T* s = &slot[next];
    next = (next + 1) % N;
    *s = T{};
    return s;
  }
};

// A queue word is the 32-bit address of a slot.
template <typename T> uint32_t app_msg_word(const T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
template <typename T> const T* app_msg_ptr(uint32_t word) {
  return reinterpret_cast<const T*>(static_cast<uintptr_t>(word));
}

// Copies what a queue word points at before its slot can be reused.
template <typename T> T app_msg_copy(uint32_t word) {
  T copy{};
  const int key = intLock();
  std::memcpy(&copy, app_msg_ptr<T>(word), sizeof copy);
  intUnlock(key);
  return copy;
}

// Copies text into a field of size bytes, cut at the field's end.
void app_copy_text(char* field, size_t size, const char* text);

// The executive name of a task with its 4-character name.
struct XtAttr;
XtAttr app_task_attr(const char* name, uint8_t priority, uint32_t stack);
struct XqAttr;
XqAttr app_queue_attr(const char* name, uint32_t depth, uint32_t owner, uint32_t events);

// A task entry of the kernel for a function without arguments.
template <auto F>
int app_task_entry(os_arg_t /*a1*/, os_arg_t /*a2*/, os_arg_t /*a3*/, os_arg_t /*a4*/,
                   os_arg_t /*a5*/, os_arg_t /*a6*/, os_arg_t /*a7*/, os_arg_t /*a8*/,
                   os_arg_t /*a9*/, os_arg_t /*a10*/) {
  F();
  return 0;
}

// Registers the application's debug entry points with the target shell.
void app_shell_register();

// Power-on state of each file's statics, for a kernel started again in
// the same process (tests); app_power_on_reset runs them all.
void app_mcb_power_on();
void appmain_power_on();
void cm_send_power_on();
void led_power_on();
void key_report_power_on();
void boot_menu_power_on();
void link_monitor_power_on();
void task_monitor_power_on();
void menu_helpers_power_on();
void menu_stubs_power_on();
void app_create_power_on();
void app_reset_power_on();

// IP-conflict handling: keeps the MAC text of the conflicting host.
void save_conflict_macaddress(const char* text);
