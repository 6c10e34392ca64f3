// The device thread and the host ports.
#include "net/drv/host_io.h"
#include "os/bytes.h"

#include "net/drv/drv_internal.h"
#include "net/drv/netlink.h"
#include "os/host.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <mutex>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace netdrv {

namespace {

struct Watch {
  int fd;
  IoHandler handler;
  void* ctx;
};

// A watched descriptor's own thread, and the event that stops it.
struct PortThread {
  Watch w;
  int stop = -1;
  std::thread th;
};

// Held by the link thread while its handlers run, and by every change to
// the link watches, so a removed handler is never running afterwards.
// Counted: an interrupt a handler raises runs when the thread lets go of it.
using DispMutex = OsCountedMutex<std::recursive_mutex>;
using DispGuard = std::lock_guard<DispMutex>;
DispMutex g_dispM;
std::vector<Watch> g_linkWatches; // fd unused
std::mutex g_threadM;             // the link thread's start and stop
std::thread g_thread;
int g_ep = -1;
int g_wake = -1;
int g_mon = -1;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_forceVeth{false};
std::mutex g_portsM; // the list of port threads
std::vector<PortThread*> g_ports;

void blockSignals() {
  // Signals belong to the module's own threads.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void runLinkWatches() {
  for (const Watch& w : std::vector<Watch>(g_linkWatches)) {
    w.handler(w.ctx);
  }
}

void threadBody() {
  blockSignals();
  epoll_event ev[8];
  while (!g_stop.load()) {
    const int n = epoll_wait(g_ep, ev, 8, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < n && !g_stop.load(); ++i) {
      const int fd = ev[i].data.fd;
      DispGuard g(g_dispM);
      if (fd == g_wake) {
        uint64_t v = 0;
        (void)!read(g_wake, &v, sizeof v);
        continue;
      }
      if (fd == g_mon) {
        nl::linkMonitorRead(
            g_mon, [](const nl::Link& /*link*/, void* /*ctx*/) {}, nullptr);
        runLinkWatches();
      }
    }
  }
}

// A port's thread: sleeps until its descriptor is readable, runs the handler.
void portBody(PortThread* pt) {
  blockSignals();
  pollfd p[2] = {{pt->w.fd, POLLIN, 0}, {pt->stop, POLLIN, 0}};
  for (;;) {
    const int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (p[1].revents != 0) {
      break;
    }
    if (p[0].revents == 0) {
      continue;
    }
    // An error (a wire that went down) wakes it too: the handler's read
    // takes the error and clears it.
    // In virtual time the clock stands still from here until what the
    // handler read is raised as interrupts.
    const bool virt = osClockMode() == OsClockMode::virt;
    if (virt) {
      osClockHold();
    }
    pt->w.handler(pt->w.ctx);
    if (virt) {
      osClockRelease();
    }
    if ((p[0].revents & POLLNVAL) != 0) {
      p[0].fd = -1; // closed under the watch: nothing more to read, wait for the stop
    }
  }
}

void stopPort(PortThread* pt) {
  const uint64_t one = 1;
  (void)!write(pt->stop, &one, sizeof one);
  if (pt->th.get_id() == std::this_thread::get_id()) {
    pt->th.detach(); // from its own handler: it ends when the handler returns
    return;
  }
  pt->th.join();
  close(pt->stop);
  delete pt;
}

bool ensureThread() {
  std::lock_guard<std::mutex> g(g_threadM);
  if (g_thread.joinable()) {
    return true;
  }
  g_ep = epoll_create1(EPOLL_CLOEXEC);
  g_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g_mon = nl::linkMonitorOpen();
  if (g_ep < 0 || g_wake < 0) {
    return false;
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = g_wake;
  if (epoll_ctl(g_ep, EPOLL_CTL_ADD, g_wake, &e) != 0) {
    close(g_ep);
    close(g_wake);
    g_ep = g_wake = -1;
    return false; // the thread could never be stopped
  }
  if (g_mon >= 0) {
    e.data.fd = g_mon;
    if (epoll_ctl(g_ep, EPOLL_CTL_ADD, g_mon, &e) != 0) {
      // no link notices: the drivers keep the state they read at the load
      std::fprintf(stderr, "[NET] cannot watch link changes: %s\n", std::strerror(errno));
      close(g_mon);
      g_mon = -1;
    }
  }
  g_stop.store(false);
  g_thread = std::thread(threadBody);
  return true;
}

int ioctlSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

void copyName(ifreq* ifr, const char* name) {
  std::memset(ifr, 0, sizeof *ifr);
  std::strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
}

int ethtoolSet(const char* name, uint32_t cmd, uint32_t value) {
  const int s = ioctlSocket();
  if (s < 0) {
    return -errno;
  }
  ethtool_value ev{};
  ev.cmd = cmd;
  ev.data = value;
  ifreq ifr{};
  copyName(&ifr, name);
  ifr.ifr_data = reinterpret_cast<char*>(&ev);
  const int r = ioctl(s, SIOCETHTOOL, &ifr) == 0 ? 0 : -errno;
  close(s);
  return r;
}

} // namespace

bool ioAdd(int fd, IoHandler handler, void* ctx) {
  if (fd < 0 || handler == nullptr) {
    return false;
  }
  auto* pt = new PortThread{{fd, handler, ctx}, eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), {}};
  if (pt->stop < 0) {
    delete pt;
    return false;
  }
  std::lock_guard<std::mutex> g(g_portsM);
  pt->th = std::thread(portBody, pt);
  g_ports.push_back(pt);
  return true;
}

