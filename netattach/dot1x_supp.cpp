// The 802.1X supplicant's start, its object and task: the queue fed by the
// network task (frames) and the 1-second timer (expiries), and the stop.
#include "board/board.h"
#include "dot1x_frame.h"
#include "dot1x_internal.h"
#include "os/console.h"
#include "os/log.h"
#include "os/shell.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstdlib>
#include <cstring>

// Runs one supplicant as an object with a queue, a watchdog timer and a task. The receive callback
// and the timer only post messages; the task takes them one at a time, passes EAP and key packets
// to their handlers and then runs the state update. usrDot1xSuppInit stores the credentials and
// prepares the method table and the EAPOL layer before dot1xSuppInit_app builds the object. A
// packet in a message is a heap copy that belongs to whoever takes it off the queue.
DOT1X_SUPP* pSuppPrj = nullptr;

namespace {

constexpr int SUPP_TASK_PRIORITY = 100;
constexpr int SUPP_TASK_STACK = 10000;
constexpr int SUPP_QUEUE_DEPTH = 20;
constexpr int EAPOL_TABLE_SIZE = 32;
// What 8021X_DEFAULT_PWD holds until it is set.
constexpr const char* DEFAULT_PASSWORD = "4Wabe8K2";

// A credential buffer holds 255 characters and the terminator.
bool fits(const char* text) { return std::strlen(text) < DOT1X_CRED_MAX; }
// Copies the terminator as well, so the caller must have checked the text with fits.
void put(DOT1X_CRED* c, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(c->text, text, n + 1);
  c->length = static_cast<uint32_t>(n);
}

// The password a logon without one uses; never printed.
void default_password(char* out, size_t size) {
  // The built-in password is used both when the read fails and when the reported length leaves no
  // room for the terminator.
  const int n = sys_getenv_copy(KEY_8021X_DEFAULT_PWD, out, size);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    std::strncpy(out, DEFAULT_PASSWORD, size - 1);
    out[size - 1] = '\0';
  }
}

// Read at task level: the timer routine runs at interrupt level.
int g_second = 0;

void timer_rtn(os_arg_t arg) {
  auto* s = reinterpret_cast<DOT1X_SUPP*>(arg);
  // Only the step from 1 to 0 posts an event, so each expiry is reported once. A counter at 2 goes
  // to 1 silently, then to 0 with an event, and stays at 0, which the step functions read as
  // expired; -1 means not running.
  for (int32_t* t : {&s->authWhile, &s->heldWhile, &s->startWhen}) {
    if (*t > 0 && --*t == 0) {
      dot1xSuppEventNotify(s);
    }
  }
  // A watchdog fires once, so the routine has to arm itself again for the next second.
  wdStart(s->timer, g_second, timer_rtn, arg);
}

void ignore_error(void* /*object*/, int /*code*/) {}

void free_answer(DOT1X_SUPP* s) {
  // The marker does not come from the heap and must not reach free.
  if (s->pendingAnswer != DOT1X_NO_ANSWER) {
    std::free(s->pendingAnswer);
  }
  s->pendingAnswer = nullptr;
}

// Frees the queue with what it still holds.
void drain_and_delete(MSG_Q_ID q) {
  DOT1X_MSG m{};
  // NO_WAIT ends the loop once the queue is empty. Event messages carry a null packet, which free
  // ignores.
  while (msgQReceive(q, reinterpret_cast<char*>(&m), sizeof m, NO_WAIT) != ERROR) {
    std::free(m.packet);
  }
  msgQDelete(q);
}

// The timer and the receive binding go before the queue they post to, and the object goes last.
// dot1xSuppInit_app also calls this for a half-built object, hence the null checks.
void destroy(DOT1X_SUPP* s) {
  if (s->timer != nullptr) {
    wdCancel(s->timer);
    wdDelete(s->timer);
  }
  dot1xEapolUnbind_app(s->unit, s->device, dot1xSuppEapolRcv_app);
  if (s->queue != nullptr) {
    drain_and_delete(s->queue);
  }
  free_answer(s);
  std::free(s);
}

