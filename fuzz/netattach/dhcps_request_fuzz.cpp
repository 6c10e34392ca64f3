// Messages as any PC on the PC port may send them to the DHCP server: a
// short run of them through the request parser, the lease table's handlers
// and the reply with its frame, on a table with a reservation.
#include "netattach/dhcps_internal.h"

#include "net/sock/sock.h"
#include "storage/appconfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMessages = 4;
volatile uint32_t g_sink;

// The table as the server's start fills it, made once and copied for each input.
void freshTable() {
  static dhcpsLeaseEntry filled[DHCPS_LEASE_ENTRIES];
  static bool made = false;
  if (!made) {
    dhcps_reserved_entry& e = gw_config_record.dhcps_reserved[0];
    e.used = 1;
    std::snprintf(e.ip, sizeof e.ip, "192.168.100.10");
    std::snprintf(e.mac, sizeof e.mac, "001122334455");
    dhcpsIpAddr = net::inet_addr("192.168.100.1");
    dhcpsIpMask = net::inet_addr("255.255.255.0");
    dhcps_FillLeaseTable();
    std::memcpy(filled, dhcpsLeaseTab, sizeof filled);
    made = true;
  }
  std::memcpy(dhcpsLeaseTab, filled, sizeof filled);
}

} // namespace

// The input: up to kMessages messages, each a length byte pair (big-endian)
// and that many bytes (cut at the receive buffer's size).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  freshTable();
  static uint8_t rx[DHCPS_RX_BUFFER];
  uint32_t now = 1000;
  for (size_t m = 0; m < kMessages && size >= 2; ++m) {
    size_t n = (static_cast<size_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    n = n < size ? n : size;
    n = n < sizeof rx ? n : sizeof rx;
    std::memcpy(rx, data, n);
    data += n;
    size -= n;
    dhcps_request r{};
    if (!dhcps_parse_request(rx, n, &r)) {
      continue;
    }
    if (r.msgType == DHCPS_DISCOVER) {
      dhcps_process_discover(&r, now);
    } else if (r.msgType == DHCPS_REQUEST) {
      dhcps_process_request(&r, now);
    } else if (r.msgType == DHCPS_RELEASE) {
      dhcps_process_release(&r);
    }
    dhcps_age_table(now += 40 * 500);
    if (r.replyType != 0) {
      static uint8_t reply[DHCPS_REPLY_LENGTH];
      static uint8_t frame[DHCPS_FRAME_BUFFER];
      const uint8_t mac[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa3};
      const size_t len = gw_dhcpsConstrReply(&r, r.replyType, reply);
      g_sink = g_sink + static_cast<uint32_t>(dhcps_build_frame(reply, len, mac, frame)) + frame[41];
    }
  }
  return 0;
}
