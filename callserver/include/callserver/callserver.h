// The call-server client's interface for the other subsystems: its
// creation, the key and network reports of the application core, the slot
// in use, the multicast registration the DHCP completion starts, the calls
// of the upgrade code and the events the production tests post.
#pragma once

#include <cstdint>

// Creates the client once per start; level is the trace level of "CM". Gives 1.
int kp_Task_create(uint32_t level);

// The slot in use, 1-4 (1 at every start); multi_server_support is set by
// the application start when slots 2-4 hold a server.
extern uint32_t current_server_index;
extern uint32_t multi_server_support;

// ---- the slot in use, for the front-ends ----------------------------------------

// The address, id and password of the slot in use (slot 1 for any value
// but 2-4) into the caller's buffers (16, 17 and 16 bytes), the current
// server of main_mcb and kp_mcb. Gives 1.
int getServer(char* address, char* id, char* password);
// The slot's AOM port text (1-8 hexadecimal digits) as a number, also kept
// in kp_mcb; 0 for an empty text, a slot outside 1-4 or a text that is no
// port.
uint32_t get_ip_aom_port(uint32_t slot);
// CURRENT_SVR as a number (0 when missing).
int get_current_server_index();
// 1 while registered with the server of the slot in use.
uint32_t kp_get_auth_success();

// ---- reports of the application core ----------------------------------------

int kpi_uiu_report_key_down(uint32_t key);
// Registered: posts the key (IAP ids from 96 on raised by 4). 1 posted, 0 not.
int kpi_uiu_report_key_up(uint32_t key);
int kpi_uiu_report_key_longpress(uint32_t key);
int kpi_uiu_report_key_continpress(uint32_t key);
int kpi_network_report_wan_link(uint32_t up);
int kpi_network_report_conflict();
int kpi_network_report_conflict_release();

// ---- plug-and-play ---------------------------------------------------------

// Opens the group's receive socket once: its descriptor, or -1. The DHCP
// completion calls it before mAPI_init.
int mAPI_SocketInit();
// Creates "MAPI" with its queue "DHCQ" and timer once: 1, or 0 on failure.
int mAPI_init();

// ---- for the upgrade code ----------------------------------------------------

// WIDE_UPGRADE_LOCK with 1 (lock) or 0 around an upgrade. Gives 1.
int kp_fn_wide_upgrade_lock(uint32_t lock);
// Hook of the production tests: does nothing, gives 1.
int kp_fn_upgrade(uint32_t arg);

// ---- events of the transmit task ------------------------------------------------

// A dialled digit (value1: 0-9), as the production tests' call generator sends it.
inline constexpr uint32_t KP_EVENT_DIGIT = 11;
// Posts one event to "KPTQ" (texts may be NULL): 1 posted, 0 not (no queue,
// 50 or more waiting, or a failed post). Any task.
int kp_report_message(uint32_t code, uint32_t value1, uint32_t value2, const char* text1,
                      const char* text2);

// The client's statics as at power-on, for a kernel started again in the
// same process (tests).
void kp_power_on_reset();
