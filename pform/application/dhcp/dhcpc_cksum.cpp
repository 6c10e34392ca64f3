// The UDP checksum of the raw frames the DHCP client and the PC-side server
// build themselves.
#include "dhcp/dhcpc.h"

#include "os/bytes.h"

namespace {

constexpr uint32_t kIpHeader = 20;
constexpr uint8_t kProtoOffset = 9;
constexpr uint8_t kSourceOffset = 12;

uint32_t sumWords(const uint8_t* p, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    sum += bytes::get_be16(p + i);
  }
  return sum;
}

uint16_t fold(uint32_t sum) {
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<uint16_t>(sum);
}

} // namespace

uint16_t gw_utCalculateUdpCksum(uint8_t* ipHeader, uint32_t udpLength) {
  uint8_t* udp = ipHeader + kIpHeader;
  uint32_t length = udpLength;
  if ((length & 1) != 0) {
    udp[length++] = 0;
  }
  // the pseudo header: both addresses, the protocol and the UDP length
  uint32_t sum = sumWords(ipHeader + kSourceOffset, 8) + ipHeader[kProtoOffset] + udpLength;
  sum += sumWords(udp, length);
  return static_cast<uint16_t>(~fold(sum));
}
