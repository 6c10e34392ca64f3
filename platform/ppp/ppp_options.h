// The option texts of a profile and what they mean in a negotiation: which
// options this end asks for and with what value, what it accepts from the
// peer, and what it proposes instead. Shared by LCP and IPCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ppp {

enum class CpProto : uint8_t { lcp, ipcp };

// How an option's value is written and encoded.
enum class OptKind : uint8_t {
  mru,     // decimal, 2 bytes
  accm,    // hexadecimal, 4 bytes
  auth,    // hexadecimal protocol: c223 (CHAP, MD5 appended) or c023 (PAP)
  magic,   // decimal, 4 bytes
  flag,    // no value, no data
  fcs,     // decimal, 1 byte
  vjc,     // hexadecimal bytes: protocol, max slot id, compress slot id
  address, // dotted, 4 bytes
};

struct OptDef {
  const char* param; // profile parameter
  CpProto proto;
  uint8_t type; // option type on the wire
  OptKind kind;
};

inline constexpr OptDef kOptDefs[] = {
    {"lcp_MRU", CpProto::lcp, 1, OptKind::mru},
    {"lcp_ACCM", CpProto::lcp, 2, OptKind::accm},
    {"lcp_authProtocol", CpProto::lcp, 3, OptKind::auth},
    {"lcp_magicNumber", CpProto::lcp, 5, OptKind::magic},
    {"lcp_PFCompression", CpProto::lcp, 7, OptKind::flag},
    {"lcp_ACFCompression", CpProto::lcp, 8, OptKind::flag},
    {"lcp_fcsAlternatives", CpProto::lcp, 9, OptKind::fcs},
    {"ipcp_vjcParams", CpProto::ipcp, 2, OptKind::vjc},
    {"ipcp_ipAddr", CpProto::ipcp, 3, OptKind::address},
    {"ipcp_primaryDnsAddr", CpProto::ipcp, 129, OptKind::address},
    {"ipcp_secondaryDnsAddr", CpProto::ipcp, 131, OptKind::address},
};
inline constexpr size_t kOptCount = sizeof kOptDefs / sizeof kOptDefs[0];

// Index into kOptDefs of a wire option, or -1.
int optIndex(CpProto proto, uint8_t type);
// Index of a parameter name, or -1.
int optIndexOfParam(const char* param);

using Bytes = std::vector<uint8_t>;

// One side of an option: what this end asks ("Local") or accepts ("Remote").
struct OptSide {
  bool configured = false;
  bool required = false;
  bool negotiable = false;
  bool hasValue = false;
  Bytes value;
  bool hasRange = false;
  uint32_t low = 0;
  uint32_t high = 0;
  std::vector<Bytes> alternates;
};

struct OptConfig {
  OptSide local;
  OptSide remote;
};

// Applies one option text (see ppp/pfw.h) to cfg; false, with cfg as it
// was, for a text the option does not take.
bool optionTextApply(OptConfig& cfg, OptKind kind, const char* text);

// Encodes a value text of the kind; false when it is none.
bool optionValueParse(OptKind kind, const char* text, Bytes* out);

// Whether option data of this length is well formed for the kind.
bool optionLengthValid(OptKind kind, size_t dataLength);
// The data as a big-endian number (the numeric kinds).
uint32_t optionNumber(const uint8_t* data, size_t n);

// The peer's request agrees with what the side accepts. An all-zero
// address is a request for one, which only a value of ours answers.
bool sideAccepts(const OptSide& side, OptKind kind, const uint8_t* data, size_t n);
// Whether a value the peer proposes for our own option may be taken.
bool sideMayTake(const OptSide& side, OptKind kind, const uint8_t* data, size_t n);
// What to propose instead of an unacceptable request; false when nothing.
// random gives a magic number.
bool sideSuggest(const OptSide& side, OptKind kind, uint32_t (*random)(), Bytes* out);
// Whether this end asks for the option at all, and the value it starts with.
bool sideAsks(const OptSide& side, OptKind kind, Bytes* start);

} // namespace ppp
