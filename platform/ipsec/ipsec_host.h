// Host side of the IPsec/IKE suite: its power-on state, a refused call on
// demand, and what it was told and holds, for tests. Firmware code includes
// ipsec.h only.
#pragma once

#include <string>
#include <vector>

// Nothing started, nothing configured, no refusal planned, no calls kept.
void ipsecSuitePowerOn();

// The n-th counted call from now on (1: the next one) is refused without
// a change; 0 plans none. Component start-ups and configuration calls
// count; ipsecShow and ipsecShowIf do not.
void ipsecSuiteFailAt(unsigned n);

struct IpsecSuiteCall {
  std::string name; // "spdAddTunnel", "usrCciInit", ...
  std::string text; // the text given ("" for calls without one)
  int result;
};
// Every counted call since power-on, in order.
const std::vector<IpsecSuiteCall>& ipsecSuiteCalls();
// Why the last refused call was refused ("" when none was).
const std::string& ipsecSuiteLastRefusal();

// What the suite holds: the policies as "SELECTOR,DEST,SOURCE,DIR" in the
// order added, the attached addresses, the peers as "PEER,OWN", and the
// manual ESP SAs in force as "in SPI" / "out SPI".
std::vector<std::string> ipsecSuitePolicies();
std::vector<std::string> ipsecSuiteAttached();
std::vector<std::string> ipsecSuitePeers();
std::vector<std::string> ipsecSuiteManualSAs();