bool queue_packet(DOT1X_SUPP* s, uint32_t type, const uint8_t* bytes, size_t length) {
  // The message holds only a pointer, so the bytes are copied to outlive the callback. The copy
  // passes to the task if the send succeeds and is freed here if it does not.
  auto* copy = static_cast<uint8_t*>(std::malloc(length));
  if (copy == nullptr) {
    logMsg("dot1xSuppEapolRcv: failed to allocate packet\n");
    return false;
  }
  std::memcpy(copy, bytes, length);
  const DOT1X_MSG m{type, copy};
  // the network task never waits for room
  if (msgQSend(s->queue, reinterpret_cast<const char*>(&m), sizeof m, NO_WAIT, MSG_PRI_NORMAL) !=
      OK) {
    logMsg("dot1xSuppEapolRcv: msgQSend for supp %08x failed\n", reinterpret_cast<os_arg_t>(s));
    std::free(copy);
    return false;
  }
  return true;
}

// A second start: the running supplicant begins again from DISCONNECTED
// with the new credentials.
void reinitialise(DOT1X_SUPP* s) {
  // The flag has to be set before the event is posted, or the task could run its update without
  // seeing it.
  s->initialize = 1;
  dot1xSuppEventNotify(s);
}

} // namespace

int usrDot1xSuppLogonSet(const char* identity, const char* password) {
  char dflt[DOT1X_CRED_MAX];
  if (password == nullptr) {
    default_password(dflt, sizeof dflt);
    password = dflt;
  }
  if (identity == nullptr) {
    identity = "";
  }
  // Both texts are checked before either is stored, so a refused logon leaves the earlier pair
  // whole.
  if (!fits(identity) || !fits(password)) {
    return -1;
  }
  put(&dot1xUserName, identity);
  put(&dot1xPassword, password);
  std::memset(dflt, 0, sizeof dflt);
  return 0;
}

int usrDot1xSuppLibInit() {
  dot1xSuppAuthHandler[0] = DOT1X_AUTH_ENTRY{dot1xSuppMD5Handler, DOT1X_EAP_TYPE_MD5};
  dot1xSuppAuthNumTypes = 1;
  return 0;
}

int usrDot1xSuppInit(const char* identity, const char* password) {
  osPrintf("Hello\n");
  osPrintf("Hello\n");
  taskDelay(5);
  osShellAdd<usrDot1xSuppStart>("usrDot1xSuppStart", "802.1X: send an EAPOL-Start");
  osShellAdd<usrDot1xSuppStop>("usrDot1xSuppStop", "802.1X: stop the supplicant");
  osShellAdd<usrDot1xSuppShow>("usrDot1xSuppShow", "802.1X: the supplicant's state");
  if (usrDot1xSuppLogonSet(identity, password) != 0) {
    osPrintf("dot1xSuppLogonSet() Failed..\n");
    return -1;
  }
  if (usrDot1xSuppLibInit() != 0) {
    osPrintf("dot1xSuppLibInit() Failed..\n");
    return -1;
  }
  if (dot1xEapolInit_app(EAPOL_TABLE_SIZE) != 0) {
    osPrintf("dot1xEapolInit_app() Failed..\n");
    return -1;
  }
  const bool nat = QVP70XX_get_network_type() != 0;
  const int unit = nat ? 0 : 3;
  const char* device = nat ? "cpmac" : "esw";
  if (dot1xEapolAttach_app(unit, device, 1) != 0) {
    osPrintf("dot1xEapolAttach_app() Failed..\n");
    return -1;
  }
  if (pSuppPrj != nullptr) {
    // The object is kept only while the EAPOL table's entry for its device still points to it. The
    // new credentials are already stored by then, and enter_acquired picks them up.
    const DOT1X_EAPOL_ENTRY* e = dot1xEapolFindByDevice_app(pSuppPrj->unit, pSuppPrj->device);
    if (e != nullptr && e->object == pSuppPrj) {
      reinitialise(pSuppPrj);
      return 0;
    }
    // its device went away and came back: a new one
    dot1xSuppStop_app(pSuppPrj);
    pSuppPrj = nullptr;
  }
  pSuppPrj = dot1xSuppInit_app(unit, device);
  if (pSuppPrj == nullptr) {
    osPrintf("dot1xSuppInit_app() Failed..\n");
    return -1;
  }
  return 0;
}

