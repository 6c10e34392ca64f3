// The server's orders besides registration: LED orders in their four forms,
// the alive and set-up requests, the plug-and-play permission and
// re-registration, and the IAP restart. All run in the receive task.
#include "kp_internal.h"

#include "app/app.h"
#include "net/if/net_if.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// After 100 saved tables the next one overwrites the oldest.
inline constexpr uint32_t kSavedTables = 100;
// One table order as it arrived: the time as text and the raw entry bytes before any decoding, so
// entries that are skipped when the LEDs are driven are on record too.
struct SavedLedState {
  char time[60];
  uint8_t table[KP_LED_COUNT];
};
SavedLedState savedLedState[kSavedTables];
// The slot the next table goes to, kept below kSavedTables; once the ring has wrapped, it is also
// the oldest record.
uint32_t gSavedIndex;
// At 1 every table order is recorded; any other value stops the recording and changes nothing in
// how the LEDs are driven.
uint32_t gled_trace = 1;

void saveTable(kp_payload p) {
  SavedLedState& r = savedLedState[gSavedIndex];
  const time_t now = osTime(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: a tm_mon of 0 prints as 01.
  std::snprintf(r.time, sizeof r.time, "%04d-%02d-%02d/%02d-%02d-%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (uint32_t i = 0; i < KP_LED_COUNT; ++i) {
    r.table[i] = p.u8(i);
  }
  // Slot 99 is followed by slot 0, so the write above needs no range check.
  gSavedIndex = (gSavedIndex + 1) % kSavedTables;
}

// Reads a setting back for the summary (never the password).
const char* readBack(const char* key, char* buf, size_t size) {
  // Emptied first, so the caller prints an empty string and not stack bytes if the copy writes
  // nothing.
  buf[0] = '\0';
  sys_getenv_copy(key, buf, size);
  return buf;
}

// An order by a code table; a code outside it only prints its line.
void sendCoded(kp_led_order (*table)(uint8_t, bool*), uint8_t code, uint32_t led,
               const char* what) {
  bool defined = false;
  const kp_led_order order = table(code, &defined);
  if (!defined) {
    osPrintf("Not Defined LED %s = %d\n", what, code);
    return;
  }
  // The codes carry no colour, so colour 1 goes with each of these orders.
  kp_led_order_send(order, led, 1);
}

} // namespace

// The server's LED orders of every form end here, so an order without an event or with an index
// out of range is dropped in one place. The event is tested first: an empty order leaves no trace
// line, even with a bad index. led is unsigned, so one comparison is enough.
void kp_led_order_send(kp_led_order order, uint32_t led, uint8_t colour) {
  if (order.event == KP_LED_NONE) {
    return;
  }
  if (led >= KP_LED_COUNT) {
    kp_trace(KP_TRACE_LEVEL, "KP: LED %u from the server dropped", led);
    return;
  }
  cm_send_to_led_message(order.event, led, colour, order.rate);
}

// Two layouts share this handler, told apart by the current protocol. Under KP the payload is a
// whole table, one byte per LED in the server's numbering; otherwise it is one LED, with the index
// in byte 0 and the flags in byte 1.
void kp_fn_large_led_data(const kp_rx_view& m) {
  const kp_payload p{m.payload, m.payload_length};
  if (kp_mcb.protocol == KP_PROTOCOL_KP) {
    // Saved ahead of the loop, which sleeps after every entry, so the recorded time is that of the
    // arrival.
    if (gled_trace == 1) {
      saveTable(p);
    }
    for (uint32_t i = 0; i < KP_LED_COUNT; ++i) {
      const uint8_t entry = p.u8(i);
      // Bit 0x08 leaves the LED as it is: 0x0a is skipped, 0x02 is passed on. A skipped entry
      // still takes its delay.
      if ((entry & 0x08) == 0) {
        kp_led_order_send(kp_led_state_order(entry), kp_server_index_to_led(i), 1);
      }
      taskDelay(1); // the LED task takes a table at its own pace
    }
    return;
  }
  const uint8_t flags = p.u8(1);
  if ((flags & 0x08) != 0) {
    return;
  }
  // This index is used as it comes, without the mapping the table entries get. For flags 0x85 the
  // line below prints colour 2 (the top two bits) and status 5 (the low three).
  const uint32_t led = p.u8(0);
  osPrintf("[LINE%d] Color:%d, Status:%d\n", static_cast<int>(led + 1), flags >> 6, flags & 0x07);
  kp_led_order_send(kp_led_state_order(flags), led, kp_iap_colour(flags));
}

