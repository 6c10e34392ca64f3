// Binary semaphores, message queues and watchdog timers.
#include "os/kernel_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace os_kernel;

namespace {

// Semaphores, message queues and watchdogs are reached through 32-bit handles carried in
// pointer-typed ids, not through object addresses. Calls take the kernel lock k.m, and those on an
// existing object resolve the handle with openObject(). A call that must wait puts its task on the
// object's pend queue and enters block(); the call that satisfies it hands over the token or
// message directly, wakes the task and reschedules. waitResult() then turns the wake reason into a
// status and errno.
uint32_t hOf(const void* id) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id)); }
template <typename T>
T idOf(uint32_t h) {
  return reinterpret_cast<T>(static_cast<uintptr_t>(h));
}

// Gives lookup() the kind that the static_cast in openObject() relies on, so each object type used
// there needs its own specialisation.
template <typename T> constexpr Kind kindOf();
template <> constexpr Kind kindOf<Sem>() { return Kind::sem; }
template <> constexpr Kind kindOf<MsgQ>() { return Kind::msgq; }
template <> constexpr Kind kindOf<Wdog>() { return Kind::wdog; }

// The opening of a call on an object: a scheduling point (unless point is
// false), then the object behind the handle, or nullptr with
// S_objLib_OBJ_ID_ERROR in errno.
template <typename T> T* openObject(Lock& lk, const void* id, bool point = true) {
  if (point) {
    enter(lk);
  }
  // Looked up after enter(), not before: other tasks may run at a scheduling point and delete the
  // object.
  auto* o = static_cast<T*>(lookup(hOf(id), kindOf<T>()));
  if (o == nullptr) {
    errno = S_objLib_OBJ_ID_ERROR;
  }
  return o;
}

// Wakes every task on a queue with the given reason.
void wakeAll(PendQ& q, Wake why) {
  // Ends only because wakeTask() takes the task off the queue, so the front is a new one each
  // time.
  while (!q.q.empty()) {
    wakeTask(q.q.front(), why);
  }
}

// Common end of a blocking wait: maps the wake reason to the result.
STATUS waitResult(Wake w) {
  switch (w) {
  case Wake::ok:
    return OK;
  case Wake::timeout:
    errno = S_objLib_OBJ_TIMEOUT;
    return ERROR;
  default:
    errno = S_objLib_OBJ_DELETED;
    return ERROR;
  }
}

} // namespace

// ---- binary semaphores ------------------------------------------------------

