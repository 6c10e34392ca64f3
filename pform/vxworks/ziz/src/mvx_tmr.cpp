// Executive timers: a watchdog whose expiry posts a message to a queue or
// event bits to the creating task.
#include "mvx_internal.h"

#include <climits>

namespace {

// A timer that is not an in-use timer gives what the watchdog call gives
// for a bad id.
constexpr uint32_t kBadTimer = MVX_OS_ERROR + static_cast<uint32_t>(S_objLib_OBJ_ID_ERROR);

// Caps the count at INT_MAX, since wdStart takes a signed int: 0x80000000 ticks become 2147483647
// instead of a negative delay.
int watchdogTicks(uint32_t ticks) {
  return ticks > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ticks);
}

// Both 0 and 0xFFFFFFFF make a one-shot timer; other values are the ticks between later expiries.
bool periodic(uint32_t reload) { return reload != 0 && reload != 0xFFFFFFFFU; }

// Common first step of both expiry routines (interrupt level).
bool expire(MvxTmr* t) {
  if (mvxTimerBlock(mvxHandle(t)) != t || t->head.inUse != MVX_TMR_RUNNING) {
    return false; // aborted or deleted meanwhile
  }
  // A periodic timer restarts its own watchdog and stays running, so only a one-shot becomes
  // expired. Started with ticks 10 and reload 5, it expires 10, 15 and 20 ticks after the start.
  if (periodic(t->reload)) {
    wdStart(t->wd, watchdogTicks(t->reload), t->routine, reinterpret_cast<os_arg_t>(t));
  } else {
    t->head.inUse = MVX_TMR_STATE_EXPIRED;
  }
  return true;
}

void mvxTmrQCallback(os_arg_t arg) {
  auto* t = reinterpret_cast<MvxTmr*>(arg);
  if (expire(t)) {
    XqPost(t->queue, t->message); // a full queue drops this expiry
  }
}

// The bits go to the task that created the timer, whichever task started it.
void mvxTmrEvCallback(os_arg_t arg) {
  auto* t = reinterpret_cast<MvxTmr*>(arg);
  if (expire(t)) {
    XevPost(t->owner, t->events);
  }
}

// The watchdog must be deleted already, or never made, because its id is lost here.
void releaseTimer(MvxTmr* t) {
  t->wd = nullptr;
  t->routine = nullptr;
  t->queue = 0;
  t->owner = 0;
  t->events = 0;
  t->message = 0;
  t->reload = 0;
  mvxFreeSlot(&mvx_env.freeTimers, &t->head);
}

} // namespace

// Takes exactly one target: a queue without bits, or bits without a queue. The choice fixes the
// expiry routine, which is kept in the block for every later start. The arguments are checked
// before a slot is taken, so a refused call has nothing to undo.
uint32_t XtmrCreate(uint32_t bits, uint32_t queue, uint32_t message, uint32_t* timer) {
  if (timer != nullptr) {
    *timer = 0;
  }
  uint32_t owner = 0;
  WD_ROUTINE routine = nullptr;
  if (queue != 0 && bits == 0) {
    if (QCB_INVALID(queue) != 0) {
      mvxFatalFunc(MVX_BAD_QUEUE, "XtmrCreate invalid q", "mvx_tmr", __LINE__);
      return MVX_BAD_QUEUE;
    }
    routine = mvxTmrQCallback;
  } else if (queue == 0 && bits != 0) {
    const MvxTcb* self = mvxSelf();
    if (self == nullptr) {
      // the bits would have no task to go to
      mvxFatalFunc(MVX_MISUSE, "XtmrCreate event timer for non-ziz task", "mvx_tmr", __LINE__);
      return MVX_MISUSE;
    }
    owner = mvxHandle(self);
    routine = mvxTmrEvCallback;
  } else {
    mvxFatalFunc(MVX_MISUSE, "XtmrCreate illegal q & event", "mvx_tmr", __LINE__);
    return MVX_MISUSE;
  }
  if (timer == nullptr) {
    return MVX_MISUSE;
  }
  MvxHead* h = mvx_env.limits != nullptr ? mvxTakeSlot(&mvx_env.freeTimers) : nullptr;
  if (h == nullptr) {
    mvxFatalFunc(MVX_NO_TIMER_SLOT, "XtmrCreate alloc failed", "mvx_tmr", __LINE__);
    return MVX_NO_TIMER_SLOT;
  }
  auto* t = reinterpret_cast<MvxTmr*>(h);
  t->wd = wdCreate();
  if (t->wd == nullptr) {
    releaseTimer(t);
    mvxFatalFunc(MVX_MISUSE, "XtmrCreate wdCreate failed", "mvx_tmr", __LINE__);
    return MVX_MISUSE;
  }
  t->reload = 0;
  t->owner = owner;
  t->events = bits;
  t->queue = queue;
  t->message = message;
  t->routine = routine;
  h->inUse = MVX_TMR_STATE_IDLE;
  *timer = mvxHandle(t);
  return MVX_OK;
}

