// The four server slots: settings groups with the suffixes "", "_2", "_3",
// "_4", the slot in use, the rotation and the slot of the last success.
#include "kp_internal.h"

#include "app/app.h"
#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t current_server_index = 1;
uint32_t multi_server_support;

namespace {

// Indexed directly by slot number: entry 0 is a filler, slot 1 uses the bare key, and slot 2 turns
// SYSTEM_IP into SYSTEM_IP_2.
const char* const kSuffix[5] = {"", "", "_2", "_3", "_4"};

// A setting of slot n (1-4) into buf; false when the key is missing.
bool slotSetting(const char* base, uint32_t slot, char* buf, size_t size) {
  // The slot must already be within range, since kSuffix is indexed unchecked. The longest key in
  // use, PHONE_PASS_2, fits easily.
  char key[24];
  std::snprintf(key, sizeof key, "%s%s", base, kSuffix[slot]);
  // Emptied first, so callers that ignore the result do not read leftover text.
  buf[0] = '\0';
  return sys_getenv_copy(key, buf, size) >= 0;
}

uint32_t validSlot(uint32_t slot) { return slot >= 2 && slot <= 4 ? slot : 1; }

} // namespace

// The caller's buffers must hold 16, 17 and 16 bytes. An id or password that is too long is cut,
// while a bad address becomes empty.
void kp_read_slot(uint32_t slot, char* address, char* id, char* password) {
  slot = validSlot(slot);
  char text[64];
  slotSetting("SYSTEM_IP", slot, text, sizeof text);
  // an address cut to its field could name another host: take it whole or not at all
  if (kp_is_dotted(text)) {
    kp_copy_text(address, 16, text);
  } else {
    if (text[0] != '\0') {
      osPrintf("SYSTEM_IP%s: \"%.20s\" is no address\n", kSuffix[slot], text);
    }
    address[0] = '\0';
  }
  slotSetting("PHONE_ID", slot, text, sizeof text);
  kp_copy_text(id, 17, text);
  slotSetting("PHONE_PASS", slot, text, sizeof text);
  kp_copy_text(password, 16, text);
}

// Slot 1 counts as configured without a look at its setting. With slots 2 and 4 filled but 3
// empty, the order is 1, 2, 1, so slot 4 is not reached.
uint32_t next_server_check(uint32_t slot) {
  bool configured[5] = {false, true, false, false, false};
  for (uint32_t n = 2; n <= 4; ++n) {
    char text[64];
    configured[n] = slotSetting("SYSTEM_IP", n, text, sizeof text) && text[0] != '\0';
  }
  return kp_next_slot(slot, configured);
}

// Loads the slot in use into main_mcb and kp_mcb as well as the caller's buffers. The memcpy calls
// take whole kp_mcb fields, so the buffers must be at least that large, whatever the length of the
// text.
int getServer(char* address, char* id, char* password) {
  kp_read_slot(current_server_index, address, id, password);
  kp_copy_text(main_mcb.server_ip, sizeof main_mcb.server_ip, address);
  kp_copy_text(main_mcb.server_id, sizeof main_mcb.server_id, id);
  kp_copy_text(main_mcb.server_pass, sizeof main_mcb.server_pass, password);
  std::memcpy(kp_mcb.server_ip, address, sizeof kp_mcb.server_ip);
  std::memcpy(kp_mcb.PHONE_ID, id, sizeof kp_mcb.PHONE_ID);
  std::memcpy(kp_mcb.PHONE_PASS, password, sizeof kp_mcb.PHONE_PASS);
  return 1;
}

uint32_t kp_read_aom_port(uint32_t slot) {
  char text[32] = "";
  if (slot >= 1 && slot <= 4) {
    slotSetting("AOM_PORT", slot, text, sizeof text);
  }
  uint32_t value = 0;
  if (!kp_aom_port_value(text, &value)) {
    osPrintf("AOM_PORT%s: \"%.20s\" is no port, 0 taken\n",
             slot >= 1 && slot <= 4 ? kSuffix[slot] : "", text);
    return 0;
  }
  return value;
}

// Also makes the port current in kp_mcb; kp_read_aom_port is the variant without that effect.
uint32_t get_ip_aom_port(uint32_t slot) {
  kp_mcb.aom_port = kp_read_aom_port(slot);
  return kp_mcb.aom_port;
}

int save_current_server_index(uint32_t slot) {
  char text[2] = {static_cast<char>('0' + validSlot(slot)), '\0'};
  return sys_setenv("CURRENT_SVR", text);
}

// A missing or non-numeric setting gives 0, and the value is not forced into 1 to 4, so callers
// must check it before using it as an index.
int get_current_server_index() {
  char text[16] = "";
  sys_getenv_copy("CURRENT_SVR", text, sizeof text);
  return std::atoi(text);
}

int setServer(const char* address, const char* id, const char* password) {
  if (address == nullptr || id == nullptr || password == nullptr) {
    return 0;
  }
  // Stops at the first setting that fails. Those before it keep their new values, but
  // appConfigStore is not called.
  if (sys_setenv("SYSTEM_IP", address) != 0 || sys_setenv("PHONE_ID", id) != 0 ||
      sys_setenv("PHONE_PASS", password) != 0) {
    return 0;
  }
  return appConfigStore();
}

void kp_slots_power_on() {
  current_server_index = 1;
  multi_server_support = 0;
}
