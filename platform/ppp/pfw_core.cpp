// The framework object: its components, its control and data tasks, the
// jobs the API queues for the control task, and the stack and connection
// calls.
#include "ppp_internal.h"
#include "ppp_host.h"

#include "os/console.h"
#include "os/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ppp {

// The one framework of the module. Both tasks read it anew on each pass and return once it is
// null, and the lookups and postFrame answer "nothing" while it is null, so whoever frees a
// framework clears this first.
PFW_OBJ* g_fw = nullptr;

namespace {

constexpr int TASK_STACK = 32768;
// Packets the data task sends before it lets the other tasks of its
// priority run (the network task brings the answers in).
constexpr int DATA_BATCH = 64;

// JOB_WAKE has no case in runJob. Its arrival alone makes the control task go round once more and
// reach bury.
enum JobKind : int { JOB_ADD, JOB_DELETE, JOB_OPEN, JOB_CLOSE, JOB_FRAME, JOB_WAKE };

// Sent through the message queue as raw bytes, so it must stay trivially copyable. It names its
// stack by id, not by pointer: a job whose stack has gone meanwhile finds none and does nothing.
struct Job {
  int kind;
  int stackId;
  uint8_t* data; // JOB_FRAME: the frame, freed by the control task
  int length;
  DevBind* dev;  // JOB_FRAME: the device it came from
};

// True from the first dataKick until dataIsr runs, so that a burst of kicks raises one interrupt
// only.
std::atomic<bool> g_dataPending{false};
// Filled from the front, null marking a free slot, so the calling order is the order in which the
// hooks were added.
std::array<IPCP_LAYER_UP_HOOK, IPCP_LAYER_UP_HOOKS_MAX> g_ipcpHooks{};
PPPOE_RCV_HOOK g_rcvHook = nullptr;
// Made on the first request and kept from one framework to the next; only pppHostReset deletes it.
NET_POOL_ID g_sysPool = nullptr;
pfw_mem_part* const kSysPart = reinterpret_cast<pfw_mem_part*>(&g_fw); // a token, never followed

// Does not wait for room: with the queue full it returns false, and the caller must undo what it
// prepared for the job.
bool post(PFW_OBJ& fw, const Job& j) {
  return msgQSend(fw.ctrlQ, reinterpret_cast<const char*>(&j), sizeof j, NO_WAIT, MSG_PRI_NORMAL) ==
         OK;
}

void callback(PFW_STACK_CALLBACK cb, PFW_STACK_OBJ* s) {
  if (cb != nullptr) {
    cb(s->userHandle, s);
  }
}

// Takes the stack out of the live list, after which no lookup finds it, but leaves its memory
// valid until bury, because code further up the call chain may still hold the pointer.
void unlink(PFW_OBJ& fw, PFW_STACK_OBJ* s) {
  fw.stacks.erase(std::remove(fw.stacks.begin(), fw.stacks.end(), s), fw.stacks.end());
  fw.graveyard.push_back(s);
}

// Must run where nothing up the call chain still uses a buried stack. In the control task that is
// the end of a pass, after the job and the timers.
void bury(PFW_OBJ& fw) {
  for (PFW_STACK_OBJ* s : fw.graveyard) {
    delete s;
  }
  fw.graveyard.clear();
}

void runJob(PFW_OBJ& fw, const Job& j) {
  PFW_STACK_OBJ* s = stackById(j.stackId);
  switch (j.kind) {
  case JOB_ADD:
    // A delete requested before this job ran has already set the phase to deleting. The build and
    // its callbacks are then skipped, and the JOB_DELETE queued behind ends the stack.
    if (s != nullptr && s->phase == PFW_STACK_OBJ::Phase::adding) {
      const bool ok = stackBuild(*s);
      // The phase changes before the callback, so stackAddComplete may call pppConnectionOpen at
      // once, which demands the phase added.
      s->phase = ok ? PFW_STACK_OBJ::Phase::added : PFW_STACK_OBJ::Phase::addFailed;
      callback(ok ? s->handler.stackAddComplete : s->handler.stackAddError, s);
    }
    return;
  case JOB_DELETE:
    if (s != nullptr && s->phase == PFW_STACK_OBJ::Phase::deleting) {
      // The stack stays in the live list during the callback, so calls such as pfwStackIdGet still
      // work on it there; it is unlinked afterwards.
      stackTeardown(*s);
      callback(s->handler.stackDeleteComplete, s);
      // The callback may have destroyed it meanwhile.
      if (stackLookup(s) != nullptr) {
        unlink(fw, s);
      }
    }
    return;
  case JOB_OPEN:
    // connOpen is set here and not in pppConnectionOpen, so two opens can be queued before the
    // first one runs. The second then finds it true and starts nothing.
    if (s != nullptr && s->phase == PFW_STACK_OBJ::Phase::added && !s->connOpen) {
      s->connOpen = true;
      s->lcp.begin();
      s->lcp.fsm.open();
      s->oe.start();
    }
    return;
  case JOB_CLOSE:
    if (s != nullptr && s->connOpen) {
      s->lcp.fsm.close();
    }
    return;
  case JOB_FRAME: {
    PppoeFrame f{};
    // The device may have been unbound while the frame waited in the queue, so it is checked
    // before anything below follows j.dev. A frame that does not parse is dropped.
    if (pppoeDeviceAlive(j.dev) && parsePppoe(j.data, static_cast<size_t>(j.length), &f)) {
      for (PFW_STACK_OBJ* q : fw.stacks) {
        if (q->oe.dev == j.dev && q->oe.matches(f)) {
          // The type is compared with the device's own value rather than a constant, because
          // muxSvcType lets a profile choose the types.
          if (f.etherType == j.dev->discoveryType) {
            q->oe.discoveryInput(f);
          } else {
            stackInput(*q, f);
          }
          // Leaving the loop at once is required, not just quicker: the input may run an upcall
          // that destroys a stack, which changes fw.stacks and invalidates the iterator.
          break;
        }
      }
    }
    // The job owns the frame copy, so it is freed whether or not a stack took it.
    delete[] j.data;
    return;
  }
  default:
    return;
  }
}

// The timers of a stack, each with what its expiry does.
struct TimerSlot {
  Timer& (*timer)(PFW_STACK_OBJ& s);
  void (*fire)(PFW_STACK_OBJ& s);
};
// Both nextWait and runTimers walk this table. A timer missing from it would neither wake the
// control task nor fire.
constexpr TimerSlot kTimers[] = {
    {[](PFW_STACK_OBJ& s) -> Timer& { return s.oe.timer; },
     [](PFW_STACK_OBJ& s) { s.oe.timeout(); }},
    {[](PFW_STACK_OBJ& s) -> Timer& { return s.lcp.fsm.timer; },
     [](PFW_STACK_OBJ& s) { s.lcp.fsm.timeout(); }},
    {[](PFW_STACK_OBJ& s) -> Timer& { return s.lcp.echoTimer; },
     [](PFW_STACK_OBJ& s) { s.lcp.echoTimeout(); }},
    {[](PFW_STACK_OBJ& s) -> Timer& { return s.auth.timer; },
     [](PFW_STACK_OBJ& s) { s.auth.timeout(); }},
    {[](PFW_STACK_OBJ& s) -> Timer& { return s.ipcp.fsm.timer; },
     [](PFW_STACK_OBJ& s) { s.ipcp.fsm.timeout(); }},
};

// The next timer of any stack, in ticks from now; WAIT_FOREVER for none.
int nextWait(PFW_OBJ& fw) {
  // best starts at -1 for "none found", since 0 is a real answer: a timer already due.
  const ULONG now = tickGet();
  long best = -1;
  for (PFW_STACK_OBJ* s : fw.stacks) {
    for (const TimerSlot& t : kTimers) {
      const Timer& timer = t.timer(*s);
      if (timer.armed) {
        // The unsigned difference is read as signed, so a late timer comes out negative. With now
        // at 100, due 105 gives 5, while due 98 gives -2, which is raised to 0 so that the receive
        // does not wait.
        const long left = std::max(0L, static_cast<long>(timer.due - now));
        best = best < 0 ? left : std::min(best, left);
      }
    }
  }
  return best < 0 ? WAIT_FOREVER : static_cast<int>(best);
}

// Works from a copy of the ids, because an expiry can lead to callbacks that add or remove stacks
// while the loop runs.
void runTimers(PFW_OBJ& fw) {
  std::vector<int> ids;
  for (const PFW_STACK_OBJ* s : fw.stacks) {
    ids.push_back(s->id);
  }
  // Each expiry may end the stack's connection; it is looked up afresh.
  for (const int id : ids) {
    for (const TimerSlot& t : kTimers) {
      PFW_STACK_OBJ* s = stackById(id);
      if (s == nullptr) {
        break;
      }
      Timer& timer = t.timer(*s);
      if (timer.expired(tickGet())) {
        // Stopped before firing, so the handler can arm the same timer again; stopping it
        // afterwards would cancel the new period.
        timer.stop();
        t.fire(*s);
      }
    }
  }
}

// Each pass waits for a job or the nearest timer, whichever comes first. A timed-out receive does
// not return the size of a job, so only the timers run. They also run after every job, so a busy
// queue does not hold them back. Burying comes last, when the pointers used in the pass are done
// with.
int controlTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                os_arg_t, os_arg_t) {
  for (;;) {
    PFW_OBJ* fw = g_fw;
    if (fw == nullptr) {
      return 0;
    }
    Job j{};
    const int n = msgQReceive(fw->ctrlQ, reinterpret_cast<char*>(&j), sizeof j, nextWait(*fw));
    if (n == static_cast<int>(sizeof j)) {
      runJob(*fw, j);
    }
    runTimers(*fw);
    bury(*fw);
  }
}

int dataTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
             os_arg_t, os_arg_t) {
  // Static to keep it off the task's stack, which works because a single data task uses it.
  static uint8_t packet[1600];
  for (;;) {
    PFW_OBJ* fw = g_fw;
    if (fw == nullptr) {
      return 0;
    }
    // The semaphore is binary, so several kicks may count as one. A wake-up therefore has to empty
    // the queues of all stacks, not send one packet.
    semTake(fw->dataSem, WAIT_FOREVER);
    bool more = true;
    while (more) {
      more = false;
      std::vector<int> ids;
      for (const PFW_STACK_OBJ* s : fw->stacks) {
        ids.push_back(s->id);
      }
      for (const int id : ids) {
        for (int i = 0; i < DATA_BATCH; ++i) {
          // Looked up again for every packet, since the stack may have been unlinked after the
          // last one. A missing stack counts as an empty queue and ends its turn.
          PFW_STACK_OBJ* s = stackById(id);
          const size_t n = s != nullptr ? s->link.pop(packet, sizeof packet) : 0;
          if (n == 0) {
            break;
          }
          // A full batch means that more may be waiting. With 100 packets queued, the first round
          // sends 64 and sets more, and the second sends 36 and stops at the empty pop. Exactly 64
          // cost one extra round that finds nothing.
          if (i == DATA_BATCH - 1) {
            more = true;
          }
          // Past the peer's MRU the packet could not be taken; the stack keeps
          // to the interface's MTU, which is that.
          if (s->ipUp && n <= s->lcp.peerMru) {
            s->oe.sendSession(PPP_IP, packet, n);
          }
        }
      }
      if (more) {
        taskDelay(0);
      }
    }
  }
}

