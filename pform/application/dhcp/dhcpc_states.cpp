// The client's states, from idle to bound, renewing and rebinding: what
// each sends, what it waits for and what it takes from the answer. A
// renewal or rebinding never changes the address in use: a new address is
// only taken from a fresh start of the module.
#include "dhcpc_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "nat/nat.h"
#include "netattach/netattach.h"
#include "os/bytes.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <algorithm>
#include <cstring>

namespace {

// Carries a lease through its life: DHCP_task calls one state function at a time, and its return
// value picks the next. An OFFER's values go into the MY_* globals, the REQUEST repeats them, and
// the ACK sets the lease times and applies the address. Bound sleeps until renewal is due;
// renewing and rebinding then share extend_lease and differ by a table entry. The states hand each
// other DhcpMsgSend, DhcpMsgRecv, OptPtr and ReqSentTime, so a message must be built before the
// wait that may resend it. A result of 0 or less leads to INIT.
constexpr uint16_t PORT_SERVER = 67;
constexpr int REBOOT_WAIT = 1500; // 3 s

uint64_t rate() { return static_cast<uint64_t>(sysClkRateGet()); }

void trace(uint32_t level, const char* text) { Xspy(dhcpc_spy_key, level, "%s", text); }

const char* dotted(uint32_t addr, char* buf) { return nwx_inet_ntoa_b(addr, buf); }

// The product of two 15-bit numbers, at most 32767 * 32767 = 1073676289, so it fits the 32-bit
// transaction id.
uint32_t xid_new() {
  return static_cast<uint32_t>(dhcpc_rand()) * static_cast<uint32_t>(dhcpc_rand());
}

// Seconds of a window that still fit before a deadline (at least 1 when
// any time is left).
int32_t window_before(int32_t window, uint64_t deadline) {
  const uint64_t now = dhcpc_ticks();
  if (now >= deadline) {
    return 0;
  }
  // Rounded up, so a last fraction of a second still gets a window: at 500 ticks a second, 750
  // ticks left give (750 + 499) / 500 = 2. The window may therefore end up to a second after the
  // deadline, and the next call then gives 0.
  const uint64_t left = (deadline - now + rate() - 1) / rate();
  return static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(window), left));
}

// Deadline of a lease time counted from the send the lease is timed from.
uint64_t lease_deadline(uint32_t seconds) {
  // Widened before the multiplication, as long leases overflow 32 bits in ticks. At 500 ticks a
  // second, 3150 s lie 1575000 ticks after ReqSentTime.
  return ReqSentTime + static_cast<uint64_t>(seconds) * rate();
}

// Capped so that the cast to a signed value cannot turn negative.
int32_t elapsed_seconds() {
  return static_cast<int32_t>(std::min<uint64_t>((dhcpc_ticks() - ReqSentTime) / rate(), 0x7FFFFFFF));
}

// The boot file: the message's file field, else option 67. false when neither.
bool boot_file(const uint8_t* message, char* out) {
  if (message[DHO_FILE] != '\0') {
    // The field may fill its whole length without a terminator, so the last byte is given up for
    // one. The caller's buffer must hold DHCP_FILE_LEN bytes.
    std::memcpy(out, message + DHO_FILE, DHCP_FILE_LEN - 1);
    out[DHCP_FILE_LEN - 1] = '\0';
    return true;
  }
  return dhcpc_opt_text(OptPtr, OPT_BOOT_FILE, out, DHCP_FILE_LEN) > 0;
}

uint32_t yiaddr(const uint8_t* message) {
  uint32_t a = 0;
  std::memcpy(&a, message + DHO_YIADDR, 4);
  return a;
}

// Up to max addresses of an address-list option; gives the count.
uint32_t address_list(int slot, uint32_t* out, uint32_t max) {
  // A trailing part of an address is dropped: 10 bytes give 2 addresses. Entries of out past the
  // count are not written, which is why take_offer clears its arrays first. The bytes stay in
  // network order.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(dhcpc_opt_len(OptPtr, slot) / 4), max);
  const uint8_t* v = dhcpc_opt_value(OptPtr, slot);
  for (uint32_t i = 0; i < n; ++i) {
    std::memcpy(&out[i], v + 4 * i, 4);
  }
  return n;
}

