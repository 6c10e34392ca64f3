// The device thread in virtual time: the clock stands still from the moment
// the thread has read a frame until it has raised it as an interrupt.
#include "kernel_fixture.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

int g_wire[2];
std::atomic<bool> g_frameRead{false};
std::atomic<bool> g_isrRan{false};
ULONG g_isrTick = 0;

// A device slow to hand its frame on.
void slowDevice(void* /*ctx*/) {
  char c;
  while (read(g_wire[0], &c, 1) == 1) {
  }
  g_frameRead = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  osIntRaise(
      [](os_arg_t) {
        g_isrTick = tickGet();
        g_isrRan = true;
      },
      0);
}

TEST(DeviceThread, TheVirtualClockWaitsForAFrameReadButNotYetRaised) {
  ASSERT_EQ(pipe2(g_wire, O_NONBLOCK), 0);
  g_frameRead = g_isrRan = false;
  aom_test::runInKernel([] {
    ASSERT_TRUE(netdrv::ioAdd(g_wire[0], slowDevice, nullptr));
    const ULONG t0 = tickGet();
    ASSERT_EQ(write(g_wire[1], "f", 1), 1);
    while (!g_frameRead) {
      std::this_thread::yield(); // holds the CPU: no clock jump yet
    }
    taskDelay(1000);
    for (int n = 0; n < 100 && !g_isrRan; ++n) {
      taskDelay(10);
    }
    EXPECT_TRUE(g_isrRan);
    EXPECT_EQ(g_isrTick - t0, 0UL) << "the clock jumped while the device held the frame";
    netdrv::ioRemove(g_wire[0]);
  });
  netdrv::hostShutdown();
  close(g_wire[0]);
  close(g_wire[1]);
}

} // namespace