void dataIsr(os_arg_t /*unused*/) {
  // Cleared before the semaphore is given. The other way round, a kick arriving between the two
  // steps would see the flag still set and raise nothing, and its packet could lie in the queue
  // until the next kick.
  g_dataPending.store(false);
  if (g_fw != nullptr && g_fw->dataSem != nullptr) {
    semGive(g_fw->dataSem);
  }
}

// Creating a component only marks it as present. The layer test enforces the order of creation:
// pppLcpCreate before pppControlLayerCreate gives ENOENT.
STATUS addComponent(PFW_OBJ* fw, Comp c) {
  if (fw == nullptr || fw != g_fw) {
    errno = EINVAL;
    return ERROR;
  }
  const size_t i = static_cast<size_t>(c);
  if (fw->has[i]) {
    errno = EEXIST;
    return ERROR;
  }
  if (!isLayer(c) && !fw->has[static_cast<size_t>(kComps[i].layer)]) {
    errno = ENOENT;
    return ERROR;
  }
  fw->has[i] = true;
  fw->handles[i].comp = c;
  return OK;
}

// kernel is false when the kernel that held the tasks, queue and semaphore has ended; then only
// the heap objects are freed and no kernel call is made on the old ids.
void freeFramework(PFW_OBJ* fw, bool kernel) {
  // Loops over a copy, so that a change to the live list during a teardown cannot upset the
  // iteration.
  for (PFW_STACK_OBJ* s : std::vector<PFW_STACK_OBJ*>(fw->stacks)) {
    stackTeardown(*s);
    delete s;
  }
  fw->stacks.clear();
  bury(*fw);
  pppoeUnbindAll(*fw);
  for (PFW_PROFILE_OBJ* p : fw->profiles) {
    delete p;
  }
  fw->profiles.clear();
  if (kernel) {
    const int self = taskIdSelf();
    for (const int t : {fw->ctrlTask, fw->dataTask}) {
      // An id of ERROR is what a failed spawn in pfwCreate leaves behind.
      if (t != ERROR && t != self && taskIdVerify(t) == OK) {
        taskDelete(t);
      }
    }
    if (fw->ctrlQ != nullptr) {
      // Frames still queued are ours to free.
      Job j{};
      while (msgQReceive(fw->ctrlQ, reinterpret_cast<char*>(&j), sizeof j, NO_WAIT) ==
             static_cast<int>(sizeof j)) {
        if (j.kind == JOB_FRAME) {
          delete[] j.data;
        }
      }
      msgQDelete(fw->ctrlQ);
    }
    if (fw->dataSem != nullptr) {
      semDelete(fw->dataSem);
    }
  }
  delete fw;
}

} // namespace