void ioRemove(int fd) {
  std::vector<PortThread*> gone;
  {
    std::lock_guard<std::mutex> g(g_portsM);
    for (auto it = g_ports.begin(); it != g_ports.end();) {
      if ((*it)->w.fd == fd) {
        gone.push_back(*it);
        it = g_ports.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PortThread* pt : gone) {
    stopPort(pt);
  }
}

bool linkWatchAdd(IoHandler handler, void* ctx) {
  if (handler == nullptr || !ensureThread()) {
    return false;
  }
  DispGuard g(g_dispM);
  g_linkWatches.push_back({-1, handler, ctx});
  handler(ctx);
  return true;
}

void linkWatchRemove(IoHandler handler, void* ctx) {
  DispGuard g(g_dispM);
  g_linkWatches.erase(
      std::remove_if(g_linkWatches.begin(), g_linkWatches.end(),
                     [&](const Watch& w) { return w.handler == handler && w.ctx == ctx; }),
      g_linkWatches.end());
}

void hostShutdown() {
  std::vector<PortThread*> ports;
  {
    std::lock_guard<std::mutex> g(g_portsM);
    ports.swap(g_ports);
  }
  for (PortThread* pt : ports) {
    stopPort(pt);
  }
  std::lock_guard<std::mutex> g(g_threadM);
  if (g_thread.joinable()) {
    g_stop.store(true);
    const uint64_t one = 1;
    (void)!write(g_wake, &one, sizeof one);
    g_thread.join();
  }
  DispGuard d(g_dispM);
  g_linkWatches.clear();
  for (int* fd : {&g_ep, &g_wake, &g_mon}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
}

// ---- PacketPort -------------------------------------------------------------

int PacketPort::open(const char* ifName) {
  close();
  const int index = ifIndexOf(ifName);
  if (index <= 0) {
    return -ENODEV;
  }
  // Protocol 0 until bound, so that no frame of another interface slips in.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -errno;
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = index;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  const int one = 1;
  setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
  setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  packet_mreq mr{};
  mr.mr_ifindex = index;
  mr.mr_type = PACKET_MR_PROMISC;
  setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
  const int rcv = 4 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  }
  const int snd = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
  fd_ = fd;
  ifIndex_ = index;
  name_ = ifName;
  return 0;
}

void PacketPort::close() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  ifIndex_ = 0;
}

namespace {

// Where a received frame starts in its buffer (read four bytes in, with
// room in front for a tag the kernel took out), with the tag put back; NULL
// when it is skipped (our own, oversized, a runt).
const uint8_t* takeFrame(uint8_t* buf, size_t capacity, size_t n, const sockaddr_ll& from,
                         const msghdr& msg, size_t* length, uint32_t* oversized) {
  if (from.sll_pkttype == PACKET_OUTGOING) {
    return nullptr;
  }
  if (n > capacity - 8 || n < 14 || (msg.msg_flags & MSG_TRUNC) != 0) {
    ++*oversized;
    return nullptr;
  }
  const tpacket_auxdata* aux = nullptr;
  for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
      aux = reinterpret_cast<const tpacket_auxdata*>(CMSG_DATA(c));
    }
  }
  if (aux != nullptr && (aux->tp_status & TP_STATUS_VLAN_VALID) != 0) {
    const uint16_t tpid =
        (aux->tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? aux->tp_vlan_tpid : 0x8100;
    std::memmove(buf, buf + 4, 12);
    bytes::put_be16(buf + 12, tpid);
    bytes::put_be16(buf + 14, aux->tp_vlan_tci);
    *length = n + 4;
    return buf;
  }
  *length = n;
  return buf + 4;
}

using AuxRoom = std::array<char, CMSG_SPACE(sizeof(tpacket_auxdata))>;

// One receive's message: the frame four bytes into buf, the sender, the tag.
void prepare(msghdr* msg, iovec* iov, uint8_t* buf, size_t capacity, sockaddr_ll* from,
             AuxRoom* control) {
  *iov = iovec{buf + 4, capacity - 4};
  *from = sockaddr_ll{};
  *msg = msghdr{};
  msg->msg_name = from;
  msg->msg_namelen = sizeof *from;
  msg->msg_iov = iov;
  msg->msg_iovlen = 1;
  msg->msg_control = control->data();
  msg->msg_controllen = control->size();
}

} // namespace

