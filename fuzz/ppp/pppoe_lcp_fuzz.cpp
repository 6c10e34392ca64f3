// Frames and packets as an access concentrator (or anyone on the WAN wire)
// may send them: the PPPoE parsers with the discovery tags, then a run of
// control packets fed to a fresh stack's LCP, IPCP, PAP and CHAP with the
// module's PPPoE profile, negotiating from Req-Sent.
#include "ppp/ppp_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The option texts the module's PPPoE profile ends with.
constexpr struct {
  const char* param;
  const char* text;
} kTexts[] = {
    {"lcp_magicNumber", "Remote:Negotiation Not Required,Not Negotiable:1"},
    {"lcp_magicNumber", "Remote:Range:1,2147483647,0"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c223"},
    {"lcp_authProtocol", "Remote:Alternate:c023"},
    {"lcp_MRU", "Local:Negotiation Not Required,Negotiable:1492"},
    {"lcp_MRU", "Remote:Negotiation Not Required,Not Negotiable:1492"},
    {"lcp_MRU", "Local:Range:576,1492,0"},
    {"lcp_MRU", "Remote:Range:576,1492,0"},
    {"ipcp_ipAddr", "Local:Negotiation Required,Negotiable:"},
    {"ipcp_ipAddr", "Remote:Negotiation Required,Negotiable:"},
};

struct World {
  PFW_OBJ fw{};
  ppp::ProfileValues values;
  World() {
    fw.has.fill(true);
    values = ppp::profileDefaults(fw.has);
    for (const auto& t : kTexts) {
      const int i = ppp::optIndexOfParam(t.param);
      ppp::optionTextApply(values.opts[static_cast<size_t>(i)], ppp::kOptDefs[i].kind, t.text);
    }
    using ppp::Comp;
    using ppp::Inclusion;
    for (Comp c : {Comp::asyncFraming, Comp::sioAdapter}) {
      values.include[static_cast<size_t>(c)] = Inclusion::removed;
    }
    for (Comp c : {Comp::lcp, Comp::ipcp, Comp::end}) {
      values.include[static_cast<size_t>(c)] = Inclusion::statically;
    }
    for (Comp c : {Comp::chap, Comp::pap}) {
      values.include[static_cast<size_t>(c)] = Inclusion::dynamically;
    }
    values.setDefaultRoute = false;
    values.echoInterval = 180;
    values.echoMaxUnacked = 3;
  }
};

volatile size_t g_sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  ppp::PppoeFrame f{};
  if (ppp::parsePppoe(data, size, &f)) {
    std::vector<ppp::PppoeTag> tags;
    ppp::parsePppoeTags(f.payload, f.payloadLength, &tags);
    g_sink = g_sink + tags.size() + f.session;
  }
  // Then the input as packets: a selector byte, a length byte, the packet.
  PFW_STACK_OBJ s(&w.fw, 1, w.values);
  s.connOpen = true;
  s.lcp.begin();
  s.lcp.fsm.open();
  s.lcp.fsm.up();
  s.ipcp.begin();
  s.ipcp.fsm.open();
  s.ipcp.fsm.up();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t sel = data[at];
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* p = data + at + 2;
    switch (sel % 5) {
    case 0:
      s.lcp.fsm.input(p, n);
      break;
    case 1:
      s.ipcp.fsm.input(p, n);
      break;
    case 2:
      s.auth.input(ppp::PPP_PAP, p, n);
      break;
    case 3:
      s.auth.input(ppp::PPP_CHAP, p, n);
      break;
    default:
      s.lcp.fsm.timeout();
      s.ipcp.fsm.timeout();
      break;
    }
    at += 2 + n;
  }
  return 0;
}
