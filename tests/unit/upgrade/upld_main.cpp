// The test process moves into a network namespace of its own before any
// thread starts, with its loopback up: the upload service listens on every
// address of port 7400, which must exist only here.
#include "netns.h"

#include <gtest/gtest.h>

namespace {
bool g_private = false;
}

bool upld_private_netns() { return g_private; }

int main(int argc, char** argv) {
  g_private = aom_test::enterPrivateNetns(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
