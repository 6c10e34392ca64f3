// Frames as anyone on the LAN or the PC port may send them, through what
// the receive hooks read: the ARP conflict check and the reply that defends
// the address, the conflict-end check, the DHCP reply rewrite and the PC
// side's DHCP checks. The frame sits in a buffer of exactly its length.
#include "netattach/na_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {
volatile uint32_t g_sink;
constexpr uint8_t MAC[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int length = static_cast<int>(size > 2000 ? 2000 : size);
  const std::unique_ptr<uint8_t[]> f(new uint8_t[length == 0 ? 1 : length]);
  std::memcpy(f.get(), data, static_cast<size_t>(length));
  // our address: the frame's ARP sender address when it has one, so that
  // the claim paths are reached
  uint32_t own = 0x0301A8C0;
  if (length >= 32) {
    std::memcpy(&own, f.get() + 28, 4);
  }
  const arp_claim claim = eth_arp_claim(f.get(), length, MAC, own);
  g_sink = g_sink + static_cast<uint32_t>(claim);
  if (claim == arp_claim::request) {
    uint8_t reply[NA_ARP_FRAME];
    arp_defence_frame(MAC, f.get(), own, reply);
    g_sink = g_sink + reply[0] + reply[NA_ARP_FRAME - 1];
  }
  const uint8_t host[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  g_sink = g_sink + (eth_arp_request_from(f.get(), length, length >= 12 ? f.get() + 6 : host, own) ? 1U : 0U);
  g_sink = g_sink + (eth_is_arp(f.get(), length) ? 1U : 0U) + (eth_dhcp_client_broadcast(f.get(), length) ? 1U : 0U) +
           (eth_dhcp_server_reply(f.get(), length) ? 1U : 0U);
  // a reply to whatever destination the frame names
  if (length >= 6 && eth_dhcp_reply_to(f.get(), length, f.get())) {
    eth_dhcp_reply_rewrite(f.get());
    g_sink = g_sink + f[24] + f[25];
  }
  return 0;
}
