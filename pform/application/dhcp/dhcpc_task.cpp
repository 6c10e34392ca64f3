// The DHCP client task "DHCT": its queue "DHCQ" and its one timer, the
// state machine's loop, the receive windows and their retransmissions, the
// socket, and the lease times. Every wait runs to a fixed deadline on the
// tick clock, so datagrams that are not for us never hold a window open,
// and lease times are counted in 64 bits.
#include "dhcpc_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/bytes.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

// Runs the client in one task: dhcpc_init creates the task, queue and timer and posts the start
// message, and DHCP_task then calls one state function after another through Fsm. Those functions
// block here, either in WaitForQueMsg for a posted word or in rcvAndCheckDhcpMsg for a datagram.
// Queue messages are addresses of words, not values, so the words must outlive the post. The lease
// is kept in globals that the states share, with times in seconds counted from ReqSentTime, which
// is in ticks. The socket must be open before a state sends.
uint32_t CurrState = 0;
uint32_t PrevState = 0;
uint8_t DhcpMsgSend[DHCP_BUF_LEN];
uint8_t DhcpMsgRecv[DHCP_BUF_LEN];
// Both names hold the same descriptor, so closing one closes the other.
int Ssend = -1;
int Srecv = -1;
dhcp_opt_list OptPtr;

uint32_t MY_IP_Address;
uint32_t MY_Subnet_Mask;
uint32_t MY_Routers[5];
uint32_t NumOfRouters;
uint32_t MY_DnsServers[4];
uint32_t MY_TimeServers[5];
uint32_t MY_TimeOffset;
uint32_t MY_TftpServerAddr;
char MY_BootFilename[DHCP_FILE_LEN];
// All ones, the broadcast address, until a server has named itself.
uint32_t MY_ServerInaddr = 0xFFFFFFFFU;
uint32_t Call_Server_Addr;
uint32_t LeaseTime;
uint32_t RenewTime;
uint32_t RebindTime;
uint64_t ReqSentTime;
int32_t prevTimeout = 4;
// Stays 1 until DHCP_requesting has applied an address; after that a different address leads to a
// restart.
uint32_t firstTime = 1;
uint32_t DhcpMsgQ;
uint32_t GeneralTimer;
// The timer posts the address of this word, and its value is read only when the message is taken.
// The states choose what an expiry means by changing the word.
uint32_t DhcpTimerMsg;
uint16_t dhcpc_spy_key;

namespace {

using state_fn = int32_t (*)();
// Indexed by state number, so the order of the entries set in DHCP_task must follow the
// DHCP_STATE_* values.
std::array<state_fn, 7> Fsm{};

// What dhcpc_start and dhcpc_reset post: the address of a word that holds
// the message's value. Static, so no message is ever left to free.
const uint32_t g_start_word = DHCPC_MSG_START;
const uint32_t g_reset_word = DHCPC_MSG_RESET;

uint32_t g_task = 0;
uint32_t g_rand = 1;
uint32_t g_tick_last = 0;
uint64_t g_tick_high = 0;

constexpr uint8_t DHCT_PRIORITY = 10;
constexpr uint32_t DHCT_STACK = 8192;
constexpr uint32_t DHCQ_DEPTH = 80;
constexpr uint32_t DHCQ_EVENTS = 0x15;
constexpr uint16_t PORT_SERVER = 67;
constexpr uint16_t PORT_CLIENT = 68;

uint64_t rate() { return static_cast<uint64_t>(sysClkRateGet()); }

void trace(uint32_t level, const char* text) { Xspy(dhcpc_spy_key, level, "%s", text); }

// The queue carries 32 bits, so the posted word must lie at an address that fits them.
uint32_t msg_word(uint32_t message) {
  uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const void*>(static_cast<uintptr_t>(message)), sizeof v);
  return v;
}

bool open_socket(uint32_t address) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, NET_IPPROTO_UDP);
  if (fd < 0) {
    return false;
  }
  const int one = 1;
  const char* v = reinterpret_cast<const char*>(&one);
  // Without this option a broadcast send is refused, so failure here gives up the socket, while a
  // failure of the address reuse below is only traced.
  if (net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_BROADCAST, v, sizeof one) != 0) {
    trace(MINOR, "DHCPC: setsockopt (openSendSocket) FAILED");
    net::close(fd);
    return false;
  }
  if (net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_REUSEADDR, v, sizeof one) != 0) {
    trace(MINOR, "DHCPC: setsockopt (openSendSocket) FAILED");
  }
  net::sockaddr_in local{};
  setSockAddrIn(PORT_CLIENT, address, &local);
  if (net::bind(fd, reinterpret_cast<const net::sockaddr*>(&local), sizeof local) != 0) {
    Xspy(dhcpc_spy_key, MINOR, "DHCP bind (openSendSocket) Error: %d", errno);
    net::close(fd);
    return false;
  }
  // Stored only after the bind has worked, so a failed open leaves both at -1.
  Ssend = fd;
  Srecv = fd;
  return true;
}

