// The reboot entries and the task-priority helpers.
#include "app_create.h"
#include "app_internal.h"
#include "board/board.h"
#include "chip/chip.h"
#include "net/drv/esw.h"
#include "os/console.h"

namespace {

constexpr int WATCHDOG_FEED_PIN = 51;
uint32_t sys_pri_funcs_called = 0;

void reset_task() {
  taskDelay(sysClkRateGet());
  reset_reason("Reset");
}

int set_priority(const char* task, int priority) {
  sys_pri_funcs_called = 1;
  return taskPrioritySet(taskNameToId(task), priority) == OK ? 1 : 0;
}

} // namespace

void reset_reason(const char* /*reason*/) {
  intLock();
  // The feed stops with the pin high, so the external watchdog cannot cut
  // in while the chip resets.
  tnetv1050_gpio_out(WATCHDOG_FEED_PIN, 1);
  tnetv1050_sys_reset(1);
  for (;;) {
    taskSuspend(0); // the reset does not come back
  }
}

void app_hw_reset() { tnetv1050_sys_reset(1); }

int reset_task_init() {
  if (taskSpawn("reset_task", 24, 0, 8000, app_task_entry<reset_task>) == ERROR) {
    osPrintf("[TASKMSG]SNMP: Can not create reboot task.\n");
    return -1;
  }
  return 0;
}

int sys_set_log_low() { return set_priority("tLogTask", 70); }
int sys_set_log_high() {
  set_priority("tLogTask", 0);
  return 1;
}
int sys_set_shell_low() { return set_priority("tShell", 22); }
int sys_set_shell_high() { return set_priority("tShell", 1); }
uint32_t sys_set_pri_called() { return sys_pri_funcs_called; }
void sys_set_pri_not_called() { sys_pri_funcs_called = 0; }

int vlan_cmd(int add, int vid, int priority) {
  if (QVP70XX_get_network_type() != 0) {
    return 1;
  }
  if (add != 0) {
    vlanAdd(vid);
    bridgePriorityMap(3, 0, priority);
  } else {
    vlanDel(vid);
  }
  return 0;
}

void app_reset_power_on() { sys_pri_funcs_called = 0; }
