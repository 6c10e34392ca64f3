// The NAT kit's own pieces: the configuration read from the keyword text,
// the engine's whole state, and the nftables text made from it.
#pragma once

#include "nat/nat.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nat {

enum class PortType : uint8_t { none, global, local };

struct Port {
  bool enabled = false;
  bool named = false; // an interface line was read (the name may be empty)
  std::string ifName;
  PortType type = PortType::none;
};

struct Config {
  bool enabled = false;
  bool singleGlobal = false;
  bool unknownProtocolFilter = false;
  bool staticEntries = false;
  uint32_t icmpDefault = 0; // network order; 0 = none
  std::array<Port, NAT_PORTS> ports{};
};

struct Forward {
  uint32_t local; // network order
  uint16_t localPort;
  uint16_t globalPort;
};

struct State {
  bool started = false; // natInit ran with "NAT = enabled"
  Config cfg;
  std::vector<uint16_t> ftpPorts;
  std::vector<Forward> tcp;
  std::vector<Forward> udp;
};

// Reads the keyword text (at most NAT_CONFIG_TEXT_SIZE bytes of it) into a
// fresh configuration. Each refused line adds its "NAT: ..." message to
// errors; the rest still counts.
Config parseConfig(const char* text, std::vector<std::string>* errors);

// An interface name the rules can carry: 1-15 letters, digits, '.', '-', '_'.
bool ifNameValid(const std::string& name);

// The nftables text that makes the kernel's tables what the state says:
// it replaces the kit's table whole (or only removes it when the engine is
// not started).
std::string renderRules(const State& s);

// The name of the kit's table in the "ip" family.
inline constexpr const char* TABLE = "aom_nat";

} // namespace nat