void DHCP_task_entry(uint32_t argument) { DHCP_task(argument); }

} // namespace

// ---- random numbers and the clock --------------------------------------------------------

int dhcpc_rand() {
  // The low bits of such a generator repeat quickly, so bits 16 to 30 are used, giving 0 to 32767.
  // From a seed of 1 the first number is 16838.
  g_rand = g_rand * 1103515245U + 12345U;
  return static_cast<int>((g_rand >> 16) & 0x7FFF);
}

void dhcpc_srand(uint32_t seed) { g_rand = seed; }

uint64_t dhcpc_ticks() {
  const auto now = static_cast<uint32_t>(tickGet());
  // A smaller reading than the last means that the 32-bit counter wrapped. The function must
  // therefore run at least once per wrap, about 99 days at 500 ticks a second. Its two globals
  // have no lock and rely on one caller at a time.
  if (now < g_tick_last) {
    g_tick_high += 1ULL << 32;
  }
  g_tick_last = now;
  return g_tick_high | now;
}

int sec_2_ticks(int seconds) { return seconds * sysClkRateGet(); }

// ---- start and queue -------------------------------------------------------------------

int dhcpc_init(uint32_t level) {
  if (g_task != 0) {
    return 1; // the client runs already
  }
  Ssend = -1;
  Srecv = -1;
  network_data_init();
  dhcpc_cb_list = onDhcpcEvConfig;
  dhcpc_spy_key = ql_spy_table_add_entry("DHCPC", static_cast<uint16_t>(level), 0);
  // Seeded from the MAC and the time of day, so no two boots use the same
  // transaction ids.
  uint8_t mac[6] = {};
  dhcpc_mac(mac);
  timespec ts{};
  osTimeOfDay(&ts);
  uint32_t seed = 2166136261U;
  const uint32_t parts[] = {static_cast<uint32_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec),
                            static_cast<uint32_t>(tickGet())};
  // Each byte is mixed in by xor and multiplication, so a change in a single byte of the MAC or
  // the clock alters the whole seed.
  for (uint8_t b : mac) {
    seed = (seed ^ b) * 16777619U;
  }
  for (uint32_t p : parts) {
    for (int i = 0; i < 4; ++i) {
      seed = (seed ^ ((p >> (8 * i)) & 0xFF)) * 16777619U;
    }
  }
  dhcpc_srand(seed);

  taskLock(); // the task waits on a queue made just after it
  XtAttr task{};
  std::memcpy(task.name, "DHCT", 5);
  task.priority = DHCT_PRIORITY;
  task.stackSize = DHCT_STACK;
  // The task comes first because the queue needs its id as owner. The lock keeps it from waiting
  // on DhcpMsgQ before that is set.
  if (XtCreate(&task, DHCP_task_entry, 0, &g_task) != MVX_OK) {
    taskUnlock();
    g_task = 0;
    trace(MINOR, "DHCPC: Error creating DHCP Client task");
    return 0;
  }
  XqAttr queue{};
  std::memcpy(queue.name, "DHCQ", 5);
  queue.depth = DHCQ_DEPTH;
  queue.owner = g_task;
  queue.events = DHCQ_EVENTS;
  if (XqCreate(&queue, &DhcpMsgQ) != MVX_OK) {
    trace(MINOR, "DHCPC: Error creating DHCP Client MSG Queue");
  }
  DhcpTimerMsg = DHCPC_MSG_BACKOFF;
  const uint32_t rc = XtmrCreate(0, DhcpMsgQ, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&DhcpTimerMsg)),
                                 &GeneralTimer);
  taskUnlock();
  if (rc != MVX_OK) {
    trace(MINOR, "DHCPC: Error creating timer for DHCP Client");
    return 0;
  }
  osPrintf("[BOOTMSG] DHCPC: DHCP Client Enabled and Initialized\n");
  dhcpc_shell_register();
  // A failed post is only traced: the client then stays idle and dhcpc_start can be called again.
  if (dhcpc_start() == 0) {
    trace(MINOR, "DHCPC: Error to start dhcpc_start()");
  }
  return 1;
}

