// Waits on host file descriptors without holding the CPU. Each wait watches
// private duplicates of its descriptors, closed when the wait ends however
// it ends. In real and scaled time the waiting task's own thread polls them,
// so a descriptor turning ready wakes that one thread, which takes a free
// CPU itself. In virtual time they are in the kernel's epoll set, watched by
// the idle work, so the clock only jumps when no descriptor is ready; the
// reactor thread watches that set in the other modes (nothing is in it
// there but its own kick).
#include "os/kernel_internal.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace os_kernel {

namespace {
std::thread g_reactor;
bool g_reactorStop = false;
constexpr uint64_t kKickTag = 0;

// Event data: the task, the wait's sequence number and the watch's index.
uint64_t tagOf(const Tcb* t, size_t index) {
  return (static_cast<uint64_t>(t->fdSeq & 0xFFFFFFU) << 40) |
         (static_cast<uint64_t>(index & 0xFFU) << 32) | static_cast<uint32_t>(t->tid);
}

short pollEvents(int events) {
  return static_cast<short>(((events & OS_FD_READ) != 0 ? POLLIN | POLLRDHUP : 0) |
                            ((events & OS_FD_WRITE) != 0 ? POLLOUT : 0) |
                            ((events & OS_FD_PRI) != 0 ? POLLPRI : 0));
}

// The event counter a task's thread is woken through while it polls.
bool ensureEvent(Sleeper& s) {
  if (s.event < 0) {
    s.event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return s.event >= 0;
}

uint32_t epollEvents(int events) {
  return ((events & OS_FD_READ) != 0 ? EPOLLIN | EPOLLRDHUP : 0U) |
         ((events & OS_FD_WRITE) != 0 ? EPOLLOUT : 0U) |
         ((events & OS_FD_PRI) != 0 ? EPOLLPRI : 0U);
}

// Fills in what each descriptor has now; gives the number of ready ones, or
// ERROR (EBADF) when one is not open.
int pollNow(OsFdWait* fds, int count) {
  // most waits are on one or two descriptors: no allocation for those
  std::array<pollfd, 8> small{};
  std::vector<pollfd> big;
  pollfd* p = small.data();
  if (static_cast<size_t>(count) > small.size()) {
    big.resize(static_cast<size_t>(count));
    p = big.data();
  }
  for (int i = 0; i < count; ++i) {
    const int e = fds[i].events;
    p[static_cast<size_t>(i)] = {fds[i].fd,
                                 static_cast<short>(((e & OS_FD_READ) != 0 ? POLLIN : 0) |
                                                    ((e & OS_FD_WRITE) != 0 ? POLLOUT : 0) |
                                                    ((e & OS_FD_PRI) != 0 ? POLLPRI : 0)),
                                 0};
  }
  int rc;
  do {
    rc = ::poll(p, static_cast<nfds_t>(count), 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    return ERROR;
  }
  int ready = 0;
  for (int i = 0; i < count; ++i) {
    const short r = p[static_cast<size_t>(i)].revents;
    if ((r & POLLNVAL) != 0) {
      errno = EBADF;
      return ERROR;
    }
    // an error or hang-up is news to a reader and a writer alike
    const bool bad = (r & (POLLERR | POLLHUP)) != 0;
    const int e = fds[i].events;
    int got = 0;
    if ((e & OS_FD_READ) != 0 && ((r & POLLIN) != 0 || bad)) {
      got |= OS_FD_READ;
    }
    if ((e & OS_FD_WRITE) != 0 && ((r & POLLOUT) != 0 || bad)) {
      got |= OS_FD_WRITE;
    }
    if ((e & OS_FD_PRI) != 0 && (r & POLLPRI) != 0) {
      got |= OS_FD_PRI;
    }
    fds[i].ready = got;
    ready += got != 0 ? 1 : 0;
  }
  return ready;
}

} // namespace

void wakeKickFd() {
  if (k.kickFd >= 0) {
    const uint64_t one = 1;
    (void)!write(k.kickFd, &one, sizeof one);
  }
}

void endWatches(Tcb* t) {
  for (const FdWatch& w : t->watches) {
    // removed before the close: the registration belongs to the open file,
    // which the caller's descriptor keeps open
    if (!w.own) {
      (void)epoll_ctl(k.epfd, EPOLL_CTL_DEL, w.dup, nullptr);
    }
    ::close(w.dup);
  }
  t->watches.clear();
}

void sleepOnFds(Lock& lk, Tcb* t, uint64_t untilNs) {
  Sleeper& s = t->sl;
  const uint32_t seq = t->fdSeq;
  // most waits are on one or two descriptors: no allocation for those
  std::array<pollfd, 9> small{};
  std::vector<pollfd> big;
  const size_t n = t->watches.size();
  pollfd* p = small.data();
  if (n + 1 > small.size()) {
    big.resize(n + 1);
    p = big.data();
  }
  for (size_t i = 0; i < n; ++i) {
    p[i] = {t->watches[i].dup, pollEvents(t->watches[i].events), 0};
  }
  p[n] = {s.event, POLLIN, 0};
  s.untilNs = untilNs;
  s.asleep = true;
  s.polling = true;
  lk.unlock();
  timespec rel{};
  if (untilNs != kNever) {
    const uint64_t now = hostNs();
    const uint64_t left = untilNs > now ? untilNs - now : 0;
    rel.tv_sec = static_cast<time_t>(left / 1000000000ULL);
    rel.tv_nsec = static_cast<long>(left % 1000000000ULL);
  }
  const auto count = static_cast<nfds_t>(n) + 1;
  const int rc = ::ppoll(p, count, untilNs != kNever ? &rel : nullptr, nullptr);
  lk.lock();
  s.asleep = false;
  s.polling = false;
  s.untilNs = kNever;
  if (rc <= 0) {
    return;
  }
  if (p[n].revents != 0) {
    uint64_t v;
    (void)!read(s.event, &v, sizeof v);
  }
  // the same wait still (not ended meanwhile by a time-out, a close or a delete)
  if (t->fdSeq != seq || t->watches.size() != n) {
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i].revents != 0) {
      t->fdFired = static_cast<int>(i);
      wakeTask(t, Wake::ok);
      return;
    }
  }
}

