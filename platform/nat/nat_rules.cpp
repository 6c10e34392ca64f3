// The engine's state as one nftables text that replaces the kit's table
// whole, so the kernel never holds half of a change.
#include "nat_internal.h"

#include <arpa/inet.h>

#include <cstdio>

namespace nat {
namespace {

// Turns a state into nftables text. renderRules sorts the ports into a local and a global side
// through sidesOf, builds interface matches from them with match, and then appends chains to one
// string with the small writers chainStart, line and chainEnd. With a side missing it writes a
// lone forward chain that drops. The functions keep no state between calls, so equal states give
// equal text.
std::string dotted(uint32_t addr) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// `iifname "a"` or `iifname { "a", "b" }`, with "!= " when negated.
std::string match(const char* what, const std::vector<std::string>& names, bool negated = false) {
  // Needs at least one name, since an empty set is not valid nft syntax; renderRules returns
  // before calling it with an empty list.
  std::string s = std::string(what) + (negated ? " != " : " ");
  if (names.size() == 1) {
    return s + "\"" + names[0] + "\"";
  }
  s += "{ ";
  for (size_t i = 0; i < names.size(); ++i) {
    s += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
  }
  return s + " }";
}

struct Sides {
  std::vector<std::string> local;
  std::vector<std::string> global;
  bool anyGlobal = false; // a global port without a name: every interface but the local ones
};

Sides sidesOf(const Config& c) {
  Sides s;
  for (const Port& p : c.ports) {
    if (!p.enabled || !p.named) {
      continue;
    }
    if (p.type == PortType::local && !p.ifName.empty()) {
      s.local.push_back(p.ifName);
    } else if (p.type == PortType::global) {
      // An unnamed global port stands for every interface that is not local, while an unnamed
      // local port adds nothing.
      if (p.ifName.empty()) {
        s.anyGlobal = true;
      } else {
        s.global.push_back(p.ifName);
      }
    }
  }
  return s;
}

void line(std::string* out, const std::string& text) { *out += "\t\t" + text + "\n"; }

void chainStart(std::string* out, const char* name, const char* type, const char* hook,
                const char* priority, const char* policy) {
  *out += std::string("\tchain ") + name + " {\n\t\ttype " + type + " hook " + hook + " priority " +
          priority + "; policy " + policy + ";\n";
}

void chainEnd(std::string* out) { *out += "\t}\n"; }

void forwards(std::string* out, const char* proto, const std::vector<Forward>& table,
              const std::string& fromGlobal) {
  // An entry with global port 8080 and local port 80 becomes "tcp dport 8080 dnat to" the local
  // address with ":80", limited to packets arriving from the global side.
  for (const Forward& f : table) {
    char rule[160];
    std::snprintf(rule, sizeof rule, "%s %s dport %u dnat to %s:%u", fromGlobal.c_str(), proto,
                  f.globalPort, dotted(f.local).c_str(), f.localPort);
    line(out, rule);
  }
}

} // namespace

std::string renderRules(const State& s) {
  // Deleting a missing table is an error, so the first line declares it, which does nothing if it
  // already exists. The delete then works on a first run as well.
  std::string out = std::string("table ip ") + TABLE + "\ndelete table ip " + TABLE + "\n";
  if (!s.started) {
    return out;
  }
  out += std::string("table ip ") + TABLE + " {\n";
  const Sides sides = sidesOf(s.cfg);
  if (sides.local.empty() || (sides.global.empty() && !sides.anyGlobal)) {
    // A side switched off: nothing is forwarded at all.
    chainStart(&out, "forward", "filter", "forward", "filter", "drop");
    chainEnd(&out);
    return out + "}\n";
  }
  const std::string fromLocal = match("iifname", sides.local);
  // With anyGlobal set, named global ports need no match of their own: "not a local interface"
  // already covers them.
  const std::string toGlobal =
      sides.anyGlobal ? match("oifname", sides.local, true) : match("oifname", sides.global);
  const std::string fromGlobal =
      sides.anyGlobal ? match("iifname", sides.local, true) : match("iifname", sides.global);
  const std::string toLocal = match("oifname", sides.local);

  for (const uint16_t port : s.ftpPorts) {
    out += "\tct helper ftp-" + std::to_string(port) + " {\n\t\ttype \"ftp\" protocol tcp\n\t}\n";
  }
  if (!s.ftpPorts.empty()) {
    // The helper name must match the "ftp-" object declared above. A helper makes FTP data
    // connections count as related, which the forward chain then accepts.
    chainStart(&out, "helpers", "filter", "prerouting", "filter", "accept");
    for (const uint16_t port : s.ftpPorts) {
      char rule[64];
      std::snprintf(rule, sizeof rule, "tcp dport %u ct helper set \"ftp-%u\"", port, port);
      line(&out, rule);
    }
    chainEnd(&out);
  }
  if (s.cfg.staticEntries && (!s.tcp.empty() || !s.udp.empty())) {
    chainStart(&out, "forwards", "nat", "prerouting", "dstnat", "accept");
    forwards(&out, "tcp", s.tcp, fromGlobal);
    forwards(&out, "udp", s.udp, fromGlobal);
    chainEnd(&out);
  }
  chainStart(&out, "forward", "filter", "forward", "filter", "drop");
  line(&out, "ct state established,related accept");
  if (s.cfg.unknownProtocolFilter) {
    // Must stand before the accept below, which would end the chain for these packets. Connections
    // already established pass on the line above it.
    line(&out, fromLocal + " meta l4proto != { tcp, udp, icmp } drop");
  }
  line(&out, fromLocal + " " + toGlobal + " accept");
  // Destination translation happens in prerouting, before this chain, so a new connection from the
  // global side passes only if a static entry translated it.
  line(&out, fromGlobal + " " + toLocal + " ct status dnat accept");
  chainEnd(&out);
  // Rewrites the source to the outgoing interface's own address; without this chain local
  // addresses leave unchanged.
  if (s.cfg.singleGlobal) {
    chainStart(&out, "translate", "nat", "postrouting", "srcnat", "accept");
    line(&out, fromLocal + " " + toGlobal + " masquerade");
    chainEnd(&out);
  }
  return out + "}\n";
}

} // namespace nat
