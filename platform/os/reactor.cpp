// Waits on host file descriptors without holding the CPU. In real and scaled
// time a reactor thread watches them; in virtual time the idle loop does, so
// the clock only jumps when no descriptor is ready.
#include "os/kernel_internal.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace os_kernel {

namespace {
std::thread g_reactor;
bool g_reactorStop = false;
constexpr uint64_t kKickTag = 0;
} // namespace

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
    const auto seq = static_cast<uint32_t>(ev[i].data.u64 >> 32);
    Tcb* t = static_cast<Tcb*>(lookup(tid, Kind::task));
    if (t != nullptr && t->fdWait && t->fdSeq == seq) {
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
  epoll_ctl(k.epfd, EPOLL_CTL_ADD, k.kickFd, &ev);
  g_reactorStop = false;
  if (k.cfg.clock != OsClockMode::virt) {
    g_reactor = std::thread([] {
      Lock lk(k.m);
      while (!g_reactorStop) {
        handleFdEvents(-1, lk);
      }
    });
  }
}

void reactorStop() {
  {
    Lock lk(k.m);
    g_reactorStop = true;
    const uint64_t one = 1;
    (void)!write(k.kickFd, &one, sizeof one);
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

int osWaitFd(int fd, int events, int ticks) {
  Lock lk(k.m);
  enter(lk);
  pollfd p{fd, static_cast<short>(((events & OS_FD_READ) != 0 ? POLLIN : 0) |
                                  ((events & OS_FD_WRITE) != 0 ? POLLOUT : 0)),
           0};
  if (poll(&p, 1, 0) > 0) {
    return 1;
  }
  if (ticks == NO_WAIT) {
    return 0;
  }
  if (!atTaskLevel()) {
    errno = S_intLib_NOT_ISR_CALLABLE;
    return ERROR;
  }
  Tcb* me = self();
  epoll_event ev{};
  ev.events = EPOLLONESHOT | EPOLLRDHUP | (((events & OS_FD_READ) != 0) ? EPOLLIN : 0U) |
              (((events & OS_FD_WRITE) != 0) ? EPOLLOUT : 0U);
  me->fdSeq = ++k.fdSeq;
  ev.data.u64 = (static_cast<uint64_t>(me->fdSeq) << 32) | static_cast<uint32_t>(me->tid);
  if (epoll_ctl(k.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    // plain files and the like cannot be watched and never block
    return errno == EPERM ? 1 : ERROR;
  }
  me->fd = fd;
  me->fdWait = true;
  const Wake w = block(lk, me, ticks < 0 ? 0 : ticks, "host I/O", static_cast<uint32_t>(fd));
  if (w == Wake::ok) {
    return 1;
  }
  if (w == Wake::timeout) {
    return 0;
  }
  errno = EBADF;
  return ERROR;
}
