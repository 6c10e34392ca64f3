// The test process moves into a network namespace of its own before any
// thread starts, with its loopback up: the web server listens on every
// address of port 8080, which must exist only here, and the tests' clients
// come from addresses of 127.0.0.0/8.
#include "mgmt_fixture.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

bool enterPrivateNetns() {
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
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", map)) {
      return false;
    }
    std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
    writeFile("/proc/self/gid_map", map);
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) {
    close(s);
  }
  return up;
}

bool g_private = false;

} // namespace

bool mgmt_test::privateNetns() { return g_private; }

int main(int argc, char** argv) {
  g_private = enterPrivateNetns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
