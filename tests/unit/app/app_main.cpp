// The application core's tests run in a network namespace of their own
// before any thread starts: the DHCP-mode start-ups bind port 68, and the
// flash dump's FTP server listens on this namespace's loopback, which is up.
#include "netns.h"
#include "netns_support.h"

#include <gtest/gtest.h>

namespace {
bool g_private = false;
} // namespace

bool privateNetns() { return g_private; }

int main(int argc, char** argv) {
  g_private = aom_test::enterPrivateNetns(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
