// Telnet server (RFC 854 with the echo and suppress-go-ahead options). One
// session at a time gets the target shell; its output is the console's.
// The password is checked against a salted PBKDF2-HMAC-SHA-256 key, so the
// settings never hold it in clear.
#include "os/telnet.h"

#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/shell.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ---- SHA-256 (FIPS 180-4), HMAC (RFC 2104), PBKDF2 (RFC 8018) ---------------

class Sha256 {
public:
  Sha256() { reset(); }
  void reset() {
    h_ = {0x6a09e667U, 0xbb67ae85U, 0x3c6ef372U, 0xa54ff53aU,
          0x510e527fU, 0x9b05688cU, 0x1f83d9abU, 0x5be0cd19U};
    used_ = 0;
    bits_ = 0;
  }
  void update(const uint8_t* p, size_t n) {
    bits_ += static_cast<uint64_t>(n) * 8;
    while (n > 0) {
      const size_t take = std::min(n, sizeof buf_ - used_);
      std::memcpy(buf_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == sizeof buf_) {
        block(buf_);
        used_ = 0;
      }
    }
  }
  void final(uint8_t out[32]) {
    const uint64_t bits = bits_;
    const uint8_t one = 0x80;
    update(&one, 1);
    const uint8_t zero = 0;
    while (used_ != 56) {
      update(&zero, 1);
    }
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) {
      len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    update(len, 8);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) {
        out[4 * i + j] = static_cast<uint8_t>(h_[static_cast<size_t>(i)] >> (24 - 8 * j));
      }
    }
  }

private:
  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void block(const uint8_t* p) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = (static_cast<uint32_t>(p[4 * i]) << 24) | (static_cast<uint32_t>(p[4 * i + 1]) << 16) |
             (static_cast<uint32_t>(p[4 * i + 2]) << 8) | p[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }
  std::array<uint32_t, 8> h_{};
  uint8_t buf_[64]{};
  size_t used_ = 0;
  uint64_t bits_ = 0;
};

// HMAC-SHA-256 with the key's inner and outer states prepared once, as
// PBKDF2 runs it many times with the same key.
class HmacSha256 {
public:
  HmacSha256(const uint8_t* key, size_t keyLen) {
    uint8_t k[64] = {};
    if (keyLen > 64) {
      Sha256 s;
      s.update(key, keyLen);
      s.final(k);
    } else {
      std::memcpy(k, key, keyLen);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) {
      pad[i] = k[i] ^ 0x36;
    }
    inner_.update(pad, 64);
    for (int i = 0; i < 64; ++i) {
      pad[i] = k[i] ^ 0x5c;
    }
    outer_.update(pad, 64);
  }
  void mac(const uint8_t* p, size_t n, const uint8_t* p2, size_t n2, uint8_t out[32]) const {
    Sha256 in = inner_;
    in.update(p, n);
    in.update(p2, n2);
    uint8_t ih[32];
    in.final(ih);
    Sha256 o = outer_;
    o.update(ih, 32);
    o.final(out);
  }

private:
  Sha256 inner_;
  Sha256 outer_;
};

void pbkdf2(const std::string& password, const std::string& salt, unsigned iterations,
            uint8_t out[32]) {
  const HmacSha256 prf(reinterpret_cast<const uint8_t*>(password.data()), password.size());
  const uint8_t blockIndex[4] = {0, 0, 0, 1}; // one block: the key is as long as the hash
  uint8_t u[32];
  prf.mac(reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), blockIndex, 4, u);
  std::memcpy(out, u, 32);
  for (unsigned i = 1; i < iterations; ++i) {
    prf.mac(u, 32, nullptr, 0, u);
    for (int j = 0; j < 32; ++j) {
      out[j] ^= u[j];
    }
    if ((i & 0xFFU) == 0) {
      osPreemptPoint(); // a peer's login must not hold the CPU for its whole length
    }
  }
}

