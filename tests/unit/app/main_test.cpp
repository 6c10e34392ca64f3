// The main task and its senders, the key map and the key and hook reports,
// after a static start-up: key presses through the chip's key matrix and
// the board's scan reach "MAIN", the senders' limits, the dispatcher's
// network handling.
#include "app/app_mcb.h"
#include "app/appmain.h"
#include "app/key_report.h"
#include "app/led.h"
#include "upgrade/upgrade.h"
#include "app_fixture.h"
#include "board/keypad.h"
#include "board/board.h"
#include "chip/chip_host.h"
#include "mvx.h"
#include "net/if/net_if.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace app_test;

namespace {

// The static address matters to the conflict test below, where the dispatcher ignores a conflict
// once the interface has 0.0.0.0.
const Boot kStatic{
    {{"NETWORK_MODE", "STATIC"}, {"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000"}}};

// Looked up on each call, because every test boots a new kernel with a new main task.
int mainTask() { return taskNameToId("tMVX_MAIN"); }

// text with %u replaced by v
std::string fmt(const std::string& text, unsigned v) {
  // Replaces the first %u; the text must contain one, as a failed search is not handled.
  const size_t at = text.find("%u");
  return text.substr(0, at) + std::to_string(v) + text.substr(at + 2);
}

TEST(KeyMap, PositionsGiveTheirKeyIds) {
  // Fills the map that the lookups below read; no kernel is needed for it.
  set_key_mapping();
  struct Case {
    uint32_t row, col;
    uint8_t key;
  };
  // An id is 0x40 + row + 8 * column, so row 3, column 2 gives 0x40 + 3 + 16 = 0x53. A row or
  // column of 8 lies outside the matrix and gives 0x90. Row 0x10003 counts as row 3, since its
  // high bits are dropped.
  const Case cases[] = {{0, 0, 0x40}, {1, 0, 0x41}, {0, 1, 0x48}, {3, 2, 0x53},
                        {7, 7, 0x7F}, {8, 0, 0x90}, {0, 8, 0x90}, {0x10003, 2, 0x53}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetKeyPadByRowColumn(c.row, c.col), c.key) << c.row << "," << c.col;
  }
}

TEST(Keys, PressAtTheMatrixReachesMainAsKeyDownAndKeyUp) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    // Without this the trace lines checked below, such as the [MCU] ones, may be filtered out.
    traceOn();
    console();
    struct Pos {
      int row, col;
    };
    // The four corners and one inner position, so that swapped rows and columns would show as a
    // wrong id.
    for (const Pos p : {Pos{0, 0}, Pos{3, 2}, Pos{7, 0}, Pos{0, 7}, Pos{7, 7}}) {
      const unsigned id = 0x40U + static_cast<unsigned>(p.row + 8 * p.col);
      // The key is held for 100 ticks, which at 500 ticks a second is the duration of 200 ms
      // checked below.
      ASSERT_EQ(chipKeyTap(p.row, p.col, 100), 0);
      // Longer than the tap, so that the release too has been scanned and reported before the
      // console is read.
      taskDelay(250);
      const std::string c = console();
      const std::string down = "[KEYPAD]Down(row:" + std::to_string(p.row) +
                               ", col:" + std::to_string(p.col) + "), key=" + std::to_string(id);
      EXPECT_EQ(countLines(c, down), 1) << c;
      EXPECT_EQ(
          missingInOrder(c, {fmt("kpi_uiu_report_key_down(%u): call-server client absent", id),
                             fmt("kpi_uiu_report_key_up(%u): call-server client absent", id),
                             fmt("[UIU_EVENT_KEY_UP] keyid = %u , led_data = 0 ", id)}),
          "")
          << c;
      EXPECT_EQ(countLines(c, fmt("[MCU]: Key Down(%u)", id)), 1) << c;
      EXPECT_EQ(countLines(c, fmt("[MCU]: Key Up event(%u)", id)), 1) << c;
      EXPECT_EQ(countLines(c, "duration:200"), 1) << c;
    }
  });
}

