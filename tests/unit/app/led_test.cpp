// The LED driver and the LED task on the chip models, after a static
// start-up, in virtual time: the LED test of the start, blink periods to
// the tick, replacement of a blink, the limits of timers and requests.
#include "app/app_mcb.h"
#include "app/appmain.h"
#include "app/led.h"
#include "app_fixture.h"
#include "chip/chip_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace app_test;

namespace {

const Boot kStatic{
    {{"NETWORK_MODE", "STATIC"}, {"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000"}}};

// The gaps between successive changes of an LED, in ticks.
std::vector<ULONG> gaps(const std::vector<LedChange>& c) {
  std::vector<ULONG> g;
  for (size_t i = 1; i < c.size(); ++i) {
    g.push_back(c[i].tick - c[i - 1].tick);
  }
  return g;
}

TEST(Leds, StartUpLightsAllSixtyFourForOneSecond) {
  FlashFile flash;
  flash.open();
  run([] {
    LedLog log;
    boot(kStatic);
    const std::vector<LedChange> c = log.take();
    ASSERT_GE(c.size(), 128U);
    const ULONG on = c[0].tick;
    for (size_t i = 0; i < 64; ++i) {
      EXPECT_EQ(c[i].led, static_cast<int>(i));
      EXPECT_EQ(c[i].lit, 1);
      EXPECT_EQ(c[i].tick, on);
      EXPECT_EQ(c[64 + i].led, static_cast<int>(i));
      EXPECT_EQ(c[64 + i].lit, 0);
      EXPECT_EQ(c[64 + i].tick, on + 500) << i;
    }
  });
}

TEST(Leds, BlinkRatesToTheTickInTheRequestsColour) {
  struct Case {
    uint32_t rate;
    uint32_t colour;
    ULONG period;
  };
  // Colours 2 and 3 come from the call server; the LEDs are single-colour.
  const Case cases[] = {{1, 1, 500}, {2, 2, 250}, {3, 3, 125}, {4, 1, 62}, {5, 1, 31}, {6, 1, 500}};
  FlashFile flash;
  flash.open();
  run([&cases] {
    boot(kStatic);
    LedLog log;
    for (const Case& c : cases) {
      const uint32_t led = 20 + c.rate;
      led_report_message(LED_ON_EVENT, led, 1, 0);
      taskDelay(3);
      const ULONG asked = tickGet();
      led_report_message(LED_FLICKER_EVENT, led, c.colour, c.rate);
      taskDelay(static_cast<int>(6 * c.period));
      led_report_message(LED_OFF_EVENT, led, 0, 0);
      taskDelay(3);
      const std::vector<LedChange> ch = log.of(static_cast<int>(led));
      ASSERT_GE(ch.size(), 8U) << c.rate;
      // on, then off at the next tick, then a toggle every period
      EXPECT_EQ(ch[0].lit, 1);
      EXPECT_EQ(ch[1].lit, 0);
      EXPECT_EQ(ch[1].tick, asked + 1) << c.rate;
      const std::vector<ULONG> g = gaps(std::vector<LedChange>(ch.begin() + 1, ch.begin() + 7));
      for (size_t i = 0; i < g.size(); ++i) {
        EXPECT_EQ(g[i], c.period) << "rate " << c.rate << " gap " << i;
        EXPECT_EQ(ch[i + 2].lit, (i % 2) == 0 ? 1 : 0) << "rate " << c.rate;
      }
      EXPECT_EQ(chipLedLit(static_cast<int>(led)), 0);
    }
    const std::string out = console();
    EXPECT_EQ(countLines(out, "led_color is not matched"), 0) << out;
  });
}

TEST(Leds, NewBlinkReplacesTheOldAndAnOnRequestStopsIt) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    LedLog log;
    led_report_message(LED_FLICKER_EVENT, 5, 1, 1);
    taskDelay(300); // in its off phase
    const ULONG second = tickGet();
    led_report_message(LED_FLICKER_EVENT, 5, 1, 5);
    taskDelay(200);
    int timers = 0;
    for (uint32_t t = 0; t < LED_COUNT; ++t) {
      timers += led_mcb.running[t] != 0 && led_mcb.owner[t] == 5 ? 1 : 0;
    }
    EXPECT_EQ(timers, 1);
    std::vector<LedChange> ch = log.of(5);
    std::vector<LedChange> after;
    for (const LedChange& c : ch) {
      if (c.tick > second) {
        after.push_back(c);
      }
    }
    ASSERT_GE(after.size(), 4U);
    EXPECT_EQ(after[0].tick - second,
              1U + 31U); // off at the next tick (already off), on a period later
    for (const ULONG g : gaps(after)) {
      EXPECT_EQ(g, 31U);
    }
    led_report_message(LED_ON_EVENT, 5, 1, 0);
    taskDelay(200);
    EXPECT_EQ(chipLedLit(5), 1);
    EXPECT_EQ(led_search_running_timer(5), LED_COUNT);
    const std::string out = console();
    EXPECT_EQ(countLines(out, "Running...Stop(0). and led OFF."), 1) << out;
    EXPECT_EQ(countLines(out, "Running...Stop(0). and led ON"), 1) << out;
  });
}

