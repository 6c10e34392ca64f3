/*
 * Gives the test process a network namespace of its own and can bring its loopback interface up,
 * using plain system calls and writes to /proc.
 */
#include "netns.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace aom_test {

namespace {

bool writeFile(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const auto n = static_cast<ssize_t>(std::strlen(text));
  const bool ok = write(fd, text, static_cast<size_t>(n)) == n;
  close(fd);
  return ok;
}

bool loopbackUpNow() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    // The flags are read first and IFF_UP is added, because setting them replaces the whole flag
    // word.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(s);
  return up;
}

} // namespace

bool enterPrivateNetns(bool loopbackUp) {
  // Read before the unshare: in a new user namespace without a mapping these calls no longer give
  // the real ids.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      return false;
    }
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return false;
    }
    char map[64];
    std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
    // An unprivileged process may write gid_map only after setgroups has been denied, so this
    // comes first. The map "0 1000 1" makes user 1000 root inside the namespace.
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", map)) {
      return false;
    }
    std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
    writeFile("/proc/self/gid_map", map);
  }
  // No IPv6 chatter of the kernel's own on the wires the tests make.
  writeFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
  return !loopbackUp || loopbackUpNow();
}

} // namespace aom_test