// Reload and state change together with interrupts locked, so an expiry from an earlier start sees
// both or neither. The state must be running before wdStart, because expire() ignores a timer in
// any other state.
uint32_t XtmrStart(uint32_t timer, uint32_t ticks, uint32_t reload) {
  MvxTmr* t = mvxTimerBlock(timer);
  if (t == nullptr) {
    return kBadTimer;
  }
  const int key = intLock();
  t->reload = reload;
  t->head.inUse = MVX_TMR_RUNNING;
  intUnlock(key);
  wdStart(t->wd, watchdogTicks(ticks), t->routine, reinterpret_cast<os_arg_t>(t));
  return MVX_OK;
}

// Cancels first, so that no expiry changes the state while it is read and set to idle. The result
// tells what was found: MVX_OK for a running timer, MVX_TMR_EXPIRED for a one-shot that had fired,
// otherwise MVX_TMR_IDLE.
uint32_t XtmrAbort(uint32_t timer) {
  MvxTmr* t = mvxTimerBlock(timer);
  if (t == nullptr) {
    return kBadTimer;
  }
  wdCancel(t->wd);
  const int key = intLock();
  const uint8_t was = t->head.inUse;
  t->head.inUse = MVX_TMR_STATE_IDLE;
  intUnlock(key);
  if (was == MVX_TMR_RUNNING) {
    return MVX_OK;
  }
  return was == MVX_TMR_STATE_EXPIRED ? MVX_TMR_EXPIRED : MVX_TMR_IDLE;
}

// A bad handle returns the error with *state at MVX_TMR_FREE; a null state just checks the handle.
uint32_t XtmrInquiry(uint32_t timer, uint32_t* state) {
  if (state != nullptr) {
    *state = MVX_TMR_FREE;
  }
  const MvxTmr* t = mvxTimerBlock(timer);
  if (t == nullptr) {
    return kBadTimer;
  }
  if (state != nullptr) {
    *state = t->head.inUse;
  }
  return MVX_OK;
}

// The slot is given back only once the watchdog is gone; if cancelling or deleting it fails, the
// block stays allocated.
uint32_t XtmrDelete(uint32_t timer) {
  MvxTmr* t = mvxTimerBlock(timer);
  if (t == nullptr) {
    return kBadTimer;
  }
  if (wdCancel(t->wd) != OK) {
    mvxFatalFunc(MVX_MISUSE, "XtmrDelete Can't cancel os timer", "mvx_tmr", __LINE__);
    return mvxOsError();
  }
  if (wdDelete(t->wd) != OK) {
    mvxFatalFunc(MVX_MISUSE, "XtmrDelete Can't delete os timer", "mvx_tmr", __LINE__);
    return mvxOsError();
  }
  releaseTimer(t);
  return MVX_OK;
}

// No cancel is needed, since wdDelete also takes a started watchdog off the timer queue.
void mvxTimerDeleteAll() {
  for (MvxHead* h = &mvx_env.timers[0].head; h != nullptr; h = h->next) {
    if (h->inUse != 0) {
      auto* t = reinterpret_cast<MvxTmr*>(h);
      wdDelete(t->wd);
      releaseTimer(t);
    }
  }
}

uint32_t XgetTicks(uint32_t* ticks) {
  if (ticks != nullptr) {
    *ticks = static_cast<uint32_t>(tickGet());
  }
  return MVX_OK;
}

uint32_t XsetTicks(uint32_t ticks) {
  tickSet(ticks);
  return MVX_OK;
}
