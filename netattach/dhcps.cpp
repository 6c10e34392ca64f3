// The PC-side DHCP server of NAT mode: its start, the receive task "DHST",
// the cleanup task "DHSC" woken every 40 s, and the status and debug entry
// points of the target shell.
#include "dhcps_internal.h"
#include "na_internal.h"

#include "app/app.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/shell.h"
#include "storage/env.h"

#include <cstdio>
#include <cstring>

namespace {

// Serves DHCP to the PC side with two tasks that share one lease table under dhcpsLeaseTabSem.
// gw_dhcpsInit builds the table, socket, tasks, queue and timer and leaves the server suspended;
// messages are handled once gw_dhcpsActivate has set the active state. The receive task then hands
// each datagram to dhcps_handle_message, which parses it, checks the client, runs a handler under
// the semaphore and sends the reply it asks for. Meanwhile a periodic timer wakes the second task
// through a queue to age the table.
constexpr const char* kServerAddr = "192.168.100.1";
constexpr const char* kServerMask = "255.255.255.0";
constexpr const char* kPcSide = "cpmac1";
constexpr uint16_t kServerPort = 67;
// The queue is created with this bit and the cleanup task tests for it; if the two differ, the
// task wakes and ages nothing.
constexpr uint32_t kCleanupEvent = 0x1;
// An offer that no REQUEST follows lasts 40 to 80 seconds: one pass makes the entry pending, the
// next one frees it.
constexpr uint32_t kCleanupSeconds = 40;
constexpr uint32_t kTraceLevel = 2;
constexpr uint32_t kErrorLevel = 3;

int dhcpsSock = -1;
uint32_t dhcpsTask = 0;
uint32_t dhcpsCleanupTask = 0;
uint32_t dhcpsCleanupQueue = 0;
uint32_t DhcpsCleanupTimer = 0;
// The parsed request keeps a pointer into this buffer, so it must not be refilled before the reply
// is built.
uint8_t g_rx[DHCPS_RX_BUFFER];
uint8_t g_reply[DHCPS_REPLY_LENGTH];

// Copies exactly four characters without a terminator, so name must hold at least four, as "DHST"
// does.
XtAttr taskAttr(const char* name, uint8_t priority) {
  XtAttr a{};
  std::memcpy(a.name, name, 4);
  a.priority = priority;
  a.stackSize = 8192;
  return a;
}

// A usable name server from the settings, else 0 (left out of the offer).
uint32_t dnsSetting(const char* key) {
  char text[NET_INET_ADDR_LEN] = "";
  if (sys_getenv_copy(key, text, sizeof text) < 0 || IPisValid(text) == 0) {
    return 0;
  }
  return net::inet_addr(text);
}

void gw_dhcpsLoop(uint32_t /*argument*/) {
  for (;;) {
    net::sockaddr_in from{};
    // Set anew for each call, because recvfrom() writes the sender's length back into it.
    int fromLen = sizeof from;
    const int n = net::recvfrom(dhcpsSock, reinterpret_cast<char*>(g_rx), sizeof g_rx, 0,
                                reinterpret_cast<net::sockaddr*>(&from), &fromLen);
    if (n < 0) {
      // the next message may well come; no busy loop meanwhile
      dhcps_trace(kErrorLevel, "DHCPS: recvfrom() error");
      // The clock rate in ticks is a wait of one second.
      taskDelay(sysClkRateGet());
      continue;
    }
    // served only while active (not while the start-up is still filling the table)
    if (dhcpsState != DHCPS_STATE_ACTIVE || dhcpEnabled == 0) {
      // The message has already been read from the socket here, so requests sent during a
      // suspension are dropped and not answered late after activation.
      dhcps_trace(kErrorLevel, "DHCPS: Suspended. So Ignoring the packet");
      continue;
    }
    dhcps_handle_message(g_rx, static_cast<size_t>(n));
  }
}

// Ages the table once and then empties the queue. Timer messages that piled up while the task was
// held back thus count as one pass; a pass for each would take an entry from in use to free at
// once.
void tbl_clean_event_handler() {
  gw_dhcpsCleanup();
  uint32_t message = 0;
  while (XqWait(dhcpsCleanupQueue, MVX_NO_WAIT, &message) == MVX_OK) {
  }
}

void tbl_clean_task(uint32_t /*argument*/) {
  for (;;) {
    uint32_t got = 0;
    XevWait(0xFFFFFFFFU, MVX_EV_ANY, MVX_WAIT_FOREVER, &got);
    if ((got & kCleanupEvent) != 0) {
      tbl_clean_event_handler();
    }
  }
}

// A socket for port 67 on the PC side only: 0, or -1 after its trace.
int openSocket() {
  dhcpsSock = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (dhcpsSock < 0) {
    dhcps_trace(kErrorLevel, "DHCPS: socket() error");
    return -1;
  }
  const int on = 1;
  // The bind to the device keeps requests from other interfaces out, since the address bound below
  // is the wildcard. The name goes in with its terminating zero, 7 bytes for "cpmac1".
  if (net::setsockopt(dhcpsSock, NET_SOL_SOCKET, NET_SO_BROADCAST, reinterpret_cast<const char*>(&on),
                      sizeof on) < 0 ||
      net::setsockopt(dhcpsSock, NET_SOL_SOCKET, NET_SO_BINDTODEVICE, kPcSide,
                      static_cast<int>(std::strlen(kPcSide) + 1)) < 0) {
    dhcps_trace(kErrorLevel, "DHCPS: setsockopt() error");
    net::close(dhcpsSock);
    dhcpsSock = -1;
    return -1;
  }
  net::sockaddr_in local{};
  local.sin_len = sizeof local;
  local.sin_family = NET_AF_INET;
  local.sin_port = NET_HTONS(kServerPort);
  local.sin_addr.s_addr = NET_INADDR_ANY;
  if (net::bind(dhcpsSock, reinterpret_cast<const net::sockaddr*>(&local), sizeof local) < 0) {
    dhcps_trace(kErrorLevel, "DHCPS: bind() error");
    net::close(dhcpsSock);
    dhcpsSock = -1;
    return -1;
  }
  return 0;
}

// The static flag lets gw_dhcpsInit run again without adding the shell commands twice.
void shellRegister() {
  static bool registered = false;
  if (registered) {
    return;
  }
  registered = true;
  osShellAdd<&gw_dhcpsPrintDhcpsTable>("gw_dhcpsPrintDhcpsTable", "the PC-side lease table");
  osShellAdd<&gw_dhcpsPrintDhcpsStatus>("gw_dhcpsPrintDhcpsStatus");
  osShellAdd<&gw_dhcpsSetEnableFlag>("gw_dhcpsSetEnableFlag", "gw_dhcpsSetEnableFlag 1|0");
  osShellAdd<&gw_dhcpsSetDebug>("gw_dhcpsSetDebug", "gw_dhcpsSetDebug 1|0: dump each message");
  osShellAdd<&gw_dhcpsSuspend>("gw_dhcpsSuspend");
  osShellAdd<&gw_dhcpsActivate>("gw_dhcpsActivate");
}

} // namespace

