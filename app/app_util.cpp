// Small helpers shared by the application core's files.
#include "app_internal.h"
#include "mvx.h"

#include <cstdio>
#include <cstring>

// Fills fixed-size fields: texts are cut to fit and always end in a NUL, and task and queue
// attributes start zeroed, so fields not set here stay 0.
void app_copy_text(char* field, size_t size, const char* text) {
  if (size == 0) {
    return;
  }
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
}

XtAttr app_task_attr(const char* name, uint8_t priority, uint32_t stack) {
  XtAttr a{};
  // Copies four characters at most; a shorter name stays zero-padded.
  std::memcpy(a.name, name, strnlen(name, 4));
  a.priority = priority;
  a.stackSize = stack;
  return a;
}

XqAttr app_queue_attr(const char* name, uint32_t depth, uint32_t owner, uint32_t events) {
  XqAttr a{};
  std::memcpy(a.name, name, strnlen(name, 4));
  a.depth = depth;
  a.owner = owner;
  a.events = events;
  return a;
}
