// The IPsec commands in a test kernel: storage on a scratch image, the
// executive, the suite at power-on, and the module's address OWN on the
// switch interface.
#pragma once

#include "os/host.h"

#include <functional>
#include <string>
#include <vector>

namespace ipsec_test {

inline constexpr const char* OWN = "127.0.0.1";
inline constexpr const char* PEER = "127.0.0.2";
inline constexpr const char* OTHER = "127.0.0.3";

// The delivered keys: no console line may hold one.
inline constexpr const char* DELIVERED_KEYS[] = {"mordafinch", "plumbergate",
                                                 "9d1c47b0e25a83f6c07e19b4a2d5f380"};

// Runs body in a fresh kernel (virtual time unless said) as described above.
void run(const std::function<void()>& body, OsClockMode clock = OsClockMode::virt);
// The console since the last call.
std::string console();
// The suite's calls since power-on as "name text" ("name" alone without a text).
std::vector<std::string> calls();

} // namespace ipsec_test