int dhcps_table_init() {
  dhcpsIpAddr = net::inet_addr(kServerAddr);
  dhcpsIpMask = net::inet_addr(kServerMask);
  dhcpsDnsIpAddr1 = dnsSetting("DNS1");
  dhcpsDnsIpAddr2 = dnsSetting("DNS2");
  // A repeated start keeps the existing semaphore. It is created full, so the first semTake gets
  // it without waiting.
  if (dhcpsLeaseTabSem == nullptr) {
    dhcpsLeaseTabSem = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
  }
  dhcps_FillLeaseTable();
  return dhcpsLeaseTabSem != nullptr ? 0 : -1;
}

// The message passes from stage to stage and is dropped at the first that refuses it. The caller
// must have run dhcps_table_init, because the handlers need the semaphore and a filled table.
void dhcps_handle_message(const uint8_t* msg, size_t length) {
  dhcps_trace(kTraceLevel, "DHCPS: receive DHCP packet ");
  dhcps_request r{};
  if (!dhcps_parse_request(msg, length, &r)) {
    dhcps_trace(kErrorLevel, "DHCPS: not a DHCP request (%u bytes)", static_cast<unsigned>(length));
    return;
  }
  dhcps_trace(kTraceLevel, "DHCPS: parsing packet ");
  if (dhcpsDebug != 0) {
    gw_dhcpsPrintDhcpMsg(&r);
    dhcps_trace(kTraceLevel, "DHCPS: The client MAC addres :%02x-%02x-%02x-%02x-%02x-%02x",
                r.chaddr[0], r.chaddr[1], r.chaddr[2], r.chaddr[3], r.chaddr[4], r.chaddr[5]);
  }
  // This check comes before the semaphore, so a client that is not admitted never touches the
  // lease table.
  if (chk_mac_and_port(&r) == 0) {
    if (dhcpsDebug != 0) {
      dhcps_trace(kTraceLevel, "DHCPS: *********** But, not inner of cpmac1 so continue ");
    }
    return;
  }
  dhcps_trace(kTraceLevel, "DHCPS: ********** OK, inner of cpmac1 so go ");
  // the settings may have changed since the last reply (a lease on the WAN side)
  dhcpsDnsIpAddr1 = dnsSetting("DNS1");
  dhcpsDnsIpAddr2 = dnsSetting("DNS2");
  semTake(dhcpsLeaseTabSem, WAIT_FOREVER);
  // Read after the wait for the semaphore, so a lease runs from the moment the table changes and
  // not from the arrival of the message.
  const uint32_t now = static_cast<uint32_t>(tickGet());
  switch (r.msgType) {
  case DHCPS_DISCOVER:
    dhcps_trace(kTraceLevel, "DHCPS: Received DISCOVER message");
    dhcps_process_discover(&r, now);
    break;
  case DHCPS_REQUEST:
    dhcps_trace(kTraceLevel, "DHCPS: Received REQUEST message");
    dhcps_process_request(&r, now);
    break;
  case DHCPS_RELEASE:
    dhcps_trace(kTraceLevel, "DHCPS: Received RELEASE message");
    dhcps_process_release(&r);
    break;
  default:
    dhcps_trace(kTraceLevel, "DHCPS: Unsupported message type");
    break;
  }
  semGive(dhcpsLeaseTabSem);
  // A RELEASE, a full table and an unsupported type leave replyType at 0, and nothing is sent. The
  // reply needs only r and the address words, so the semaphore is already given back.
  if (r.replyType != 0) {
    const size_t n = gw_dhcpsConstrReply(&r, r.replyType, g_reply);
    dhcps_send_if_cmci(g_reply, n);
    dhcps_trace(kTraceLevel, "DHCPS: Sent response message");
  }
}