// Compares addresses and never follows the argument, so the API calls can pass in a handle whose
// stack is already freed.
PFW_STACK_OBJ* stackLookup(const PFW_STACK_OBJ* s) {
  if (g_fw == nullptr || s == nullptr) {
    return nullptr;
  }
  for (PFW_STACK_OBJ* q : g_fw->stacks) {
    if (q == s) {
      return q;
    }
  }
  return nullptr;
}

// Ids only count up within a framework, so an old id held by a job or a timer sweep cannot reach a
// newer stack.
PFW_STACK_OBJ* stackById(int id) {
  if (g_fw == nullptr) {
    return nullptr;
  }
  for (PFW_STACK_OBJ* q : g_fw->stacks) {
    if (q->id == id) {
      return q;
    }
  }
  return nullptr;
}

void dataKick() {
  // The exchange sets the flag and tests it in one step, so of several simultaneous callers just
  // one raises the interrupt.
  if (!g_dataPending.exchange(true)) {
    osIntRaise(dataIsr, 0);
  }
}

// Posts a received frame for its stack; false when the queue is full.
bool postFrame(DevBind* d, const uint8_t* frame, size_t length) {
  if (g_fw == nullptr) {
    return false;
  }
  // The queue carries only a pointer, so the frame is copied to the heap. A successful post hands
  // the copy to the control task; a failed one leaves it to be freed here.
  auto* copy = new uint8_t[length];
  std::memcpy(copy, frame, length);
  // Stack id 0 is a filler: runJob finds the stack from the device and the frame's contents.
  if (!post(*g_fw, Job{JOB_FRAME, 0, copy, static_cast<int>(length), d})) {
    delete[] copy;
    return false;
  }
  return true;
}

