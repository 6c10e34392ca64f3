// CPU idle measurement and the panic switch.
//
// "IDLE" spins at the lowest priority and counts the thousands of
// instructions it ran; "MEAS" wakes each interval and turns the count's
// growth into the idle share of the CPU.
#include "mvx_internal.h"
#include "mvx_spy.h"
#include "mvx_util.h"
#include "os/console.h"
#include "os/log.h"

uint32_t vqe_pform_kips = 160812;
uint32_t vqe_idle_max = 160812;
uint32_t vqe_idle_count = 0;
uint32_t vqe_idle_measure_interval = 30000;
uint32_t vqe_idle_print_interval = 30000;
uint32_t vqe_idle_max_interval = 1000;
uint32_t vqe_taskbeat_interval = 125;
uint32_t vqe_heartbeat_enable = 0;
uint32_t vqe_idle_auto_max = 0;
uint32_t vqe_idle_value = 0;
uint32_t vqe_idle_hist[VQE_IDLE_HIST];
uint32_t vqe_idle_hist_pos = 0;
uint32_t vqe_measure_count = 0;
uint32_t vqe_idle_stalled_beats = 0;
uint32_t vqe_ziz_running = 1;

namespace {

constexpr uint32_t kDefaultKips = 160812;
constexpr uint32_t kSleepForever = 65535;
constexpr uint32_t kMaxStalledBeats = 4;

uint16_t g_idleKey = 0;

void sleepMs(uint32_t ms) {
  if (ms == kSleepForever) {
    XtSleep(0, MVX_WAIT_FOREVER);
    return;
  }
  uint64_t ticks = (static_cast<uint64_t>(ms) * 500 + 999) / 1000;
  if (ticks == 0) {
    ticks = 1; // a zero interval must not turn this into a busy loop at priority 1
  }
  XtSleep(0, ticks > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ticks));
}

void report() {
  const uint32_t interval = vqe_idle_measure_interval;
  if (interval == 0) {
    return;
  }
  const double value = vqe_idle_value;
  const int kips = static_cast<int>(value / interval * 1000);
  const double mips = value / interval;
  if (vqe_idle_max == 0) {
    Xspy(g_idleKey, EVENT, "Idle/Max KIPS: %6d / %6d --- MIPs avail: %6.2f  CPU Idle: N/A", kips, 0,
         mips);
    return;
  }
  const double idle = value / vqe_idle_max * vqe_idle_max_interval / interval * 100;
  Xspy(g_idleKey, idle > 10 ? EVENT : MINOR,
       "Idle/Max KIPS: %6d / %6d --- MIPs avail: %6.2f  CPU Idle: %6.2f%%", kips,
       static_cast<int>(vqe_idle_max), mips, idle);
}

} // namespace

void vqe_nops_100() {
  volatile uint32_t sink = 0;
  for (int i = 0; i < 32; ++i) {
    sink = sink + 1;
  }
}

void vqe_nops_100_minus_loop() {
  volatile uint32_t sink = 0;
  for (int i = 0; i < 31; ++i) {
    sink = sink + 1;
  }
}

void vqe_idle_loop(uint32_t /*unused*/) {
  // The simulated CPU is told how long the loop really took at the
  // platform's rate, about once a millisecond; that is also where higher
  // priorities and interrupts get in.
  uint64_t owed = 0; // nanoseconds x kips
  for (;;) {
    const uint32_t kipsNow = vqe_pform_kips;
    const uint32_t units = kipsNow / 20;
    if (units == 0) {
      osBusyWait(1000);
      continue;
    }
    const uint64_t oneMs = 1000000ULL * kipsNow;
    for (uint32_t u = 0; u < units; ++u) {
      for (int n = 0; n < 19; ++n) {
        vqe_nops_100();
      }
      vqe_nops_100_minus_loop();
      vqe_idle_count += 2;
      owed += 2000000000ULL; // 2,000 instructions
      if (owed >= oneMs) {
        owed -= oneMs;
        osBusyWait(1000);
      }
    }
  }
}

