// GPIO pins, LEDs, pin multiplexing and reset lines.
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "kernel_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using aom_test::runInKernel;

namespace {

// Takes pin 5 through its states: other function, input, output and back. The second argument of
// the control call makes the pin a GPIO, and the third is 1 for input and 0 for output. Driving
// works only in the output state, and the two refusals have different codes.
TEST(ChipGpio, ResultsOfTheGpioCalls) {
  runInKernel([] {
    tnetv1050_init();
    EXPECT_EQ(tnetv1050_gpio_out(5, 1), TNETV1050_GPIO_ERR_NOT_GPIO); // not set up yet
    EXPECT_EQ(tnetv1050_gpio_ctrl(5, 1, 1), 0);
    EXPECT_EQ(tnetv1050_gpio_out(5, 0), TNETV1050_GPIO_ERR_INPUT);
    EXPECT_EQ(tnetv1050_gpio_ctrl(5, 1, 0), 0);
    EXPECT_EQ(tnetv1050_gpio_out(5, 0), 0);
    EXPECT_EQ(tnetv1050_gpio_in(5), 0); // an output reads what it drives
    EXPECT_EQ(tnetv1050_gpio_out(5, 1), 0);
    EXPECT_EQ(tnetv1050_gpio_in(5), 1);
    EXPECT_EQ(tnetv1050_gpio_ctrl(5, 0, 0), 0); // back to its other function
    EXPECT_EQ(tnetv1050_gpio_out(5, 0), TNETV1050_GPIO_ERR_NOT_GPIO);

    struct Bad {
      int pin, on, dir;
    };
    // One wrong argument at a time: a pin outside 0 to 51, then an on and a direction that are
    // neither 0 nor 1.
    for (const Bad b : {Bad{-1, 1, 0}, Bad{52, 1, 0}, Bad{5, 2, 0}, Bad{5, 1, 2}}) {
      EXPECT_EQ(tnetv1050_gpio_ctrl(b.pin, b.on, b.dir), -1) << b.pin << " " << b.on << " " << b.dir;
    }
    // For a pin that does not exist, reading and driving give the "not GPIO" code, whereas the
    // control call gives -1.
    EXPECT_EQ(tnetv1050_gpio_out(52, 0), TNETV1050_GPIO_ERR_NOT_GPIO);
    EXPECT_EQ(tnetv1050_gpio_in(52), TNETV1050_GPIO_ERR_NOT_GPIO);
  });
}

TEST(ChipGpio, HookSwitchIsPinZero) {
  runInKernel([] {
    tnetv1050_init();
    tnetv1050_gpio_ctrl(0, 1, 1);
    EXPECT_EQ(tnetv1050_gpio_in(0), 1); // on the hook at power-on
    // 0 lifts the handset and 1 puts it back; the pin reads the same value.
    chipHookSet(0);
    EXPECT_EQ(tnetv1050_gpio_in(0), 0);
    chipHookSet(1);
    EXPECT_EQ(tnetv1050_gpio_in(0), 1);
  });
}

TEST(ChipGpio, MatrixPinsReachGpioOnlyWithGroupFive) {
  runInKernel([] {
    tnetv1050_init();
    chipKeySet(4, 0, 1); // drive pin 12 (row 4), sense pin 16 (column 0)
    tnetv1050_gpio_ctrl(12, 1, 0);
    tnetv1050_gpio_ctrl(16, 1, 1);
    tnetv1050_gpio_out(12, 0);
    // The key is held and its row is low, yet the column reads high, because pin group 5 is not
    // switched on yet.
    EXPECT_EQ(tnetv1050_gpio_in(16), 1);
    tnetv1050_pinmux_ctrl(5, 1);
    EXPECT_EQ(tnetv1050_gpio_in(16), 0);
    EXPECT_EQ(tnetv1050_gpio_in(17), 1); // another column
    tnetv1050_gpio_out(12, 1);
    EXPECT_EQ(tnetv1050_gpio_in(16), 1); // the row is not driven low
    tnetv1050_gpio_out(12, 0);
    // The row stays low here, so the column going high again is due to the key alone.
    chipKeySet(4, 0, 0);
    EXPECT_EQ(tnetv1050_gpio_in(16), 1);
    // The refused group must leave no trace: only bit 5 is set in the mask.
    EXPECT_EQ(tnetv1050_pinmux_ctrl(8, 1), -1);
    EXPECT_EQ(chipPinmuxGroups(), 1U << 5);
  });
}

TEST(ChipLeds, RegistersAndPinsLightTheLeds) {
  runInKernel([] {
    tnetv1050_init();
    std::vector<std::pair<int, int>> seen;
    // Collects each change as a pair of LED and state, to be compared with the whole list at the
    // end.
    chipLedObserve([&seen](int led, int lit) { seen.emplace_back(led, lit); });
    for (int led = 0; led < CHIP_LEDS; ++led) {
      EXPECT_EQ(chipLedLit(led), 0) << led;
    }
    // The LED registers work inverted: 0 lights the LED and 0x8000 turns it off.
    chipRegWrite16(0xBE000008, 0x0000); // LED 0
    chipRegWrite16(0xBE0001A0, 0x0000); // LED 51
    EXPECT_EQ(chipLedLit(0), 1);
    EXPECT_EQ(chipLedLit(51), 1);
    chipRegWrite16(0xBE000008, 0x8000);
    EXPECT_EQ(chipLedLit(0), 0);
    EXPECT_EQ(chipRegRead16(0xBE000008), 0x8000);

    // LED 56 is pin 41, LED 62 pin 2: lit while driven low
    EXPECT_EQ(chipLedPin(56), 41);
    EXPECT_EQ(chipLedPin(62), 2);
    tnetv1050_gpio_ctrl(41, 1, 0);
    EXPECT_EQ(chipLedLit(56), 0); // an output starts high
    tnetv1050_gpio_out(41, 0);
    EXPECT_EQ(chipLedLit(56), 1);
    tnetv1050_gpio_ctrl(41, 1, 1); // an input lights nothing
    EXPECT_EQ(chipLedLit(56), 0);
    // Removed while seen still exists, as the observer holds a reference to it.
    chipLedObserve(nullptr);
    // Five changes and no more: making pin 41 an output lit nothing and so reported nothing, while
    // turning it back to input put LED 56 out.
    const std::vector<std::pair<int, int>> want = {{0, 1}, {51, 1}, {0, 0}, {56, 1}, {56, 0}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(chipLedLit(64), -1);
  });
}

TEST(ChipReset, LinesFollowTheControlRegister) {
  runInKernel([] {
    tnetv1050_init();
    EXPECT_EQ(chipResetLine(17), 0); // MAC units wait for NAT mode
    EXPECT_EQ(chipResetLine(6), 1);
    // The mask has bits 17, 21, 22, 26, 27 and 28 set, the very lines checked below. Reading first
    // and adding the bits keeps lines that are already up, such as 6, as they were.
    chipRegWrite32(CHIP_RESET_CTRL_REG, chipRegRead32(CHIP_RESET_CTRL_REG) | 0x1C620000U);
    for (const int line : {17, 21, 22, 26, 27, 28}) {
      EXPECT_EQ(chipResetLine(line), 1) << line;
    }
    EXPECT_EQ(tnetv1050_reset_ctrl(6, 0), 0);
    EXPECT_EQ(chipResetLine(6), 0);
    // Lines end at 31, and a state is 0 or 1.
    EXPECT_EQ(tnetv1050_reset_ctrl(32, 0), -1);
    EXPECT_EQ(tnetv1050_reset_ctrl(6, 2), -1);
  });
}

TEST(ChipReset, GpioResetReturnsThePinsToPowerOn) {
  runInKernel([] {
    tnetv1050_init();
    tnetv1050_gpio_ctrl(44, 1, 0); // LED 52
    tnetv1050_gpio_out(44, 0);
    ASSERT_EQ(chipLedLit(52), 1);
    tnetv1050_reset_ctrl(6, 0);
    ChipPinInfo info{};
    ASSERT_EQ(chipPinInfo(44, &info), 0);
    EXPECT_EQ(info.gpio, 0);
    EXPECT_EQ(info.input, 1);
    EXPECT_EQ(chipLedLit(52), 0);
    // Ending the reset does not bring the old set-up back; the pin must be set up again before it
    // can be driven.
    tnetv1050_reset_ctrl(6, 1);
    EXPECT_EQ(tnetv1050_gpio_out(44, 0), TNETV1050_GPIO_ERR_NOT_GPIO);
  });
}

// The firmware polls registers and pins: each access is a scheduling point,
// where an interrupt that readied a higher-priority task hands it the CPU.
SEM_ID g_highSem;
// Written by both tasks; the order of the entries shows which ran first.
std::vector<const char*> g_order;

TEST(ChipBus, EveryRegisterAndPinAccessIsASchedulingPoint) {
  runInKernel([] {
    tnetv1050_init();
    tnetv1050_gpio_ctrl(7, 1, 0);
    // Created empty, so the task blocks until an interrupt gives the semaphore.
    g_highSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    taskSpawn("tHigh", 50, 0, 4096,
              [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                 os_arg_t, os_arg_t) -> int {
                for (;;) {
                  semTake(g_highSem, WAIT_FOREVER);
                  g_order.push_back("high");
                }
              });
    const std::pair<const char*, void (*)()> accesses[] = {
        {"chipRegRead32", [] { (void)chipRegRead32(CHIP_RESET_CTRL_REG); }},
        {"chipRegWrite32", [] { chipRegWrite32(0xA8619000U, 1); }},
        {"chipRegRead16", [] { (void)chipRegRead16(chipLedReg(3)); }},
        {"tnetv1050_gpio_in", [] { (void)tnetv1050_gpio_in(0); }},
        {"tnetv1050_gpio_out", [] { (void)tnetv1050_gpio_out(7, 1); }},
    };
    for (const auto& [name, access] : accesses) {
      g_order.clear();
      // The interrupt readies the task, but the switch is expected at the access that follows. Had
      // the access not handed over the CPU, "after" would stand in the list without "high" before
      // it.
      osIntRaise([](os_arg_t) { semGive(g_highSem); }, 0);
      access();
      g_order.push_back("after");
      EXPECT_EQ(g_order, (std::vector<const char*>{"high", "after"})) << name;
    }
  });
}

} // namespace
