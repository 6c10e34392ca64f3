// Host side of the PPP framework, for the platform, tests and benchmarks;
// firmware code does not include this header.
#pragma once

#include "ppp/pfw.h"

#include <string>
#include <utility>
#include <vector>

// Forgets the framework (its stacks without callbacks, profiles, tasks),
// the secrets and the hooks. For tests between kernels; may be called with
// no kernel running.
void pppHostReset();

// Every text set on a profile, in order, as (parameter name, text); a
// derived profile starts with its base's. Empty for an unknown profile.
std::vector<std::pair<std::string, std::string>> pppHostProfileLog(const PFW_PROFILE_OBJ* profile);
