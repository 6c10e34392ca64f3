/*
 * Supplies link-time replacements that share one Doubles object, reached through doubles(). A test
 * puts the results it wants into that object, runs the client, then reads back the calls recorded
 * there. The upgrade busy word and the boot-file buffer are separate globals, because the client's
 * interface exposes them directly. Nothing here clears the recorded state, so it carries over from
 * one test to the next within a process unless the test resets it.
 */
#include "cs_doubles.h"

#include "app/app_create.h"
#include "app/app_mcb.h"
#include "app/appmain.h"
#include "app/led.h"
#include "upgrade/upgrade.h"
#include "callserver/kp_internal.h"
#include "net/if/net_if.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <algorithm>
#include <cstring>

appmain_mcb main_mcb;
upgrade_param_t upgrade_param;

// Returns 1 to the caller that gets the busy word and 0 while it is held. After a first claim a
// second one gives 0 until upgrade_busy_release is called.
int upgrade_busy_claim() {
  if (upgrade_param.busy != 0) {
    return 0;
  }
  upgrade_param.busy = 1;
  return 1;
}
void upgrade_busy_release() { upgrade_param.busy = 0; }
uint32_t app_get_pnp_enable() { return cs_test::doubles().pnp; }
uint32_t app_get_pnp_enable_kdxorvane() { return cs_test::doubles().pnpServer; }
const char* app_get_phone_ver() { return cs_test::doubles().version.c_str(); }

int cm_send_to_led_message(uint32_t event, uint32_t led, uint32_t colour, uint32_t rate) {
  // The tick is stored with the order, so a test can check timing as well as sequence.
  cs_test::doubles().ledOrders.push_back({event, led, colour, rate, tickGet()});
  if (cs_test::doubles().echo) {
    osPrintf("LED %u %u %u %u\n", event, led, colour, rate);
  }
  return 1;
}

// The end is exclusive and capped at the 64 entries: 0 to 36 sets entries 0 to 35. The echoed line
// shows the bounds as asked for, before the cap.
void key_led_from_to(uint32_t from, uint32_t to, uint32_t state) {
  if (cs_test::doubles().echo) {
    osPrintf("KEYLED %u %u %u\n", from, to, state);
  }
  for (uint32_t i = from; i < to && i < 64; ++i) {
    cs_test::doubles().keyLed[i] = static_cast<int>(state);
  }
}
void key_led_all(uint32_t state) { key_led_from_to(0, 64, state); }
void key_led_half(uint32_t state) { key_led_from_to(0, 36, state); }

// Unlike a real reset this returns, so the caller's following code still runs.
void app_hw_reset() {
  if (cs_test::doubles().echo) {
    osPrintf("RESET\n");
  }
  ++cs_test::doubles().resets;
  cs_test::doubles().resetTick = tickGet();
}
int reset_task_init() {
  if (cs_test::doubles().echo) {
    osPrintf("REBOOT\n");
  }
  ++cs_test::doubles().rebootTasks;
  return 0;
}
// A failing writer gets as far as the first boot line, as a flash that
// fails in the middle would.
int network_save_to_boot() {
  // Any result other than 1 counts as failure and leaves the changed BLINE_MAC0 behind; success
  // writes no setting.
  if (cs_test::doubles().saveBootResult != 1) {
    sys_setenv("BLINE_MAC0", "cpmac(0,0)host:file e=10.9.9.9:ffffff00 g=10.9.9.1");
  }
  return cs_test::doubles().saveBootResult;
}
// Servers go to upgrades, whereas the two directory runners below log to sets with the protocol in
// front.
int kp_upgrade_by_tftp(const char* server) {
  cs_test::doubles().upgrades.emplace_back(server);
  return cs_test::doubles().upgradeResult;
}
int kp_upgrade_by_tftp_2(const char* server, const char* dir) {
  cs_test::doubles().sets.push_back(std::string("tftp ") + server + " " + dir);
  return cs_test::doubles().upgradeResult;
}
int kp_upgrade_by_http(const char* server, const char* dir) {
  cs_test::doubles().sets.push_back(std::string("http ") + server + " " + dir);
  return cs_test::doubles().upgradeResult;
}
char gBootFile[UPGRADE_BOOT_FILE_LEN];
int get_boot_profile(const char* server, const char* path) {
  auto& d = cs_test::doubles();
  d.profileFetches.push_back(std::string(server) + " " + path);
  // Cleared first, so a failed fetch leaves an empty buffer, and a profile that is too long is cut
  // to size minus one and still ends in a zero byte.
  std::memset(gBootFile, 0, sizeof gBootFile);
  if (!d.profile) {
    return 0;
  }
  std::memcpy(gBootFile, d.profile->data(), std::min(d.profile->size(), sizeof gBootFile - 1));
  return 1;
}

int hwu_get_ip_address(uint32_t* addr) {
  *addr = cs_test::doubles().ip;
  return 0;
}
int hwu_get_mac_address(uint8_t mac[6]) {
  std::memcpy(mac, cs_test::doubles().mac, 6);
  return 0;
}
STATUS ifAddrSet(const char* interfaceName, const char* interfaceAddress) {
  cs_test::doubles().ifAddr.push_back(std::string(interfaceName) + " " + interfaceAddress);
  return OK;
}
STATUS routeAdd(const char* destination, const char* gateway) {
  cs_test::doubles().routes.push_back(std::string(destination) + " " + gateway);
  return OK;
}

namespace cs_test {

Doubles& doubles() {
  // Built on first use and kept until the process ends, so each function here sees the same
  // object.
  static Doubles d;
  return d;
}

} // namespace cs_test
