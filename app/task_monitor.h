// The task monitor "TM": restarts the module when a task it cannot live
// without stays suspended (a fatal misuse of the executive suspends the
// calling task). It waits a minute, then checks its watch list every 5 s,
// every second while a watched task is suspended, and reboots after the
// twelfth positive check in a row.
#pragma once

#include <cstdint>

inline constexpr int TM_TASKS = 32;

struct task_info_record {
  char name[32];
  uint8_t suspended;
};

// Ended by "END_OF_TASK" (any case).
extern task_info_record TaskInfo_Data[TM_TASKS];

enum tm_state : int { TM_STATE_IDLE = 0, TM_STATE_CHECK = 1, TM_STATE_RESET = 2 };

// Registers the trace key "TM" at level and creates "TM", "TMQ" and its
// timer: 1 running, 0 when it could not be made. The monitor exists once
// per boot: a later call finds it and changes nothing.
int taskMonitor_init(uint32_t level);
void TM_task(uint32_t unused);
int TM_idle();
int TM_check();
int TM_reset_task();
// Watched tasks that are suspended now (flags of the list updated).
int get_task_status();
int TmWaitForQueMsg(int result, uint32_t code);
int get_current_tm_status();