// The default costs a login some 30 ms of CPU; the highest allowed count
// (what a stored form may ask for) five times that.
constexpr unsigned kDefaultIterations = 20000;
constexpr unsigned kMaxIterations = 100000;
constexpr const char* kScheme = "pbkdf2-sha256";

std::string hex(const uint8_t* p, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

bool unhex(const std::string& s, std::string* out) {
  if (s.size() % 2 != 0) {
    return false;
  }
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = s[j];
      const int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      if (d < 0) {
        return false;
      }
      v = v * 16 + d;
    }
    out->push_back(static_cast<char>(v));
  }
  return true;
}

struct Stored {
  unsigned iterations = 0;
  std::string salt;
  std::string key;
};

bool parseStored(const char* text, Stored* st) {
  if (text == nullptr) {
    return false;
  }
  const std::string s = text;
  const std::string head = std::string(kScheme) + "$";
  if (s.compare(0, head.size(), head) != 0) {
    return false;
  }
  const size_t a = head.size();
  const size_t b = s.find('$', a);
  const size_t c = b == std::string::npos ? b : s.find('$', b + 1);
  if (c == std::string::npos || b == a) {
    return false;
  }
  char* end = nullptr;
  const unsigned long it = std::strtoul(s.c_str() + a, &end, 10);
  if (end != s.c_str() + b || it < 1 || it > kMaxIterations) {
    return false;
  }
  st->iterations = static_cast<unsigned>(it);
  return unhex(s.substr(b + 1, c - b - 1), &st->salt) && !st->salt.empty() &&
         st->salt.size() <= 64 && unhex(s.substr(c + 1), &st->key) && st->key.size() == 32;
}

bool sameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false; // lengths are no secret
  }
  // no early exit: the time taken says nothing about where they differ
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned>(static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i]));
  }
  return diff == 0;
}

// ---- The server -----------------------------------------------------------------

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t OPT_ECHO = 1;
constexpr uint8_t OPT_SGA = 3;

constexpr int kMaxTries = 3;
constexpr int kLoginSeconds = 60;
constexpr int kFailDelaySeconds = 2;
constexpr size_t kLineMax = 255;
// Connections that may be logging in at once. A connection holds the one
// session only once logged in, so a peer that connects and stays silent
// keeps nobody else out.
constexpr int kMaxLogins = 3;

struct Login {
  int tid = 0;
  int fd = -1;
};

struct Server {
  std::string user;
  Stored stored;
  int listenFd = -1;
  int daemonTid = 0;
  std::array<Login, kMaxLogins> logins{};
  int sessionTid = 0;
  int sessionFd = -1;
  bool loggedIn = false;
};
Server g_srv;
std::atomic<int> g_sinkFd{-1};

constexpr int kForever = -1; // no deadline: each wait for room gives up after 5 s

// Writes all of it, giving up the CPU while the socket is full, until the
// deadline (a tick) passes; without one, gives up after 5 s of no room
// rather than hang a task that only printed.
bool sendAll(int fd, const char* p, size_t n, long deadline = kForever) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) {
      continue;
    }
    int ticks = sysClkRateGet() * 5;
    if (deadline != kForever) {
      ticks = static_cast<int>(deadline - static_cast<long>(tickGet()));
    }
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ticks > 0 &&
        osWaitFd(fd, OS_FD_WRITE, ticks) == 1) {
      continue;
    }
    return false;
  }
  return true;
}

