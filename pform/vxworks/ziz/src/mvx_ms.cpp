// Millisecond wrappers of the task, queue and timer calls with simple
// results, and the clock text.
#include "mvx_internal.h"
#include "mvx_util.h"
#include "os/console.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Gives callers millisecond units and plain results over the executive's calls, and formats the
// clock. The create wrappers fill an attribute block or pass their arguments on, and turn a
// failure into a printed line and MVX_INVALID_HANDLE, while delete, start and stop give 1 or 0.
// Times pass through mvx_ms_to_ticks. ShowTime writes its text into the global buffers here, so a
// returned pointer holds the new text after the next call.
char a_day[16];
char a_time[12];
char a_militime[16];
int32_t ShowTimeOffset = 0;

namespace {

// perror's line: the text and the error number.
void mvxPerror(const char* text) {
  osPrintf("%s: errno = 0x%x\n", text, static_cast<unsigned>(errno));
}

} // namespace

// Rounds down at 500 ticks a second: 3 ms gives 1 tick and 1 ms gives 0. The largest input gives
// 0x7FFFFFFF, still positive as a signed count.
uint32_t mvx_ms_to_ticks(uint32_t ms) {
  // at most 0xFFFFFFFF x 500 / 1000, which fits 32 bits
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * 500U / 1000U);
}

uint32_t mvx_create_task(const char* name, XtEntry entry, uint32_t argument, uint32_t priority,
                         uint32_t stack) {
  // Tested before the cast to 8 bits, which would turn 256 into priority 0. errno is set by hand
  // because no system call has failed and the message prints it.
  if (priority > 255) {
    errno = S_taskLib_ILLEGAL_PRIORITY;
    mvxPerror("mvx_create_task() Failed");
    return MVX_INVALID_HANDLE;
  }
  XtAttr attr{};
  mvxCopyName(attr.name, name);
  attr.priority = static_cast<uint8_t>(priority);
  attr.stackSize = stack;
  uint32_t task = 0;
  if (XtCreate(&attr, entry, argument, &task) != MVX_OK) {
    mvxPerror("mvx_create_task() Failed");
    return MVX_INVALID_HANDLE;
  }
  return task;
}

int mvx_delete_task(uint32_t task) { return XtDelete(task) == MVX_OK ? 1 : 0; }

uint32_t mvx_create_queue(const char* name, uint32_t owner, uint32_t depth, uint32_t bits) {
  XqAttr attr{};
  mvxCopyName(attr.name, name);
  attr.depth = static_cast<uint16_t>(depth);
  attr.owner = owner;
  attr.events = static_cast<uint16_t>(bits);
  uint32_t queue = 0;
  if (XqCreate(&attr, &queue) != MVX_OK) {
    mvxPerror("mvx_create_queue() Failed");
    return MVX_INVALID_HANDLE;
  }
  return queue;
}

int mvx_delete_queue(uint32_t queue) {
  if (XqDelete(queue) != MVX_OK) {
    mvxPerror("mvx_create_queue() Failed");
    return 0;
  }
  return 1;
}

uint32_t mvx_send_queuemsg(uint32_t queue, uint32_t message) {
  const uint32_t rc = XqPost(queue, message);
  if (rc != MVX_OK) {
    osPrintf("XqPost Error! (rc = %d)\n", static_cast<int>(rc));
  }
  return rc;
}

uint32_t mvx_create_timer(uint32_t bits, uint32_t message, const uint32_t* queue) {
  uint32_t timer = 0;
  // A NULL queue pointer is passed on as queue 0.
  if (XtmrCreate(bits, queue != nullptr ? *queue : 0, message, &timer) != MVX_OK) {
    mvxPerror("create_my_timer() Failed");
    return MVX_INVALID_HANDLE;
  }
  return timer;
}

int mvx_start_timer(uint32_t timer, uint32_t ms, uint32_t reload) {
  // Only the time is converted; reload is handed on as given.
  if (XtmrStart(timer, mvx_ms_to_ticks(ms), reload) != MVX_OK) {
    mvxPerror("timer_start() Failed");
    return 0;
  }
  return 1;
}

int mvx_stop_timer(uint32_t timer) {
  if (XtmrAbort(timer) != MVX_OK) {
    mvxPerror("timer_abort() Failed");
    return 0;
  }
  return 1;
}

int mvx_sleep(uint32_t task, uint32_t ms) {
  const uint32_t ticks = mvx_ms_to_ticks(ms);
  XtSleep(task, static_cast<int32_t>(ticks > 0x7FFFFFFFU ? 0x7FFFFFFFU : ticks));
  return 1;
}

char* ShowTime(int mode) {
  timespec ts{};
  osTimeOfDay(&ts);
  // The offset is in seconds and moves the shown time only: 3600 shows one hour later, and the
  // system clock stays as it is.
  const time_t t = ts.tv_sec + ShowTimeOffset;
  // the module keeps no time zone: its local time is UTC
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) {
    mvxPerror("gmtime_r error");
    return nullptr;
  }
  char text[64];
  // The text is built in a roomy buffer and then cut to fit the global one, so an odd year cannot
  // overrun it.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(a_day, sizeof a_day, "%.15s", text);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(a_time, sizeof a_time, "%.11s", text);
  // Uses a_time, so that must be filled first. 789123456 ns becomes 789, giving text like
  // 12:34:56[789].
  std::snprintf(text, sizeof text, "%s[%03d]", a_time, static_cast<int>(ts.tv_nsec / 1000000));
  std::snprintf(a_militime, sizeof a_militime, "%.15s", text);
  // All three buffers are already refreshed here, whatever the mode. Mode 1 prints and returns
  // NULL, as does an unknown mode without printing, so NULL alone does not mean failure.
  switch (mode) {
  case 1:
    osPrintf("Current Time: %s[%s]\n", a_day, a_time);
    return nullptr;
  case 2:
    return a_day;
  case 3:
    return a_time;
  case 4:
    return a_militime;
  default:
    return nullptr;
  }
}

int ShowTimeOffsetSet(int seconds) {
  ShowTimeOffset = seconds;
  return 0;
}
