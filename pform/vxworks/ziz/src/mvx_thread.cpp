// Event-handler threads: a task built around an initial function and an
// event function.
#include "mvx_internal.h"

namespace {

void threadMain(uint32_t /*unused*/) {
  MvxTcb* t = mvxSelf();
  if (t == nullptr || t->thInit == nullptr || t->thEvent == nullptr) {
    XfatalError(MVX_THREAD_FUNCS);
    return;
  }
  t->thInit(t->thArg);
  for (;;) {
    uint32_t got = 0;
    const uint32_t rc = XevWait(0xFFFFFFFFU, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    if (rc != MVX_OK) {
      XfatalError(rc);
      return;
    }
    t->thEvent(t->thArg, got);
  }
}

// Task 0 is the caller; NULL when the handle is no executive task.
MvxTcb* threadBlock(uint32_t task) { return task == 0 ? mvxSelf() : mvxTaskBlock(task); }

} // namespace

uint32_t XthCreate(const XtAttr* attr, XthInitFunc init, XthEventFunc event, uint32_t argument,
                   uint32_t* task) {
  return mvxTaskCreate(attr, threadMain, 0, init, event, argument, task);
}

uint32_t XthSetEventMask(uint32_t task, uint32_t mask, uint32_t mode) {
  MvxTcb* t = threadBlock(task);
  if (t == nullptr) {
    return MVX_BAD_TASK;
  }
  const int key = intLock();
  t->waitMask = mask;
  t->waitMode = mode;
  intUnlock(key);
  return MVX_OK;
}

uint32_t XthSleep(uint32_t task, int32_t ticks, void (*fn)(uint32_t), uint32_t argument) {
  if (threadBlock(task) == nullptr) {
    return MVX_BAD_TASK;
  }
  const uint32_t rc = XtSleep(task, ticks);
  if (rc == MVX_OK && fn != nullptr) {
    fn(argument);
  }
  return rc;
}