const uint8_t* PacketPort::recv(uint8_t* buf, size_t capacity, size_t* length) {
  if (fd_ < 0 || capacity < 18) {
    return nullptr;
  }
  for (;;) {
    iovec iov{};
    sockaddr_ll from{};
    alignas(cmsghdr) AuxRoom control{};
    msghdr msg{};
    prepare(&msg, &iov, buf, capacity, &from, &control);
    const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      return nullptr;
    }
    if (const uint8_t* f =
            takeFrame(buf, capacity, static_cast<size_t>(n), from, msg, length, &oversized_)) {
      return f;
    }
  }
}

size_t PacketPort::recvBatch(PacketBatch& batch) {
  batch.count_ = 0;
  if (fd_ < 0) {
    return 0;
  }
  constexpr size_t kN = PacketBatch::FRAMES;
  std::array<mmsghdr, kN> msgs{};
  std::array<iovec, kN> iov{};
  std::array<sockaddr_ll, kN> from{};
  alignas(cmsghdr) std::array<AuxRoom, kN> control{};
  // a call whose frames were all skipped (oversized ones) is not the end of
  // what waits: the caller stops at 0
  while (batch.count_ == 0) {
    for (size_t i = 0; i < kN; ++i) {
      prepare(&msgs[i].msg_hdr, &iov[i], batch.slots_[i].data(), PacketBatch::ROOM, &from[i],
              &control[i]);
    }
    const int n = recvmmsg(fd_, msgs.data(), kN, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n <= 0) {
      break;
    }
    for (int i = 0; i < n; ++i) {
      const auto k = static_cast<size_t>(i);
      size_t len = 0;
      if (const uint8_t* f = takeFrame(batch.slots_[k].data(), PacketBatch::ROOM, msgs[k].msg_len,
                                       from[k], msgs[k].msg_hdr, &len, &oversized_)) {
        batch.frames_[batch.count_] = f;
        batch.lengths_[batch.count_] = len;
        ++batch.count_;
      }
    }
  }
  return batch.count_;
}

bool PacketPort::send(const uint8_t* frame, size_t length) {
  if (fd_ < 0) {
    return false;
  }
  return ::send(fd_, frame, length, MSG_DONTWAIT) == static_cast<ssize_t>(length);
}

