// Event bits of executive tasks.
#include "mvx_internal.h"

namespace {

// Keeps a set of pending bits per task and lets the task sleep until the bits it asks for arrive.
// XevPost adds bits and gives the task's semaphore once the stored wait condition holds; XevWait
// then looks at the bits again and takes them. The wait fields and pending bits are changed under
// intLock, while the semaphore calls are made outside it.
bool conditionMet(uint32_t mode, uint32_t mask, uint32_t pending) {
  return mode == MVX_EV_ANY ? (mask & pending) != 0 : (mask & pending) == mask;
}

} // namespace

uint32_t XevPost(uint32_t task, uint32_t bits) {
  MvxTcb* t = mvxTaskBlock(task);
  if (t == nullptr) {
    return MVX_BAD_TASK;
  }
  bool wake = false;
  const int key = intLock();
  t->pending |= bits;
  // Clearing waiting under the lock makes one wait earn one give, however many posts follow before
  // the task runs.
  if (t->waiting != 0 && conditionMet(t->waitMode, t->waitMask, t->pending)) {
    t->waiting = 0;
    wake = true;
  }
  intUnlock(key);
  if (wake) {
    semGive(t->evSem);
  }
  return MVX_OK;
}

uint32_t XevWait(uint32_t mask, uint32_t mode, int32_t ticks, uint32_t* got) {
  if (got != nullptr) {
    *got = 0;
  }
  MvxTcb* t = mvxSelf();
  if (t == nullptr) {
    mvxFatalFunc(MVX_MISUSE, "XevWait called by non-ziz task", "mvx_ev", __LINE__);
    // Needed because mvxFatalFunc returns when called at interrupt level.
    return MVX_MISUSE;
  }
  if (mode != MVX_EV_ANY && mode != MVX_EV_ALL) {
    mvxFatalFunc(MVX_MISUSE, "XevWait condition illegal", "mvx_ev", __LINE__);
    return MVX_MISUSE;
  }
  for (;;) {
    int key = intLock();
    const uint32_t hit = t->pending & mask;
    if (mode == MVX_EV_ANY ? hit != 0 : hit == mask) {
      // Takes the asked bits and leaves the rest: with pending 6 and mask 3, ANY returns 2 and
      // leaves 4, while ALL keeps waiting for bit 0.
      t->pending &= ~mask;
      intUnlock(key);
      if (got != nullptr) {
        *got = hit;
      }
      return MVX_OK;
    }
    if (ticks == MVX_NO_WAIT) {
      intUnlock(key);
      return MVX_NO_EVENT;
    }
    // Set in the same locked section as the failed test, so no post can slip in between unnoticed.
    t->waitMode = mode;
    t->waitMask = mask;
    t->waiting = 1;
    intUnlock(key);
    if (semTake(t->evSem, ticks < 0 ? WAIT_FOREVER : ticks) == OK) {
      continue; // each new wait uses the full time-out again
    }
    if (errno != S_objLib_OBJ_TIMEOUT) {
      // The error number is read first, before further calls could change it.
      const uint32_t rc = mvxOsError();
      key = intLock();
      t->waiting = 0;
      intUnlock(key);
      return rc;
    }
    key = intLock();
    if (t->waiting == 0) {
      // A post met the condition and gave the semaphore just as the wait
      // ran out: take that give now so the next wait does not see it.
      intUnlock(key);
      semTake(t->evSem, NO_WAIT);
    } else {
      t->waiting = 0;
      intUnlock(key);
    }
    return MVX_TIMEOUT;
  }
}

uint32_t XevClear(uint32_t task, uint32_t bits) {
  MvxTcb* t = mvxTaskBlock(task);
  if (t == nullptr) {
    return MVX_BAD_TASK;
  }
  const int key = intLock();
  t->pending &= ~bits;
  intUnlock(key);
  return MVX_OK;
}

uint32_t XevInquiry(uint32_t task, uint32_t* bits) {
  if (bits != nullptr) {
    *bits = 0;
  }
  const MvxTcb* t = mvxTaskBlock(task);
  if (t == nullptr) {
    return MVX_BAD_TASK;
  }
  // A look only: the bits stay pending for XevWait.
  if (bits != nullptr) {
    *bits = t->pending;
  }
  return MVX_OK;
}
