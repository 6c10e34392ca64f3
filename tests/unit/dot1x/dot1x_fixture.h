// The supplicant on the switch device with no wires behind it: what it sends
// is caught at the driver's send routine (with its tick), frames are handed
// to the EAPOL layer's receive routine as the network task would, and key
// requests to the driver are recorded on their way.
#pragma once

#include "netattach/dot1x_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dot1x_test {

using Bytes = std::vector<uint8_t>;

struct Sent {
  unsigned long tick;
  Bytes frame; // the whole Ethernet frame
  uint8_t type() const { return frame.size() > 15 ? frame[15] : 0xFF; }
  Bytes body() const; // the EAPOL body, by its stated length
};
std::vector<Sent>& sent();
// The sent frames of one EAPOL type.
std::vector<Sent> sentOfType(uint8_t type);

// Key requests (DOT1X_EIOCSKEY) the drivers were given.
std::vector<DOT1X_KEY_REQ>& keyRequests();

inline constexpr uint8_t AUTHENTICATOR[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr uint8_t MODULE_MAC[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};

// An EAPOL frame from the authenticator to the group address, padded to 60
// bytes; stated is the header's body length (default: the body's).
Bytes eapolFrame(uint8_t type, const Bytes& body, int stated = -1);
Bytes eapRequest(uint8_t id, uint8_t type, const Bytes& data);
Bytes eapCode(uint8_t code, uint8_t id);
// Request/MD5-Challenge with a value.
Bytes md5Request(uint8_t id, const Bytes& value);

// Hands a frame to the attachment as the driver framework does.
void deliver(DOT1X_EAPOL_ENTRY* e, const Bytes& frame);
// The console since the last call, with the logger's task prefix taken off
// its lines.
std::string console();
// Lets the supplicant's task run.
void settle();
void seconds(int n);

// Loads and starts the switch (or, nat, MAC unit 0), makes the EAPOL table
// and the attachment, and catches its sends (catchSends false: the driver's
// own send routine stays).
DOT1X_EAPOL_ENTRY* attach(bool nat = false, bool catchSends = true);

class Dot1x : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
};

} // namespace dot1x_test
