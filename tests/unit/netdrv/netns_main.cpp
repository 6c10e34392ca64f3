// The test process moves into a network namespace of its own before any
// thread starts, so the drivers' interfaces and the wires the tests make
// exist only here and vanish with the process. As an ordinary user a user
// namespace comes with it. Its loopback stays down: nothing here needs it,
// and a gateway must then be reached through the interfaces under test.
#include "netns_support.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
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
  // No IPv6 chatter of the kernel's own on the wires the tests make.
  writeFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
  return true;
}

bool g_private = false;

} // namespace

bool privateNetns() { return g_private; }

int main(int argc, char** argv) {
  g_private = enterPrivateNetns();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
