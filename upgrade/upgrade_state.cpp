// The upgrade state and its busy word.
#include "upgrade/upgrade.h"

#include "os/kernel.h"

upgrade_param_t upgrade_param{};
uint32_t upgrade_processing = 0;
char module_str_boot[UPGRADE_STATUS_LEN] = "";
char module_str_main[UPGRADE_STATUS_LEN] = "";
char module_str_dsp[UPGRADE_STATUS_LEN] = "";

int upgrade_busy_claim() {
  const int key = intLock();
  const bool free = upgrade_param.busy == 0;
  if (free) {
    upgrade_param.busy = 1;
  }
  intUnlock(key);
  return free ? 1 : 0;
}

void upgrade_busy_release() { upgrade_param.busy = 0; }

void upgrade_power_on_reset() {
  upgrade_param = upgrade_param_t{};
  upgrade_processing = 0;
  module_str_boot[0] = '\0';
  module_str_main[0] = '\0';
  module_str_dsp[0] = '\0';
}