int dhcpc_start() {
  // Success means that the message is queued, not that the client has acted on it.
  if (XqPost(DhcpMsgQ, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_start_word))) != MVX_OK) {
    trace(MINOR, "DHCPC: dhcpc_start(): XqPost Error!");
    return 0;
  }
  osPrintf("[BOOTMSG] DHCPC: Activated\n");
  return 1;
}

int dhcpc_reset() {
  if (XqPost(DhcpMsgQ, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_reset_word))) != MVX_OK) {
    trace(MINOR, "DHCPC: gw_dhcpReset(): XqPost Error!");
    return 0;
  }
  return 1;
}

uint32_t get_current_dhcp_status() { return CurrState; }

void dhcpcShutdown() {
  trace(EVENT, "DHCPC: dhcpcShutdown: the system's own DHCP client does not run, nothing to stop");
}

int32_t WaitForQueMsg(uint32_t state, uint32_t wanted) {
  for (;;) {
    uint32_t got = 0;
    // An event may come without a message, so the queue is then polled without waiting, and an
    // empty queue leads back to this wait.
    if (XevWait(0xFFFFFFFFU, MVX_EV_ANY, MVX_WAIT_FOREVER, &got) != MVX_OK) {
      taskDelay(sysClkRateGet()); // no queue to wait on: do not spin
      continue;
    }
    uint32_t message = 0;
    while (XqWait(DhcpMsgQ, MVX_NO_WAIT, &message) == MVX_OK) {
      const uint32_t value = msg_word(message);
      // A reset is taken off the queue and dropped, and the wait goes on.
      if (value == DHCPC_MSG_RESET) {
        continue;
      }
      // The first message that is not a reset ends the wait. Callers tell the expected one from
      // the rest by a nonzero result.
      return value == wanted ? static_cast<int32_t>(state) : 0;
    }
  }
}

// ---- the receive windows ------------------------------------------------------------------

int32_t getNextTimeout(uint32_t again) {
  // The base goes 4, 8, 16, 32, 64 and then starts over at 4 instead of staying at the longest.
  if (again == 0 || prevTimeout >= 65) {
    prevTimeout = 4;
  }
  // The random part is 0 or 1, so a base of 8 gives 7 or 8 s. This keeps clients that started
  // together from resending in step.
  const int32_t window = prevTimeout - 1 + dhcpc_rand() / 16384;
  prevTimeout *= 2;
  return window;
}

// Type n takes bit n - 1, so n must be 1 to 32. ACK (5) and NAK (6) together give 0x30.
void setWaitMsgType(int type, uint32_t* mask) { *mask |= 1U << (type - 1); }

int rcvAndCheckDhcpMsg(int socket, uint8_t* buffer, uint32_t wantedTypes, dhcp_opt_list options,
                       int32_t seconds) {
  std::memset(buffer, 0, DHCP_BUF_LEN);
  if (seconds < 1) {
    return 0;
  }
  // Fixed once for the whole call. Datagrams of other types send the loop round again with less
  // time left.
  const uint64_t deadline = dhcpc_ticks() + static_cast<uint64_t>(seconds) * rate();
  for (;;) {
    const uint64_t now = dhcpc_ticks();
    if (now >= deadline) {
      return 0;
    }
    const uint64_t left = deadline - now;
    // The rest is split into seconds and microseconds: 750 ticks at 500 a second give 1 s and 250
    // * 1000000 / 500 = 500000 us.
    net::timeval tv{static_cast<long>(left / rate()), static_cast<long>((left % rate()) * 1000000 / rate())};
    net::fd_set readable{};
    NET_FD_ZERO(&readable);
    NET_FD_SET(socket, &readable);
    const int n = net::select(socket + 1, &readable, nullptr, nullptr, &tv);
    if (n < 0) {
      return 0;
    }
    if (n == 0) {
      // The loop's own clock check decides whether the window is over, as select may return
      // slightly early.
      continue;
    }
    // Cleared for each datagram, so that a short one is not followed by the tail of a longer one
    // before it.
    std::memset(buffer, 0, DHCP_BUF_LEN);
    const int got = net::recvfrom(socket, reinterpret_cast<char*>(buffer), static_cast<int>(DHCP_BUF_LEN), 0,
                                  nullptr, nullptr);
    if (got < 0) {
      return 0;
    }
    if (parseDhcpMsg(options, buffer, static_cast<size_t>(got)) == 1) {
      const int type = dhcpc_msg_type(options);
      // The range check comes first, because the type is from the network and a shift outside 0 to
      // 31 is undefined.
      if (type >= 1 && type <= 32 && (wantedTypes & (1U << (type - 1))) != 0) {
        return 1;
      }
    }
  }
}

