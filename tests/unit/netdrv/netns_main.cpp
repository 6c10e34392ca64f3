// The test process moves into a network namespace of its own before any
// thread starts, so the drivers' interfaces and the wires the tests make
// exist only here and vanish with the process. As an ordinary user a user
// namespace comes with it. Its loopback stays down: nothing here needs it,
// and a gateway must then be reached through the interfaces under test.
#include "netns.h"
#include "netns_support.h"

#include <gtest/gtest.h>

namespace {
bool g_private = false;
} // namespace

bool privateNetns() { return g_private; }

int main(int argc, char** argv) {
  g_private = aom_test::enterPrivateNetns(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
