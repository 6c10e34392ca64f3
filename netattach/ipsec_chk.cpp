// The peer capability check: both modules send each other a fixed text on
// UDP port 10009 at about the same time, each from a sender task, while a
// receiver task listens for the other's; the caller waits for both tasks'
// reports on a queue and then deletes them.
//
// Timing: each side sends about 20 and 50 ms after its start and listens
// from about 20 to 120 ms, so the two checks must start within about 30 ms.
#include "ipsec_internal.h"

#include "mvx.h"
#include "mvx_ring.h"
#include "mvx_util.h"
#include "net/sock/sock.h"
#include "os/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Shared by the caller and its two tasks. 0 means "not created", which is what release() tests to
// decide what to delete.
uint32_t g_IPSecChk_q_id = 0;
uint32_t g_IPSec_recvT_id = 0;
uint32_t g_IPSec_sendT_id = 0;

namespace {

// The reports on the queue are the addresses of these texts.
constexpr const char* kSenderDone = "TX: let me dead";
constexpr const char* kReceiverDead = "RX dead";
constexpr const char* kDestHasIpsec = "Dest has IPSec";

constexpr uint32_t CHK_PRIORITY = 31;
constexpr uint32_t CHK_STACK = 4096;
constexpr uint32_t CHK_QUEUE_DEPTH = 30;
constexpr uint32_t CHK_START_MS = 20; // both tasks wait so long before they begin
constexpr uint32_t CHK_IDLE_MS = 10;

// Each task gets only the address of its block and reads it after its start delay, so the blocks
// must outlive the create call. One pair is enough because g_running admits one check at a time.
ipsec_chk_param g_recv_block;
ipsec_chk_param g_send_block;
bool g_running = false;

void chk_perror(const char* text) { osPrintf("%s: %s\n", text, std::strerror(errno)); }

// Cuts a text that is too long for the field. strncpy writes no terminator when it fills its
// count, hence the explicit one.
template <size_t N> void put(char (&field)[N], const char* text) {
  std::strncpy(field, text, N - 1);
  field[N - 1] = '\0';
}

// Accepts a decimal number only when nothing follows it: "70" passes, "70ms" and "" fail. errno is
// cleared first because strtol sets it on overflow but never resets it. *out is written only on
// success.
bool number(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

// ip is already in network byte order and is stored as is; port is in host order and is swapped
// here.
net::sockaddr_in address(uint32_t ip, long port) {
  net::sockaddr_in a{};
  a.sin_len = sizeof a;
  a.sin_family = NET_AF_INET;
  a.sin_port = NET_HTONS(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = ip;
  return a;
}

// A datagram socket, or -1 after failure's perror line.
int udp_socket(const char* failure) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  if (fd < 0) {
    chk_perror(failure);
  }
  return fd;
}

const net::sockaddr* sa(const net::sockaddr_in* a) { return reinterpret_cast<const net::sockaddr*>(a); }

const ipsec_chk_param* block_of(uint32_t word) { return mvx_msg_ptr<ipsec_chk_param>(word); }

// A task entry ends here instead of returning, so its id still names an existing task when
// release() deletes it.
[[noreturn]] void idle_until_deleted() {
  for (;;) {
    mvx_sleep(0, CHK_IDLE_MS);
  }
}

void fill(ipsec_chk_param* b, const char* own, const char* peer, const char* time, const char* period) {
  *b = ipsec_chk_param{};
  put(b->own, own);
  put(b->peer, peer);
  put(b->port, IPSEC_CHK_PORT);
  put(b->time, time);
  put(b->text, IPSEC_CHK_TEXT);
  put(b->period, period);
}

// Deletes what the check made, whichever part of it exists.
void release() {
  // Tasks go before the queue because they send to it. Ids that are 0 are skipped, so this serves
  // after a set-up that stopped at any step.
  for (uint32_t* task : {&g_IPSec_sendT_id, &g_IPSec_recvT_id}) {
    if (*task != 0) {
      mvx_delete_task(*task);
      *task = 0;
    }
  }
  if (g_IPSecChk_q_id != 0) {
    mvx_delete_queue(g_IPSecChk_q_id);
    g_IPSecChk_q_id = 0;
  }
  g_running = false;
}

// Turns the kernel's invalid handle into 0, the "not created" value the ids use.
uint32_t create(const char* name, XtEntry entry, const ipsec_chk_param* block) {
  const uint32_t t = mvx_create_task(name, entry, mvx_msg_word(block), CHK_PRIORITY, CHK_STACK);
  return t == MVX_INVALID_HANDLE ? 0 : t;
}

} // namespace

int ipsec_chk_by_udp_string(const char* own, const char* peer) {
  if (!ipsec_addr_ok(own) || !ipsec_addr_ok(peer)) {
    osPrintf("ipsec_chk_by_udp_string: own and peer must be dotted addresses\n");
    return 0;
  }
  if (g_running) {
    osPrintf("ipsec_chk_by_udp_string: a check runs already\n");
    return 0;
  }
  // From here on every way out passes through release(), which clears the flag again.
  g_running = true;
  const uint32_t q = mvx_create_queue("UMain", 0, CHK_QUEUE_DEPTH, 0);
  if (q == MVX_INVALID_HANDLE) {
    chk_perror("IPSec Check Recv task can't created.");
    release();
    return 0;
  }
  // Must be set before the tasks are created, since they report through this global and not
  // through a parameter.
  g_IPSecChk_q_id = q;
  fill(&g_recv_block, own, peer, "100", "");
  g_IPSec_recvT_id = create("rUS", udp_str_recv_poll, &g_recv_block);
  if (g_IPSec_recvT_id == 0) {
    chk_perror("IPSec Check Recv task can't created.");
    release();
    return 0;
  }
  fill(&g_send_block, own, peer, "70", "30");
  g_IPSec_sendT_id = create("sUS", udp_str_send_poll, &g_send_block);
  if (g_IPSec_sendT_id == 0) {
    chk_perror("IPSec Check Send task can't created.");
    release();
    return 0;
  }
  bool sent = false;
  bool heard = false;
  bool has = false;
  // The reports may come in either order. The receiver sends exactly one of its two texts, so
  // either one sets heard.
  while (!(sent && heard)) {
    uint32_t m = 0;
    if (XqWait(q, MVX_WAIT_FOREVER, &m) != MVX_OK) {
      break;
    }
    // Compares message words, that is addresses and not characters, so a report must be sent with
    // the same constant.
    if (m == mvx_msg_word(kSenderDone)) {
      sent = true;
    } else if (m == mvx_msg_word(kReceiverDead)) {
      heard = true;
    } else if (m == mvx_msg_word(kDestHasIpsec)) {
      heard = true;
      has = true;
    }
  }
  release();
  return has ? 1 : 0;
}

void udp_str_recv_poll(uint32_t block) {
  const ipsec_chk_param* b = block_of(block);
  mvx_sleep(0, CHK_START_MS);
  const int r = udp_str_recv(b->own, b->peer, b->port, b->time, b->text);
  // Sent for every result, failures included, because the caller waits without a time limit.
  mvx_send_queuemsg(g_IPSecChk_q_id, mvx_msg_word(r == 1 ? kDestHasIpsec : kReceiverDead));
  idle_until_deleted();
}

void udp_str_send_poll(uint32_t block) {
  const ipsec_chk_param* b = block_of(block);
  long period = 0;
  long time = 0;
  // The send count is a whole division: 70 / 30 gives 2. A field out of range gives 0 sends, and
  // the done report still follows. The lower limit of 1 for period also rules out division by
  // zero.
  const long sends =
      number(b->period, 1, 1000, &period) && number(b->time, 0, 10000, &time) ? time / period : 0;
  mvx_sleep(0, CHK_START_MS);
  for (long i = 0; i < sends; ++i) {
    udp_str_send(b->own, b->peer, b->port, b->time, b->text);
    mvx_sleep(0, static_cast<uint32_t>(period));
  }
  mvx_send_queuemsg(g_IPSecChk_q_id, mvx_msg_word(kSenderDone));
  idle_until_deleted();
}

// Gives 1 only for the expected text from peer within the window; a bad argument, a socket error
// and silence all give 0.
int udp_str_recv(const char* own, const char* peer, const char* port, const char* window,
                 const char* text) {
  long portNo = 0;
  long windowMs = 0;
  if (!ipsec_addr_ok(own) || !ipsec_addr_ok(peer) || !number(port, 1, 65535, &portNo) ||
      !number(window, 0, 60000, &windowMs)) {
    return 0;
  }
  const int fd = udp_socket("udp_str_recv(), socket()");
  if (fd < 0) {
    return 0;
  }
  const net::sockaddr_in local = address(net::inet_addr(own), portNo);
  if (net::bind(fd, sa(&local), sizeof local) < 0) {
    chk_perror("udp_str_recv, bind()");
    net::close(fd);
    return 0;
  }
  int result = 0;
  net::fd_set readable;
  NET_FD_ZERO(&readable);
  NET_FD_SET(fd, &readable);
  // Splits milliseconds into seconds and microseconds: 100 becomes 0 and 100000, 1500 becomes 1
  // and 500000.
  net::timeval limit{windowMs / 1000, (windowMs % 1000) * 1000};
  if (net::select(fd + 1, &readable, nullptr, nullptr, &limit) > 0 && NET_FD_ISSET(fd, &readable)) {
    char got[IPSEC_CHK_RECV_MAX + 1];
    net::sockaddr_in from{};
    int fromLen = sizeof from;
    // Reads at most IPSEC_CHK_RECV_MAX bytes, leaving the buffer's extra byte for the terminator.
    const int n = net::recvfrom(fd, got, IPSEC_CHK_RECV_MAX, 0, reinterpret_cast<net::sockaddr*>(&from),
                                &fromLen);
    if (n >= 0) {
      got[n] = '\0';
      // exactly the text: a longer datagram or one with a NUL inside is not it
      const size_t want = std::strlen(text);
      // The length is compared before memcmp, so it never looks at bytes beyond those received.
      result = from.sin_addr.s_addr == net::inet_addr(peer) && static_cast<size_t>(n) == want &&
                       std::memcmp(got, text, want) == 0
                   ? 1
                   : 0;
    }
  }
  net::close(fd);
  return result;
}

int udp_str_send(const char* /*own*/, const char* peer, const char* port, const char* /*time*/,
                 const char* text) {
  long portNo = 0;
  if (!ipsec_addr_ok(peer) || !number(port, 1, 65535, &portNo)) {
    return 0;
  }
  const int fd = udp_socket("udp_str_send(), socket()");
  if (fd < 0) {
    return 0;
  }
  const net::sockaddr_in to = address(net::inet_addr(peer), portNo);
  const int len = static_cast<int>(std::strlen(text));
  const int n = net::sendto(fd, text, len, 0, sa(&to), sizeof to);
  // close() may change errno, so the value from sendto is kept for the message below.
  const int e = errno;
  net::close(fd);
  if (n != len) {
    errno = e;
    chk_perror("udp_str_send(), sendto()");
    return 0;
  }
  return 1;
}

// Only forgets the handles and deletes nothing, unlike release(): after a kernel restart the old
// ids no longer name this check's objects.
void ipsec_chk_power_on() {
  g_IPSecChk_q_id = 0;
  g_IPSec_recvT_id = 0;
  g_IPSec_sendT_id = 0;
  g_recv_block = ipsec_chk_param{};
  g_send_block = ipsec_chk_param{};
  g_running = false;
}