// The values of an accepted OFFER. false when it offers no address.
bool take_offer() {
  char text[NET_INET_ADDR_LEN];
  if (!dhcpc_opt_addr(OptPtr, OPT_SERVER_ID, &MY_ServerInaddr)) {
    MY_ServerInaddr = 0xFFFFFFFFU;
  }
  dhcpc_opt_be32(OptPtr, OPT_LEASE_TIME, &LeaseTime);
  Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW Leased time : %lu", static_cast<unsigned long>(LeaseTime));
  // Without an address the offer is refused here, before the servers, routers and mask of MY_* are
  // touched. DHCP_selecting then goes on waiting for another OFFER.
  MY_IP_Address = yiaddr(DhcpMsgRecv);
  if (MY_IP_Address == 0) {
    trace(EVENT, "DHCPC: Missing GW IP address");
    return false;
  }
  std::memcpy(&MY_TftpServerAddr, DhcpMsgRecv + DHO_SIADDR, 4);
  if (MY_TftpServerAddr != 0) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW TFTP Server address to: %s",
         dotted(MY_TftpServerAddr, text));
  } else {
    trace(EVENT, "DHCPC: Missing TFTP IP address");
  }
  if (boot_file(DhcpMsgRecv, MY_BootFilename)) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW TFTP Boot file: %s", MY_BootFilename);
  } else {
    trace(EVENT, "DHCPC: Missing TFTP Boot file name");
  }
  if (!dhcpc_opt_be32(OptPtr, OPT_TIME_OFFSET, &MY_TimeOffset)) {
    MY_TimeOffset = 0;
    trace(EVENT, "DHCPC: Missing UTC Time Offset");
  }
  std::memset(MY_Routers, 0, sizeof MY_Routers);
  NumOfRouters = address_list(OPT_ROUTERS, MY_Routers, 5);
  for (uint32_t i = 0; i < NumOfRouters; ++i) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW Gateway address to: %s", dotted(MY_Routers[i], text));
  }
  if (NumOfRouters == 0) {
    trace(MINOR, "DHCPC: Missing Gatway IP address");
  }
  if (dhcpc_opt_addr(OptPtr, OPT_SUBNET_MASK, &MY_Subnet_Mask)) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW Subnet mask to: %s", dotted(MY_Subnet_Mask, text));
  } else {
    trace(MINOR, "DHCPC: Missing Subnet Mask address");
    // The mask is guessed from the address class. Where the class gives none, the result is all
    // ones, which would leave the router outside the subnet, so the mask is then narrowed to the
    // bits that the address and the first router share. All ones reads the same in either byte
    // order.
    MY_Subnet_Mask = classMask(MY_IP_Address);
    if (MY_Subnet_Mask == 0xFFFFFFFFU && NumOfRouters > 0) {
      MY_Subnet_Mask = classCommon(MY_IP_Address, MY_Routers[0]);
    }
  }
  std::memset(MY_TimeServers, 0, sizeof MY_TimeServers);
  network_data.num_time_servers = static_cast<uint8_t>(address_list(OPT_TIME_SERVERS, MY_TimeServers, 5));
  for (uint32_t i = 0; i < network_data.num_time_servers; ++i) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW Time Server address to: %s",
         dotted(MY_TimeServers[i], text));
  }
  if (network_data.num_time_servers == 0) {
    trace(MINOR, "DHCPC: Missing TOD server address");
  }
  std::memset(MY_DnsServers, 0, sizeof MY_DnsServers);
  network_data.num_dns = address_list(OPT_DNS_SERVERS, MY_DnsServers, 4);
  for (uint32_t i = 0; i < network_data.num_dns; ++i) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting (*) GW DNS address to: %s", dotted(MY_DnsServers[i], text));
  }
  if (network_data.num_dns == 0) {
    trace(MINOR, "DHCPC: Missing DNS IP address");
  }
  Call_Server_Addr = 0;
  if (!dhcpc_opt_has(OptPtr, OPT_CALL_SERVER)) {
    osPrintf("DHCPC: Missing Call Server IP address\n");
  } else if (dhcpc_opt_addr(OptPtr, OPT_CALL_SERVER, &Call_Server_Addr)) {
    osPrintf("DHCPC: Setting (*) Server address to: %s\n", dotted(Call_Server_Addr, text));
  } else {
    // An option 128 that is not an address is only printed as text.
    char raw[256];
    dhcpc_opt_text(OptPtr, OPT_CALL_SERVER, raw, sizeof raw);
    osPrintf("DHCPC: Setting (*) option 128 to: %s\n", raw);
  }
  return true;
}