int waitChkReXmitMsg(int rsock, uint8_t* rbuf, int ssock, uint8_t* sbuf, uint32_t server,
                     uint32_t wantedTypes, dhcp_opt_list options, uint32_t rounds, int flags) {
  int32_t window = getNextTimeout(0);
  for (uint32_t round = 0; round < rounds; ++round) {
    if (rcvAndCheckDhcpMsg(rsock, rbuf, wantedTypes, options, window) == 1) {
      return 1;
    }
    // No resend after the last window, since nobody would wait for its answer.
    if (round + 1 == rounds) {
      break;
    }
    trace(EVENT, "DHCPC: Sending AGAIN");
    // With flags 0 the message is broadcast and server is ignored; other values send it to server
    // and are passed on to sendto.
    if (flags == 0) {
      dhcpc_send_broadcast(sbuf);
    } else {
      net::sockaddr_in to{};
      setSockAddrIn(PORT_SERVER, server, &to);
      if (net::sendto(ssock, reinterpret_cast<const char*>(sbuf), static_cast<int>(DHCP_BUF_LEN), flags,
                      reinterpret_cast<const net::sockaddr*>(&to), sizeof to) < 0) {
        Xspy(dhcpc_spy_key, MINOR, "DHCPC: Send (waitChkReXmitMsg) error: <%x>", errno);
      }
    }
    window = getNextTimeout(1);
  }
  return 0;
}

// ---- lease times ------------------------------------------------------------------------

void dhcpc_lease_times(uint32_t lease, const uint32_t* t1, const uint32_t* t2, uint32_t* renew,
                       uint32_t* rebind) {
  if (lease == DHCP_INFINITE) {
    *renew = DHCP_INFINITE;
    *rebind = DHCP_INFINITE;
    return;
  }
  const uint64_t half = lease / 2;
  // Divided before multiplying, which rounds down: 3600 s give 450 * 7 = 3150, and 100 s give 12 *
  // 7 = 84.
  const uint64_t late = static_cast<uint64_t>(lease / 8) * 7;
  const uint64_t r1 = t1 != nullptr ? *t1 : half;
  const uint64_t r2 = t2 != nullptr ? *t2 : late;
  // The server's times count only if they keep the order renew, rebind, end of lease; otherwise
  // both are replaced. For 3600 s, a T1 of 3000 alone is kept with the default 3150, but a T1 of
  // 3300 alone gives 1800 and 3150.
  const bool consistent = r1 <= r2 && r2 <= lease;
  *renew = static_cast<uint32_t>(consistent ? r1 : half);
  *rebind = static_cast<uint32_t>(consistent ? r2 : late);
}

// Gives 0 for a NAK, -1 for anything but an ACK, and the bound state for an ACK. Only an ACK
// changes the stored lease. The address is left to the caller.
int32_t setDhcpInfo(const dhcp_opt_list options, const uint8_t* /*message*/) {
  const int type = dhcpc_msg_type(options);
  if (type == DHCPNAK) {
    return 0;
  }
  if (type != DHCPACK) {
    return -1;
  }
  dhcpc_opt_addr(options, OPT_SERVER_ID, &MY_ServerInaddr);
  dhcpc_opt_be32(options, OPT_LEASE_TIME, &LeaseTime);
  uint32_t t1 = 0;
  uint32_t t2 = 0;
  const bool haveT1 = dhcpc_opt_be32(options, OPT_T1, &t1);
  const bool haveT2 = dhcpc_opt_be32(options, OPT_T2, &t2);
  dhcpc_lease_times(LeaseTime, haveT1 ? &t1 : nullptr, haveT2 ? &t2 : nullptr, &RenewTime, &RebindTime);
  Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting info : RenewTime = %lu , RebindTime = %lu",
       static_cast<unsigned long>(RenewTime), static_cast<unsigned long>(RebindTime));
  return DHCP_STATE_BOUND;
}

// The time is the lease's rebinding point, not what remains of it; t may be null.
uint32_t gw_dhcpGetRebindTime(uint32_t* t) {
  if (t != nullptr) {
    *t = RebindTime;
  }
  return RebindTime;
}

int updateDhcpTime(int32_t /*delta*/) { return 1; }

