// Boot keys: before the key controller owns the matrix, two positions are
// probed through GPIO to choose the boot mode.
#include "board_internal.h"
#include "keypad.h"
#include "os/console.h"

uint8_t BOOT_KEY = 0;

void boot_key_power_on() { BOOT_KEY = 0; }

int keypad_scan(int drivePin, int sensePin) {
  tnetv1050_gpio_ctrl(drivePin, 1, 0);
  tnetv1050_gpio_ctrl(sensePin, 1, 1);
  tnetv1050_gpio_out(drivePin, 0);
  const int level = tnetv1050_gpio_in(sensePin);
  osPrintf("keypad_scan_TRUE\n");
  return level == 1 ? 1 : 0; // the column stays high unless the key joins it to the row
}

void boot_key_detect() {
  if (keypad_scan(12, 16) == 0) {
    BOOT_KEY = 2;
    return;
  }
  BOOT_KEY = keypad_scan(11, 16) == 0 ? 1 : 0;
}