// What fits now; the rest is dropped. For answers and refusals to a client
// that may never read.
void sendNow(int fd, const void* p, size_t n) {
  (void)::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The console sink of an open session: network line ends, IAC doubled.
void sessionSink(const char* text, size_t length) {
  const int fd = g_sinkFd.load();
  if (fd < 0) {
    return;
  }
  std::string out;
  out.reserve(length + 16);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\n') {
      out += "\r\n";
    } else if (c == IAC) {
      out += "\xff\xff";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  sendAll(fd, out.data(), out.size());
}

// The input side of a connection: option negotiation and line editing.
// While a deadline is set (the login's), nothing it does waits past it.
class Input {
public:
  explicit Input(int fd) : fd_(fd) {}
  void setDeadline(long tick) { deadline_ = tick; }
  void send(const char* p, size_t n) { sendAll(fd_, p, n, deadline_); }
  void send(const char* text) { send(text, std::strlen(text)); }
  // One line, echoed when the client lets us echo and echo is true. -1 at
  // the end of the connection or when the deadline passes.
  int line(std::string* out, bool echo) {
    out->clear();
    for (;;) {
      int c;
      while (!late() && (c = next()) >= 0) {
        if (c == '\r' || c == '\n') {
          if (c == '\r') {
            skipLf_ = true;
          }
          if (echoOk_) {
            send("\r\n"); // also after a password, which was not echoed
          }
          return 0;
        }
        if (c == 8 || c == 127) {
          if (!out->empty()) {
            out->pop_back();
            if (echoOk_ && echo) {
              send("\b \b");
            }
          }
          continue;
        }
        if (c < 32 || out->size() >= kLineMax) {
          continue;
        }
        out->push_back(static_cast<char>(c));
        if (echoOk_ && echo) {
          const char ch = static_cast<char>(c);
          send(&ch, 1);
        }
      }
      int left = WAIT_FOREVER;
      if (deadline_ != kForever) {
        left = static_cast<int>(deadline_ - static_cast<long>(tickGet()));
        if (left <= 0) {
          return -1;
        }
      }
      if (!fill(left)) {
        return -1;
      }
    }
  }
  bool late() const {
    return deadline_ != kForever && static_cast<long>(tickGet()) - deadline_ >= 0;
  }

private:
  // Reads more input after what is left unread (an incomplete command).
  bool fill(int ticks) {
    std::memmove(buf_, buf_ + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf_ + len_, sizeof buf_ - len_, MSG_DONTWAIT);
      if (n > 0) {
        len_ += static_cast<size_t>(n);
        return true;
      }
      if (n == 0) {
        return false;
      }
      if (errno == EINTR) {
        continue;
      }
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || osWaitFd(fd_, OS_FD_READ, ticks) != 1) {
        return false;
      }
    }
  }
  int raw() { return pos_ < len_ ? buf_[pos_++] : -1; }

  // The next data byte, or -1 when the buffer holds no more (an incomplete
  // command stays unread for the next fill).
  int next() {
    for (;;) {
      const size_t mark = pos_;
      const int c = raw();
      if (c < 0) {
        return -1;
      }
      if (inSub_) { // option sub-negotiation: skipped up to IAC SE
        if (c == IAC) {
          const int t = raw();
          if (t < 0) {
            pos_ = mark;
            return -1;
          }
          inSub_ = t != SE;
        }
        continue;
      }
      if (skipLf_) {
        skipLf_ = false;
        if (c == '\n' || c == 0) {
          continue; // CR LF and CR NUL are one line end
        }
      }
      if (c != IAC) {
        return c;
      }
      const int cmd = raw();
      if (cmd < 0) {
        pos_ = mark;
        return -1;
      }
      if (cmd == IAC) {
        return IAC;
      }
      if (cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT) {
        const int opt = raw();
        if (opt < 0) {
          pos_ = mark;
          return -1;
        }
        negotiate(static_cast<uint8_t>(cmd), static_cast<uint8_t>(opt));
        continue;
      }
      inSub_ = cmd == SB; // other commands (NOP, GA, IP, ...) mean nothing here
    }
  }
  void negotiate(uint8_t cmd, uint8_t opt) {
    uint8_t reply[3] = {IAC, 0, opt};
    if (cmd == DO) {
      if (opt == OPT_ECHO) {
        echoOk_ = true;
        return; // the answer to our WILL
      }
      if (opt == OPT_SGA) {
        return;
      }
      reply[1] = WONT;
    } else if (cmd == DONT) {
      if (opt == OPT_ECHO) {
        echoOk_ = false;
      }
      return;
    } else if (cmd == WILL) {
      reply[1] = DONT; // we want none of the client's options
    } else {
      return;
    }
    // never waits: a client that asks and does not read loses the answer
    sendNow(fd_, reply, sizeof reply);
  }

  int fd_;
  long deadline_ = kForever;
  uint8_t buf_[512]{};
  size_t pos_ = 0;
  size_t len_ = 0;
  bool skipLf_ = false;
  bool inSub_ = false;
  bool echoOk_ = false;
};