int usrDot1xSuppStart() {
  if (pSuppPrj == nullptr) {
    return 0;
  }
  return dot1xSuppTxStart(pSuppPrj);
}

int usrDot1xSuppStop() {
  if (pSuppPrj == nullptr) {
    return 0;
  }
  DOT1X_SUPP* s = pSuppPrj;
  // Cleared before the stop begins, so the other shell commands find no supplicant while it is
  // being taken down.
  pSuppPrj = nullptr;
  dot1xSuppStop_app(s);
  return 0;
}

int usrDot1xSuppShow() {
  if (pSuppPrj != nullptr) {
    dot1xSuppShow(pSuppPrj);
  }
  return 0;
}

DOT1X_SUPP* dot1xSuppInit_app(int unit, const char* device) {
  // A null device is given the length limit itself, so the one test below refuses it along with
  // names that leave no room for the terminator.
  const size_t nameLength = device != nullptr ? std::strlen(device) : DOT1X_DEVICE_NAME_MAX;
  if (nameLength >= DOT1X_DEVICE_NAME_MAX) {
    return nullptr;
  }
  // Zeroed memory lets destroy tell which parts were created when a later step fails.
  auto* s = static_cast<DOT1X_SUPP*>(std::calloc(1, sizeof(DOT1X_SUPP)));
  if (s == nullptr) {
    return nullptr;
  }
  std::memcpy(s->device, device, nameLength + 1);
  s->unit = unit;
  s->timer = wdCreate();
  s->queue = msgQCreate(SUPP_QUEUE_DEPTH, sizeof(DOT1X_MSG), MSG_Q_FIFO);
  s->eapol = dot1xEapolFindByDevice_app(unit, device);
  if (s->timer == nullptr || s->queue == nullptr || s->eapol == nullptr ||
      dot1xEapolBind_app(unit, device, s, dot1xSuppEapolRcv_app, ignore_error) != 0) {
    destroy(s);
    return nullptr;
  }
  s->paeState = DOT1X_DISCONNECTED;
  s->previousId = DOT1X_NO_PREVIOUS_ID;
  s->authWhile = -1;
  s->heldWhile = -1;
  s->startWhen = -1;
  // Makes the first update enter DISCONNECTED, which loads the periods the timers use.
  s->initialize = 1;
  s->portEnabled = 1;
  std::memcpy(s->authenticator, DOT1X_PAE_GROUP, 6);
  // The state, timers and flags are filled in before the spawn because the new task may run at
  // once.
  s->task = taskSpawn("tDot1xSupp", SUPP_TASK_PRIORITY, 0, SUPP_TASK_STACK, dot1xSuppTaskLoop,
                      reinterpret_cast<os_arg_t>(s));
  if (s->task == ERROR) {
    destroy(s);
    return nullptr;
  }
  // Sets the machine going: DISCONNECTED first, then CONNECTING, which sends the first Start.
  dot1xSuppEventNotify(s);
  return s;
}

void dot1xSuppStop_app(DOT1X_SUPP* s) {
  if (s == nullptr) {
    return;
  }
  // The method is told to stop while the object is still whole. Its index is its distance from the
  // start of dot1xSuppAuthHandler.
  if (s->method != nullptr) {
    s->method->handler(s, nullptr, static_cast<int>(s->method - dot1xSuppAuthHandler),
                       DOT1X_METHOD_STOP);
  }
  if (dot1xSuppTxLogoff(s) != 0) {
    logMsg("dot1xSuppStop: dot1xSuppTxLogoff failed\n");
  }
  // The task uses the queue and the object, so it must be gone before destroy. If it is itself the
  // caller it is spared, since deleting it here would end the call before the memory is freed.
  if (s->task != 0 && s->task != taskIdSelf()) {
    taskDelete(s->task);
  }
  destroy(s);
}

