// Helpers of the driver and interface tests that use real interfaces: the
// process's own network namespace, veth wires, waiting for the device thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// TRUE when the test process runs in a network namespace of its own.
bool privateNetns();

#define NEED_PRIVATE_NETNS()                                                                       \
  do {                                                                                             \
    if (!privateNetns()) {                                                                         \
      GTEST_SKIP() << "no network namespace of our own (unshare refused)";                         \
    }                                                                                              \
  } while (0)

namespace nettest {

using Bytes = std::vector<uint8_t>;

// dst and src as "aa:bb:..", then the EtherType (and a VLAN tag when vid >= 0),
// padded to 60 bytes.
Bytes frame(const char* dst, const char* src, uint16_t type, int vid = -1, int pcp = 0,
            const Bytes& payload = {});
std::string hex(const Bytes& b);

// A veth pair; false when it cannot be made.
bool wire(const char* name, const char* peer);
void dropLink(const char* name);
bool setUp(const char* name, bool up);

// At task level: waits in host time for the device thread, a tick at a time
// so that its interrupts run, until pred() holds (about 3 s at most).
bool waitFor(const std::function<bool()>& pred);

} // namespace nettest
