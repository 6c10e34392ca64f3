// The upgrade state every upgrade path shares: the busy word, the web's
// upgrade flag and the status line of each part.
#include "upgrade_internal.h"

#include "os/kernel.h"

#include <cstdio>

// Holds off a second upgrade through a claim-and-release pair on the busy word, and turns part and
// status numbers into text lines. Whoever gets 1 from the claim must release it when done. The
// power-on reset clears this shared state first, then calls the resets of the other upgrade parts.
upgrade_param_t upgrade_param{};
uint32_t upgrade_processing = 0;
char module_str_boot[UPGRADE_STATUS_LEN];
char module_str_main[UPGRADE_STATUS_LEN];
char module_str_dsp[UPGRADE_STATUS_LEN];

namespace {

constexpr const char* kStatusText[] = {"NONE", "READY", "DOWNLOADING", "SUCCESS", "FAILED"};

} // namespace

int upgrade_busy_claim() {
  // Test and set share one interrupt lock; without it two tasks could both read 0 and both claim.
  const int key = intLock();
  const bool free = upgrade_param.busy == 0;
  if (free) {
    upgrade_param.busy = 1;
  }
  intUnlock(key);
  return free ? 1 : 0;
}

void upgrade_busy_release() { upgrade_param.busy = 0; }

void update_upgrade_status(uint32_t module, uint32_t status) {
  if (status >= sizeof kStatusText / sizeof kStatusText[0]) {
    return;
  }
  const char* text = kStatusText[status];
  switch (module) {
  // Status 2 gives " BOOT: DOWNLOADING" here, but " BOOT : DOWNLOADING" in case 1.
  case 0:
  case 4:
    std::snprintf(module_str_dsp, sizeof module_str_dsp, " DSP : %s", text);
    std::snprintf(module_str_boot, sizeof module_str_boot, " BOOT: %s", text);
    std::snprintf(module_str_main, sizeof module_str_main, " MAIN: %s", text);
    break;
  case 1:
    std::snprintf(module_str_boot, sizeof module_str_boot, " BOOT : %s", text);
    break;
  case 2:
    std::snprintf(module_str_dsp, sizeof module_str_dsp, " DSP : %s", text);
    break;
  case 3:
    std::snprintf(module_str_main, sizeof module_str_main, " MAIN : %s", text);
    break;
  default:
    break;
  }
}

// A 1 claims nothing: another task may still take the busy word before the caller does.
int check_upgrade_process() {
  if (upgrade_param.busy != 0) {
    return 0;
  }
  update_upgrade_status(0, 1);
  return 1;
}

void upgrade_state_power_on() {
  upgrade_param = upgrade_param_t{};
  upgrade_processing = 0;
  module_str_boot[0] = '\0';
  module_str_main[0] = '\0';
  module_str_dsp[0] = '\0';
}

void upgrade_power_on_reset() {
  upgrade_state_power_on();
  upgrade_image_power_on();
  upgrade_http_power_on();
  upgrade_ini_power_on();
  upgrade_dl_power_on();
  upld_power_on();
}