int dot1xSuppEventNotify(DOT1X_SUPP* s) {
  const DOT1X_MSG m{DOT1X_MSG_EVENT, nullptr};
  // Interrupt code must not block; a task may wait up to half a second for room, as sysClkRateGet
  // gives ticks per second.
  const int wait = intContext() ? NO_WAIT : sysClkRateGet() / 2;
  if (msgQSend(s->queue, reinterpret_cast<const char*>(&m), sizeof m, wait, MSG_PRI_NORMAL) !=
      OK) {
    logMsg("dot1xSuppEventNotify: msgQSend for supp %08x failed\n", reinterpret_cast<os_arg_t>(s));
    return -1;
  }
  return 0;
}

void dot1xSuppEapolRcv_app(void* object, const uint8_t* source, const uint8_t* eapol,
                           size_t length) {
  auto* s = static_cast<DOT1X_SUPP*>(object);
  osPrintf("EAPOL packet has been received\n");
  std::memcpy(s->authenticator, source, 6);
  dot1x_eapol_view v{};
  if (!dot1x_eapol_parse(eapol, length, &v)) {
    return;
  }
  if (v.type == DOT1X_EAPOL_EAP) {
    dot1x_eap_view eap{};
    // only the EAP packet's own bytes, and only when the body holds them
    if (!dot1x_eap_parse(v.body, v.bodyLength, &eap)) {
      logMsg("dot1xSuppEapolRcv: failed to copy packet\n");
      return;
    }
    queue_packet(s, DOT1X_MSG_EAP, v.body, eap.length);
  } else if (v.type == DOT1X_EAPOL_KEY) {
    // A key message keeps its EAPOL header, while an EAP message starts at the EAP packet. Other
    // EAPOL types are dropped.
    queue_packet(s, DOT1X_MSG_KEY, eapol, DOT1X_EAPOL_HDR_LEN + v.bodyLength);
  }
}

int dot1xSuppTaskLoop(os_arg_t arg, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                      os_arg_t, os_arg_t, os_arg_t) {
  auto* s = reinterpret_cast<DOT1X_SUPP*>(arg);
  // Must be set before the timer starts, because timer_rtn arms itself again with it.
  g_second = sysClkRateGet();
  wdStart(s->timer, g_second, timer_rtn, arg);
  for (;;) {
    DOT1X_MSG m{};
    if (msgQReceive(s->queue, reinterpret_cast<char*>(&m), sizeof m, WAIT_FOREVER) == ERROR) {
      logMsg("dot1xSuppTaskLoop: msgQReceive failed for pSupp = %08x", arg);
      return ERROR;
    }
    bool update = true;
    switch (m.type) {
    case DOT1X_MSG_EVENT:
      break;
    case DOT1X_MSG_EAP:
      // A nonzero result skips the state update for this message, though its packet is still freed
      // below.
      update = dot1xSuppEapProcess(s, m.packet) == 0;
      break;
    case DOT1X_MSG_KEY:
      update = dot1xSuppKeyProcess(s, m.packet) == 0;
      break;
    default:
      logMsg("dot1xSuppTaskLoop: unhandled message type\n");
      update = false;
      break;
    }
    if (update) {
      dot1xSuppStateUpdate(s);
    }
    // Freed only after the update, so the packet remains valid while the handler and the state
    // machine run.
    std::free(m.packet);
  }
}

void dot1x_supp_power_on() {
  // the kernel objects went with the earlier kernel; only the memory is left
  if (pSuppPrj != nullptr) {
    free_answer(pSuppPrj);
    std::free(pSuppPrj);
    pSuppPrj = nullptr;
  }
  dot1xLibPowerOn();
}