// Up to three tries within the login's deadline, however the client feeds
// its bytes.
bool login(Input& in) {
  for (int tries = 0; tries < kMaxTries; ++tries) {
    std::string user;
    std::string password;
    in.send("login: ");
    if (in.line(&user, true) < 0) {
      return false;
    }
    in.send("Password: ");
    if (in.line(&password, false) < 0) {
      return false;
    }
    uint8_t key[32];
    pbkdf2(password, g_srv.stored.salt, g_srv.stored.iterations, key);
    std::fill(password.begin(), password.end(), '\0');
    const bool userOk = sameBytes(user, g_srv.user);
    const bool keyOk = sameBytes(std::string(reinterpret_cast<char*>(key), 32), g_srv.stored.key);
    if (userOk && keyOk) {
      return !in.late();
    }
    taskDelay(kFailDelaySeconds * sysClkRateGet()); // slows down guessing
    in.send("\r\nLogin incorrect\r\n");
  }
  return false;
}

void endSession() {
  if (g_srv.loggedIn) {
    osConsoleSetSink(nullptr);
    g_sinkFd.store(-1);
    g_srv.loggedIn = false;
  }
  if (g_srv.sessionFd >= 0) {
    osFdClose(g_srv.sessionFd);
    g_srv.sessionFd = -1;
  }
  g_srv.sessionTid = 0;
}

void endLogin(Login& l) {
  if (l.fd >= 0) {
    osFdClose(l.fd);
  }
  l = Login{};
}

const char* const kInUse = "Sorry, the telnet session is in use.\r\n";

// One connection: its login, and the session once logged in.
int connectionTask(os_arg_t slot, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                   os_arg_t, os_arg_t, os_arg_t) {
  Login& l = g_srv.logins[static_cast<size_t>(slot)];
  const int fd = l.fd;
  const uint8_t offer[] = {IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA};
  sendNow(fd, offer, sizeof offer);
  Input in(fd);
  in.setDeadline(static_cast<long>(tickGet()) + static_cast<long>(kLoginSeconds) * sysClkRateGet());
  if (!login(in)) {
    endLogin(l);
    return 0;
  }
  if (g_srv.loggedIn) {
    sendNow(fd, kInUse, std::strlen(kInUse)); // another login was quicker
    endLogin(l);
    return 0;
  }
  // the session is this connection's now
  g_srv.sessionFd = fd;
  g_srv.sessionTid = taskIdSelf();
  l = Login{};
  in.setDeadline(kForever);
  in.send("\r\n");
  g_srv.loggedIn = true;
  g_sinkFd.store(fd);
  osConsoleSetSink(sessionSink);
  std::string line;
  for (;;) {
    osPuts("-> ");
    if (in.line(&line, true) < 0 || line == "logout" || line == "exit") {
      break;
    }
    if (!line.empty()) {
      osShellExecute(line.c_str());
    }
  }
  endSession();
  return 0;
}

