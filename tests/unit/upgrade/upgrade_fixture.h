// The upgrade in a test kernel on a scratch flash image: firmware files made
// from the format tables, what the upgrade asked of the LEDs, the call
// server and the reset, and the bytes of a flash section.
#pragma once

#include "kernel_fixture.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace upg_test {

using Bytes = std::vector<uint8_t>;

// A firmware file: the 25-byte wrapper, the nine big-endian header words
// and the code. The sums are computed unless set.
struct Firmware {
  std::string vendor = "TAVIRON";
  std::string version = "0123";
  std::string date = "2024-05-06";
  uint32_t magic = 0x4D534F50;
  uint32_t options = 0x2;
  uint32_t offset = 36;
  uint32_t dest = 0x94000000;
  uint32_t exec = 0x94000400;
  uint32_t next = 0;
  Bytes code;
  Bytes tail;              // bytes behind the code
  int64_t codeLength = -1; // -1: code.size()
  int64_t headerSum = -1;  // -1: the sum of the four words
  int64_t codeSum = -1;    // -1: the sum of the code bytes
  Bytes bytes() const;
};

// Code bytes of a pattern of its own for each seed.
Bytes pattern(size_t size, uint8_t seed);

struct LedMessage {
  uint32_t event, led, colour, rate;
};

// What the upgrade asked of the rest of the module.
struct Doubles {
  int led[64] = {};                 // the direct LED writes
  std::vector<int> bands;           // LEDs lit after each KPLED_Upgrade band: the count
  std::vector<LedMessage> messages; // led_report_message
  std::vector<uint32_t> unlocks;    // kp_fn_wide_upgrade_lock
  int resets = 0;
  unsigned long resetTick = 0;
  std::string resetReason;
};
Doubles& doubles();

// The bytes of a flash section, and its base and size.
Bytes section(const char* name, uint32_t length = 0);
uint32_t sectionBase(const char* name);
uint32_t sectionSize(const char* name);

// Runs body in a fresh kernel (virtual time unless said) on a fresh flash
// image, with storage started and the upgrade's statics and the doubles
// cleared.
void run(const std::function<void()>& body, const aom_test::RunOptions& options = {});
// Tests against real peers run on a clock 50 times faster than the host's:
// the peers answer in time, the module's waits and time-outs pass quickly.
inline constexpr aom_test::RunOptions kPeers{OsClockMode::scaled, 100, true, 50};
// Runs body in a task of its own (priority 100) and waits for it to end or
// to be ended by the reset double.
void inTask(const std::function<void()>& body);

std::string console();

} // namespace upg_test
