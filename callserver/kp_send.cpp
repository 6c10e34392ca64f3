// Building and sending the module's messages, and the client's traces.
#include "kp_internal.h"

#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/bytes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Registers the key at the first upgrade trace. While the key is still 0, the next call tries
// again.
uint16_t upgrKey() {
  static uint16_t key = 0;
  if (key == 0) {
    key = ql_spy_table_add_entry("UPGR", OFF, 0);
  }
  return key;
}

__attribute__((format(printf, 3, 0))) void traceTo(uint16_t key, uint32_t level, const char* format,
                                                   va_list ap) {
  if (key == 0 || level < XspyGetLevel(key)) {
    return; // the key is off for this level: do not even format
  }
  // Longer texts are cut to 255 characters. The finished line is passed on through "%s", so a
  // percent sign in it is not read as a format.
  char line[256];
  std::vsnprintf(line, sizeof line, format, ap);
  Xspy(key, level, "%s", line);
}

} // namespace

void kp_trace(uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  traceTo(kp_mcb.spy_key, level, format, ap);
  va_end(ap);
}

void kp_trace_upgr(uint32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  traceTo(upgrKey(), level, format, ap);
  va_end(ap);
}

void kp_trace_rx(const char* name, uint32_t type) {
  kp_trace(KP_TRACE_LEVEL, "KP:                         <========   [%s][%u] ", name, type);
}

// Hands out a zeroed buffer of fixed size, or null when memory is short; the caller has to free
// it.
uint8_t* kp_malloc_header() { return static_cast<uint8_t*>(std::calloc(1, KP_MSG_BUF_LEN)); }

void kp_make_header(uint8_t* header, size_t payload_length, uint8_t cls, uint8_t type) {
  kp_header_fill(header, kp_mcb.protocol, kp_mcb.lpm_port, payload_length, cls, type);
}

// Returns 1 in every case, also for an oversized payload, lack of memory or a failed send, so
// callers cannot learn the outcome from it. The buffer is freed right after send returns, so a
// sender must not keep the pointer.
int kp_send_message(uint8_t cls, uint8_t type, const uint8_t* payload, size_t length,
                    kp_sender send, int lpm_port, bool trace) {
  // Checked before the copy, because the buffer does not grow with the payload.
  if (length > KP_MAX_PAYLOAD) {
    return 1;
  }
  uint8_t* buf = kp_malloc_header();
  if (buf == nullptr) {
    osPrintf("kp_send_message: no memory for %s\n", kp_sent_name(cls, type));
    return 1;
  }
  kp_make_header(buf, length, cls, type);
  // A negative lpm_port keeps what kp_make_header took from kp_mcb. Otherwise bytes 2 and 3 are
  // overwritten, high byte first: 6000 is 0x1770 and goes in as 17 70.
  if (lpm_port >= 0) {
    bytes::put_be16(buf + 2, static_cast<uint16_t>(lpm_port));
  }
  if (payload != nullptr) {
    std::memcpy(buf + KP_HEADER_LEN, payload, length);
  }
  if (trace) {
    kp_trace(KP_TRACE_LEVEL, "KP: [%20s]  ========> ", kp_sent_name(cls, type));
  }
  // The length to send is read back from bytes 4 and 5 of the finished header, so the datagram and
  // its own length field agree.
  const kp_tx_result r = send(buf, static_cast<int>(bytes::get_be16(buf + 4)));
  std::free(buf);
  if (r == kp_tx_result::sent) {
    taskDelay(1);
  }
  return 1;
}

namespace {
// Lets kp_class_for pick the class from the flavour and type. The registration requests bypass
// this and name KP_CLASS_WIDE themselves.
int sendWide(uint8_t type, const uint8_t* payload, size_t length) {
  return kp_send_message(kp_class_for(kp_mcb.protocol, type), type, payload, length);
}
} // namespace

int kp_fn_wide_event_data(uint8_t code, uint8_t key) {
  uint8_t p[2];
  kp_event_payload(p, kp_mcb.protocol, code, key);
  return sendWide(WIDE_EVENT_DATA, p, sizeof p);
}

int kp_fn_wide_initial_req() {
  const uint8_t p[1] = {0};
  return sendWide(WIDE_INITIAL_REQ, p, sizeof p);
}

// Consists of the header alone.
int kp_fn_wide_initial_end() { return sendWide(WIDE_INITIAL_END, nullptr, 0); }

int kp_fn_wide_upgrade_lock(uint32_t lock) {
  const uint8_t p[2] = {static_cast<uint8_t>(lock != 0 ? 1 : 0), 0};
  return sendWide(WIDE_UPGRADE_LOCK, p, sizeof p);
}

int kp_fn_wide_program_busy(uint32_t busy) {
  const uint8_t p[2] = {static_cast<uint8_t>(busy != 0 ? 1 : 0), 0};
  return sendWide(WIDE_PROGRAM_BUSY, p, sizeof p);
}

int kp_fn_wide_data_req(uint8_t data_id) {
  const uint8_t p[2] = {0, data_id};
  return sendWide(WIDE_DATA_REQ, p, sizeof p);
}

int kp_fn_wide_request_aominfo() {
  const uint8_t p[4] = {1, 1, 0, 0};
  return sendWide(WIDE_REQUEST_AOMINFO, p, sizeof p);
}

// The KP form carries the MAC address and goes through kp_tx_rotation, which alternates between
// the signal and the media port. The IAP form carries the ports, own address, place mode and
// version number, and takes the ordinary path through sendWide.
int kp_fn_wide_link_test() {
  if (kp_mcb.protocol == KP_PROTOCOL_KP) {
    uint8_t mac[6] = {};
    hwu_get_mac_address(mac);
    uint8_t p[KP_LINK_TEST_LEN];
    kp_fill_kp_link_test(p, mac);
    return kp_send_message(KP_CLASS_WIDE, WIDE_LINK_TEST, p, sizeof p, kp_tx_rotation);
  }
  char version[16];
  kp_image_version(version, sizeof version);
  uint8_t p[IAP_LINK_TEST_LEN];
  kp_fill_iap_link_test(p, kp_mcb.aom_port, kp_mcb.lpm_port, kp_mcb.own_ip, kp_mcb.place_mode,
                        kp_version_number(version));
  return sendWide(WIDE_LINK_TEST, p, sizeof p);
}

namespace {
int sendAomAnswer(uint8_t type) {
  // The first byte is 1 and the initializer sets the rest to zero.
  uint8_t p[KP_AOM_ANSWER_LEN] = {1};
  return kp_send_message(KP_CLASS_LARGE, type, p, sizeof p);
}
} // namespace

int kp_fn_large_aom_alive_res() { return sendAomAnswer(LARGE_AOM_ALIVE_RES); }
int kp_fn_large_aom_setup_res() { return sendAomAnswer(LARGE_AOM_SETUP_RES); }

// Index 0 gives 9 and index 11 gives 58. From 12 on the result is 255, which is not in the table
// and so marks an index without an id.
uint8_t kp_get_req_data_sid(uint32_t index) {
  static constexpr uint8_t ids[12] = {9, 19, 17, 14, 34, 29, 24, 15, 18, 59, 60, 58};
  return index < 12 ? ids[index] : 255;
}
