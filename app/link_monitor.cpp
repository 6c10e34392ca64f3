// The cable wait, the self-test link display and the link monitor.
#include "link_monitor.h"

#include "app_create.h"
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "app_internal.h"
#include "app_mcb.h"
#include "appmain.h"
#include "led.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "os/console.h"

#include <cstdio>

// Polls the link word and acts on the cable state in three separate tasks. EimStart waits for the
// LAN link and then starts the network configuration once; the self-test task shows both ports on
// LEDs; the link monitor posts LAN changes to the network side. The two flags below outlive
// EimStart, so a task spawned after it has finished returns at once until link_monitor_power_on
// resets them.
uint32_t link_tid = 0;

namespace {

bool eim_first = true;
bool eim_finished = false;

constexpr int EIM_PRIORITY = 1;
constexpr int EIM_STACK = 2048;

uint32_t link_word() { return eimLinkConfigShow(0); }

// The lines of eimshow: a bit of each port and the texts for set and clear.
struct eim_line {
  const char* label;
  uint32_t lan;
  uint32_t pc;
  const char* set;
  const char* clear;
};
constexpr eim_line eim_lines[] = {
    {"Link Speed -    ", EIM_100M_LAN, EIM_100M_PC, "100", " 10"},
    {"Duplex Mode -   ", EIM_FDX_LAN, EIM_FDX_PC, "FDX", "HDX"},
    {"Link         -  ", EIM_LINK_LAN, EIM_LINK_PC, " ON", "OFF"},
};

} // namespace

int app_get_link_status() { return (link_word() & EIM_LINK_LAN) != 0 ? 1 : 0; }

int EimMonitorTask_create() {
  return taskSpawn("tCheckeim", EIM_PRIORITY, 0, EIM_STACK, app_task_entry<EimStart>);
}

void EimStart() {
  if (eim_finished) {
    return;
  }
  while (!eim_finished) {
    taskDelay(sysClkRateGet());
    if (eim_first && (link_word() & EIM_LINK_LAN) != 0) {
      // Cleared before the configuration call, so a second EimStart running meanwhile cannot start
      // it again; it just polls until eim_finished is set.
      eim_first = false;
      // Waits one more second after the link is first seen; the link is not checked again before
      // the configuration starts.
      taskDelay(sysClkRateGet());
      app_start_network_config(&main_mcb);
      eim_finished = true;
    }
  }
}

// Uses the same task name and priority as EimMonitorTask_create, but its task never ends.
int SelfTest_EimMonitorTask_create() {
  return taskSpawn("tCheckeim", EIM_PRIORITY, 0, EIM_STACK, app_task_entry<SelfTest_EimStart>);
}

void SelfTest_EimStart() {
  for (;;) {
    taskDelay(sysClkRateGet());
    const uint32_t w = link_word();
    // LED 0 shows the LAN port and LED 2 the PC port, steady with a link and blinking without.
    // Requests go out every second even when nothing changed, so a lost one is made good by the
    // next; each repeat also restarts the blink from its dark phase.
    led_report_message((w & EIM_LINK_LAN) != 0 ? LED_ON_EVENT : LED_FLICKER_EVENT, 0, 1, 4);
    led_report_message((w & EIM_LINK_PC) != 0 ? LED_ON_EVENT : LED_FLICKER_EVENT, 2, 1, 4);
  }
}

void link_monitor_task_create() {
  const XtAttr attr = app_task_attr("LINK", 50, 5000);
  const uint32_t rc = XtCreate(&attr, link_monitor_task, 0, &link_tid);
  if (rc != MVX_OK) {
    osPrintf("LINK Task: Failed. rc = %d\n", static_cast<int>(rc));
  }
}

void link_monitor_task(uint32_t /*unused*/) {
  // The state at start is only the baseline and is not reported; the first event comes with the
  // first change.
  uint32_t previous = link_word();
  for (;;) {
    const uint32_t w = link_word();
    if ((w & EIM_LINK_LAN) != (previous & EIM_LINK_LAN)) {
      const uint32_t state = (w & EIM_LINK_LAN) != 0 ? LINK_STATE_UP : LINK_STATE_DOWN;
      // A refused post (main queue full) is tried again at the next poll.
      if (cm_send_to_network_message(NETWORK_EVENT_LINK, LINK_PORT_WAN, state, nullptr) != 0) {
        // Moves on only once the post is accepted (non-zero). If the link returns to its old state
        // before a retry succeeds, no event is sent for that change.
        previous = w;
      }
    }
    // Polls twice a second, so a link drop that begins and ends between two polls goes unnoticed.
    taskDelay(sysClkRateGet() / 2);
  }
}

void eimshow() {
  const uint32_t w = link_word();
  for (const eim_line& l : eim_lines) {
    char line[96];
    // Enet0 is the LAN port and Enet1 the PC port; both columns come from the one word read above,
    // so the lines agree with each other.
    std::snprintf(line, sizeof line, "%sEnet0: %s  Enet1: %s\n", l.label,
                  (w & l.lan) != 0 ? l.set : l.clear, (w & l.pc) != 0 ? l.set : l.clear);
    XdbgPutS(line);
  }
}

void link_monitor_power_on() {
  link_tid = 0;
  eim_first = true;
  eim_finished = false;
}