TEST(Keys, HookChangesSetTheHookFlag) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    // The contact's level is the inverse of the flag: 0 at the chip sets it and 1 clears it. The
    // delays give the board's scan time to notice.
    chipHookSet(0);
    taskDelay(100);
    EXPECT_EQ(main_mcb.hook_flag, 1U);
    chipHookSet(1);
    taskDelay(150);
    EXPECT_EQ(main_mcb.hook_flag, 0U);
  });
}

TEST(Keys, NothingReachesMainWhileAnUpgradeRuns) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    ASSERT_EQ(upgrade_busy_claim(), 1);
    // The claim is exclusive: a second one gets 0 until the first is released.
    EXPECT_EQ(upgrade_busy_claim(), 0);
    chipKeyTap(2, 2, 100);
    chipHookSet(0);
    taskDelay(300);
    // Called directly, without the scan, to show that the report function itself holds back during
    // an upgrade.
    hook_report(HOOK_STATE_ON);
    taskDelay(2);
    const std::string c = console();
    EXPECT_EQ(countLines(c, "kpi_uiu"), 0) << c;
    // The events are dropped silently; a refused send would have printed this text.
    EXPECT_EQ(countLines(c, "Can't send"), 0) << c;
    EXPECT_EQ(main_mcb.hook_flag, 0U);
    upgrade_busy_release();
    chipKeyTap(2, 2, 100);
    taskDelay(300);
    // Row 2, column 2 is key 0x40 + 2 + 16 = 82. Its arrival shows that the release of the claim
    // lets keys through again.
    EXPECT_EQ(countLines(console(), "kpi_uiu_report_key_up(82)"), 1);
  });
}

// With n messages waiting (MAIN held), one more is posted or refused.
TEST(Senders, RefuseWhenTheirRingWouldBeFull) {
  struct Case {
    const char* sender;
    uint32_t waiting;
    int posted;
  };
  // Each sender is tried on both sides of its limit, 20 waiting messages or 10 for the RTCP
  // sender. The limit is compared with everything in MAIN's queue, so messages of another sender
  // count as well.
  const Case cases[] = {
      {"cm_send_to_uiu_message()", 19, 1},     {"cm_send_to_uiu_message()", 20, 0},
      {"cm_send_to_network_message()", 19, 1}, {"cm_send_to_network_message()", 20, 0},
      {"cm_send_to_rtcp_message()", 9, 1},     {"cm_send_to_rtcp_message()", 10, 0},
  };
  FlashFile flash;
  flash.open();
  run([&cases] {
    boot(kStatic);
    for (const Case& c : cases) {
      console();
      // held in its queue wait, MAIN still takes the first message that comes
      taskSuspend(mainTask());
      // Filling goes by the queue's own count and not by the number of posts, so the level is
      // exact even if MAIN was already handed a message.
      while (cm_message_count() < c.waiting) {
        ASSERT_EQ(cm_send_to_uiu_message(UIU_EVENT_HOOK_OFF, 0, 0),
                  1); // any sender fills the queue
      }
      const std::string s = c.sender;
      int r = 0;
      if (s == "cm_send_to_uiu_message()") {
        r = cm_send_to_uiu_message(UIU_EVENT_KEY_UP, 0x41, 200);
      } else if (s == "cm_send_to_network_message()") {
        r = cm_send_to_network_message(NETWORK_EVENT_LINK, LINK_PORT_PC, LINK_STATE_UP, nullptr);
      } else {
        r = cm_send_to_rtcp_message(0, 1, 2, 3, 4);
      }
      EXPECT_EQ(r, c.posted) << c.sender << " " << c.waiting;
      // A refused message must leave the count as it was.
      EXPECT_EQ(cm_message_count(), c.waiting + static_cast<uint32_t>(c.posted));
      const std::string line =
          "[" + s + "]Queue error(rc=0, count=" + std::to_string(c.waiting) + ")";
      EXPECT_EQ(countLines(console(), line), c.posted == 1 ? 0 : 1) << line;
      taskResume(mainTask());
      // MAIN empties the queue here, so the next case starts from nothing.
      taskDelay(5);
      EXPECT_EQ(cm_message_count(), 0U);
    }
  });
}