// What a renewal or rebinding ACK says that differs from the lease; only
// the time offset and the time-server count are taken.
void compare_lease(const char* how) {
  // Another address is traced and not taken: MY_IP_Address stays what the ACK in DHCP_requesting
  // gave.
  if (yiaddr(DhcpMsgRecv) != MY_IP_Address) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Another GW IP address", how);
  }
  MY_TftpServerAddr = network_data.tftp_server;
  // The server is looked for in the order siaddr, first four bytes of the TFTP name option taken
  // as a binary address, then the DHCP server itself. The result serves the comparison only and is
  // not stored.
  uint32_t tftp = 0;
  std::memcpy(&tftp, DhcpMsgRecv + DHO_SIADDR, 4);
  if (tftp == 0 && dhcpc_opt_len(OptPtr, OPT_TFTP_NAME) >= 4) {
    std::memcpy(&tftp, dhcpc_opt_value(OptPtr, OPT_TFTP_NAME), 4);
  }
  if (tftp == 0) {
    tftp = MY_ServerInaddr;
  }
  if (tftp != MY_TftpServerAddr) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Another TFTP server IP address", how);
  }
  char file[DHCP_FILE_LEN];
  if (!boot_file(DhcpMsgRecv, file)) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Missing TFTP Boot file name", how);
  } else if (std::strncmp(file, network_data.boot_file, DHCP_FILE_LEN) != 0) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Another TFTP configuration filename", how);
  }
  // Written straight into network_data, so the new offset replaces the old one without passing
  // through MY_TimeOffset.
  if (!dhcpc_opt_be32(OptPtr, OPT_TIME_OFFSET, &network_data.time_offset)) {
    network_data.time_offset = 0;
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Missing UTC Time Offset", how);
  }
  if (!dhcpc_opt_has(OptPtr, OPT_ROUTERS)) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Missing Gatway IP address", how);
  }
  uint32_t mask = 0;
  if (dhcpc_opt_addr(OptPtr, OPT_SUBNET_MASK, &mask) && mask != MY_Subnet_Mask) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Another Subnet Mask", how);
  }
  if (dhcpc_opt_has(OptPtr, OPT_TIME_SERVERS)) {
    network_data.num_time_servers =
        static_cast<uint8_t>(std::min<size_t>(dhcpc_opt_len(OptPtr, OPT_TIME_SERVERS) / 4, 5));
  } else {
    network_data.num_time_servers = 0;
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: %s: Missing TOD server address", how);
  }
}

// A unicast that could not go: the window is waited out on the timer.
// 0 when another message broke the wait.
int32_t wait_out_window(int32_t window) {
  trace(MINOR, "DHCPC: Send (renewing) FAILED");
  // The timer posts the address of this word, so the value has to be in place before the timer
  // starts. The state given to WaitForQueMsg is just a nonzero mark for a window that ran its full
  // length; the machine does not move to it from here.
  DhcpTimerMsg = DHCPC_MSG_BACKOFF;
  XtmrStart(GeneralTimer, static_cast<uint32_t>(window) * static_cast<uint32_t>(sysClkRateGet()), 0);
  return WaitForQueMsg(DHCP_STATE_REBINDING, DHCPC_MSG_BACKOFF);
}

} // namespace

// Longest single run of the timer, in ticks. DHCP_bound covers longer delays in several runs, each
// of which also reads the clock again well before its 32-bit counter can wrap twice. At 500 ticks
// a second one run lasts about 49 days.
uint64_t dhcpc_timer_chunk = 0x7FFFFFFFULL;

// ---- the states ---------------------------------------------------------------------------

int32_t DHCP_idle() {
  // Forgets the old lease's start and stops its timer before waiting for a start message. Any
  // other message except a reset gives 0, which DHCP_task also turns into INIT.
  ReqSentTime = 0;
  XtmrAbort(GeneralTimer);
  return WaitForQueMsg(DHCP_STATE_INIT, DHCPC_MSG_START);
}

int32_t DHCP_init() {
  if (QVP70XX_get_network_type() != 0) {
    natPortEnable(0, 0);
  }
  // A fresh socket bound to no particular address, since the client has none yet and must still
  // hear the answers.
  dhcpMsgInit(0);
  char mode[8] = {};
  sys_getenv_copy("NETWORK_MODE", mode, sizeof mode);
  if (std::strcmp(mode, "DHCP") == 0 || std::strcmp(mode, "PPPD") == 0) {
    reset_current_ip();
  }
  uint8_t mac[6];
  dhcpc_mac(mac);
  mkDhcpDiscoverMsg(mac, DhcpMsgSend);
  // The first lease is timed from this DISCOVER, as neither DHCP_selecting nor DHCP_requesting
  // sets a later time. Its deadlines thus fall a little early rather than late.
  ReqSentTime = dhcpc_ticks();
  trace(EVENT, "DHCPC: Sending DHCP-DISCOVER");
  dhcpc_send_broadcast(DhcpMsgSend);
  return DHCP_STATE_SELECTING;
}

