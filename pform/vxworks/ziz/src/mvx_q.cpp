// Executive queues: 32-bit messages that wake their owner task.
#include "mvx_internal.h"

namespace {

// Wraps VxWorks message queues in executive slots that carry a name, an owner task and event bits.
// XqCreate takes a slot and opens the message queue behind it; XqPost sends one 32-bit word
// without waiting and then posts the events to the owner, and XqWait receives a word. Calls that
// take a handle resolve it through mvxQueueBlock first. Slots return to mvx_env.freeQueues through
// releaseQueue, which is also the way out when creation fails.
void releaseQueue(MvxQcb* q) {
  q->msgQ = nullptr;
  q->owner = 0;
  q->events = 0;
  mvxFreeSlot(&mvx_env.freeQueues, &q->head);
}

} // namespace

uint32_t XqCreate(const XqAttr* attr, uint32_t* queue) {
  if (queue != nullptr) {
    *queue = 0;
  }
  if (attr == nullptr || queue == nullptr) {
    return MVX_MISUSE;
  }
  MvxHead* h = mvx_env.limits != nullptr ? mvxTakeSlot(&mvx_env.freeQueues) : nullptr;
  if (h == nullptr) {
    return MVX_NO_QUEUE_SLOT;
  }
  auto* q = reinterpret_cast<MvxQcb*>(h);
  mvxCopyName(h->name, attr->name);
  q->msgQ = msgQCreate(static_cast<int>(attr->depth), sizeof(uint32_t), MSG_Q_FIFO);
  // The error code is fetched before releaseQueue runs, so that the cleanup cannot replace it.
  if (q->msgQ == nullptr) {
    const uint32_t rc = mvxOsError();
    releaseQueue(q);
    return rc;
  }
  q->owner = attr->owner;
  q->events = attr->events;
  *queue = mvxHandle(q);
  return MVX_OK;
}

uint32_t XqPost(uint32_t queue, uint32_t message) {
  const MvxQcb* q = mvxQueueBlock(queue);
  if (q == nullptr) {
    return MVX_BAD_QUEUE;
  }
  // NO_WAIT keeps the sender from blocking; a full queue then shows as OBJ_UNAVAILABLE.
  if (msgQSend(q->msgQ, reinterpret_cast<const char*>(&message), sizeof message, NO_WAIT,
               MSG_PRI_NORMAL) != OK) {
    return errno == S_objLib_OBJ_UNAVAILABLE ? MVX_QUEUE_FULL : mvxOsError();
  }
  // The word is queued before the owner is woken, so the owner finds it. An owner of 0 means no
  // event.
  if (q->owner != 0) {
    XevPost(q->owner, q->events);
  }
  return MVX_OK;
}

uint32_t XqWait(uint32_t queue, int32_t ticks, uint32_t* message) {
  if (message != nullptr) {
    *message = 0;
  }
  const MvxQcb* q = mvxQueueBlock(queue);
  if (q == nullptr) {
    return MVX_BAD_QUEUE;
  }
  uint32_t word = 0;
  // A negative count waits for ever. With 0 an empty queue gives MVX_QUEUE_EMPTY at once, and with
  // a positive count it gives MVX_TIMEOUT at the end.
  const int n = msgQReceive(q->msgQ, reinterpret_cast<char*>(&word), sizeof word,
                            ticks < 0 ? WAIT_FOREVER : ticks);
  if (n == ERROR) {
    if (errno == S_objLib_OBJ_UNAVAILABLE) {
      return MVX_QUEUE_EMPTY;
    }
    return errno == S_objLib_OBJ_TIMEOUT ? MVX_TIMEOUT : mvxOsError();
  }
  if (n != static_cast<int>(sizeof word)) {
    return MVX_MISUSE;
  }
  if (message != nullptr) {
    *message = word;
  }
  return MVX_OK;
}

uint32_t XqInquiry(uint32_t queue, uint32_t* count) {
  if (count != nullptr) {
    *count = 0;
  }
  const MvxQcb* q = mvxQueueBlock(queue);
  if (q == nullptr) {
    return MVX_BAD_QUEUE;
  }
  const int n = msgQNumMsgs(q->msgQ);
  if (n == ERROR) {
    return mvxOsError();
  }
  if (count != nullptr) {
    *count = static_cast<uint32_t>(n);
  }
  return MVX_OK;
}

uint32_t XqDelete(uint32_t queue) {
  MvxQcb* q = mvxQueueBlock(queue);
  if (q == nullptr) {
    return MVX_BAD_QUEUE;
  }
  // The slot is kept if the system refuses, so the handle stays valid.
  if (msgQDelete(q->msgQ) != OK) {
    return mvxOsError();
  }
  releaseQueue(q);
  return MVX_OK;
}

void mvxQueueDeleteAll() {
  // Needs mvx_env.queues to be set. The next link is read after the slot is freed, so mvxFreeSlot
  // must leave it alone.
  for (MvxHead* h = &mvx_env.queues[0].head; h != nullptr; h = h->next) {
    if (h->inUse != 0) {
      auto* q = reinterpret_cast<MvxQcb*>(h);
      msgQDelete(q->msgQ);
      releaseQueue(q);
    }
  }
}

uint32_t XqIdentify(const char* name, uint32_t* queue) {
  if (queue == nullptr) {
    return MVX_MISUSE;
  }
  *queue = 0;
  if (mvx_env.queues == nullptr) {
    return MVX_NO_NAME;
  }
  MvxHead* h = mvxFindByName(&mvx_env.queues[0].head, name);
  if (h == nullptr) {
    return MVX_NO_NAME;
  }
  *queue = mvxHandle(h);
  return MVX_OK;
}