SEM_ID semBCreate(int options, int initialState) {
  Lock lk(k.m);
  if (!k.up || (options & ~SEM_Q_PRIORITY) != 0) {
    errno = S_objLib_OBJ_ID_ERROR;
    return nullptr;
  }
  auto* s = new Sem;
  s->full = initialState != SEM_EMPTY;
  s->pend.byPriority = (options & SEM_Q_PRIORITY) != 0;
  // Handle 0 means failure here, as it would be the same as a null id.
  const uint32_t h = newHandle(Kind::sem, s);
  if (h == 0) {
    delete s;
    errno = S_memLib_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return idOf<SEM_ID>(h);
}

STATUS semTake(SEM_ID sem, int ticks) {
  Lock lk(k.m);
  auto* s = openObject<Sem>(lk, sem);
  if (s == nullptr) {
    return ERROR;
  }
  if (s->full) {
    s->full = false;
    return OK;
  }
  if (ticks == NO_WAIT) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  Tcb* me = self();
  pendInsert(s->pend, me);
  // NO_WAIT has returned by now, so a negative count such as WAIT_FOREVER can be passed to block()
  // as 0.
  return waitResult(block(lk, me, ticks < 0 ? 0 : ticks, "semTake", hOf(sem)));
}

STATUS semGive(SEM_ID sem) {
  Lock lk(k.m);
  auto* s = openObject<Sem>(lk, sem);
  if (s == nullptr) {
    return ERROR;
  }
  // With a waiter the token passes straight to it and full stays false, so no later semTake() can
  // claim it first. Without one, repeated gives still leave a single token.
  if (s->pend.q.empty()) {
    s->full = true;
    return OK;
  }
  wakeTask(s->pend.q.front(), Wake::ok);
  reschedule(lk);
  return OK;
}

STATUS semFlush(SEM_ID sem) {
  Lock lk(k.m);
  auto* s = openObject<Sem>(lk, sem);
  if (s == nullptr) {
    return ERROR;
  }
  // Releases the present waiters without setting full, so a task that calls semTake() afterwards
  // still waits.
  wakeAll(s->pend, Wake::ok);
  reschedule(lk);
  return OK;
}

STATUS semDelete(SEM_ID sem) {
  Lock lk(k.m);
  auto* s = openObject<Sem>(lk, sem);
  if (s == nullptr) {
    return ERROR;
  }
  // The handle goes first, so the id no longer resolves, and the waiters are woken while the queue
  // holding them still exists. A woken semTake() uses only its wake reason, not the semaphore, so
  // s can be deleted before those tasks run.
  freeHandle(hOf(sem));
  wakeAll(s->pend, Wake::deleted);
  delete s;
  reschedule(lk);
  return OK;
}

// ---- message queues -----------------------------------------------------------

namespace {

// Callers hold the lock and make sure that count is below maxMsgs and n is at most maxLen; neither
// is checked here.
void enqueue(MsgQ* q, const char* buf, UINT n, int pri) {
  int slot;
  if (pri == MSG_PRI_URGENT) {
    // Urgent messages step the head back. With 4 slots and head 0 the slot is (0 + 4 - 1) % 4 = 3,
    // while a normal message with head 3 and count 2 goes to (3 + 2) % 4 = 1.
    q->head = (q->head + q->maxMsgs - 1) % q->maxMsgs;
    slot = q->head;
  } else {
    slot = (q->head + q->count) % q->maxMsgs;
  }
  // A queue with maxLen 0 has an empty store, which must not be indexed even for a zero-byte
  // message.
  if (n > 0) {
    std::memcpy(&q->store[static_cast<size_t>(slot) * static_cast<size_t>(q->maxLen)], buf, n);
  }
  q->lens[static_cast<size_t>(slot)] = n;
  ++q->count;
}

} // namespace

MSG_Q_ID msgQCreate(int maxMsgs, int maxMsgLength, int options) {
  Lock lk(k.m);
  if (!k.up || maxMsgs <= 0 || maxMsgLength < 0 || (options & ~MSG_Q_PRIORITY) != 0) {
    errno = S_msgQLib_INVALID_QUEUE_TYPE;
    return nullptr;
  }
  auto* q = new MsgQ;
  q->maxMsgs = maxMsgs;
  q->maxLen = maxMsgLength;
  q->store.assign(static_cast<size_t>(maxMsgs) * static_cast<size_t>(maxMsgLength), 0);
  q->lens.assign(static_cast<size_t>(maxMsgs), 0);
  q->rx.byPriority = q->tx.byPriority = (options & MSG_Q_PRIORITY) != 0;
  const uint32_t h = newHandle(Kind::msgq, q);
  if (h == 0) {
    delete q;
    errno = S_memLib_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return idOf<MSG_Q_ID>(h);
}

STATUS msgQSend(MSG_Q_ID id, const char* buffer, UINT nBytes, int ticks, int priority) {
  Lock lk(k.m);
  auto* q = openObject<MsgQ>(lk, id);
  if (q == nullptr) {
    return ERROR;
  }
  if (nBytes > static_cast<UINT>(q->maxLen) || (nBytes > 0 && buffer == nullptr)) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return ERROR;
  }
  if (!q->rx.q.empty()) {
    // hand the message straight to the first receiver
    Tcb* r = q->rx.q.front();
    // The receiver's buffer may be smaller than the message; the excess is dropped and rxLen
    // reports what was copied.
    const UINT n = std::min(nBytes, r->rxMax);
    if (n > 0) {
      std::memcpy(r->rxBuf, buffer, n);
    }
    r->rxLen = static_cast<int>(n);
    wakeTask(r, Wake::ok);
    reschedule(lk);
    return OK;
  }
  if (q->count < q->maxMsgs) {
    enqueue(q, buffer, nBytes, priority);
    return OK;
  }
  if (ticks == NO_WAIT || !atTaskLevel()) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  // Only the pointer is kept, so the buffer must stay valid and unchanged while the sender waits.
  // msgQReceive() copies from it once a slot is free, and the priority takes effect then.
  Tcb* me = self();
  me->txBuf = buffer;
  me->txLen = nBytes;
  me->txPri = priority;
  pendInsert(q->tx, me);
  return waitResult(block(lk, me, ticks < 0 ? 0 : ticks, "msgQSend", hOf(id)));
}

int msgQReceive(MSG_Q_ID id, char* buffer, UINT maxNBytes, int ticks) {
  Lock lk(k.m);
  auto* q = openObject<MsgQ>(lk, id);
  if (q == nullptr) {
    return ERROR;
  }
  if (maxNBytes > 0 && buffer == nullptr) {
    errno = S_msgQLib_INVALID_MSG_LENGTH;
    return ERROR;
  }
  if (q->count > 0) {
    const auto slot = static_cast<size_t>(q->head);
    // A 10-byte message read with maxNBytes 4 returns 4, and the other 6 bytes are lost because
    // the slot is released anyway.
    const UINT n = std::min(q->lens[slot], maxNBytes);
    if (n > 0) {
      std::memcpy(buffer, &q->store[slot * static_cast<size_t>(q->maxLen)], n);
    }
    q->head = (q->head + 1) % q->maxMsgs;
    --q->count;
    if (!q->tx.q.empty()) {
      // room now: the first waiting sender's message goes in
      Tcb* s = q->tx.q.front();
      // Copied before the wake, since the sender's buffer is only sure to hold the message while
      // its msgQSend() is still blocked.
      enqueue(q, s->txBuf, s->txLen, s->txPri);
      wakeTask(s, Wake::ok);
      reschedule(lk);
    }
    return static_cast<int>(n);
  }
  if (ticks == NO_WAIT) {
    errno = S_objLib_OBJ_UNAVAILABLE;
    return ERROR;
  }
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  Tcb* me = self();
  me->rxBuf = buffer;
  me->rxMax = maxNBytes;
  me->rxLen = 0;
  pendInsert(q->rx, me);
  if (waitResult(block(lk, me, ticks < 0 ? 0 : ticks, "msgQReceive", hOf(id))) != OK) {
    return ERROR;
  }
  // Filled in by the msgQSend() that woke this task, so the queue is not touched again after the
  // wait.
  return me->rxLen;
}

int msgQNumMsgs(MSG_Q_ID id) {
  Lock lk(k.m);
  // Just reads the count, so it skips the scheduling point.
  auto* q = openObject<MsgQ>(lk, id, false);
  if (q == nullptr) {
    return ERROR;
  }
  return q->count;
}

STATUS msgQDelete(MSG_Q_ID id) {
  Lock lk(k.m);
  auto* q = openObject<MsgQ>(lk, id);
  if (q == nullptr) {
    return ERROR;
  }
  freeHandle(hOf(id));
  wakeAll(q->rx, Wake::deleted);
  wakeAll(q->tx, Wake::deleted);
  delete q;
  reschedule(lk);
  return OK;
}

// ---- watchdog timers ------------------------------------------------------------

WDOG_ID wdCreate() {
  Lock lk(k.m);
  if (!k.up) {
    errno = S_objLib_OBJ_ID_ERROR;
    return nullptr;
  }
  auto* w = new Wdog;
  // The timer node leads back to its watchdog, and so to routine and arg.
  w->node.wdog = w;
  const uint32_t h = newHandle(Kind::wdog, w);
  if (h == 0) {
    delete w;
    errno = S_memLib_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return idOf<WDOG_ID>(h);
}

STATUS wdStart(WDOG_ID id, int ticks, WD_ROUTINE routine, os_arg_t arg) {
  Lock lk(k.m);
  auto* w = openObject<Wdog>(lk, id);
  if (w == nullptr) {
    return ERROR;
  }
  if (routine == nullptr || ticks < 0) {
    errno = S_objLib_OBJ_ID_ERROR;
    return ERROR;
  }
  // an interrupt routine counts from the tick it runs for; a host thread
  // reads the clock without moving the CPU's tick
  uint64_t now = k.tick;
  if (atTaskLevel()) {
    updateTick();
    now = k.tick;
  } else if (!inIsr()) {
    // Takes the later of the two clocks, so the expiry is not counted from before the CPU's tick.
    now = std::max(k.tick, tickNow());
  }
  w->routine = routine;
  w->arg = arg;
  // at least one tick, so a routine that starts itself again cannot spin
  armTimer(w->node, now + static_cast<uint64_t>(std::max(ticks, 1)));
  if (!atTaskLevel() && !inIsr()) {
    reschedule(lk); // whoever watches the clock learns of the new expiry
  }
  return OK;
}

STATUS wdCancel(WDOG_ID id) {
  Lock lk(k.m);
  auto* w = openObject<Wdog>(lk, id);
  if (w == nullptr) {
    return ERROR;
  }
  disarmTimer(w->node);
  return OK;
}

STATUS wdDelete(WDOG_ID id) {
  Lock lk(k.m);
  auto* w = openObject<Wdog>(lk, id);
  if (w == nullptr) {
    return ERROR;
  }
  // The node is part of the watchdog, so it must leave the timers before the memory is freed.
  disarmTimer(w->node);
  freeHandle(hOf(id));
  delete w;
  return OK;
}