// A disabled server is no failure: the result is 1, with no table, socket or task made. A result
// of 0 means that a start-up step failed.
int gw_dhcpsInit(appmain_mcb* mcb) {
  if (dhcpEnabled == 0) {
    Xspy(mcb != nullptr ? mcb->spy_dhcpc : 0, kErrorLevel, "DHCPS: DHCP Server Disabled");
    return 1;
  }
  dhcpsSpyKey = mcb != nullptr ? mcb->spy_dhcps : 0;
  // The receive task may run as soon as it is created; this state makes it drop messages until the
  // server is activated.
  dhcpsState = DHCPS_STATE_INIT;
  dhcpActive = 0;
  // the table and its semaphore first: the tasks use them from their start
  if (dhcps_table_init() != 0 || openSocket() != 0) {
    return 0;
  }
  XtAttr task = taskAttr("DHST", 12);
  if (XtCreate(&task, gw_dhcpsLoop, 0, &dhcpsTask) != MVX_OK) {
    dhcps_trace(kErrorLevel, "DHCPS: Error creating DHCP server task.");
    return 0;
  }
  task = taskAttr("DHSC", 11);
  if (XtCreate(&task, tbl_clean_task, 0, &dhcpsCleanupTask) != MVX_OK) {
    dhcps_trace(kErrorLevel, "DHCPS: Error creating TCB timer for DHCP table cleanup");
  }
  XqAttr queue{};
  std::memcpy(queue.name, "DHCP", 4); // "DHCPS_TBL_Q" as the executive keeps it
  queue.depth = 80;
  // The handles fix the order of creation: the queue names the cleanup task as its owner, and the
  // timer names the queue.
  queue.owner = dhcpsCleanupTask;
  queue.events = kCleanupEvent;
  if (XqCreate(&queue, &dhcpsCleanupQueue) != MVX_OK) {
    dhcps_trace(kErrorLevel, "DHCPS: Error creating TCB Queue for DHCP table cleanup");
  }
  if (XtmrCreate(0, dhcpsCleanupQueue, 0, &DhcpsCleanupTimer) != MVX_OK) {
    dhcps_trace(kErrorLevel, "DHCPS: Error creating TCB timer for DHCP table cleanup");
    return 0;
  }
  // The period is in ticks: at 100 ticks a second it would be 4000.
  XtmrStart(DhcpsCleanupTimer, 0, kCleanupSeconds * static_cast<uint32_t>(sysClkRateGet()));
  shellRegister();
  dhcpsState = DHCPS_STATE_SUSPENDED;
  osPrintf("[BOOTMSG] DHCPS: DHCP Server Enabled and Initialized\n");
  return 1;
}

int gw_dhcpsActivate() {
  if (dhcpActive != 0) {
    return 1;
  }
  // Clearing takes no semaphore, so it comes before the active state, while the receive loop still
  // drops messages. A second activation returns above and leaves the leases alone.
  dhcps_ClearLeaseTable();
  dhcpsState = DHCPS_STATE_ACTIVE;
  dhcpActive = 1;
  osPrintf("[BOOTMSG] DHCPS: Activated\n");
  return 1;
}

int gw_dhcpsSuspend() {
  if (dhcpActive == 0) {
    return 1;
  }
  if (dhcpsState == DHCPS_STATE_INIT || dhcpsState == DHCPS_STATE_SHUTDOWN) {
    return 0;
  }
  dhcpActive = 0;
  // The state changes before the table is cleared, so messages received from here on are dropped
  // and new cleanup passes return at once.
  dhcpsState = DHCPS_STATE_SUSPENDED;
  dhcps_ClearLeaseTable();
  dhcps_trace(kTraceLevel, "DHCPS: Suspended");
  return 1;
}

