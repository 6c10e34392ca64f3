// Executive tasks.
#include "mvx_internal.h"

#include <cstdio>

// Runs executive tasks on top of VxWorks tasks. Creation ties the two together both ways: the
// block stores the VxWorks id, and a spare word in the TCB stores the block's handle.
// mvxTaskVx2Ziz accepts the link only if both sides agree, and mvxSelf, the deletion calls and the
// checks on the current task build on that. releaseTask undoes the link and gives the slot back,
// whether a task returns, is deleted or fails to start. The value here is added to the priority of
// tasks created afterwards.
uint32_t mvxp_task_priority_offset = 0;

void mvxSetAppPriorityBase(uint32_t n) { mvxp_task_priority_offset = n; }

uint32_t mvxTaskVx2Ziz(int tid) {
  if (tid == 0 || mvx_env.tasks == nullptr) {
    return 0;
  }
  WIND_TCB* tcb = taskTcb(tid);
  if (tcb == nullptr) {
    return 0;
  }
  const auto h = static_cast<uint32_t>(mvxSpareWord(tcb));
  const MvxTcb* t = mvxTaskBlock(h);
  // The spare word alone is not enough, as it may hold an unrelated number. The block it names
  // must carry this same task id.
  return t != nullptr && t->vxTid == tid ? h : 0;
}

MvxTcb* mvxSelf() { return mvxTaskBlock(mvxTaskVx2Ziz(taskIdSelf())); }

namespace {

void releaseTask(MvxTcb* t) {
  if (t->vxTid != 0) {
    WIND_TCB* tcb = taskTcb(t->vxTid);
    // Cleared only if it still names this block, so another user's value in the word survives.
    if (tcb != nullptr && static_cast<uint32_t>(mvxSpareWord(tcb)) == mvxHandle(t)) {
      mvxSpareWord(tcb) = 0;
    }
  }
  if (t->evSem != nullptr) {
    semDelete(t->evSem);
    t->evSem = nullptr;
  }
  t->vxTid = 0;
  // Comes last, because the slot can be taken again as soon as it is on the free list.
  mvxFreeSlot(&mvx_env.freeTasks, &t->head);
}

int taskStart(os_arg_t block, os_arg_t entry, os_arg_t argument, os_arg_t, os_arg_t, os_arg_t,
              os_arg_t, os_arg_t, os_arg_t, os_arg_t) {
  reinterpret_cast<XtEntry>(entry)(static_cast<uint32_t>(argument));
  // The entry returned and the task ends: its slot must not stay taken.
  auto* t = reinterpret_cast<MvxTcb*>(block);
  // The lock keeps other tasks from deleting this one between the test and the release. The test
  // skips a block that was already released or reused.
  taskLock();
  if (mvxTaskBlock(mvxHandle(t)) == t && t->vxTid == taskIdSelf()) {
    releaseTask(t);
  }
  taskUnlock();
  return 0;
}

// A call that may name only the caller (or 0): anything else is misuse and
// takes the fatal path. Gives true when misused.
bool notCurrent(uint32_t task, const char* misuse, int line) {
  if (task == 0) {
    return false;
  }
  const MvxTcb* self = mvxSelf();
  if (self != nullptr && mvxHandle(self) == task) {
    return false;
  }
  mvxFatalFunc(MVX_MISUSE, misuse, "mvx_task", line);
  return true;
}

} // namespace

uint32_t mvxTaskCreate(const XtAttr* attr, XtEntry entry, uint32_t argument, XthInitFunc init,
                       XthEventFunc event, uint32_t thArg, uint32_t* task) {
  if (task != nullptr) {
    *task = 0;
  }
  if (attr == nullptr || entry == nullptr || task == nullptr) {
    return MVX_MISUSE;
  }
  MvxHead* h = mvx_env.limits != nullptr ? mvxTakeSlot(&mvx_env.freeTasks) : nullptr;
  if (h == nullptr) {
    return MVX_NO_TASK_SLOT;
  }
  auto* t = reinterpret_cast<MvxTcb*>(h);
  mvxCopyName(h->name, attr->name);
  t->waiting = 0;
  t->waitMode = 0;
  t->waitMask = 0;
  t->pending = 0;
  t->thInit = init;
  t->thEvent = event;
  t->thArg = thArg;
  // releaseTask leaves the TCB alone while this is 0, which the failure exits below depend on.
  t->vxTid = 0;
  t->evSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (t->evSem == nullptr) {
    const uint32_t rc = mvxOsError();
    releaseTask(t);
    return rc;
  }
  // Fits "tMVX_", a four-character name such as ROOT and the NUL: 10 of 12 bytes.
  char vxName[12];
  std::snprintf(vxName, sizeof vxName, "tMVX_%s", h->name);
  // The new task must not run before its spare word names its block.
  taskLock();
  const int tid =
      taskSpawn(vxName, static_cast<int>(attr->priority + mvxp_task_priority_offset), 0,
                static_cast<int>(attr->stackSize), taskStart, reinterpret_cast<os_arg_t>(t),
                reinterpret_cast<os_arg_t>(entry), static_cast<os_arg_t>(argument));
  if (tid == ERROR) {
    const uint32_t rc = mvxOsError();
    taskUnlock();
    releaseTask(t);
    return rc;
  }
  t->vxTid = tid;
  mvxSpareWord(taskTcb(tid)) = static_cast<int>(mvxHandle(t));
  *task = mvxHandle(t);
  // The caller's handle is stored before the unlock, so the new task can already use it when it
  // first runs.
  taskUnlock();
  return MVX_OK;
}

