// The target's socket calls over host sockets. Every host socket is
// non-blocking; a call that must wait parks the task in the kernel's reactor
// (osWaitFd) so the simulated CPU goes to other tasks, and time-outs count on
// the emulated clock rather than the host's.
#include "net/sock/sock.h"

#include "net/sock/sock_internal.h"
#include "os/host.h"
#include "os/kernel.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace net_detail {

namespace {

// What the host socket does not keep for us: the time-outs on the emulated
// clock, and whether the descriptor is non-blocking at the host.
struct FdState {
  net::timeval rcvTimeo{0, 0};
  net::timeval sndTimeo{0, 0};
  bool stream = false;
};

using TableMutex = OsCountedMutex<std::mutex>;
using TableGuard = std::lock_guard<TableMutex>;
TableMutex g_m;
std::unordered_map<int, FdState> g_fds;

bool known(int fd) {
  TableGuard g(g_m);
  return g_fds.count(fd) != 0;
}

FdState stateOf(int fd) {
  TableGuard g(g_m);
  auto it = g_fds.find(fd);
  return it != g_fds.end() ? it->second : FdState{};
}

int timeoTicks(const net::timeval& tv) {
  const int t = ticksFor(tv.tv_sec, tv.tv_usec);
  return t == 0 ? WAIT_FOREVER : t;
}

} // namespace

int ticksFor(long seconds, long microseconds) {
  if (seconds < 0 || (seconds == 0 && microseconds <= 0)) {
    return 0;
  }
  const uint64_t us = static_cast<uint64_t>(seconds) * 1000000U +
                      static_cast<uint64_t>(microseconds < 0 ? 0 : microseconds);
  const uint64_t rate = static_cast<uint64_t>(sysClkRateGet());
  const uint64_t ticks = (us * rate + 999999U) / 1000000U;
  return ticks > 0x7FFFFFFFU ? 0x7FFFFFFF : static_cast<int>(ticks);
}

int waitFd(int fd, int events, const Deadline& d) {
  const int ticks = d.remaining();
  if (ticks == 0) {
    return 0;
  }
  return osWaitFd(fd, events, ticks);
}

void adoptFd(int fd) {
  TableGuard g(g_m);
  g_fds[fd] = FdState{};
}

} // namespace net_detail

using namespace net_detail;