int handleFdEvents(int timeoutMs, Lock& lk) {
  epoll_event ev[16];
  const int epfd = k.epfd;
  lk.unlock();
  int n;
  do {
    n = epoll_wait(epfd, ev, 16, timeoutMs);
  } while (n < 0 && errno == EINTR);
  lk.lock();
  for (int i = 0; i < n; ++i) {
    if (ev[i].data.u64 == kKickTag) {
      uint64_t v;
      (void)!read(k.kickFd, &v, sizeof v);
      continue;
    }
    const auto tid = static_cast<uint32_t>(ev[i].data.u64 & 0xFFFFFFFFU);
    const auto index = static_cast<int>((ev[i].data.u64 >> 32) & 0xFFU);
    const auto seq = static_cast<uint32_t>(ev[i].data.u64 >> 40);
    Tcb* t = static_cast<Tcb*>(lookup(tid, Kind::task));
    // a stale event (its wait ended meanwhile) finds another sequence number
    if (t != nullptr && !t->watches.empty() && (t->fdSeq & 0xFFFFFFU) == seq) {
      t->fdFired = index;
      wakeTask(t, Wake::ok);
    }
  }
  return n > 0 ? n : 0;
}

void reactorStart() {
  k.epfd = epoll_create1(EPOLL_CLOEXEC);
  k.kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kKickTag;
  if (k.epfd < 0 || k.kickFd < 0 || epoll_ctl(k.epfd, EPOLL_CTL_ADD, k.kickFd, &ev) != 0) {
    std::perror("[OS] reactor");
    std::abort(); // no descriptor could ever be waited for
  }
  g_reactorStop = false;
  if (k.cfg.clock != OsClockMode::virt) {
    g_reactor = std::thread([] {
      Lock lk(k.m);
      while (!g_reactorStop) {
        if (handleFdEvents(-1, lk) > 0) {
          kick(lk); // the tasks it woke take the CPU if it is free
        }
      }
    });
  }
}

void reactorStop() {
  {
    Lock lk(k.m);
    g_reactorStop = true;
    wakeKickFd();
  }
  if (g_reactor.joinable()) {
    g_reactor.join();
  }
  Lock lk(k.m);
  close(k.epfd);
  close(k.kickFd);
  k.epfd = k.kickFd = -1;
}

} // namespace os_kernel

using namespace os_kernel;

int osWaitFds(OsFdWait* fds, int count, int ticks) {
  Lock lk(k.m);
  enter(lk);
  if (fds == nullptr || count <= 0 || count > 1024) {
    errno = EINVAL;
    return ERROR;
  }
  const int now = pollNow(fds, count);
  if (now != 0 || ticks == NO_WAIT) {
    return now;
  }
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  Tcb* me = self();
  me->fdSeq = ++k.fdSeq;
  me->fdFired = -1;
  const bool own = k.cfg.clock != OsClockMode::virt && ensureEvent(me->sl);
  for (int i = 0; i < count; ++i) {
    const int dup = fcntl(fds[i].fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
      const int saved = errno;
      endWatches(me);
      errno = saved;
      return ERROR;
    }
    me->watches.push_back({fds[i].fd, dup, fds[i].events, own});
    if (own) {
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLONESHOT | epollEvents(fds[i].events);
    ev.data.u64 = tagOf(me, static_cast<size_t>(i));
    if (epoll_ctl(k.epfd, EPOLL_CTL_ADD, dup, &ev) != 0) {
      const int saved = errno;
      endWatches(me);
      if (saved == EPERM) {
        // plain files and the like cannot be watched and never block
        fds[i].ready = fds[i].events;
        return 1;
      }
      errno = saved;
      return ERROR;
    }
  }
  const Wake w = block(lk, me, ticks < 0 ? 0 : ticks, "host I/O", static_cast<uint32_t>(fds[0].fd));
  switch (w) {
  case Wake::ok: {
    const int ready = pollNow(fds, count);
    if (ready != 0) {
      return ready;
    }
    // gone again already (another reader took it): say which one it was
    const int fired = me->fdFired >= 0 && me->fdFired < count ? me->fdFired : 0;
    fds[fired].ready = fds[fired].events;
    return 1;
  }
  case Wake::timeout:
    return 0;
  default:
    errno = EBADF;
    return ERROR;
  }
}

int osWaitFd(int fd, int events, int ticks) {
  OsFdWait w{fd, events, 0};
  const int rc = osWaitFds(&w, 1, ticks);
  return rc > 0 ? 1 : rc;
}

int osFdClose(int fd) {
  Lock lk(k.m);
  bool woke = false;
  if (k.up) {
    for (Tcb* t : k.tasks) {
      for (const FdWatch& w : t->watches) {
        if (w.fd == fd) {
          wakeTask(t, Wake::closed);
          woke = true;
          break;
        }
      }
    }
  }
  const int rc = ::close(fd);
  const int saved = errno;
  if (woke) {
    reschedule(lk);
  }
  errno = saved;
  return rc;
}