TEST(Senders, WaitingMessagesKeepTheirSlotsAndOrder) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    taskSuspend(mainTask());
    for (uint32_t i = 0; i < 20; ++i) {
      // Each message has its own key id, 64 to 83, so a slot overwritten while it waits would show
      // as a missing or repeated id.
      ASSERT_EQ(cm_send_to_uiu_message(UIU_EVENT_KEY_DOWN, 0x40 + i, 0), 1);
    }
    // a release at the matrix finds the queue full
    KeypadUpHandler(1, 0, 200);
    taskResume(mainTask());
    taskDelay(5);
    const std::string c = console();
    std::vector<std::string> want;
    for (unsigned i = 0; i < 20; ++i) {
      want.push_back(fmt("kpi_uiu_report_key_down(%u): call-server client absent", 0x40 + i));
    }
    EXPECT_EQ(missingInOrder(c, want), "") << c;
    // Checked apart from the key reports, so nothing is demanded about how the refusal's lines and
    // MAIN's lines mix.
    EXPECT_EQ(missingInOrder(c, {"[cm_send_to_uiu_message()]Queue error(rc=0, count=20)",
                                 "Can't send UIU_EVENT_KEY_UP message"}),
              "")
        << c;
    EXPECT_EQ(countLines(c, "kpi_uiu_report_key_up"), 0);
    // the ring goes on from where it was
    for (uint32_t i = 0; i < 30; ++i) {
      // Thirty messages are more than the twenty that may wait, so the ring wraps; the tick after
      // each lets MAIN take it before the next.
      cm_send_to_uiu_message(UIU_EVENT_KEY_UP, 0x60 + (i % 8), 200);
      taskDelay(1);
    }
    // Key 103 is 0x67, sent when i % 8 is 7, that is for i = 7, 15 and 23: three times.
    EXPECT_EQ(countLines(console(), "[UIU_EVENT_KEY_UP] keyid = 103 , led_data = 0 "), 3);
  });
}

TEST(Dispatcher, LedActionsAndUnknownEvents) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    // Action 7 lights the LED steadily, 3 makes it blink and so occupies a timer, 0 turns it off
    // and frees that timer, and 8 is refused as unknown. Two ticks after each request let the
    // tasks carry it out.
    led_action_api(9, 1, 7);
    taskDelay(2);
    EXPECT_EQ(chipLedLit(9), 1);
    led_action_api(9, 1, 3);
    taskDelay(2);
    EXPECT_NE(led_search_running_timer(9), LED_COUNT);
    led_action_api(9, 1, 0);
    taskDelay(2);
    EXPECT_EQ(chipLedLit(9), 0);
    EXPECT_EQ(led_search_running_timer(9), LED_COUNT);
    led_action_api(9, 1, 8);
    // Both events reach the dispatcher and are reported as unknown there, with their key ids in
    // decimal: 0x44 is 68 and 0x45 is 69.
    cm_send_to_uiu_message(UIU_EVENT_SHORT_KEY_TIMEOUT, 0x44, 0);
    cm_send_to_uiu_message(12, 0x45, 0);
    taskDelay(2);
    const std::string c = console();
    EXPECT_EQ(countLines(c, "Unknown led_action"), 1) << c;
    EXPECT_EQ(countLines(c, "????? UIU Task: unknown message(eventid:4, keyId:68) "), 1) << c;
    EXPECT_EQ(countLines(c, "????? UIU Task: unknown message(eventid:12, keyId:69) "), 1) << c;
  });
}

