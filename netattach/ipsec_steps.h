// The set-ups' step tables and what runs them; shared by the IPsec files.
#pragma once

#include "ipsec/ipsec.h"

#include <cstddef>
#include <span>

// One call of a set-up: its text is pattern with each "%s" replaced, in
// order, by the value fill names: o the own address, p the peer's, k the
// tunnel's pre-shared key, m the manual-key set-up's, a its ESP key.
struct ipsec_step {
  int (*call)(const char* text);
  const char* pattern;
  const char* fill;
  const char* failure; // printed when the call fails
  const char* after;   // printed when it succeeds (NULL: nothing)
};

struct ipsec_values {
  const char* own;
  const char* peer;
};

// What a set-up added, so that a failed one can be taken back.
inline constexpr size_t IPSEC_ADDED_MAX = 8;
struct ipsec_added {
  char policies[IPSEC_ADDED_MAX][IPSEC_TEXT_MAX + 1] = {};
  size_t policy_count = 0;
  bool attached = false;
  bool other_traffic = false;
};

// Builds a step's text into out (size bytes): false when it does not fit
// or a key setting holds no valid key (said on the console, never the key).
bool ipsec_fill(char* out, size_t size, const char* pattern, const char* fill, const ipsec_values& v);
// Runs the steps in order; the first that fails prints its message and
// ends the run with -1. 0 when all succeeded. Texts holding keys are wiped
// after their call.
int ipsec_run_steps(std::span<const ipsec_step> steps, const ipsec_values& v, ipsec_added* added);

// The tunnel set-up, keeping what it added in *added.
int ipsec_tunnel_init(const char* own, const char* peer, ipsec_added* added);
// Removes what a set-up added, quietly.
void ipsec_undo(const ipsec_values& v, const ipsec_added& added);

// Zeroes a buffer that held a key, in a way the compiler keeps.
void ipsec_wipe(void* buffer, size_t size);
