// The boot-key menu. Runs in the main task; its waits block it.
#include "boot_menu.h"

#include "app_create.h"
#include "app_internal.h"
#include "app_mcb.h"
#include "appmain.h"
#include "key_report.h"
#include "led.h"
#include "link_monitor.h"
#include "board/board.h"
#include "mvx_spy.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

// Handles key events while a boot mode other than normal is active. The first event of any kind
// shows the mode on the LEDs, then releases trigger the menu actions, while presses only start
// timing and tell the test hooks. After an accepted release a short rest period keeps further
// presses from being accepted, which suppresses bouncing keys. The progress of the menu lives in
// the statics below and in the timer blocks and flags of main_mcb, all used from the main task.
uint32_t setup_key_pressed = 0;

namespace {

constexpr uint32_t KEY_SELF_TEST = 67;
constexpr uint32_t KEY_FACTORY_RESET = 71;
constexpr uint32_t KEY_SETUP = 75;
constexpr uint32_t KEY_REBOOT = 127;
constexpr uint32_t SHORT_KEY_MS = 1000;
constexpr uint32_t KEY_REST_MS = 100;
constexpr int MENU_WAIT = 500; // 1 s

bool first_event = true;
// Whether the last press was accepted. It gates the test hooks and the rest timer on release, but
// not menu_key_action.
bool key_valid = true;
// The step the next release of the self-test key performs; -1 means the test has not been started.
int self_test_step = -1;

uint16_t spy() { return main_mcb.spy_sm; }

void first_menu_event() {
  // Test mode has no branch here and so shows nothing. The set-up branch waits three times, which
  // delays its first key by about 3 s.
  if (main_mcb.boot_mode == APP_BOOT_SELF_TEST) {
    taskDelay(MENU_WAIT);
    led_report_message(LED_FLICKER_EVENT, 3, 1, 2);
  } else if (main_mcb.boot_mode == APP_BOOT_SETUP) {
    // The set-up menu always leaves the module in static mode.
    main_mcb.network_mode = APP_NET_STATIC;
    sys_setenv("NETWORK_MODE", "STATIC");
    taskDelay(MENU_WAIT);
    led_report_message(LED_FLICKER_EVENT, 7, 1, 2);
    taskDelay(MENU_WAIT);
    osPrintf("uiu_menu_api... aom setup menu\n");
    led_report_message(LED_FLICKER_EVENT, 11, 1, 2);
    taskDelay(MENU_WAIT);
    led_report_message(LED_FLICKER_EVENT, 63, 1, 5);
  }
}

void self_test_key() {
  // Each release moves one step: the first announces the test, the second lights all LEDs, the
  // third turns them off and starts the link test, and the fourth reboots.
  switch (self_test_step) {
  case -1:
    osPrintf("Self Test Start!!!\n");
    self_test_step = 0;
    break;
  case 0:
    osPrintf("### LED & KEYPAD TEST \n");
    key_led_all(1);
    self_test_step = 1;
    break;
  case 1:
    key_led_all(0);
    osPrintf("### LINK TEST \n");
    SelfTest_EimMonitorTask_create();
    self_test_step = 2;
    break;
  case 2:
    key_led_all(0);
    self_test_step = 0;
    osPrintf("## REBOOT ##\n");
    reset_reason("After TEST, reboot");
    break;
  default:
    osPrintf("## TEST ##: ERROR");
    break;
  }
}

// The set-up with the fixed address, once per boot.
void setup_key() {
  // Keeps the LED request from being sent again when the key is pressed repeatedly.
  if (setup_key_pressed == 0) {
    setup_key_pressed = 1;
    led_report_message(LED_ON_EVENT, 11, 1, 4);
  }
  osPrintf("AOM Setup Process started!!!\n");
  // The message above is printed for every press, but the reset, the address and the client start
  // happen only once.
  if (main_mcb.setup_started != 0) {
    return;
  }
  main_mcb.setup_started = 1;
  menu_factory_reset();
  // Written after the factory reset, so that static mode is the last value stored.
  sys_setenv("NETWORK_MODE", "STATIC");
  // The address belongs on the WAN side of the mode in use.
  const char* wan = QVP70XX_get_network_type() != 0 ? "cpmac0" : "esw3";
  // A failed address or route is only reported; the client is started all the same.
  if (ifAddrSet(wan, MENU_SETUP_ADDRESS) != OK) {
    osPrintf("AOM Setup: address %s for %s failed\n", MENU_SETUP_ADDRESS, wan);
  }
  if (routeAdd("0.0.0.0", MENU_SETUP_GATEWAY) != OK) {
    osPrintf("AOM Setup: default route to %s failed\n", MENU_SETUP_GATEWAY);
  }
  appCreateQL();
}

void menu_key_action(uint32_t key) {
  if (main_mcb.boot_mode == APP_BOOT_SELF_TEST && key == KEY_SELF_TEST) {
    self_test_key();
  } else if (main_mcb.boot_mode == APP_BOOT_SETUP) {
    if (key == KEY_FACTORY_RESET) {
      osPrintf("## FACTORY RESET ##\n");
      menu_factory_reset();
      osPrintf("## AUTO REBOOT ##\n");
      reset_reason("FACTORY RESET");
    } else if (key == KEY_SETUP) {
      setup_key();
    } else if (key == KEY_REBOOT) {
      osPrintf("Pressed reboot key by user\n");
      reset_reason("reboot by user");
    }
  }
}

void start_key_rest() {
  // Marked as running before the start, so that menu_key_down rejects presses until the 100 ms are
  // over.
  main_mcb.key_rest_timer.running = 1;
  appmain_timer_start(main_mcb.key_rest_timer.timer, KEY_REST_MS, 0);
  key_valid = false;
}

void menu_key_up(uint32_t key) {
  Xspy(spy(), ENTER, "Key Up(%d)", key);
  // Only self-test boots turn off the LED belonging to the key; key ids start at KEY_ID_FIRST, LED
  // numbers at 0.
  if (main_mcb.self_test != 0) {
    led_control(key - KEY_ID_FIRST, 0);
  }
  // Reboot and factory reset do not return from here, so the timer handling below is skipped for
  // them.
  menu_key_action(key);
  // A release within a second cancels the short-key timer before it posts its event.
  if (main_mcb.short_key_timer.running != 0) {
    main_mcb.short_key_timer.running = 0;
    appmain_timer_abort(main_mcb.short_key_timer.timer);
  }
  switch (main_mcb.boot_mode) {
  case APP_BOOT_SELF_TEST:
    if (key_valid) {
      menu_diag_keyup(key);
      start_key_rest();
    }
    break;
  case APP_BOOT_SETUP:
    if (key_valid) {
      start_key_rest();
    }
    break;
  case APP_BOOT_TEST:
    if (key_valid) {
      menu_eim_keyup(key);
      start_key_rest();
    }
    break;
  default:
    osPrintf("check boot menu\n");
    break;
  }
}

void menu_key_down(uint32_t key) {
  Xspy(spy(), ENTER, "Key Down(%d)", key);
  if (main_mcb.short_key_timer.running == 0) {
    main_mcb.short_key_timer.running = 1;
    // The expiry message carries the key that started the timer; a second key pressed meanwhile
    // does not replace it.
    main_mcb.short_key_timer.msg.data.uiu.key = static_cast<uint8_t>(key);
    appmain_timer_start(main_mcb.short_key_timer.timer, SHORT_KEY_MS, 0);
  }
  // A press during the rest period is dropped, and clearing key_valid also keeps its release from
  // starting another rest.
  if (main_mcb.key_rest_timer.running != 0) {
    key_valid = false;
    return;
  }
  if (main_mcb.boot_mode == APP_BOOT_SELF_TEST) {
    menu_diag_keydown(key);
  } else if (main_mcb.boot_mode == APP_BOOT_TEST) {
    menu_eim_keydown(key);
  }
  key_valid = true;
}

} // namespace

