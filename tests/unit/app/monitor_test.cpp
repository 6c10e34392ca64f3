// The link monitor, the cable wait and the task monitor, after the
// start-up, in virtual time.
#include "app/app_create.h"
#include "app/app_mcb.h"
#include "app/appmain.h"
#include "app/link_monitor.h"
#include "app/task_monitor.h"
#include "app_fixture.h"
#include "chip/chip_host.h"
#include "os/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace app_test;
using ::testing::ExitedWithCode;

namespace {

const std::pair<std::string, std::string> kLine{"BLINE_ESWITCH",
                                                "esw(3,0)host:file e=127.0.0.5:ff000000"};
// The tests that need a finished start-up share this one: a static address, with the remaining
// Boot fields left at their defaults.
const Boot kStatic{{{"NETWORK_MODE", "STATIC"}, kLine}};

int mainTask() { return taskNameToId("tMVX_MAIN"); }

TEST(LinkMonitor, CablePullAndPlugEachGiveOneLinkEvent) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    taskDelay(1000); // "LINK" starts half a second after "ROOT"
    ASSERT_NE(taskNameToId("tMVX_LINK"), ERROR);
    // Reading the console also empties it, so the counts below cover what is printed from here on
    // and not the start-up text.
    console();
    setLink(false);
    taskDelay(1000);
    EXPECT_EQ(main_mcb.switch_link, 0U);
    std::string c = console();
    EXPECT_EQ(countLines(c, "kpi_network_report_wan_link(0)"), 1) << c;
    EXPECT_EQ(countLines(c, "kpi_network_report_wan_link(1)"), 0) << c;
    setLink(true, true); // the PC port is not watched here
    taskDelay(1000);
    EXPECT_EQ(main_mcb.switch_link, 1U);
    c = console();
    EXPECT_EQ(countLines(c, "kpi_network_report_wan_link(1)"), 1) << c;
    EXPECT_EQ(countLines(c, "kpi_network_report_wan_link(0)"), 0) << c;
    // down and up within one half-second poll is not seen
    setLink(false);
    // One tick is 2 ms, against a poll of 250 ticks. The delays before it fix where in the poll
    // period the pulse falls, so changing them could let a poll land on the low level.
    taskDelay(1);
    setLink(true);
    taskDelay(1000);
    EXPECT_EQ(countLines(console(), "kpi_network_report_wan_link"), 0);
  });
}

TEST(LinkMonitor, RefusedReportIsTriedAgain) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    taskDelay(1000);
    console();
    // With the main task suspended nothing drains its ring, so the loop below can fill it and end.
    taskSuspend(mainTask());
    while (cm_message_count() < MAIN_RING_SLOTS) {
      cm_send_to_uiu_message(UIU_EVENT_HOOK_ON, 0, 0);
    }
    // The cable goes while the ring is full. The 1500 ticks after it are 3 s, or about six polls,
    // so more than one refused report is expected. The lower bound of two leaves the exact number
    // of tries open.
    setLink(false);
    taskDelay(1500);
    std::string c = console();
    EXPECT_GE(countLines(c, "[cm_send_to_network_message()]Queue error(rc=0, count=20)"), 2) << c;
    taskResume(mainTask());
    taskDelay(1000);
    c = console();
    // The refused tries must not pile up: once the ring drains, the one change of the link arrives
    // as one event.
    EXPECT_EQ(countLines(c, "kpi_network_report_wan_link(0)"), 1) << c;
    EXPECT_EQ(main_mcb.switch_link, 0U);
  });
}

TEST(LinkMonitor, CableWaitStartsTheConfigurationOnce) {
  FlashFile flash;
  flash.open();
  run([] {
    // The last field starts the board with the cable out. No operation mode is announced then, and
    // LEDs 36 to 39 stay lit until a link appears.
    boot({{{"NETWORK_MODE", "STATIC"}, kLine}, 0, false});
    std::string c = console();
    EXPECT_EQ(countLines(c, "Check Lan Cable !!!"), 1) << c;
    EXPECT_EQ(countLines(c, "Operation mode"), 0) << c;
    for (int led = 36; led < 40; ++led) {
      EXPECT_EQ(chipLedLit(led), 1) << led;
    }
    taskDelay(5000);
    EXPECT_EQ(main_mcb.network_configured, 0U);
    const ULONG plugged = tickGet();
    setLink(true);
    // The limit of 5000 ticks ends the loop if the configuration never starts, so that the test
    // fails on the upper bound instead of hanging.
    while (main_mcb.network_configured == 0 && tickGet() - plugged < 5000) {
      taskDelay(1);
    }
    // one poll a second, then a second's wait
    const ULONG took = tickGet() - plugged;
    // The wait after the poll alone takes 500 ticks. The poll adds up to 500 more, depending on
    // when the plug falls in its period, and one tick is allowed for this loop's own step.
    EXPECT_GT(took, 500U);
    EXPECT_LE(took, 1000U + 1);
    for (int led = 36; led < 40; ++led) {
      EXPECT_EQ(chipLedLit(led), 0) << led;
    }
    // A second pull and plug must not configure again. The console was last read before the first
    // plug, so the single mode line counted below covers both.
    setLink(false);
    taskDelay(1500);
    setLink(true);
    taskDelay(3000);
    c = console();
    EXPECT_EQ(countLines(c, "[BOOTMSG] Operation mode is Static"), 1) << c;
    // A direct call is turned away too: it returns 0 and prints nothing but the notice.
    EXPECT_EQ(app_start_network_config(&main_mcb), 0);
    EXPECT_EQ(console(), "[BOOTMSG] Network configuration already created.\n");
  });
}

