// The test process moves into a network namespace of its own (with its
// loopback up) before any thread starts: the capability check's port is
// fixed, and parallel runs must not meet on it.
#include "netns.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  aom_test::enterPrivateNetns(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
