// The switch calls the set-ups make, recorded on their way to the switch
// model (the test executable links with --wrap for each of them), and the
// state the model ends with.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace switch_calls {

// One line per call, in the set-ups' terms: "add 100 7/4", "pvid 3=100",
// "pri 3=5" (priority 0 of port 3 to 5), "fwd 100 7/7", "cfg 3 1=0", "map 3 2=7".
std::vector<std::string>& log();

struct Vlan {
  unsigned members;
  unsigned untagged;
  unsigned fwdAll;
  unsigned fwdUnregistered;
  bool operator==(const Vlan&) const = default;
};
struct State {
  std::map<int, Vlan> vlans; // by id
  int pvid[4];               // [1] LAN, [2] PC, [3] VIRT
  int pri[4];                // what priority 0 becomes on each port (-1: never set)
};
// The model's VLAN table and port ids (from eswShow) with the priority
// maps the recorded calls set since the last clear.
State state();
void clear();

} // namespace switch_calls