int32_t DHCP_selecting() {
  freeOptInfo(OptPtr);
  uint32_t wanted = 0;
  setWaitMsgType(DHCPOFFER, &wanted);
  // Two rounds mean one resend: a window of 3 or 4 s, the DISCOVER again, then 7 or 8 s. After
  // that INIT builds a new DISCOVER.
  if (waitChkReXmitMsg(Srecv, DhcpMsgRecv, Ssend, DhcpMsgSend, 0, wanted, OptPtr, 2, 0) == 0) {
    trace(MINOR, "DHCPC: (DISCOVER) waitChkReXmitMsg FAILED");
    return DHCP_STATE_INIT;
  }
  trace(EVENT, "DHCPC: Received DHCP-OFFER");
  if (!take_offer()) {
    // DhcpMsgSend still holds the DISCOVER at this point, so coming back to this state can resend
    // it correctly.
    return DHCP_STATE_SELECTING;
  }
  // The transaction id is copied from the OFFER so that the server can match the request to it.
  // The server address names the chosen server to the others that hear the broadcast.
  mkDhcpRequestMsg(DHCP_STATE_REQUESTING, MY_ServerInaddr, LeaseTime,
                   bytes::get_be32(DhcpMsgRecv + DHO_XID), MY_IP_Address, DhcpMsgSend);
  trace(EVENT, "DHCPC: Sending DHCP-REQUEST");
  dhcpc_send_broadcast(DhcpMsgSend);
  return DHCP_STATE_REQUESTING;
}

int32_t DHCP_requesting() {
  freeOptInfo(OptPtr);
  uint32_t wanted = 0;
  setWaitMsgType(DHCPACK, &wanted);
  setWaitMsgType(DHCPNAK, &wanted);
  // Ten rounds run twice through the windows of about 4, 8, 16, 32 and 64 s, with nine resends.
  // Silence therefore costs between 238 and 248 s before INIT.
  if (waitChkReXmitMsg(Srecv, DhcpMsgRecv, Ssend, DhcpMsgSend, 0, wanted, OptPtr, 10, 0) == 0) {
    trace(EVENT, "DHCPC: No response to DHCP-REQUEST message. Move to IDLE state");
    return DHCP_STATE_INIT;
  }
  // On an ACK this also stores the lease, renewal and rebinding times that DHCP_bound needs next.
  const int32_t kind = setDhcpInfo(OptPtr, DhcpMsgRecv);
  if (kind == 0) {
    trace(EVENT, "DHCPC: DHCP-REQUEST-NAK received. Move to IDLE state");
    return DHCP_STATE_INIT;
  }
  if (kind != DHCP_STATE_BOUND) {
    trace(EVENT, "DHCPC: EXCEPTION while waiting to DHCP-REQUEST-ACK message. Move to IDLE state");
    return DHCP_STATE_INIT;
  }
  char text[NET_INET_ADDR_LEN];
  trace(EVENT, "DHCPC: Received DHCP-REQ-ACK");
  MY_IP_Address = yiaddr(DhcpMsgRecv);
  Xspy(dhcpc_spy_key, EVENT, "DHCPC: Setting GW IP address to: %s", dotted(MY_IP_Address, text));
  if (MY_IP_Address != 0 && firstTime != 0) {
    network_data.address = MY_IP_Address;
    save_all_inform();
    change_current_ip();
    if (dhcpc_cb_list != nullptr) {
      dhcpc_cb_list(&network_data, 1);
    }
    firstTime = 0;
  } else if (network_data.address != MY_IP_Address) {
    // The module takes a new address only from a fresh start.
    osPrintf("[DHCP] : Reboot because of change current ip\n");
    taskDelay(REBOOT_WAIT);
    app_hw_reset();
  }
  // The socket is opened again on the leased address, so that renewals leave from it.
  dhcpMsgInit(MY_IP_Address);
  char file[DHCP_FILE_LEN];
  if (boot_file(DhcpMsgRecv, file)) {
    Xspy(dhcpc_spy_key, EVENT, "DHCPC: ACK Setting (*) GW TFTP Boot file: %s", file);
  } else {
    trace(EVENT, "DHCPC: ACK Missing TFTP Boot file name ");
  }
  return DHCP_STATE_BOUND;
}

