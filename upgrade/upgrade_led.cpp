// Upgrade progress on the key LEDs, written straight to the LEDs (the LED
// task may be busy with the server's orders).
#include "upgrade_internal.h"

#include "app/app.h"

void KPLED_Upgrade(int phase, int percent) {
  if (phase == 1) {
    key_led_all(0);
    key_led_from_to(0, 12, 1);
    return;
  }
  if (phase != 2 && phase != 4) {
    return;
  }
  uint32_t bands;
  if (percent < 11) {
    key_led_all(0); // only the lowest band starts from dark
    bands = 1;
  } else if (percent <= 30) {
    bands = 2;
  } else if (percent <= 50) {
    bands = 3;
  } else if (percent <= 70) {
    bands = 4;
  } else if (percent <= 90) {
    bands = 5;
  } else {
    bands = 6;
  }
  key_led_from_to(0, 2 * bands, 1);
}

void KPLCD_Upgrade() {}