uint32_t classMask(uint32_t addr) {
  const uint32_t a = NET_NTOHL(addr);
  uint32_t m = 0xFFFFFFFFU;
  if ((a & 0x80000000U) == 0) {
    m = 0xFF000000U;
  } else if ((a & 0xC0000000U) == 0x80000000U) {
    m = 0xFFFF0000U;
  } else if ((a & 0xE0000000U) == 0xC0000000U) {
    m = 0xFFFFFF00U;
  }
  return NET_HTONL(m);
}

uint32_t classCommon(uint32_t a, uint32_t b) {
  const uint32_t diff = NET_NTOHL(a) ^ NET_NTOHL(b);
  uint32_t m = 0xFFFFFFFFU;
  for (uint32_t bit = 0x80000000U; bit != 0; bit >>= 1) {
    if ((diff & bit) != 0) {
      m = ~(bit | (bit - 1));
      break;
    }
  }
  return NET_HTONL(m);
}

// ---- the socket --------------------------------------------------------------------------

void dhcpMsgInit(uint32_t address) {
  // The old socket goes first, because the new one binds the same client port.
  if (Ssend >= 0) {
    net::close(Ssend);
    Ssend = -1;
    Srecv = -1;
  }
  if (open_socket(address)) {
    return;
  }
  osPrintf("[DHCPC] openSendSocket() (FATAL) error !!!\n");
  trace(MINOR, "DHCPC: SOCKET ERROR - REINIT TASK");
  // Cleared before the delete, since dhcpc_init takes a nonzero g_task for a running client.
  g_task = 0;
  XtDelete(0);
}

int DHCP_restart() {
  ReqSentTime = 0;
  XtmrAbort(GeneralTimer);
  dhcpMsgInit(0);
  return 1;
}

void DHCP_task(uint32_t /*argument*/) {
  Fsm = {DHCP_idle, DHCP_init, DHCP_selecting, DHCP_requesting, DHCP_bound, DHCP_renewing, DHCP_rebinding};
  PrevState = DHCP_STATE_IDLE;
  CurrState = DHCP_STATE_IDLE;
  for (;;) {
    // The index is clamped, so even a damaged CurrState calls an entry of the table.
    const int32_t next = Fsm[std::min<uint32_t>(CurrState, Fsm.size() - 1)]();
    // States report failure with 0 or a negative number, and all such results restart at INIT.
    // Idle is therefore left once and not entered again while the task runs.
    if (next <= 0 || next >= static_cast<int32_t>(Fsm.size())) {
      trace(EVENT, "DHCPC: Going INIT_STATE");
      PrevState = DHCP_STATE_INIT;
      CurrState = DHCP_STATE_INIT;
    } else {
      PrevState = CurrState;
      CurrState = static_cast<uint32_t>(next);
    }
  }
}

void dhcpc_task_power_on() {
  CurrState = 0;
  PrevState = 0;
  std::memset(DhcpMsgSend, 0, sizeof DhcpMsgSend);
  std::memset(DhcpMsgRecv, 0, sizeof DhcpMsgRecv);
  Ssend = -1; // a test's kernel closed every descriptor with it
  Srecv = -1;
  freeOptInfo(OptPtr);
  MY_IP_Address = 0;
  MY_Subnet_Mask = 0;
  std::memset(MY_Routers, 0, sizeof MY_Routers);
  NumOfRouters = 0;
  std::memset(MY_DnsServers, 0, sizeof MY_DnsServers);
  std::memset(MY_TimeServers, 0, sizeof MY_TimeServers);
  MY_TimeOffset = 0;
  MY_TftpServerAddr = 0;
  std::memset(MY_BootFilename, 0, sizeof MY_BootFilename);
  MY_ServerInaddr = 0xFFFFFFFFU;
  Call_Server_Addr = 0;
  LeaseTime = 0;
  RenewTime = 0;
  RebindTime = 0;
  ReqSentTime = 0;
  prevTimeout = 4;
  firstTime = 1;
  DhcpMsgQ = 0;
  GeneralTimer = 0;
  DhcpTimerMsg = 0;
  dhcpc_spy_key = 0;
  Fsm = {};
  g_task = 0;
  g_rand = 1;
  // The clock's memory must go too: a tick counter that starts again from 0 would otherwise look
  // like a wrap and add 2^32 ticks.
  g_tick_last = 0;
  g_tick_high = 0;
  dhcpc_timer_chunk = 0x7FFFFFFFULL;
}

void dhcpc_power_on_reset() {
  dhcpc_task_power_on();
  dhcpc_lease_power_on();
}
