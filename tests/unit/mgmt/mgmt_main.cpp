// The test process moves into a network namespace of its own before any
// thread starts, with its loopback up: the web server listens on every
// address of port 8080, which must exist only here, and the tests' clients
// come from addresses of 127.0.0.0/8.
#include "mgmt_fixture.h"
#include "netns.h"

#include <gtest/gtest.h>

namespace {
bool g_private = false;
}

bool mgmt_test::privateNetns() { return g_private; }

int main(int argc, char** argv) {
  g_private = aom_test::enterPrivateNetns(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