size_t PacketPort::sendBatch(const iovec* frames, size_t count) {
  if (fd_ < 0 || count == 0) {
    return 0;
  }
  std::array<mmsghdr, 2 * PacketBatch::FRAMES> msgs{};
  size_t sent = 0;
  while (sent < count) {
    const size_t n = std::min(count - sent, msgs.size());
    for (size_t i = 0; i < n; ++i) {
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_iov = const_cast<iovec*>(&frames[sent + i]);
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int r = sendmmsg(fd_, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT);
    if (r <= 0) {
      break;
    }
    sent += static_cast<size_t>(r);
  }
  return sent;
}

// ---- HostSide ---------------------------------------------------------------

int HostSide::open(const char* name, const uint8_t* mac) {
  close();
  name_ = name;
  const std::string v6 = std::string("ipv6/conf/") + name + "/disable_ipv6";
  const int tun = g_forceVeth.load() ? -1 : ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (tun >= 0) {
    ifreq ifr{};
    copyName(&ifr, name);
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (ioctl(tun, TUNSETIFF, &ifr) == 0) {
      const int s = ioctlSocket();
      ifreq hw{};
      copyName(&hw, name);
      hw.ifr_hwaddr.sa_family = ARPHRD_ETHER;
      std::memcpy(hw.ifr_hwaddr.sa_data, mac, 6);
      const bool macOk = s >= 0 && ioctl(s, SIOCSIFHWADDR, &hw) == 0;
      if (s >= 0) {
        ::close(s);
      }
      if (macOk) {
        fd_ = tun;
        tap_ = true;
        stackIndex_ = ifIndexOf(name);
        netSysctlWrite(v6.c_str(), "1");
        return 0;
      }
    }
    ::close(tun);
  }
  // No TAP here (an ordinary user where the tun device is root's only): the
  // stack's end of a veth pair does the same job.
  const std::string peer = std::string(name) + "p";
  int r = nl::vethCreate(name, peer.c_str(), mac);
  if (r == -EEXIST && ifIndexOf(name) > 0) {
    // Left by the module's run before a reset, in the lab's namespace: ours to replace.
    nl::linkDelete(ifIndexOf(name));
    r = nl::vethCreate(name, peer.c_str(), mac);
  }
  if (r != 0) {
    return r;
  }
  stackIndex_ = ifIndexOf(name);
  // Whole frames with their checksums on the stack's end: the driver forwards
  // bytes, it does not finish offloaded work.
  ethtoolSet(name, ETHTOOL_STXCSUM, 0);
  ethtoolSet(name, ETHTOOL_STSO, 0);
  ethtoolSet(name, ETHTOOL_SGSO, 0);
  netSysctlWrite(v6.c_str(), "1");
  netSysctlWrite((std::string("ipv6/conf/") + peer + "/disable_ipv6").c_str(), "1");
  r = ifSetUp(peer.c_str(), true);
  if (r == 0) {
    r = peer_.open(peer.c_str());
  }
  if (r != 0) {
    nl::linkDelete(stackIndex_);
    stackIndex_ = 0;
    return r;
  }
  fd_ = peer_.fd();
  tap_ = false;
  return 0;
}

void HostSide::close() {
  if (fd_ < 0) {
    return;
  }
  if (tap_) {
    ::close(fd_); // a TAP device that is not persistent goes with its descriptor
  } else {
    peer_.close();
    if (stackIndex_ > 0) {
      nl::linkDelete(stackIndex_);
    }
  }
  fd_ = -1;
  stackIndex_ = 0;
}

size_t HostSide::read(uint8_t* buf, size_t capacity) {
  if (fd_ < 0) {
    return 0;
  }
  if (tap_) {
    const ssize_t n = ::read(fd_, buf, capacity);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t len = 0;
  const uint8_t* f = peer_.recv(buf, capacity, &len);
  if (f == nullptr) {
    return 0;
  }
  if (f != buf) {
    std::memmove(buf, f, len);
  }
  return len;
}

size_t HostSide::readBatch(PacketBatch& batch) {
  if (fd_ < 0) {
    batch.count_ = 0;
    return 0;
  }
  if (!tap_) {
    return peer_.recvBatch(batch);
  }
  size_t n = 0;
  while (n < PacketBatch::FRAMES) {
    const ssize_t r = ::read(fd_, batch.slots_[n].data(), PacketBatch::ROOM);
    if (r <= 0) {
      break;
    }
    batch.frames_[n] = batch.slots_[n].data();
    batch.lengths_[n] = static_cast<size_t>(r);
    ++n;
  }
  batch.count_ = n;
  return n;
}

bool HostSide::write(const uint8_t* frame, size_t length) {
  if (fd_ < 0) {
    return false;
  }
  if (tap_) {
    return ::write(fd_, frame, length) == static_cast<ssize_t>(length);
  }
  return peer_.send(frame, length);
}

// ---- helpers ----------------------------------------------------------------

void hostSideForceVeth(bool force) { g_forceVeth.store(force); }

int ifIndexOf(const char* name) {
  if (name == nullptr || *name == '\0' || std::strlen(name) >= IFNAMSIZ) {
    return 0;
  }
  return static_cast<int>(if_nametoindex(name));
}

bool ifIsVeth(const char* name) {
  const int s = ioctlSocket();
  if (s < 0) {
    return false;
  }
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq ifr{};
  copyName(&ifr, name);
  ifr.ifr_data = reinterpret_cast<char*>(&info);
  const bool ok = ioctl(s, SIOCETHTOOL, &ifr) == 0 && std::strcmp(info.driver, "veth") == 0;
  close(s);
  return ok;
}

int ifSetUp(const char* name, bool up) {
  const int s = ioctlSocket();
  if (s < 0) {
    return -errno;
  }
  ifreq ifr{};
  copyName(&ifr, name);
  int r = 0;
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    r = -errno;
  } else {
    const short want =
        static_cast<short>(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
    if (want != ifr.ifr_flags) {
      ifr.ifr_flags = want;
      if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
        r = -errno;
      }
    }
  }
  close(s);
  return r;
}

bool ifCarrier(int ifIndex) {
  nl::Link l;
  return ifIndex > 0 && nl::linkGet(ifIndex, &l) == 0 && l.carrier;
}

bool netSysctlWrite(const char* path, const char* value) {
  const std::string p = std::string("/proc/sys/net/") + path;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const auto n = static_cast<ssize_t>(std::strlen(value));
  const bool ok = ::write(fd, value, static_cast<size_t>(n)) == n;
  ::close(fd);
  return ok;
}

} // namespace netdrv