void uiu_menu_api(uint32_t event, uint32_t key, uint32_t /*data*/) {
  const uint32_t ev = event & 0xFF;
  const uint32_t k = key & 0xFF;
  Xspy(spy(), ENTER, "uiu_menu_api()");
  if (first_event) {
    first_menu_event();
    first_event = false;
  }
  switch (ev) {
  case UIU_EVENT_KEY_UP:
    menu_key_up(k);
    break;
  case UIU_EVENT_KEY_DOWN:
    menu_key_down(k);
    break;
  case UIU_EVENT_SHORT_KEY_TIMEOUT:
    Xspy(spy(), ENTER, "Long Cancel");
    break;
  case UIU_EVENT_KEY_REST_TIMEOUT:
    Xspy(spy(), ENTER, "REST Minimum Pressed(%d)", k);
    // From here on presses are accepted again.
    main_mcb.key_rest_timer.running = 0;
    appmain_timer_abort(main_mcb.key_rest_timer.timer);
    break;
  default:
    osPrintf("uiu menu: unknown message(eventid: %d)\n", ev);
    break;
  }
}

void menu_diag_keyup(uint32_t key) { osPrintf("menu_diag_keyup, keyid = %d\n", key); }
void menu_diag_keydown(uint32_t key) { osPrintf("menu_diag_keydown, keyid = %d\n", key); }
void menu_eim_keyup(uint32_t /*key*/) {}
void menu_eim_keydown(uint32_t /*key*/) {}

void boot_menu_power_on() {
  // Restores the starting values, so the next event shows the mode again and the self test begins
  // from its first step.
  setup_key_pressed = 0;
  first_event = true;
  key_valid = true;
  self_test_step = -1;
}