int32_t DHCP_bound() {
  if (RenewTime == DHCP_INFINITE) {
    trace(EVENT, "DHCPC: Bound - the lease does not end");
    // No timer is armed, so the wait ends only with a message posted by someone else.
    return WaitForQueMsg(DHCP_STATE_RENEWING, DHCPC_MSG_RENEW);
  }
  const int64_t elapsed = elapsed_seconds();
  // Renewal counts from the send and not from now: a RenewTime of 1800 with 5 s gone leaves 1795.
  // The minimum of 1 covers a time that has already passed.
  const int64_t delay = std::max<int64_t>(static_cast<int64_t>(RenewTime) - elapsed, 1);
  // Computed for the trace alone; DHCP_renewing works out its own deadline from RebindTime.
  const int64_t rebind =
      std::max<int64_t>(static_cast<int64_t>(RebindTime) - elapsed, static_cast<int64_t>(RenewTime));
  Xspy(dhcpc_spy_key, EVENT, "DHCPC: Bound - renew in %lld seconds, rebind in %lld seconds",
       static_cast<long long>(delay), static_cast<long long>(rebind));
  const uint64_t deadline = dhcpc_ticks() + static_cast<uint64_t>(delay) * rate();
  // Must be set again for each lease, since a failed unicast leaves the backoff value in this
  // word.
  DhcpTimerMsg = DHCPC_MSG_RENEW;
  for (;;) {
    const uint64_t now = dhcpc_ticks();
    if (now >= deadline) {
      return DHCP_STATE_RENEWING;
    }
    // One run covers at most dhcpc_timer_chunk ticks. A delay of 2500000000 ticks takes a run of
    // 2147483647 and one of 352516353; the message that ends the first finds the deadline still
    // ahead and arms the second. A message that comes early is absorbed in the same way.
    XtmrStart(GeneralTimer, static_cast<uint32_t>(std::min(deadline - now, dhcpc_timer_chunk)), 0);
    const int32_t r = WaitForQueMsg(DHCP_STATE_RENEWING, DHCPC_MSG_RENEW);
    if (r != static_cast<int32_t>(DHCP_STATE_RENEWING)) {
      // A different message ends the lease wait, so the timer must not fire into a later state.
      XtmrAbort(GeneralTimer);
      return r;
    }
  }
}

