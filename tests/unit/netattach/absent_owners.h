// Test doubles for what the address helpers take from the interface calls
// (which need attached interfaces), the board and the application core
// (whose libraries pull in the whole start-up). The knobs set what the
// doubles answer.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace absent {

struct Knobs {
  uint32_t natType = 0; // QVP70XX_get_network_type
  uint8_t networkMode = 1;
  uint32_t pppAddrFlag = 0;
  std::string pppLocal;
  std::string pppRemote;
  std::map<std::string, std::string> ifAddr; // interface name -> dotted address
  std::map<std::string, uint32_t> ifMask;    // interface name -> mask (host order)
};
Knobs& knobs();
// Sets the kept boot lines (empty strings end the list) and clears the rest.
void setBootLines(std::initializer_list<const char*> lines);

} // namespace absent