void iap_fn_aom_led(const kp_rx_view& m) {
  const kp_payload p{m.payload, m.payload_length};
  const uint32_t led = kp_iap_key_to_led(p.u8(7));
  const uint8_t cadence = p.u8(6);
  osPrintf(" led_index = %d, cadence = %d\n", static_cast<int>(led), cadence);
  // Under KP the order is printed but not carried out.
  if (kp_mcb.protocol == KP_PROTOCOL_KP) {
    return;
  }
  sendCoded(kp_iap_cadence_order, cadence, led, "cadence");
}

// Unlike the bit fields of the table form, byte 1 is a whole code looked up in kp_aom_led_order;
// the protocol plays no part.
void kp_fn_aom_kdxor_led(const kp_rx_view& m) {
  const kp_payload p{m.payload, m.payload_length};
  const uint8_t index = p.u8(0);
  // Indices 0 to 63 are accepted, and the test stands before the mapping so that a larger one
  // never reaches it.
  if (index > 63) {
    osPrintf("Led Index[%d] cannot be over 64 \n", index);
    return;
  }
  const uint32_t led = kp_server_index_to_led(index);
  const uint8_t state = p.u8(1);
  osPrintf("led_index = %d, status = %d\n", static_cast<int>(led), state);
  sendCoded(kp_aom_led_order, state, led, "status");
}

void kp_fn_large_aom_alive_req(const kp_rx_view& /*m*/) {
  osPrintf("####### kp_fn_large_aom_alive_req ######## \n");
  kp_fn_large_aom_alive_res();
}

bool check_aom_info(kp_payload p, kp_setup_req* req) {
  const char* why = "";
  if (!kp_parse_setup_req(p, req, &why)) {
    kp_trace(KP_TRACE_LEVEL, "KP: set-up request with a bad %s, ignored", why);
    return false;
  }
  return true;
}

namespace {

// What a key held before the set-up order touched it.
struct KeptSetting {
  const char* key;
  bool had;
  std::string value;
};

KeptSetting keep(const char* key) {
  // Without a buffer the call only asks for the length; a negative one is taken as an unset key.
  const int length = sys_getenv_copy(key, nullptr, 0);
  if (length < 0) {
    return {key, false, {}};
  }
  // One byte more for the terminator, cut off again after the copy: a value of 5 characters is
  // read into 6 bytes.
  std::string value(static_cast<size_t>(length) + 1, '\0');
  sys_getenv_copy(key, value.data(), value.size());
  value.resize(static_cast<size_t>(length));
  return {key, true, value};
}

// Puts the old values back, the last written first: a cut in the middle
// leaves the first keys new and the rest old, as a cut during the store
// itself would.
void putBack(const std::vector<KeptSetting>& kept) {
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const int rc = it->had ? sys_setenv(it->key, it->value.c_str()) : sys_unsetenv(it->key);
    // A key that was absent may still be absent here, if its own store was the one that failed, so
    // a failing unset is not reported.
    if (rc != 0 && it->had) {
      osPrintf("kp_fn_large_aom_setup_req: %s not put back\n", it->key);
    }
  }
}

// The result is false in every case, so save_aom_info can return it directly.
bool storeFailed(const std::vector<KeptSetting>& kept, const char* what) {
  osPrintf("kp_fn_large_aom_setup_req: %s not stored\n", what);
  kp_trace(KP_TRACE_LEVEL, "KP: set-up request: %s not stored, the old settings put back", what);
  putBack(kept);
  return false;
}

} // namespace