// The hooks share one data block, so each sees what the hooks before it changed.
void runIpcpHooks(PFW_STACK_OBJ* s, IPCP_STACK_DATA* data) {
  for (IPCP_LAYER_UP_HOOK h : g_ipcpHooks) {
    if (h != nullptr) {
      h(s, data);
    }
  }
}

PPPOE_RCV_HOOK pppoeRcvHook() { return g_rcvHook; }

void stackLog(const PFW_STACK_OBJ& s, const char* fmt, ...) {
  // Longer messages are cut to 159 characters.
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  osPrintf("pfw: stack %d: %s\n", s.id, line);
}

} // namespace ppp

using ppp::g_fw;

// ---- Framework ---------------------------------------------------------------------

STATUS pfwInit() { return OK; }

PART_ID pfwSysMemPartId() { return ppp::kSysPart; }

NET_POOL_ID pfwSysNetPoolId() {
  // A failed creation leaves this null, so the next call tries again.
  if (ppp::g_sysPool == nullptr) {
    ppp::g_sysPool = netPoolCreate(256, 256, 256, NET_CLUSTER_SIZE);
  }
  return ppp::g_sysPool;
}

PFW_OBJ* pfwCreate(const char* name, int controlJobQueueSize, int dataJobQueueSize,
                   int controlTaskPriority, int dataTaskPriority, NET_POOL_ID netPool,
                   PART_ID memPart) {
  if (g_fw != nullptr && taskIdVerify(g_fw->ctrlTask) != OK) {
    // Left by a kernel that has stopped since (tests run one after another):
    // its tasks and objects are gone with that kernel.
    PFW_OBJ* stale = g_fw;
    g_fw = nullptr;
    ppp::freeFramework(stale, false);
  }
  if (g_fw != nullptr) {
    errno = EEXIST;
    return nullptr;
  }
  // The name needs room for its terminator: 31 characters pass and 32 are refused.
  if (name == nullptr || *name == '\0' || std::strlen(name) >= PFW_NAME_MAX ||
      controlJobQueueSize < 1 || controlJobQueueSize > 65536 || dataJobQueueSize < 1 ||
      controlTaskPriority < 0 || controlTaskPriority > 255 || dataTaskPriority < 0 ||
      dataTaskPriority > 255 || (memPart != nullptr && memPart != ppp::kSysPart)) {
    errno = EINVAL;
    return nullptr;
  }
  auto* fw = new PFW_OBJ{};
  std::snprintf(fw->name, sizeof fw->name, "%s", name);
  fw->netPool = netPool;
  fw->ctrlQ = msgQCreate(controlJobQueueSize, sizeof(ppp::Job), MSG_Q_FIFO);
  fw->dataSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  if (fw->ctrlQ == nullptr || fw->dataSem == nullptr) {
    ppp::freeFramework(fw, true);
    errno = ENOMEM;
    return nullptr;
  }
  // Set before the tasks are spawned, because a task that runs at once and finds it null would
  // return for good.
  g_fw = fw;
  fw->ctrlTask = taskSpawn("tPfwCtrl", controlTaskPriority, 0, ppp::TASK_STACK, ppp::controlTask);
  fw->dataTask = taskSpawn("tPfwData", dataTaskPriority, 0, ppp::TASK_STACK, ppp::dataTask);
  if (fw->ctrlTask == ERROR || fw->dataTask == ERROR) {
    g_fw = nullptr;
    ppp::freeFramework(fw, true);
    errno = ENOMEM;
    return nullptr;
  }
  return fw;
}

