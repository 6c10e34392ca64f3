// The hook switch on GPIO 0, sampled every 30 ms from the key timer: a
// level must hold for hOn_cnt (on hook) or hOff_cnt (off hook) samples,
// the changing one counted first, before it is reported, once per change.
#include "board_internal.h"
#include "app/app.h"
#include "keypad.h"

int32_t hOn_cnt = 7;
int32_t hOff_cnt = 5;

namespace {

constexpr int HOOK_PIN = 0;
constexpr uint32_t HOOK_PINMUX_REG = CHIP_PINMUX_GPIO0_REG;
constexpr uint32_t HOOK_PINMUX_GPIO = 1U << 24;

struct hookswitch_state {
  int prev_level;
  int32_t on_cnt;
  int32_t off_cnt;
  int on_state;
  int off_state;
  HOOK_FN callback;
  bool set_up;
};
// On hook at start: a handset resting there is not reported.
constexpr hookswitch_state hs_power_on{1, 0, 0, 1, 0, nullptr, false};
hookswitch_state hs = hs_power_on;

} // namespace

void hookswitch_power_on() {
  hs = hs_power_on;
  hOn_cnt = 7;
  hOff_cnt = 5;
}

int titan_hookswitch_dev_init() {
  if (hs.set_up) {
    return -1;
  }
  chipRegWrite32(HOOK_PINMUX_REG, chipRegRead32(HOOK_PINMUX_REG) | HOOK_PINMUX_GPIO);
  tnetv1050_gpio_ctrl(HOOK_PIN, 1, 1);
  hs.prev_level = tnetv1050_gpio_in(HOOK_PIN);
  hs.set_up = true;
  return 0;
}

int titan_hookswitch_callback_install(HOOK_FN callback) {
  hs.callback = callback;
  return hs.prev_level;
}

void new_titan_hookswitch_scan() {
  const int level = tnetv1050_gpio_in(HOOK_PIN);
  if (level != hs.prev_level) {
    hs.prev_level = level;
    hs.on_cnt = level == 1 ? 1 : 0;
    hs.off_cnt = level == 1 ? 0 : 1;
    return;
  }
  if (level == 1 && hs.on_state == 0 && ++hs.on_cnt >= hOn_cnt) {
    hs.on_state = 1;
    hs.off_state = 0;
    if (hs.callback != nullptr) {
      hs.callback(1);
    }
  } else if (level == 0 && hs.off_state == 0 && ++hs.off_cnt >= hOff_cnt) {
    hs.off_state = 1;
    hs.on_state = 0;
    if (hs.callback != nullptr) {
      hs.callback(2);
    }
  }
}

void myHookSwitchHandler(int state) { hook_report(state & 0xFFFF); }
