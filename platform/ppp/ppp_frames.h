// Frames and packets of the link, parsed from outside input and built for
// sending: PPPoE (both stages) with its discovery tags, and the packets of
// the control protocols (code, identifier, length) with their options.
// Parsers take the received length and never read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ppp {

inline constexpr uint16_t ETH_PPPOE_DISCOVERY = 0x8863;
inline constexpr uint16_t ETH_PPPOE_SESSION = 0x8864;
inline constexpr size_t ETH_HDR = 14;
inline constexpr size_t PPPOE_HDR = 6;
inline constexpr size_t PPPOE_MAX_PAYLOAD = 1500 - PPPOE_HDR;
inline constexpr uint16_t PPPOE_MRU_MAX = 1492;

// Discovery codes.
inline constexpr uint8_t PPPOE_PADI = 0x09;
inline constexpr uint8_t PPPOE_PADO = 0x07;
inline constexpr uint8_t PPPOE_PADR = 0x19;
inline constexpr uint8_t PPPOE_PADS = 0x65;
inline constexpr uint8_t PPPOE_PADT = 0xA7;
// Tags.
inline constexpr uint16_t TAG_END_OF_LIST = 0x0000;
inline constexpr uint16_t TAG_SERVICE_NAME = 0x0101;
inline constexpr uint16_t TAG_AC_NAME = 0x0102;
inline constexpr uint16_t TAG_HOST_UNIQ = 0x0103;
inline constexpr uint16_t TAG_AC_COOKIE = 0x0104;
inline constexpr uint16_t TAG_RELAY_SESSION_ID = 0x0110;
inline constexpr uint16_t TAG_SERVICE_NAME_ERROR = 0x0201;
inline constexpr uint16_t TAG_AC_SYSTEM_ERROR = 0x0202;
inline constexpr uint16_t TAG_GENERIC_ERROR = 0x0203;

// PPP protocols.
inline constexpr uint16_t PPP_IP = 0x0021;
inline constexpr uint16_t PPP_IPCP = 0x8021;
inline constexpr uint16_t PPP_LCP = 0xC021;
inline constexpr uint16_t PPP_PAP = 0xC023;
inline constexpr uint16_t PPP_CHAP = 0xC223;

// Control-protocol codes (LCP numbering; IPCP uses 1-7).
inline constexpr uint8_t CP_CONF_REQ = 1;
inline constexpr uint8_t CP_CONF_ACK = 2;
inline constexpr uint8_t CP_CONF_NAK = 3;
inline constexpr uint8_t CP_CONF_REJ = 4;
inline constexpr uint8_t CP_TERM_REQ = 5;
inline constexpr uint8_t CP_TERM_ACK = 6;
inline constexpr uint8_t CP_CODE_REJ = 7;
inline constexpr uint8_t LCP_PROTO_REJ = 8;
inline constexpr uint8_t LCP_ECHO_REQ = 9;
inline constexpr uint8_t LCP_ECHO_REPLY = 10;
inline constexpr uint8_t LCP_DISCARD_REQ = 11;

struct PppoeFrame {
  const uint8_t* dst;
  const uint8_t* src;
  uint16_t etherType;
  uint8_t code;
  uint16_t session;
  const uint8_t* payload; // PPPoE payload, cut to its length field
  size_t payloadLength;
};
// An Ethernet frame of either PPPoE stage, version and type 1; false when it
// is not one or its length field runs past the frame.
bool parsePppoe(const uint8_t* frame, size_t length, PppoeFrame* out);

struct PppoeTag {
  uint16_t type;
  const uint8_t* value;
  uint16_t length;
};
// The tags of a discovery payload up to End-Of-List; false when a tag runs
// past the payload (out then holds those before it).
bool parsePppoeTags(const uint8_t* payload, size_t length, std::vector<PppoeTag>* out);

// A control-protocol packet; bytes after its length field are padding.
struct CpPacket {
  uint8_t code;
  uint8_t id;
  const uint8_t* data; // after the 4-byte header
  size_t dataLength;
};
// false when shorter than 4 bytes or its length is below 4 or past the end.
bool parseCp(const uint8_t* p, size_t n, CpPacket* out);

struct CpOption {
  uint8_t type;
  const uint8_t* data;
  uint8_t length; // of data
};
// false when an option is shorter than 2 bytes or runs past the end.
bool parseCpOptions(const uint8_t* p, size_t n, std::vector<CpOption>* out);

// A session-stage frame for PPP protocol proto around payload; empty when the
// payload does not fit.
std::vector<uint8_t> buildSessionFrame(const uint8_t dst[6], const uint8_t src[6], uint16_t session,
                                       uint16_t proto, const uint8_t* payload, size_t n);
// A discovery frame with the given tags (type and value each).
std::vector<uint8_t> buildDiscoveryFrame(const uint8_t dst[6], const uint8_t src[6], uint8_t code,
                                         uint16_t session, const std::vector<PppoeTag>& tags);
// A control-protocol packet: code, id, length, data.
std::vector<uint8_t> buildCp(uint8_t code, uint8_t id, const uint8_t* data, size_t n);
// Appends an option (type, length, data) to a list of options.
void appendOption(std::vector<uint8_t>& out, uint8_t type, const uint8_t* data, size_t n);

} // namespace ppp