uint32_t XtCreate(const XtAttr* attr, XtEntry entry, uint32_t argument, uint32_t* task) {
  return mvxTaskCreate(attr, entry, argument, nullptr, nullptr, 0, task);
}

void mvxTaskDeleteAll() {
  MvxTcb* self = mvxSelf();
  for (MvxHead* h = &mvx_env.tasks[0].head; h != nullptr; h = h->next) {
    if (h->inUse == 0) {
      continue;
    }
    auto* t = reinterpret_cast<MvxTcb*>(h);
    // only a task whose spare word still names this block is ours to end
    if (t != self && mvxTaskVx2Ziz(t->vxTid) == mvxHandle(t)) {
      taskDelete(t->vxTid);
    }
    // Also frees the caller's own block. The caller is not deleted and runs on as a plain VxWorks
    // task.
    releaseTask(t);
  }
}

uint32_t XtDelete(uint32_t task) {
  MvxTcb* self = mvxSelf();
  MvxTcb* t = nullptr;
  if (task == 0) {
    if (self == nullptr) {
      mvxFatalFunc(MVX_MISUSE, "XtDelete(NULL) called for non-ziz task", "mvx_task", __LINE__);
      return MVX_MISUSE;
    }
    t = self;
  } else {
    t = mvxTaskBlock(task);
    if (t == nullptr) {
      return MVX_BAD_TASK;
    }
  }
  if (t == self) {
    // The own block is released first, since taskDelete(0) does not come back to do it.
    releaseTask(t);
    taskDelete(0);
    return MVX_OK; // not reached
  }
  // For another task the order is reversed: if the system refuses, the task still runs and must
  // keep its block.
  if (taskDelete(t->vxTid) == ERROR) {
    return mvxOsError();
  }
  releaseTask(t);
  return MVX_OK;
}

// A negative count suspends the caller until XtResume; 0 only yields to ready tasks of the same
// priority.
uint32_t XtSleep(uint32_t task, int32_t ticks) {
  if (notCurrent(task, "XtSleep for non current task", __LINE__)) {
    return MVX_MISUSE;
  }
  // any negative count would otherwise be a sleep nothing can end
  const STATUS st = ticks < 0 ? taskSuspend(0) : taskDelay(ticks);
  return st == OK ? MVX_OK : mvxOsError();
}

uint32_t XtResume(uint32_t task) {
  const MvxTcb* t = mvxTaskBlock(task);
  if (t == nullptr) {
    return MVX_BAD_TASK;
  }
  return taskResume(t->vxTid) == OK ? MVX_OK : mvxOsError();
}

uint32_t XtLock(uint32_t task) {
  if (notCurrent(task, "XtLock for non current task", __LINE__)) {
    return MVX_MISUSE;
  }
  // VxWorks counts these locks, so each XtLock needs its own XtUnlock.
  return taskLock() == OK ? MVX_OK : mvxOsError();
}

uint32_t XtUnlock(uint32_t task) {
  if (notCurrent(task, "XtUnlock for non current task", __LINE__)) {
    return MVX_MISUSE;
  }
  return taskUnlock() == OK ? MVX_OK : mvxOsError();
}

uint32_t XtIdentify(const char* name, uint32_t* task) {
  if (task == nullptr) {
    return MVX_MISUSE;
  }
  *task = 0;
  // Before the task table exists a lookup reports an unknown name.
  if (mvx_env.tasks == nullptr) {
    return MVX_NO_NAME;
  }
  MvxHead* h = mvxFindByName(&mvx_env.tasks[0].head, name);
  if (h == nullptr) {
    return MVX_NO_NAME;
  }
  *task = mvxHandle(h);
  return MVX_OK;
}