int daemonTask(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
               os_arg_t, os_arg_t) {
  for (;;) {
    if (osWaitFd(g_srv.listenFd, OS_FD_READ, WAIT_FOREVER) != 1) {
      taskDelay(sysClkRateGet());
      continue;
    }
    const int c = ::accept4(g_srv.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        taskDelay(sysClkRateGet()); // out of descriptors: do not spin
      }
      continue;
    }
    // Typed characters go out one by one; without this each waits for the
    // acknowledgement of the one before, which in virtual time looks like
    // a silent peer.
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (g_srv.loggedIn) {
      sendNow(c, kInUse, std::strlen(kInUse));
      ::close(c);
      continue;
    }
    auto free = std::find_if(g_srv.logins.begin(), g_srv.logins.end(),
                             [](const Login& l) { return l.fd < 0; });
    if (free == g_srv.logins.end()) {
      static const char kBusy[] = "Sorry, too many logins at once.\r\n";
      sendNow(c, kBusy, sizeof kBusy - 1);
      ::close(c);
      continue;
    }
    free->fd = c;
    free->tid = taskSpawn("tTelnetSh", 55, 0, 65536, connectionTask,
                          static_cast<os_arg_t>(free - g_srv.logins.begin()));
    if (free->tid == ERROR) {
      endLogin(*free);
    }
  }
}

} // namespace

STATUS telnetPasswordHash(const char* password, const char* salt, unsigned iterations, char* out,
                          size_t outSize) {
  if (password == nullptr || out == nullptr || iterations > kMaxIterations) {
    errno = EINVAL;
    return ERROR;
  }
  std::string s;
  if (salt != nullptr) {
    s = salt;
  } else {
    char rnd[16];
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) {
      return ERROR;
    }
    s.assign(rnd, sizeof rnd);
  }
  if (s.empty() || s.size() > 64) {
    errno = EINVAL;
    return ERROR;
  }
  const unsigned it = iterations == 0 ? kDefaultIterations : iterations;
  uint8_t key[32];
  pbkdf2(password, s, it, key);
  const std::string text = std::string(kScheme) + "$" + std::to_string(it) + "$" +
                           hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()) + "$" +
                           hex(key, 32);
  if (text.size() + 1 > outSize) {
    errno = ERANGE;
    return ERROR;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return OK;
}

BOOL telnetPasswordCheck(const char* password, const char* stored) {
  Stored st;
  if (password == nullptr || !parseStored(stored, &st)) {
    return FALSE;
  }
  uint8_t key[32];
  pbkdf2(password, st.salt, st.iterations, key);
  return sameBytes(std::string(reinterpret_cast<char*>(key), 32), st.key) ? TRUE : FALSE;
}

STATUS telnetdStart(const char* user, const char* passwordHash, int port) {
  Stored st;
  if (user == nullptr || user[0] == '\0' || std::strlen(user) > kLineMax ||
      !parseStored(passwordHash, &st) || port <= 0 || port > 0xFFFF || g_srv.listenFd >= 0) {
    errno = EINVAL;
    return ERROR;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return ERROR;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kMaxLogins) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ERROR;
  }
  g_srv.user = user;
  g_srv.stored = st;
  g_srv.listenFd = fd;
  g_srv.daemonTid = taskSpawn("tTelnetd", 55, 0, 65536, daemonTask);
  if (g_srv.daemonTid == ERROR) {
    ::close(fd);
    g_srv.listenFd = -1;
    return ERROR;
  }
  return OK;
}

void telnetdStop() {
  for (Login& l : g_srv.logins) {
    if (l.tid != 0 && l.tid != ERROR && l.tid != taskIdSelf()) {
      taskDelete(l.tid);
    }
    endLogin(l);
  }
  if (g_srv.sessionTid != 0 && g_srv.sessionTid != taskIdSelf()) {
    taskDelete(g_srv.sessionTid);
  }
  endSession();
  if (g_srv.daemonTid != 0 && g_srv.daemonTid != ERROR) {
    taskDelete(g_srv.daemonTid);
  }
  g_srv.daemonTid = 0;
  if (g_srv.listenFd >= 0) {
    osFdClose(g_srv.listenFd);
    g_srv.listenFd = -1;
  }
  g_srv.user.clear();
  g_srv.stored = Stored{};
}

BOOL telnetdSessionActive() { return g_srv.loggedIn ? TRUE : FALSE; }