void vqe_measure_loop(uint32_t /*unused*/) {
  sleepMs(vqe_taskbeat_interval);
  uint32_t last = vqe_idle_count;
  uint32_t sinceReport = 0;
  for (;;) {
    sinceReport += vqe_idle_measure_interval;
    if (vqe_heartbeat_enable != 0 && vqe_taskbeat_interval != 0) {
      for (uint32_t covered = 0; covered < vqe_idle_measure_interval;
           covered += vqe_taskbeat_interval) {
        const uint32_t before = vqe_idle_count;
        sleepMs(vqe_taskbeat_interval);
        if (vqe_idle_count == before) {
          if (vqe_idle_stalled_beats < kMaxStalledBeats) {
            ++vqe_idle_stalled_beats;
          }
        } else {
          vqe_idle_stalled_beats = 0;
        }
      }
      ++vqe_measure_count;
    } else {
      ++vqe_measure_count;
      sleepMs(vqe_idle_measure_interval);
    }
    const uint32_t now = vqe_idle_count;
    vqe_idle_value = now - last;
    last = now;
    vqe_idle_hist[vqe_idle_hist_pos % VQE_IDLE_HIST] = vqe_idle_value;
    vqe_idle_hist_pos = (vqe_idle_hist_pos + 1) % VQE_IDLE_HIST;
    if (vqe_idle_auto_max != 0 && vqe_idle_value > vqe_idle_max) {
      vqe_idle_max = vqe_idle_value;
      vqe_idle_max_interval = vqe_idle_measure_interval;
    }
    if (vqe_idle_print_interval != 0 && sinceReport >= vqe_idle_print_interval) {
      sinceReport = 0;
      report();
    }
  }
}

uint32_t ql_idle_create() {
  uint32_t idle = 0;
  uint32_t meas = 0;
  if (XtIdentify("IDLE", &idle) == MVX_OK && XtIdentify("MEAS", &meas) == MVX_OK) {
    osPuts("Idle Measurement Tasks already created\n");
    return MVX_OK;
  }
  vqe_pform_kips = kDefaultKips;
  vqe_idle_max = kDefaultKips;
  g_idleKey = ql_spy_table_add_entry("IDLE", MINOR, 0);
  osPuts("About to create Idle Task\n");
  // The busy loop must never hold off any other task: lowest priority.
  const uint32_t offset = mvxp_task_priority_offset < 255 ? mvxp_task_priority_offset : 255;
  const XtAttr idleAttr{"IDLE", static_cast<uint8_t>(255 - offset), 4096};
  uint32_t rc = XtCreate(&idleAttr, vqe_idle_loop, 0, &idle);
  if (rc != MVX_OK) {
    osPrintf("Idle Task not created, rc = %u\n", rc);
    return rc;
  }
  osPuts("About to create Measurement Task\n");
  const XtAttr measAttr{"MEAS", 1, 8192};
  rc = XtCreate(&measAttr, vqe_measure_loop, 0, &meas);
  if (rc != MVX_OK) {
    osPrintf("Measurement Task not created, rc = %u\n", rc);
    XtDelete(idle);
    return rc;
  }
  osPuts("Idle Measurement Tasks created\n");
  return MVX_OK;
}

void vqe_panic(const char* reason) {
  vqe_ziz_running = 0;
  const auto why = reinterpret_cast<os_arg_t>(reason != nullptr ? reason : "");
  // an executive caller is suspended with the others: log before that
  if (mvxSelf() != nullptr) {
    logMsg("PANIC - %s, all ZIZ tasks suspended\n", why);
    mvxSuspendEnv();
    return;
  }
  mvxSuspendEnv();
  logMsg("PANIC - %s, all ZIZ tasks suspended\n", why);
}

void vqe_unpanic() {
  vqe_ziz_running = 1;
  mvxResumeEnv();
  logMsg("UNPANIC - all ZIZ tasks resumed\n");
}
