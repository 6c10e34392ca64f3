// The call-server client as the application core's tests see it: each call
// says in one line that it was made, so a test can check what reached it.
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "os/console.h"
#include "os/kernel.h"

#include <cstdint>

namespace {
constexpr const char* CALL_SERVER = "call-server client";
void absent(const char* call, const char* owner) { osPrintf("%s: %s absent\n", call, owner); }
} // namespace

uint32_t current_server_index = 1;
uint32_t multi_server_support = 0;

int kp_Task_create(uint32_t /*level*/) {
  absent("kp_Task_create", CALL_SERVER);
  return 1;
}

int kpi_uiu_report_key_down(uint32_t key) {
  osPrintf("kpi_uiu_report_key_down(%u): %s absent\n", key & 0xFF, CALL_SERVER);
  return 0;
}

int kpi_uiu_report_key_up(uint32_t key) {
  osPrintf("kpi_uiu_report_key_up(%u): %s absent\n", key & 0xFF, CALL_SERVER);
  return 0;
}

int kpi_network_report_wan_link(uint32_t up) {
  osPrintf("kpi_network_report_wan_link(%u): %s absent\n", up, CALL_SERVER);
  return 0;
}

int kpi_network_report_conflict() {
  absent("kpi_network_report_conflict", CALL_SERVER);
  return 0;
}

int kpi_network_report_conflict_release() {
  absent("kpi_network_report_conflict_release", CALL_SERVER);
  return 0;
}


int getServer(char* address, char* id, char* password) {
  address[0] = '\0';
  id[0] = '\0';
  password[0] = '\0';
  return 1;
}
uint32_t get_ip_aom_port(uint32_t /*slot*/) { return 0; }

// The events the production tests post, with the tick they came at.
int kp_report_message(uint32_t code, uint32_t value1, uint32_t /*value2*/, const char* /*text1*/,
                      const char* /*text2*/) {
  osPrintf("kp_report_message(%u, %u) tick %lu: %s absent\n", code, value1,
           static_cast<unsigned long>(tickGet()), CALL_SERVER);
  return 1;
}

int kp_fn_upgrade(uint32_t /*arg*/) {
  absent("kp_fn_upgrade", CALL_SERVER);
  return 1;
}
int get_current_server_index() { return 1; }
uint32_t kp_get_auth_success() { return 0; }

// The web server as the application core sees it: its start is called.
int vxhttp() {
  osPrintf("vxhttp: web server started\n");
  return 0;
}

// The upgrade code's unlock message after a download.
int kp_fn_wide_upgrade_lock(uint32_t lock) {
  osPrintf("kp_fn_wide_upgrade_lock(%u): %s absent\n", lock, CALL_SERVER);
  return 1;
}