TEST(Leds, SixtyFifthBlinkFindsNoTimer) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    // in batches: at most 40 requests and first expiries may wait
    for (uint32_t led = 0; led <= 64; ++led) {
      EXPECT_EQ(led_report_message(LED_FLICKER_EVENT, led, 1, 1), 1) << led;
      if (led % 10 == 9) {
        taskDelay(3);
      }
    }
    taskDelay(2);
    const std::string out = console();
    EXPECT_EQ(countLines(out, "Full run timer"), 1) << out;
    EXPECT_EQ(led_search_empty_timer(), LED_COUNT);
    EXPECT_EQ(led_search_running_timer(64), LED_COUNT);
    // LED 64 reaches the driver, which refuses it
    led_report_message(LED_OFF_EVENT, 0, 0, 0);
    led_report_message(LED_FLICKER_EVENT, 64, 1, 1);
    taskDelay(2);
    EXPECT_EQ(countLines(console(), "[ERROR] led_list is not matched"), 1);
  });
}

TEST(Leds, FortyWaitingRequestsRefuseTheNext) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    const int led = taskNameToId("tMVX_LED");
    ASSERT_NE(led, ERROR);
    taskSuspend(led);
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(led_report_message(LED_ON_EVENT, 10, 1, 0), 1) << i;
    }
    EXPECT_EQ(led_report_message(LED_ON_EVENT, 11, 1, 0), 0);
    // the call-server client's entry says so too
    EXPECT_EQ(cm_send_to_led_message(LED_ON_EVENT, 12, 1, 0), 0);
    EXPECT_EQ(countLines(console(), "[led_report_message]Queue error(rc=0, count=40)"), 2);
    taskResume(led);
    taskDelay(2);
    EXPECT_EQ(chipLedLit(10), 1);
    EXPECT_EQ(chipLedLit(11), 0);
    EXPECT_EQ(cm_send_to_led_message(0x100 | LED_ON_EVENT, 12, 0x101, 0),
              1); // event and colour as bytes
    taskDelay(2);
    EXPECT_EQ(chipLedLit(12), 1);
  });
}

TEST(Leds, DriverRangesPinsAndRefusals) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    key_led_from_to(36, 40, 1);
    for (int led = 34; led < 42; ++led) {
      EXPECT_EQ(chipLedLit(led), led >= 36 && led < 40 ? 1 : 0) << led;
    }
    key_led_all(1);
    key_led_from_to(60, 70, 0);
    for (int led = 58; led < 64; ++led) {
      EXPECT_EQ(chipLedLit(led), led < 60 ? 1 : 0) << led;
    }
    key_led_from_to(10, 5, 0); // nothing when to <= from
    EXPECT_EQ(chipLedLit(7), 1);
    key_led_half(0);
    EXPECT_EQ(chipLedLit(35), 0);
    EXPECT_EQ(chipLedLit(36), 1);
    // LEDs 52-63 are GPIO pins driven low for on
    struct Pin {
      uint32_t led;
      int pin;
    };
    for (const Pin p : {Pin{56, 41}, Pin{62, 2}, Pin{52, 44}, Pin{63, 3}}) {
      led_control_3817(p.led, 1);
      ChipPinInfo info{};
      ASSERT_EQ(chipPinInfo(p.pin, &info), 0);
      EXPECT_EQ(info.level, 0) << p.led;
      led_control_3817(p.led, 0);
      chipPinInfo(p.pin, &info);
      EXPECT_EQ(info.level, 1) << p.led;
    }
    EXPECT_EQ(console(), "");
    led_control_3817(64, 1);
    led_control_3817(3, 2);
    EXPECT_EQ(console(), "[ERROR] led_list is not matched\n[ERROR] led_color is not matched\n");
  });
}

} // namespace
