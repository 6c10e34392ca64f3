/*
 * Holds the upgrade's shared parameters and a busy flag, tested and set under the interrupt lock
 * so that only one claimer wins.
 */
#include "app/upgrade_state.h"

#include "app/app_internal.h"
#include "os/kernel.h"

upgrade_param_t upgrade_param{};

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

void upgrade_state_power_on() { upgrade_param = upgrade_param_t{}; }