namespace net {

namespace {

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Reads the caller's address record into a host one.
bool toHost(const sockaddr* addr, int addrLen, ::sockaddr_in* out) {
  if (addr == nullptr || addrLen < 8) {
    errno = EINVAL;
    return false;
  }
  sockaddr_in in{};
  std::memcpy(&in, addr, static_cast<size_t>(addrLen < 16 ? addrLen : 16));
  if (in.sin_family != NET_AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  *out = ::sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = in.sin_port; // both in network order
  out->sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

// Writes a host address as the target's record, cut to the caller's room.
void fromHost(const ::sockaddr_in& h, sockaddr* addr, int* addrLen) {
  if (addr == nullptr || addrLen == nullptr) {
    return;
  }
  sockaddr_in out{};
  out.sin_len = sizeof(sockaddr_in);
  out.sin_family = NET_AF_INET;
  out.sin_port = h.sin_port;
  out.sin_addr.s_addr = h.sin_addr.s_addr;
  const int room = *addrLen < 0 ? 0 : (*addrLen < 16 ? *addrLen : 16);
  std::memcpy(addr, &out, static_cast<size_t>(room));
  *addrLen = sizeof(sockaddr_in);
}

int hostFlags(int flags) {
  if ((flags & ~(NET_MSG_OOB | NET_MSG_PEEK | NET_MSG_DONTROUTE)) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ((flags & NET_MSG_OOB) != 0 ? MSG_OOB : 0) | ((flags & NET_MSG_PEEK) != 0 ? MSG_PEEK : 0) |
         ((flags & NET_MSG_DONTROUTE) != 0 ? MSG_DONTROUTE : 0);
}

// Runs op until it does not block, waiting for events in between. A
// descriptor the platform did not make may block at the host, so it is
// waited for first.
template <typename Op> int retry(int fd, int events, int ticks, Op op) {
  const Deadline d(ticks);
  bool waitFirst = !known(fd);
  for (;;) {
    if (waitFirst) {
      const int w = waitFd(fd, events, d);
      if (w == 0) {
        errno = EWOULDBLOCK;
        return -1;
      }
      if (w < 0) {
        return -1;
      }
    }
    const ssize_t n = op();
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno == EINTR) {
      waitFirst = false;
      continue;
    }
    if (!wouldBlock(errno)) {
      return -1;
    }
    waitFirst = true;
  }
}

// Sends all of len on a stream (as a blocking send does), once on a datagram.
template <typename Op> int sendAll(int fd, int len, Op op) {
  const FdState st = stateOf(fd);
  const Deadline d(timeoTicks(st.sndTimeo));
  int done = 0;
  for (;;) {
    const ssize_t n = op(done);
    if (n >= 0) {
      done += static_cast<int>(n);
      if (!st.stream || done >= len) {
        return done;
      }
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!wouldBlock(errno)) {
      return done > 0 ? done : -1;
    }
    const int w = waitFd(fd, OS_FD_WRITE, d);
    if (w <= 0) {
      if (w == 0) {
        errno = EWOULDBLOCK;
      }
      return done > 0 ? done : -1;
    }
  }
}

// Small writes leave at once. Host loopback delays the acknowledgement a
// small write waits for by tens of milliseconds: scaled time would see a
// slow LAN and virtual time a silent peer.
void noDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool intValue(const char* value, int valueLen, int* out) {
  if (value == nullptr) {
    errno = EFAULT;
    return false;
  }
  if (valueLen == 1) {
    *out = static_cast<uint8_t>(value[0]);
    return true;
  }
  if (valueLen < static_cast<int>(sizeof(int))) {
    errno = EINVAL;
    return false;
  }
  std::memcpy(out, value, sizeof(int));
  return true;
}

// Writes an int option value as an int, or as one byte when that is all the
// room there is.
int putInt(int v, char* value, int* valueLen) {
  if (value == nullptr || valueLen == nullptr || *valueLen < 1) {
    errno = EINVAL;
    return -1;
  }
  if (*valueLen < static_cast<int>(sizeof(int))) {
    value[0] = static_cast<char>(v);
    *valueLen = 1;
  } else {
    std::memcpy(value, &v, sizeof(int));
    *valueLen = sizeof(int);
  }
  return 0;
}

struct OptMap {
  int level;
  int option;
  int hostLevel;
  int hostOption;
};
// The options whose value passes through as an int.
constexpr OptMap kIntOptions[] = {
    {NET_SOL_SOCKET, NET_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {NET_SOL_SOCKET, NET_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
    {NET_SOL_SOCKET, NET_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
    {NET_IPPROTO_IP, NET_IP_TOS, IPPROTO_IP, IP_TOS},
    {NET_IPPROTO_IP, NET_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL},
    {NET_IPPROTO_IP, NET_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP},
};

const OptMap* intOption(int level, int option) {
  for (const auto& m : kIntOptions) {
    if (m.level == level && m.option == option) {
      return &m;
    }
  }
  return nullptr;
}

bool isTimeo(int level, int option) {
  return level == NET_SOL_SOCKET && (option == NET_SO_RCVTIMEO || option == NET_SO_SNDTIMEO);
}

// Runs f on the kept time-out of the option, under the table's lock.
template <typename F> int withTimeo(int fd, int option, F f) {
  TableGuard g(g_m);
  auto it = g_fds.find(fd);
  if (it == g_fds.end()) {
    errno = EBADF;
    return -1;
  }
  f(option == NET_SO_RCVTIMEO ? it->second.rcvTimeo : it->second.sndTimeo);
  return 0;
}

using HostNameCall = int (*)(int, ::sockaddr*, socklen_t*);
int nameOf(HostNameCall call, int fd, sockaddr* addr, int* addrLen) {
  ::sockaddr_in h{};
  socklen_t len = sizeof h;
  if (call(fd, reinterpret_cast<::sockaddr*>(&h), &len) != 0) {
    return -1;
  }
  fromHost(h, addr, addrLen);
  return 0;
}

} // namespace

int socket(int family, int type, int protocol) {
  if (family != NET_AF_INET) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int hostType;
  int own;
  if (type == NET_SOCK_STREAM) {
    hostType = SOCK_STREAM;
    own = NET_IPPROTO_TCP;
  } else if (type == NET_SOCK_DGRAM) {
    hostType = SOCK_DGRAM;
    own = NET_IPPROTO_UDP;
  } else {
    errno = EPROTOTYPE;
    return -1;
  }
  if (protocol != 0 && protocol != own) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  const int fd = ::socket(AF_INET, hostType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (type == NET_SOCK_STREAM) {
    noDelay(fd);
  }
  TableGuard g(g_m);
  FdState st;
  st.stream = type == NET_SOCK_STREAM;
  g_fds[fd] = st;
  return fd;
}

int bind(int fd, const sockaddr* addr, int addrLen) {
  ::sockaddr_in h;
  if (!toHost(addr, addrLen, &h)) {
    return -1;
  }
  return ::bind(fd, reinterpret_cast<const ::sockaddr*>(&h), sizeof h);
}

int connect(int fd, const sockaddr* addr, int addrLen) {
  osPreemptPoint(); // I/O is a scheduling point
  ::sockaddr_in h;
  if (!toHost(addr, addrLen, &h)) {
    return -1;
  }
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const ::sockaddr*>(&h), sizeof h);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0 || errno != EINPROGRESS) {
    return rc;
  }
  const Deadline d(timeoTicks(stateOf(fd).sndTimeo));
  const int w = waitFd(fd, OS_FD_WRITE, d);
  if (w == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (w < 0) {
    return -1;
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    return -1;
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int listen(int fd, int backlog) { return ::listen(fd, backlog); }

int accept(int fd, sockaddr* addr, int* addrLen) {
  osPreemptPoint(); // I/O is a scheduling point
  ::sockaddr_in h{};
  const int nfd = retry(fd, OS_FD_READ, timeoTicks(stateOf(fd).rcvTimeo), [&] {
    socklen_t len = sizeof h;
    return ::accept4(fd, reinterpret_cast<::sockaddr*>(&h), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  });
  if (nfd < 0) {
    return -1;
  }
  noDelay(nfd);
  {
    TableGuard g(g_m);
    FdState st;
    st.stream = true;
    g_fds[nfd] = st;
  }
  fromHost(h, addr, addrLen);
  return nfd;
}

int send(int fd, const char* buf, int len, int flags) {
  osPreemptPoint(); // I/O is a scheduling point
  const int hf = hostFlags(flags);
  if (hf < 0 || len < 0) {
    errno = hf < 0 ? errno : EINVAL;
    return -1;
  }
  return sendAll(fd, len, [&](int done) {
    return ::send(fd, buf + done, static_cast<size_t>(len - done),
                  hf | MSG_DONTWAIT | MSG_NOSIGNAL);
  });
}

int sendto(int fd, const char* buf, int len, int flags, const sockaddr* to, int toLen) {
  if (to != nullptr) {
    osPreemptPoint(); // I/O is a scheduling point
  }
  const int hf = hostFlags(flags);
  if (hf < 0 || len < 0) {
    errno = hf < 0 ? errno : EINVAL;
    return -1;
  }
  if (to == nullptr) {
    return send(fd, buf, len, flags);
  }
  ::sockaddr_in h;
  if (!toHost(to, toLen, &h)) {
    return -1;
  }
  return sendAll(fd, len, [&](int done) {
    return ::sendto(fd, buf + done, static_cast<size_t>(len - done),
                    hf | MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const ::sockaddr*>(&h),
                    sizeof h);
  });
}

int recv(int fd, char* buf, int len, int flags) {
  return recvfrom(fd, buf, len, flags, nullptr, nullptr);
}

int recvfrom(int fd, char* buf, int len, int flags, sockaddr* from, int* fromLen) {
  osPreemptPoint(); // I/O is a scheduling point
  const int hf = hostFlags(flags);
  if (hf < 0 || len < 0) {
    errno = hf < 0 ? errno : EINVAL;
    return -1;
  }
  ::sockaddr_in h{};
  bool got = false;
  const int n = retry(fd, OS_FD_READ, timeoTicks(stateOf(fd).rcvTimeo), [&] {
    socklen_t hl = sizeof h;
    const ssize_t r = ::recvfrom(fd, buf, static_cast<size_t>(len), hf | MSG_DONTWAIT,
                                 reinterpret_cast<::sockaddr*>(&h), &hl);
    got = r >= 0 && hl >= sizeof h && h.sin_family == AF_INET;
    return r;
  });
  if (n >= 0 && from != nullptr && fromLen != nullptr) {
    if (got) {
      fromHost(h, from, fromLen);
    } else {
      *fromLen = 0;
    }
  }
  return n;
}

int read(int fd, char* buf, size_t len) {
  osPreemptPoint(); // I/O is a scheduling point
  return retry(fd, OS_FD_READ, timeoTicks(stateOf(fd).rcvTimeo),
               [&] { return ::read(fd, buf, len); });
}

int write(int fd, const char* buf, size_t len) {
  osPreemptPoint(); // I/O is a scheduling point
  const FdState st = stateOf(fd);
  const Deadline d(timeoTicks(st.sndTimeo));
  size_t done = 0;
  bool waitFirst = !known(fd);
  while (done < len) {
    if (waitFirst) {
      const int w = waitFd(fd, OS_FD_WRITE, d);
      if (w <= 0) {
        if (w == 0) {
          errno = EWOULDBLOCK;
        }
        return done > 0 ? static_cast<int>(done) : -1;
      }
    }
    // send() where it can, so that a lost reader gives EPIPE, not a signal
    ssize_t n = ::send(fd, buf + done, len - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      n = ::write(fd, buf + done, len - done);
    }
    if (n >= 0) {
      done += static_cast<size_t>(n);
      waitFirst = false;
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!wouldBlock(errno)) {
      return done > 0 ? static_cast<int>(done) : -1;
    }
    waitFirst = true;
  }
  return static_cast<int>(done);
}

int select(int width, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, timeval* timeout) {
  if (width < 0) {
    errno = EINVAL;
    return -1;
  }
  if (width > NET_FD_SETSIZE) {
    width = NET_FD_SETSIZE;
  }
  int ticks = WAIT_FOREVER;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
      errno = EINVAL;
      return -1;
    }
    ticks = ticksFor(timeout->tv_sec, timeout->tv_usec);
  }
  // a select is mostly on one or two descriptors: no allocation for those
  std::array<OsFdWait, 8> small{};
  std::vector<OsFdWait> big;
  OsFdWait* waits = small.data();
  size_t watched = 0;
  auto add = [&](const OsFdWait& w) {
    if (watched == small.size()) {
      big.assign(small.begin(), small.end());
    }
    if (watched >= small.size()) {
      big.push_back(w);
      waits = big.data();
    } else {
      small[watched] = w;
    }
    ++watched;
  };
  for (int fd = 0; fd < width; ++fd) {
    int ev = 0;
    if (readFds != nullptr && NET_FD_ISSET(fd, readFds)) {
      ev |= OS_FD_READ;
    }
    if (writeFds != nullptr && NET_FD_ISSET(fd, writeFds)) {
      ev |= OS_FD_WRITE;
    }
    if (exceptFds != nullptr && NET_FD_ISSET(fd, exceptFds)) {
      ev |= OS_FD_PRI;
    }
    if (ev != 0) {
      add(OsFdWait{fd, ev, 0});
    }
  }
  if (watched == 0) {
    // nothing to watch: a sleep of the time-out
    if (ticks != 0) {
      taskDelay(ticks == WAIT_FOREVER ? -1 : ticks);
    } else {
      osPreemptPoint();
    }
    return 0;
  }
  // The wait is the call's scheduling point, whether or not it waits. An
  // error or hang-up makes a descriptor readable and writable, as the
  // reader then learns the cause.
  const int rc = osWaitFds(waits, static_cast<int>(watched), ticks);
  if (rc < 0) {
    return -1;
  }
  for (net::fd_set* set : {readFds, writeFds, exceptFds}) {
    if (set != nullptr) {
      NET_FD_ZERO(set);
    }
  }
  int count = 0;
  for (size_t i = 0; i < watched; ++i) {
    const OsFdWait& w = waits[i];
    const std::pair<int, net::fd_set*> kinds[] = {
        {OS_FD_READ, readFds}, {OS_FD_WRITE, writeFds}, {OS_FD_PRI, exceptFds}};
    for (const auto& [bit, set] : kinds) {
      if ((w.ready & bit) != 0 && set != nullptr) {
        NET_FD_SET(w.fd, set);
        ++count;
      }
    }
  }
  return count;
}

int setsockopt(int fd, int level, int option, const char* value, int valueLen) {
  if (isTimeo(level, option)) {
    if (value == nullptr || valueLen < static_cast<int>(sizeof(timeval))) {
      errno = EINVAL;
      return -1;
    }
    timeval tv;
    std::memcpy(&tv, value, sizeof tv);
    if (tv.tv_sec < 0 || tv.tv_usec < 0 || tv.tv_usec >= 1000000) {
      errno = EDOM;
      return -1;
    }
    return withTimeo(fd, option, [&](timeval& field) { field = tv; });
  }
  if (level == NET_IPPROTO_IP && option == NET_IP_ADD_MEMBERSHIP) {
    if (value == nullptr || valueLen < static_cast<int>(sizeof(ip_mreq))) {
      errno = EINVAL;
      return -1;
    }
    ip_mreq m;
    std::memcpy(&m, value, sizeof m);
    ::ip_mreq h{};
    h.imr_multiaddr.s_addr = m.imr_multiaddr.s_addr;
    h.imr_interface.s_addr = m.imr_interface.s_addr;
    return ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &h, sizeof h);
  }
  if (level == NET_SOL_SOCKET && option == NET_SO_BINDTODEVICE) {
    constexpr int kIfNameRoom = 16; // the host's interface names, with their NUL
    if (value == nullptr || valueLen < 1 || valueLen > kIfNameRoom) {
      errno = EINVAL;
      return -1;
    }
    char name[kIfNameRoom] = {};
    std::memcpy(name, value, static_cast<size_t>(valueLen));
    name[kIfNameRoom - 1] = '\0';
    return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name,
                        static_cast<socklen_t>(std::strlen(name) + 1));
  }
  const OptMap* m = intOption(level, option);
  if (m == nullptr) {
    errno = ENOPROTOOPT;
    return -1;
  }
  int v;
  if (!intValue(value, valueLen, &v)) {
    return -1;
  }
  return ::setsockopt(fd, m->hostLevel, m->hostOption, &v, sizeof v);
}

int getsockopt(int fd, int level, int option, char* value, int* valueLen) {
  if (value == nullptr || valueLen == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (isTimeo(level, option)) {
    if (*valueLen < static_cast<int>(sizeof(timeval))) {
      errno = EINVAL;
      return -1;
    }
    *valueLen = sizeof(timeval);
    return withTimeo(fd, option,
                     [&](const timeval& field) { std::memcpy(value, &field, sizeof field); });
  }
  const OptMap* m = intOption(level, option);
  if (m == nullptr) {
    errno = ENOPROTOOPT;
    return -1;
  }
  int v = 0;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, m->hostLevel, m->hostOption, &v, &len) != 0) {
    return -1;
  }
  if (option == NET_SO_RCVBUF && level == NET_SOL_SOCKET) {
    v /= 2; // the host doubles the size for its bookkeeping
  }
  return putInt(v, value, valueLen);
}

int getsockname(int fd, sockaddr* addr, int* addrLen) {
  return nameOf(::getsockname, fd, addr, addrLen);
}

int getpeername(int fd, sockaddr* addr, int* addrLen) {
  return nameOf(::getpeername, fd, addr, addrLen);
}

int shutdown(int fd, int how) {
  static constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
  if (how < NET_SHUT_RD || how > NET_SHUT_RDWR) {
    errno = EINVAL;
    return -1;
  }
  if (!known(fd)) {
    errno = EBADF; // not a socket of ours: the console, a wire, the kernel's own
    return -1;
  }
  return ::shutdown(fd, kHow[how]);
}

int close(int fd) {
  {
    TableGuard g(g_m);
    if (g_fds.erase(fd) == 0) {
      // only what this layer handed out is the firmware's to close
      errno = EBADF;
      return -1;
    }
  }
  return osFdClose(fd);
}

int ioctl(int fd, int request, int* arg) {
  if (request != NET_FIONREAD) {
    errno = EINVAL;
    return -1;
  }
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return ::ioctl(fd, FIONREAD, arg);
}

} // namespace net