TEST(LinkMonitor, EimshowPrintsBothPorts) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    console();
    setLink(true, true);
    eimshow();
    EXPECT_EQ(console(), "Link Speed -    Enet0: 100  Enet1: 100\n"
                         "Duplex Mode -   Enet0: FDX  Enet1: FDX\n"
                         "Link         -  Enet0:  ON  Enet1:  ON\n");
    setLink(true, false);
    eimshow();
    EXPECT_EQ(console(), "Link Speed -    Enet0: 100  Enet1:  10\n"
                         "Duplex Mode -   Enet0: FDX  Enet1: HDX\n"
                         "Link         -  Enet0:  ON  Enet1: OFF\n");
    // Enet0 is up and Enet1 down here, so the status of 1 does not depend on the second port.
    EXPECT_EQ(app_get_link_status(), 1);
  });
}

// Registered with osAtExit, this runs as the child ends. It writes to stderr because a death test
// matches its pattern against the child's stderr.
void printTick() { std::fprintf(stderr, "reset at tick %lu\n", tickGet()); }

// The threadsafe style runs the test binary anew for the child, so the child does not inherit a
// fork of a process with threads.
class TaskMonitorDeath : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TaskMonitorDeath, WatchedTaskThatStaysSuspendedResetsTheModule) {
  FlashFile flash;
  EXPECT_EXIT(
      {
        flash.open();
        run([] {
          boot(kStatic);
          consoleToStderr();
          std::fprintf(stderr, "started at tick %lu\n", tickGet());
          osAtExit(printTick);
          taskDelay(10 * 500);
          // The suspension comes 10 s after the start, inside the idle minute, so the first check
          // already finds it. At 500 ticks a second, 71 s are 35500 ticks, and 1750 + 35500 gives
          // the 37250 expected below. A change in the start-up time moves both numbers.
          taskSuspend(mainTask());
          taskDelay(200 * 500);
        });
      },
      ExitedWithCode(OS_EXIT_RESET),
      // idle 60 s, then positive checks one a second: the twelfth 71 s in
      "started at tick 1750\n(.|\n)*################ SUSPEND TASK : tMVX_MAIN\n(.|\n)*## "
      "TM_reset_task\\(\\)\n"
      "(.|\n)*reset at tick 37250\n");
}

TEST(TaskMonitor, ShortSuspensionDoesNotResetAndTheMonitorIsMadeOnce) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    const int tm = taskNameToId("tMVX_TM");
    ASSERT_NE(tm, ERROR);
    // a later completion (a DHCP renewal) finds the monitor
    app_completed_network_config();
    // The same task id shows that the second completion made no new monitor.
    EXPECT_EQ(taskNameToId("tMVX_TM"), tm);
    // 70 s take the monitor past its idle minute, so the suspension falls among the checks. Its 5
    // s give about five positive checks, short of the twelve that reset.
    taskDelay(70 * 500);
    taskSuspend(mainTask());
    taskDelay(5 * 500);
    EXPECT_GT(get_task_status(), 0);
    taskResume(mainTask());
    taskDelay(120 * 500);
    EXPECT_EQ(get_task_status(), 0);
    EXPECT_EQ(get_current_tm_status(), TM_STATE_CHECK);
    const std::string c = console();
    EXPECT_EQ(countLines(c, "SUSPEND TASK"), 0);
    EXPECT_EQ(countLines(c, "[BOOTMSG] TM: TaskMonitoring Enabled and Initialized"), 1) << c;
  });
}

TEST(TaskMonitor, WatchListEndsAtItsEndEntryInAnyCase) {
  FlashFile flash;
  flash.open();
  run([] {
    boot(kStatic);
    const int tm = taskNameToId("tMVX_TM");
    // This gives the lists below a task known to be suspended, and keeps the monitor from reading
    // the table while it is rewritten.
    taskSuspend(tm);
    task_info_record saved[TM_TASKS];
    std::copy(std::begin(TaskInfo_Data), std::end(TaskInfo_Data), saved);
    // "tMVX_TM" after an end entry in another case is not watched; a task
    // that does not exist never counts
    std::snprintf(TaskInfo_Data[0].name, sizeof TaskInfo_Data[0].name, "tNoSuchTask");
    std::snprintf(TaskInfo_Data[1].name, sizeof TaskInfo_Data[1].name, "end_of_task");
    std::snprintf(TaskInfo_Data[2].name, sizeof TaskInfo_Data[2].name, "tMVX_TM");
    EXPECT_EQ(get_task_status(), 0);
    std::snprintf(TaskInfo_Data[1].name, sizeof TaskInfo_Data[1].name, "tMVX_TM");
    std::snprintf(TaskInfo_Data[2].name, sizeof TaskInfo_Data[2].name, "End_Of_Task");
    EXPECT_EQ(get_task_status(), 1);
    // a list without an end entry stops after its 32 entries
    for (task_info_record& r : TaskInfo_Data) {
      std::snprintf(r.name, sizeof r.name, "tMVX_TM");
    }
    // The same suspended task counts once per entry, so duplicates are not merged.
    EXPECT_EQ(get_task_status(), TM_TASKS);
    // The table is global, so it is put back before the monitor resumes and reads it again.
    std::copy(std::begin(saved), std::end(saved), TaskInfo_Data);
    taskResume(tm);
  });
}

} // namespace