bool save_aom_info(const kp_setup_req& req) {
  char ip[16];
  char mask[16];
  char gateway[16];
  char server[16];
  kp_ip_text(req.ip, ip);
  kp_ip_text(req.mask, mask);
  kp_ip_text(req.gateway, gateway);
  kp_ip_text(req.server, server);
  // The rows only point into the text buffers above and into req, which must both last until the
  // loop is done. Mode 0 stores STATIC, any other mode DHCP.
  const struct {
    const char* key;
    const char* value;
  } settings[] = {
      {"NETWORK_MODE", req.mode == 0 ? "STATIC" : "DHCP"},
      {"IPA", ip},
      {"SUBNET_MASK", mask},
      {"IPA_GATEWAY", gateway},
      {"SYSTEM_IP", server},
      {"PHONE_ID", req.phone_id},
      {"PHONE_PASS", req.phone_pass},
      {"AOM_PORT", req.aom_port},
      {"PNP_ENABLE", "FALSE"},
  };
  // A failed store leaves every key as it was: half an identity on the old
  // address would register as some other module.
  std::vector<KeptSetting> kept;
  for (const auto& s : settings) {
    // Kept before the write, so a key whose own write fails is on the list to be put back as well.
    kept.push_back(keep(s.key));
    if (sys_setenv(s.key, s.value) != 0) {
      return storeFailed(kept, s.key);
    }
  }
  // This function does not write these two itself. They are kept ahead of network_save_to_boot so
  // that a failure there or in appConfigStore restores them with the rest.
  kept.push_back(keep("BLINE_MAC0"));
  kept.push_back(keep("BLINE_ESWITCH"));
  if (network_save_to_boot() != 1) {
    return storeFailed(kept, "boot lines");
  }
  if (appConfigStore() != 1) {
    return storeFailed(kept, "configuration record");
  }
  return true;
}

void kp_fn_large_aom_setup_req(const kp_rx_view& m) {
  osPrintf("####### kp_fn_large_aom_setup_req ######## \n");
  kp_setup_req req{};
  if (!check_aom_info({m.payload, m.payload_length}, &req)) {
    return;
  }
  // The server hears back only once everything is stored: a failed store
  // leaves the module as it was, with no answer and no restart.
  if (!save_aom_info(req)) {
    return;
  }
  // Must stay ahead of ifAddrSet and the reset: the answer is started while the interface still
  // has its present address.
  kp_fn_large_aom_setup_res();
  char buf[32];
  osPrintf("=========================================\n");
  osPrintf(" IP AOM Information\n");
  // The summary is read back from the environment and not taken from req, so it shows what was
  // stored. One buffer serves all the lines, each printed before the next read.
  osPrintf(" IP mode = %s\n", readBack("NETWORK_MODE", buf, sizeof buf));
  osPrintf(" IP Addr = %s\n", readBack("IPA", buf, sizeof buf));
  osPrintf(" SUBNET_MASK = %s\n", readBack("SUBNET_MASK", buf, sizeof buf));
  osPrintf(" Gateway = %s\n", readBack("IPA_GATEWAY", buf, sizeof buf));
  osPrintf(" SYSTEM_IP = %s\n", readBack("SYSTEM_IP", buf, sizeof buf));
  osPrintf(" PHONE_ID = %s\n", readBack("PHONE_ID", buf, sizeof buf));
  osPrintf(" AOM PORT = 0x%s\n", readBack("AOM_PORT", buf, sizeof buf));
  osPrintf("=========================================\n");
  char ip[16];
  char gateway[16];
  kp_ip_text(req.ip, ip);
  kp_ip_text(req.gateway, gateway);
  ifAddrSet("esw3", ip);
  routeAdd("0.0.0.0", gateway);
  taskDelay(500);
  app_hw_reset();
}

