/*
 * Builds Ethernet frames as plain bytes, handles the veth links they travel over, and lets a task
 * wait for results from the device thread. The link helpers turn netlink results into true or
 * false. A link from wire() stays until dropLink() removes it or the namespace ends.
 */
#include "netns_support.h"

#include "net/drv/host_io.h"
#include "net/drv/netlink.h"
#include "os/kernel.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace nettest {

namespace {
void mac(const char* text, uint8_t* out) {
  unsigned v[6] = {};
  std::sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  for (int i = 0; i < 6; ++i) {
    out[i] = static_cast<uint8_t>(v[i]);
  }
}
} // namespace

Bytes frame(const char* dst, const char* src, uint16_t type, int vid, int pcp, const Bytes& payload) {
  uint8_t head[18];
  mac(dst, head);
  mac(src, head + 6);
  size_t n = 12;
  if (vid >= 0) {
    // Priority fills the top three bits and the VLAN number the low ones: pcp 5 with vid 2 gives
    // 0xA002.
    const auto tci = static_cast<uint16_t>((pcp << 13) | vid);
    head[n++] = 0x81;
    head[n++] = 0x00;
    head[n++] = static_cast<uint8_t>(tci >> 8);
    head[n++] = static_cast<uint8_t>(tci);
  }
  head[n++] = static_cast<uint8_t>(type >> 8);
  head[n++] = static_cast<uint8_t>(type);
  Bytes f(head, head + n);
  f.reserve(n + payload.size() + 60);
  for (uint8_t b : payload) {
    f.push_back(b);
  }
  if (f.size() < 60) {
    f.resize(60, 0);
  }
  return f;
}

std::string hex(const Bytes& b) {
  std::string s;
  char two[3];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    s += two;
  }
  return s;
}

bool wire(const char* name, const char* peer) {
  // Only the peer is brought up; the end called name is left as created.
  return netdrv::nl::vethCreate(name, peer, nullptr) == 0 && netdrv::ifSetUp(peer, true) == 0;
}

void dropLink(const char* name) {
  const int i = netdrv::ifIndexOf(name);
  if (i > 0) {
    netdrv::nl::linkDelete(i);
  }
}

bool setUp(const char* name, bool up) { return netdrv::ifSetUp(name, up) == 0; }

bool waitFor(const std::function<bool()>& pred) {
  bool ok = false;
  for (int i = 0; i < 600 && !ok; ++i) {
    // The tick comes before pred(), so even a condition that already holds costs one tick.
    taskDelay(1);
    ok = pred();
    if (!ok) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return ok;
}

} // namespace nettest