STATUS pfwDelete(PFW_OBJ* framework) {
  if (framework == nullptr || framework != g_fw) {
    errno = EINVAL;
    return ERROR;
  }
  g_fw = nullptr;
  ppp::freeFramework(framework, true);
  return OK;
}

STATUS pppFramingLayerCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::framingLayer); }
STATUS pppAdapterLayerCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::adapterLayer); }
STATUS pppControlLayerCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::controlLayer); }
STATUS pppNetworkLayerCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::networkLayer); }
STATUS pppInterfaceLayerCreate(PFW_OBJ* f) {
  return ppp::addComponent(f, ppp::Comp::interfaceLayer);
}
STATUS pppAsyncFramingCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::asyncFraming); }
STATUS pppSioAdapterCreate(PFW_OBJ* f, int channels) {
  if (channels < 0) {
    errno = EINVAL;
    return ERROR;
  }
  return ppp::addComponent(f, ppp::Comp::sioAdapter);
}
STATUS muxAdapterCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::muxAdapter); }
STATUS pppLcpCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::lcp); }
STATUS pppIpcpCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::ipcp); }
STATUS pppChapCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::chap); }
STATUS pppPapCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::pap); }
STATUS pppVjcCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::vjc); }
STATUS pppEndInterfaceCreate(PFW_OBJ* f) { return ppp::addComponent(f, ppp::Comp::end); }

STATUS pppOEthernetCreate(PFW_OBJ* f, int maxSessions, int maxDevices) {
  // The limits are checked first, so a bad one does not leave the component marked as present.
  // Once addComponent succeeds, f is known to be the live framework and can be followed.
  if (maxSessions < 1 || maxDevices < 1) {
    errno = EINVAL;
    return ERROR;
  }
  if (ppp::addComponent(f, ppp::Comp::pppoe) != OK) {
    return ERROR;
  }
  f->maxSessions = maxSessions;
  f->maxDevices = maxDevices;
  return OK;
}

// The result points into the framework object and lives as long as it does. A known component that
// was not created yet gives NULL as well.
PFW_COMPONENT_OBJ* pfwComponentGet(PFW_OBJ* framework, const char* name) {
  if (framework == nullptr || framework != g_fw || name == nullptr) {
    return nullptr;
  }
  for (size_t c = 0; c < ppp::kCompCount; ++c) {
    if (framework->has[c] && std::strcmp(ppp::kComps[c].name, name) == 0) {
      return &framework->handles[c];
    }
  }
  return nullptr;
}

// ---- Stacks ------------------------------------------------------------------------

PFW_STACK_OBJ* pfwStackAdd(PFW_PROFILE_OBJ* profile, const PFW_STACK_STATUS_HANDLER* handler,
                           void* userHandle) {
  // The profile is searched for by address among the live ones, so a deleted profile is refused
  // without being read.
  if (g_fw == nullptr || profile == nullptr ||
      std::find(g_fw->profiles.begin(), g_fw->profiles.end(), profile) == g_fw->profiles.end()) {
    errno = EINVAL;
    return nullptr;
  }
  auto* s = new PFW_STACK_OBJ(g_fw, g_fw->nextStackId++, profile->values);
  if (handler != nullptr) {
    s->handler = *handler;
  }
  s->userHandle = userHandle;
  // Listed, with its handler and handle filled in, before the job is posted: a control task of
  // higher priority may run the job before post returns, and it finds the stack by id.
  g_fw->stacks.push_back(s);
  if (!ppp::post(*g_fw, ppp::Job{ppp::JOB_ADD, s->id, nullptr, 0, nullptr})) {
    g_fw->stacks.pop_back();
    delete s;
    errno = ENOSPC;
    return nullptr;
  }
  return s;
}