TEST(Dispatcher, LinkEventsSetTheFlagOfTheNetworkType) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    // The link task would otherwise post events of its own and change the flags between the steps.
    taskSuspend(taskNameToId("tMVX_LINK")); // only the events posted here
    console();
    struct Case {
      uint32_t type;
      uint8_t port;
      uint8_t state;
      uint32_t wan, sw, pc;
    };
    // The rows build on each other, since a flag keeps its value until an event for it comes. The
    // WAN port sets sw under type 0 and wan under type 1, the PC port sets pc under either type,
    // and port 2 changes nothing.
    const Case cases[] = {
        {0, LINK_PORT_WAN, LINK_STATE_DOWN, 0, 0, 0},
        {0, LINK_PORT_WAN, LINK_STATE_UP, 0, 1, 0},
        {1, LINK_PORT_WAN, LINK_STATE_UP, 1, 1, 0},
        {1, LINK_PORT_WAN, LINK_STATE_DOWN, 0, 1, 0},
        {1, LINK_PORT_PC, LINK_STATE_UP, 0, 1, 1},
        {0, LINK_PORT_PC, LINK_STATE_DOWN, 0, 1, 0},
        {0, 2, LINK_STATE_DOWN, 0, 1, 0},
    };
    for (const Case& c : cases) {
      QVP70XX_set_network_type(c.type);
      cm_send_to_network_message(NETWORK_EVENT_LINK, c.port, c.state, nullptr);
      taskDelay(1);
      EXPECT_EQ(main_mcb.wan_link, c.wan);
      EXPECT_EQ(main_mcb.switch_link, c.sw);
      EXPECT_EQ(main_mcb.pc_link, c.pc);
    }
    QVP70XX_set_network_type(0);
    const std::string c = console();
    // The four WAN rows are reported in their order whatever the type; the PC rows and port 2 send
    // no report, hence the exact count of four below.
    EXPECT_EQ(missingInOrder(c, {"kpi_network_report_wan_link(0): call-server client absent",
                                 "kpi_network_report_wan_link(1): call-server client absent",
                                 "kpi_network_report_wan_link(1): call-server client absent",
                                 "kpi_network_report_wan_link(0): call-server client absent"}),
              "")
        << c;
    EXPECT_EQ(countLines(c, "kpi_network_report_wan_link"), 4);
  });
}

TEST(Dispatcher, IpConflictNeedsAnAddressOfOurOwn) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:1a:2B:3c:4D:5e");
    taskDelay(1);
    EXPECT_EQ(missingInOrder(console(),
                             {"IP Conflict : 00:1a:2B:3c:4D:5e", "conflictMacAddress[0] = 0x00",
                              "conflictMacAddress[5] = 0x5e", "IP Conflict : 00:1a:2B:3c:4D:5e",
                              "IP Conflict : 001a:2B3c:4D5e",
                              "kpi_network_report_conflict: call-server client absent"}),
              "");
    // a text longer than the message holds is cut, not run past
    const std::string longText(200, 'a');
    // Of the 200 characters, 87 arrive.
    cm_send_to_network_message(NETWORK_EVENT_MAC_CONFLICT, 0, 0, longText.c_str());
    cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT_RELEASE, 0, 0, nullptr);
    taskDelay(1);
    EXPECT_EQ(missingInOrder(console(),
                             {"MAC Conflict : " + std::string(87, 'a'), "IP conflict clear!!!",
                              "kpi_network_report_conflict_release: call-server client absent"}),
              "");
    // esw3 is the interface that the start-up made from esw(3,0). With its address gone, the same
    // event as before must leave the console empty.
    ASSERT_EQ(ifAddrSet("esw3", "0.0.0.0"), OK);
    cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:1a:2b:3c:4d:5e");
    taskDelay(1);
    EXPECT_EQ(console(), "");
  });
}

TEST(KeyTimers, MillisecondsAreTicksOfTheClock) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    struct Case {
      uint32_t ms;
      uint32_t ticks;
    };
    // At 500 ticks a second 100 ms are 50 ticks. 3 ms would be 1.5 and is cut to 1, and 0x10064
    // counts by its low 16 bits, 0x64 = 100 ms.
    for (const Case c : {Case{100, 50}, Case{1000, 500}, Case{3, 1}, Case{0x10064, 50}}) {
      const uint32_t t = main_mcb.min_key_timer.timer; // never started by the system
      ASSERT_EQ(appmain_timer_start(t, c.ms, 0), MVX_OK);
      uint32_t state = 0;
      // Stops one tick short, where the timer must still be running; one more tick must expire it.
      // For 3 ms this delay is 0 ticks.
      taskDelay(static_cast<int>(c.ticks) - 1);
      XtmrInquiry(t, &state);
      EXPECT_EQ(state, MVX_TMR_RUNNING) << c.ms;
      taskDelay(1);
      XtmrInquiry(t, &state);
      EXPECT_EQ(state, MVX_TMR_STATE_EXPIRED) << c.ms;
    }
  });
}

} // namespace
