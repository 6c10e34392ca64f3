// Datagrams as a DHCP server (or anyone on the LAN) may send them to the
// client's port: the option walk, the acceptance checks in both modes,
// every value the client reads from the index, and the plug-and-play
// vendor text.
#include "pform/application/dhcp/dhcpc_internal.h"

#include "os/console.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {
volatile uint32_t g_sink;

void quiet(const char* /*text*/, size_t /*length*/) {}

void read_index(const dhcp_opt_list index) {
  char text[256];
  uint32_t v = 0;
  for (int slot = 0; slot < DHCP_OPT_SLOTS; ++slot) {
    g_sink = g_sink + static_cast<uint32_t>(dhcpc_opt_len(index, slot));
    if (dhcpc_opt_has(index, slot)) {
      const size_t n = dhcpc_opt_len(index, slot);
      const uint8_t* value = dhcpc_opt_value(index, slot);
      for (size_t i = 0; i < n; ++i) {
        g_sink = g_sink + value[i];
      }
      g_sink = g_sink + static_cast<uint32_t>(dhcpc_opt_text(index, slot, text, sizeof text));
      g_sink = g_sink + (dhcpc_opt_addr(index, slot, &v) ? v : 0) + (dhcpc_opt_be32(index, slot, &v) ? v : 0);
    }
  }
}

void vendor(const char* text) {
  dhcpc_vendor_info info{};
  g_sink = g_sink + static_cast<uint32_t>(checkKDXOrOption(text) + dhcpc_parse_vendor(text, &info));
  g_sink = g_sink + static_cast<uint32_t>(std::strlen(info.host) + std::strlen(info.dir)) + info.vlan_id;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  osConsoleSetSink(quiet);
  // the receive buffer holds 752 bytes; the message exactly as received
  const size_t n = std::min(size, DHCP_BUF_LEN);
  const std::unique_ptr<uint8_t[]> msg(new uint8_t[n == 0 ? 1 : n]);
  std::memcpy(msg.get(), data, n);
  // a request the reply answers, so the walk is reached
  uint8_t sent[DHCP_BUF_LEN] = {};
  sent[DHO_HLEN] = 6;
  if (n >= DHCP_OPTIONS_AT) {
    std::memcpy(sent + DHO_XID, msg.get() + DHO_XID, 4);
    std::memcpy(sent + DHO_CHADDR, msg.get() + DHO_CHADDR, 16);
  }
  for (bool pnp : {false, true}) {
    dhcp_opt_list index;
    const dhcpc_reply r = dhcpc_check_reply(msg.get(), n, sent, index, pnp);
    g_sink = g_sink + static_cast<uint32_t>(r.verdict) + static_cast<uint32_t>(r.type);
    read_index(index);
    vendor(r.vendor);
  }
  char text[256];
  const size_t t = std::min(size, sizeof text - 1);
  std::memcpy(text, data, t);
  text[t] = '\0';
  vendor(text);
  strtrim(text);
  return 0;
}