void kp_fn_aom_register_allowed(const kp_rx_view& m) {
  char server[16];
  bool allowed = false;
  if (!kp_parse_register_allowed({m.payload, m.payload_length}, server, &allowed)) {
    // A failed parse has two meanings: no permission, which ends quietly, or permission without an
    // address, which is reported.
    if (allowed) {
      kp_trace(KP_TRACE_LEVEL, "KP: registration permission without a server address, ignored");
      osPrintf("kp_fn_aom_register_allowed: no server address, ignored\n");
    }
    return;
  }
  osPrintf("[%s: %d] Server Ip = %s\n", "kp_fn_aom_register_allowed", __LINE__, server);
  std::memcpy(kp_mcb.server_ip, server, sizeof kp_mcb.server_ip);
  sys_setenv("SYSTEM_IP", server);
  // Comes after the new address is in kp_mcb and before the two reports, so that what they set off
  // finds the socket refreshed.
  kp_refresh_server_sock();
  kp_report_message(KP_EVENT_MCAST_DONE, 0, 0, nullptr, nullptr);
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void kp_fn_aom_re_register(const kp_rx_view& /*m*/) {
  osPrintf("[%s: %d] AOM Re-register !!!\n", "kp_fn_aom_re_register", __LINE__);
  // With plug-and-play on, the search starts over: the alive timer is stopped and the protocol set
  // back to IAP before the multicast registration is reported. Otherwise only the authentication
  // is dropped and KP_IDLE reported, with the protocol kept.
  if (app_get_pnp_enable_kdxorvane() != 0) {
    if (kp_mcb.alive_timer.running != 0) {
      kp_timer_stop(kp_mcb.alive_timer);
    }
    kp_mcb.proto_search = 0;
    kp_mcb.protocol = KP_PROTOCOL_IAP;
    osPrintf("[KDX Orvane] kp_fn_aom_re_register..Start Registration Process again !!\n");
    kp_report_message(KP_EVENT_MCAST_REGISTER, 0, 0, nullptr, nullptr);
    return;
  }
  osPrintf("[KDX Orvane] Not PnP mode..Start Registration Process again !!\n");
  kp_mcb.auth_success = 0;
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void iap_fn_ipp_restart() {
  if (kp_mcb.protocol != KP_PROTOCOL_IAP) {
    return;
  }
  osPrintf("####### IPT Manager Restart Msg Rx ######## \n");
  kp_mcb.auth_success = 0;
  uint8_t mac[6] = {};
  hwu_get_mac_address(mac);
  unsigned seed = 0;
  // The address bytes are added up: 00 11 22 33 44 55 in hex gives 255. Modules with equal sums
  // get equal waits.
  for (uint8_t b : mac) {
    seed += b;
  }
  // the same wait at every restart of a module, spread over the modules
  std::srand(seed);
  // One to ten steps of 500 ticks, so 500 to 5000, during which the receive task handles nothing
  // else.
  taskDelay((std::rand() % 10 + 1) * 500);
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

// Prints in slot order, not by age: once the ring has wrapped, the newest record is the one just
// before gSavedIndex. Unused slots show an empty time and zeros.
void printSavedLedInfo() {
  osPrintf("=========== Received Led Control Msg Info ===========\n");
  for (const SavedLedState& r : savedLedState) {
    osPrintf("----------------------------------------------------------------\n");
    osPrintf("Rx Time: [%s]\n", r.time);
    for (uint32_t i = 0; i < KP_LED_COUNT; ++i) {
      osPrintf(" %2x ", r.table[i]);
      if (i % 16 == 15) {
        osPrintf("\n");
      }
    }
    osPrintf("\n");
  }
}

// Goes round kp_led_order_send, so the loop keeps the LED limit itself and cuts a larger count.
// The numbers are the module's own, not the server's, and pause is in ticks.
void test_led_control(uint32_t count, uint32_t event, uint32_t rate, uint32_t pause) {
  for (uint32_t led = 0; led < count && led < KP_LED_COUNT; ++led) {
    cm_send_to_led_message(event, led, 1, rate);
    taskDelay(static_cast<int>(pause));
  }
}

void kp_orders_power_on() {
  // Zeroing makes every time an empty string, so the ring can be printed before anything is saved.
  std::memset(savedLedState, 0, sizeof savedLedState);
  gSavedIndex = 0;
  gled_trace = 1;
}