int gw_dhcpsGetActiveState(uint32_t* v) {
  if (v != nullptr) {
    *v = dhcpActive;
  }
  return 1;
}

int gw_dhcpsGetEnableFlag(uint32_t* v) {
  if (v != nullptr) {
    *v = dhcpEnabled;
  }
  return 1;
}

// The receive loop reads the flag for each message, so 0 stops the service without clearing
// leases. Setting 1 does not start a server whose gw_dhcpsInit returned early as disabled.
int gw_dhcpsSetEnableFlag(uint32_t v) {
  dhcpEnabled = v;
  dhcps_trace(kTraceLevel, v != 0 ? "DHCPS: Set DHCP Server mode to 'Enable'"
                                  : "DHCPS: Set DHCP Server mode to 'Disable'");
  return 1;
}

int gw_dhcpsSetDebug(uint32_t v) {
  dhcpsDebug = v;
  return 1;
}

// The enable flag outranks the active flag, and that outranks the state: a server initialised but
// not yet activated reads "Inactive".
void gw_dhcpsGetDhcpsStatusString(char* text) {
  const char* s = "DHCP Server Status Unknown";
  if (dhcpEnabled == 0) {
    s = "DHCP Server Disabled";
  } else if (dhcpActive == 0) {
    s = "DHCP Server Inactive";
  } else if (dhcpsState == DHCPS_STATE_ACTIVE) {
    s = "DHCP Server Active";
  } else if (dhcpsState == DHCPS_STATE_INIT) {
    s = "DHCP Server Initializing";
  } else if (dhcpsState == DHCPS_STATE_SUSPENDED) {
    s = "DHCP Server Suspended";
  } else if (dhcpsState == DHCPS_STATE_SHUTDOWN) {
    s = "DHCP Server Shutdown";
  }
  // The longest text has 26 characters, so the caller's 32 bytes hold each of them with the
  // terminator.
  std::snprintf(text, 32, "%s", s);
}

void gw_dhcpsPrintDhcpsStatus() {
  char text[32];
  gw_dhcpsGetDhcpsStatusString(text);
  osPrintf("%s\n", text);
}

void gw_dhcpsPrintDhcpsTable() {
  if (dhcpEnabled == 0 || dhcpActive == 0) {
    dhcps_trace(kErrorLevel, "DHCPS: Local DHCP server not enabled ");
    return;
  }
  static constexpr const char* kStatus[] = {"    FREE  ", "    PEND  ", "  IN USE  "};
  static constexpr char kRule[] =
      "\n---------------------------------------------------------------------";
  osPrintf("\n[DHCP LEASE Table]");
  osPrintf("%s", kRule);
  osPrintf("\nIdx         IP addr  Status     HW addr        Client ID     Reserved");
  osPrintf("%s", kRule);
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    const dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    char ip[NET_INET_ADDR_LEN];
    osPrintf("\n%3d %15s", i, nwx_inet_ntoa_b(e.address, ip));
    // The status is the index into kStatus, so a value above DHCPS_IN_USE must not reach the
    // array.
    osPrintf("%s", e.status <= DHCPS_IN_USE ? kStatus[e.status] : "    ?     ");
    for (uint8_t k = 0; k < e.hwLen && k < DHCPS_KEY_MAX; ++k) {
      osPrintf("%02x", e.hwaddr[k]);
    }
    osPrintf("  ");
    // For a client that sent no identifier this column repeats its hardware address, which then
    // serves as the key.
    for (uint8_t k = 0; k < e.keyLen && k < DHCPS_KEY_MAX; ++k) {
      osPrintf("%02x", e.key[k]);
    }
    if (e.reserved != 0) {
      osPrintf("  Reserved");
    }
  }
  osPrintf("\n");
}

// Only sets variables: it closes no socket and deletes no task, so it belongs before gw_dhcpsInit
// and not on a running server.
void dhcps_power_on() {
  dhcpsIpAddr = 0;
  dhcpsIpMask = 0;
  dhcpsDnsIpAddr1 = 0;
  dhcpsDnsIpAddr2 = 0;
  dhcpsState = DHCPS_STATE_INIT;
  dhcpEnabled = 1;
  dhcpActive = 0;
  dhcpsDebug = 0;
  dhcpsSock = -1;
  dhcpsTask = 0;
  dhcpsCleanupTask = 0;
  dhcpsCleanupQueue = 0;
  DhcpsCleanupTimer = 0;
  dhcpsSpyKey = 0;
  dhcpsLeaseTabSem = nullptr;
  std::memset(dhcpsLeaseTab, 0, sizeof dhcpsLeaseTab);
}
