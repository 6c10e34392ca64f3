// The NAT kit's configuration text as the module's NAT set-up writes it,
// line by line, for a global interface and an ICMP default address: the
// golden text of the set-up's tests and the kit's input in its own.
#pragma once

#include <string>

namespace nat_test {

inline std::string moduleText(const std::string& global, const std::string& icmp) {
  return "[[ NAT Application = Section Start ]]\n"
         "NAT = enabled\n"
         "NAT Single Global Address = enabled\n"
         "NAT IP Port Enable = 0, enabled\n"
         "NAT IP Port Interface = 0, " + global + "\n"
         "NAT IP Port Type = 0, global\n"
         "NAT IP Port Enable = 1, enabled\n"
         "NAT IP Port Interface = 1, cpmac1\n"
         "NAT IP Port Type = 1, local\n"
         "NAT Dynamic Global Address = enabled\n"
         "NAT Filter Non Corporate Addresses = enabled\n"
         "NAT Unknown Protocol Filter = disabled\n"
         "NAT Printf = disabled\n"
         "NAT Printf Initialization = disabled\n"
         "NAT Printf Debug = disabled\n"
         "NAT Printf Trace = enabled\n"
         "NAT Printf Data = disabled\n"
         "NAT Printf Error = disabled\n"
         "NAT Logging = disabled\n"
         "NAT Logging Initialization = disabled\n"
         "NAT Logging Trace = disabled\n"
         "NAT Logging Data = disabled\n"
         "NAT Static Entries Enabled = disabled\n"
         "NAT ICMP Default Address = " + icmp + "\n";
}

} // namespace nat_test