STATUS pfwStackDelete(PFW_STACK_OBJ* stack) {
  PFW_STACK_OBJ* s = ppp::stackLookup(stack);
  if (s == nullptr || s->phase == PFW_STACK_OBJ::Phase::deleting) {
    errno = EINVAL;
    return ERROR;
  }
  const auto was = s->phase;
  // Marked before posting, so a second delete is refused and a JOB_ADD still waiting does nothing.
  // If the queue is full, the old phase comes back and the stack stays usable. After a successful
  // post s must not be touched, as it may be freed already.
  s->phase = PFW_STACK_OBJ::Phase::deleting;
  if (!ppp::post(*g_fw, ppp::Job{ppp::JOB_DELETE, s->id, nullptr, 0, nullptr})) {
    s->phase = was;
    errno = ENOSPC;
    return ERROR;
  }
  return OK;
}

STATUS pfwStackDestroy(PFW_STACK_OBJ* stack) {
  PFW_STACK_OBJ* s = ppp::stackLookup(stack);
  if (s == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  // The teardown runs in the caller's own task; only the freeing is left to the control task.
  ppp::stackTeardown(*s);
  // Unlinked now; freed by the control task, which may be inside a call on it.
  ppp::unlink(*g_fw, s);
  // Inside the control task the current pass ends with bury anyway. From elsewhere the task may be
  // asleep and needs the wake job. A failed post can be ignored, since a full queue already holds
  // jobs that bring the task round.
  if (taskIdSelf() != g_fw->ctrlTask) {
    ppp::post(*g_fw, ppp::Job{ppp::JOB_WAKE, 0, nullptr, 0, nullptr});
  }
  return OK;
}

int pfwStackIdGet(PFW_STACK_OBJ* stack) {
  const PFW_STACK_OBJ* s = ppp::stackLookup(stack);
  if (s == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  return s->id;
}

STATUS pfwStackIfNameGet(PFW_STACK_OBJ* stack, char* name, int size) {
  const PFW_STACK_OBJ* s = ppp::stackLookup(stack);
  if (s == nullptr || name == nullptr || size < 1 || s->link.name()[0] == '\0') {
    errno = EINVAL;
    return ERROR;
  }
  // A short buffer cuts the name and still gives OK: "ppp0" with size 4 becomes "ppp".
  std::snprintf(name, static_cast<size_t>(size), "%s", s->link.name());
  return OK;
}

// ---- Connections -------------------------------------------------------------------

STATUS pppConnectionOpen(PFW_STACK_OBJ* stack, const PPP_UPCALL_FUNCTIONS* upcalls,
                         void* userHandle) {
  PFW_STACK_OBJ* s = ppp::stackLookup(stack);
  if (s == nullptr || s->phase != PFW_STACK_OBJ::Phase::added || s->connOpen) {
    errno = EINVAL;
    return ERROR;
  }
  // Stored before the job is posted, as the control task may start the connection at once. Passing
  // no upcalls leaves every slot empty.
  s->upcalls = upcalls != nullptr ? *upcalls : PPP_UPCALL_FUNCTIONS{};
  s->upHandle = userHandle;
  if (!ppp::post(*g_fw, ppp::Job{ppp::JOB_OPEN, s->id, nullptr, 0, nullptr})) {
    errno = ENOSPC;
    return ERROR;
  }
  return OK;
}

// OK means only that the request is queued. Jobs run in order, so a close sent right after an open
// acts on that connection, and one without a connection is ignored in runJob.
STATUS pppConnectionClose(PFW_STACK_OBJ* stack) {
  PFW_STACK_OBJ* s = ppp::stackLookup(stack);
  if (s == nullptr || s->phase != PFW_STACK_OBJ::Phase::added) {
    errno = EINVAL;
    return ERROR;
  }
  if (!ppp::post(*g_fw, ppp::Job{ppp::JOB_CLOSE, s->id, nullptr, 0, nullptr})) {
    errno = ENOSPC;
    return ERROR;
  }
  return OK;
}

// ---- Hooks -------------------------------------------------------------------------

const PPP_OPTION* pppOptionFind(const PPP_OPTION_LIST* list, uint8_t type) {
  if (list == nullptr) {
    return nullptr;
  }
  // Bounded by the array as well as by count, so a count above 16 cannot lead past the end.
  for (int i = 0; i < list->count && i < PPP_OPTION_LIST_MAX; ++i) {
    if (list->options[i].type == type) {
      return &list->options[i];
    }
  }
  return nullptr;
}

STATUS ipcpLayerUpHookAdd(IPCP_LAYER_UP_HOOK hook) {
  if (hook == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  auto& hooks = ppp::g_ipcpHooks;
  // The whole table is searched before a slot is taken, so adding a known hook gives OK even when
  // the table is full.
  if (std::find(hooks.begin(), hooks.end(), hook) != hooks.end()) {
    return OK;
  }
  for (IPCP_LAYER_UP_HOOK& h : hooks) {
    if (h == nullptr) {
      h = hook;
      return OK;
    }
  }
  errno = ENOSPC;
  return ERROR;
}

void pppOEReceiveHookSet(PPPOE_RCV_HOOK hook) { ppp::g_rcvHook = hook; }

void pfwShow() {
  PFW_OBJ* fw = g_fw;
  if (fw == nullptr) {
    osPrintf("no PPP framework\n");
    return;
  }
  osPrintf("framework \"%s\", components:", fw->name);
  for (size_t c = 0; c < ppp::kCompCount; ++c) {
    if (fw->has[c]) {
      osPrintf(" %s", ppp::kComps[c].name);
    }
  }
  osPrintf("\n");
  for (const PFW_PROFILE_OBJ* p : fw->profiles) {
    // Prints only how many texts were set, not the texts, which include the account names.
    osPrintf("profile \"%s\": %u texts set\n", p->name, static_cast<unsigned>(p->log.size()));
  }
  // Indexed by the value of Phase, so the order must follow that enum.
  static const char* const kPhase[] = {"adding", "added", "add failed", "deleting"};
  for (const PFW_STACK_OBJ* s : fw->stacks) {
    osPrintf("stack %d: %s, %s, LCP %s, IPCP %s, session 0x%04x, interface %s\n", s->id,
             kPhase[static_cast<int>(s->phase)], s->connOpen ? "connection open" : "no connection",
             ppp::fsmStateName(s->lcp.fsm.state()), ppp::fsmStateName(s->ipcp.fsm.state()),
             s->oe.session, s->link.name()[0] != '\0' ? s->link.name() : "-");
  }
}

// ---- Host side ---------------------------------------------------------------------

void pppHostReset() {
  if (g_fw != nullptr) {
    PFW_OBJ* fw = g_fw;
    g_fw = nullptr;
    // With the kernel stopped, its tasks and queues must not be touched, and only memory is freed.
    ppp::freeFramework(fw, osKernelRunning());
  }
  ppp::g_ipcpHooks.fill(nullptr);
  ppp::g_rcvHook = nullptr;
  // A kick whose interrupt never ran would leave this true, and no later dataKick would raise one.
  ppp::g_dataPending.store(false);
  ppp::secretsClear();
  // Deleted after the framework, which may build its frames in it; cleared so that the next
  // pfwSysNetPoolId makes a new one.
  if (ppp::g_sysPool != nullptr) {
    netPoolDelete(ppp::g_sysPool);
    ppp::g_sysPool = nullptr;
  }
}

// Returns a copy, which outlives the profile. An unknown or deleted profile gives an empty list.
std::vector<std::pair<std::string, std::string>> pppHostProfileLog(const PFW_PROFILE_OBJ* profile) {
  if (g_fw == nullptr) {
    return {};
  }
  for (const PFW_PROFILE_OBJ* p : g_fw->profiles) {
    if (p == profile) {
      return p->log;
    }
  }
  return {};
}