namespace {

// What renewing and rebinding do differently.
enum class sent_how { sent, skipped, stop };
// One entry per state for extend_lease. onExpired may be null, and the result that send writes is
// read only when it returns stop.
struct extend_step {
  const char* how;     // "Renew" or "Rebind" in the comparisons' traces
  const char* expired; // the budget is used up
  int32_t expiredResult;
  void (*onExpired)();
  const char* ack;
  const char* nak;
  int32_t nakResult;
  const char* other;
  sent_how (*send)(int32_t window, int32_t* result);
};

// Unicast to the server that gave the lease. When the send fails, the window is still waited out,
// so that the retries keep their spacing, and skipped tells extend_lease not to listen for an
// answer.
sent_how renew_send(int32_t window, int32_t* result) {
  trace(EVENT, "DHCPC: Send (renewing)");
  net::sockaddr_in server{};
  setSockAddrIn(PORT_SERVER, MY_ServerInaddr, &server);
  if (net::sendto(Ssend, reinterpret_cast<const char*>(DhcpMsgSend), static_cast<int>(dhcpc_send_length(DhcpMsgSend)),
                  0, reinterpret_cast<const net::sockaddr*>(&server), sizeof server) >= 0) {
    return sent_how::sent;
  }
  if (wait_out_window(window) != 0) {
    return sent_how::skipped;
  }
  trace(MINOR, "DHCPC: Renewing sendto FAILED timeout interrupted - going to idle state");
  *result = 0;
  return sent_how::stop;
}

// Broadcast, so that any server may extend the lease. A failed send is not reported and simply
// costs its window.
sent_how rebind_send(int32_t /*window*/, int32_t* /*result*/) {
  trace(EVENT, "DHCPC: Send (rebinding)");
  dhcpc_send_broadcast(DhcpMsgSend);
  return sent_how::sent;
}

// The lease is over, so its start time, its timer and its socket go before INIT begins again.
void rebind_expired() { DHCP_restart(); }

constexpr extend_step RENEW = {"Renew",
                               "DHCPC: RENEWING: renew timer expired, Start REBINDING",
                               DHCP_STATE_REBINDING,
                               nullptr,
                               "DHCPC: Renewing received ACK response",
                               "DHCPC: RENEWING: got DHCPNAK. Fall back to IDLE",
                               0,
                               "DHCPC: Got Exception while RENEWING - Go IDLE",
                               renew_send};
constexpr extend_step REBIND = {"Rebind",
                                "DHCPC: REBINDING, Was Reset or Lease time expired. Retry DISCOVER",
                                DHCP_STATE_INIT,
                                rebind_expired,
                                "DHCPC: Rebinding received ACK response",
                                "DHCPC: REBINDING: got DHCPNAK. Fall back to IDLE",
                                DHCP_STATE_INIT,
                                "DHCPC: got Exception while REBINDING. Fall back to IDLE",
                                rebind_send};

// Sends the request a window at a time until an ACK or NAK comes or the
// deadline passes; the windows follow the retransmission schedule.
int32_t extend_lease(const extend_step& s, uint64_t end) {
  uint32_t wanted = 0;
  setWaitMsgType(DHCPACK, &wanted);
  setWaitMsgType(DHCPNAK, &wanted);
  uint32_t again = 0;
  for (;;) {
    // The first pass restarts the schedule and later ones double it, each cut to what is left.
    // With 10 s to the deadline, a window of 31 s becomes 10; once the deadline has passed it is 0
    // and the state gives up.
    const int32_t window = window_before(getNextTimeout(again), end);
    again = 1;
    if (window == 0) {
      trace(EVENT, s.expired);
      if (s.onExpired != nullptr) {
        s.onExpired();
      }
      return s.expiredResult;
    }
    int32_t result = 0;
    const sent_how h = s.send(window, &result);
    if (h == sent_how::stop) {
      return result;
    }
    // Read right after the send and kept aside, because the lease may be timed from it only if
    // this request is the one answered.
    const uint64_t sent = dhcpc_ticks();
    if (h == sent_how::skipped || rcvAndCheckDhcpMsg(Srecv, DhcpMsgRecv, wanted, OptPtr, window) == 0) {
      continue;
    }
    // Called before the comparison, so the new times and server address are already stored when
    // compare_lease runs.
    const int32_t kind = setDhcpInfo(OptPtr, DhcpMsgRecv);
    if (kind == DHCP_STATE_BOUND) {
      trace(EVENT, s.ack);
      compare_lease(s.how);
      // DHCP_bound measures its delays from here, so this must change together with the times that
      // setDhcpInfo stored.
      ReqSentTime = sent;
      return DHCP_STATE_BOUND;
    }
    if (kind == 0) {
      trace(EVENT, s.nak);
      return s.nakResult;
    }
    trace(EVENT, s.other);
    return -1;
  }
}

} // namespace

int32_t DHCP_renewing() {
  // Built once per visit, so all resends within the state carry the same transaction id.
  mkDhcpRequestMsg(DHCP_STATE_RENEWING, MY_ServerInaddr, LeaseTime, xid_new(), MY_IP_Address, DhcpMsgSend);
  Xspy(dhcpc_spy_key, EVENT, "DHCPC: Renewing. Rebinding timeout is %ld",
       static_cast<long>(static_cast<int64_t>(RebindTime) - static_cast<int64_t>(RenewTime)));
  // An endless lease gets a deadline that is never reached. Otherwise renewing stops at
  // RebindTime, counted from the send that began the lease and not from entry to this state.
  return extend_lease(RENEW, RebindTime == DHCP_INFINITE ? UINT64_MAX : lease_deadline(RebindTime));
}

int32_t DHCP_rebinding() {
  // Any server may answer a rebinding, so the socket is opened again without the leased address.
  // It stays that way after an ACK.
  dhcpMsgInit(0);
  mkDhcpRequestMsg(DHCP_STATE_REBINDING, MY_ServerInaddr, LeaseTime, xid_new(), MY_IP_Address, DhcpMsgSend);
  Xspy(dhcpc_spy_key, EVENT, "DHCPC: REBINDING timeout %ld",
       static_cast<long>(static_cast<int64_t>(LeaseTime) - static_cast<int64_t>(RebindTime)));
  // The end of the lease itself is the last deadline; past it the address may no longer be used.
  return extend_lease(REBIND, LeaseTime == DHCP_INFINITE ? UINT64_MAX : lease_deadline(LeaseTime));
}

