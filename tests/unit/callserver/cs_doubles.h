// Stand-ins for what the call-server client takes from the application
// core (LEDs, control block, reset calls, upgrade busy word), the command
// line (boot lines), the upgrade sets, the interface calls and the address
// helpers. They record what the client asked for; with echo on they print
// it as lines too (the probe's output).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cs_test {

struct LedOrder {
  uint32_t event, led, colour, rate;
  unsigned long tick;
};

struct Doubles {
  uint32_t ip = 0; // module address, network order
  uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  uint32_t pnp = 0;       // app_get_pnp_enable
  uint32_t pnpServer = 0; // app_get_pnp_enable_kdxorvane
  std::string version = "0105";
  std::vector<LedOrder> ledOrders; // cm_send_to_led_message
  int keyLed[64] = {};             // what the direct writers left
  int resets = 0;                  // app_hw_reset
  unsigned long resetTick = 0;
  int rebootTasks = 0; // reset_task_init
  int saveBootResult = 1;
  int upgradeResult = 0;
  std::vector<std::string> upgrades; // kp_upgrade_by_tftp servers
  // The boot profile get_boot_profile delivers (none: the fetch fails),
  // the fetches asked for ("server path") and the sets run by the
  // directory runners ("tftp server dir", "http server dir").
  std::optional<std::string> profile;
  std::vector<std::string> profileFetches;
  std::vector<std::string> sets;
  std::vector<std::string> ifAddr;   // "esw3 10.0.0.7"
  std::vector<std::string> routes;
  bool echo = false; // print each call as a line
};
Doubles& doubles();

} // namespace cs_test
