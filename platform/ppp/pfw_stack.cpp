// A stack's phases: the PPPoE session carries LCP; once LCP is up the
// account is proven to the peer when it asks; then IPCP brings the
// interface up with the agreed addresses. Also the option negotiation of
// LCP and IPCP from the stack's profile values.
#include "ppp_internal.h"

#include "net/if/net_if.h"
#include "net/sock/resolv.h"
#include "os/bytes.h"
#include "os/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace ppp {

namespace {

// Drives one PPPoE stack from building to teardown. Received frames enter at stackInput(), which
// hands them to LCP, authentication or IPCP; those machines report back through the stack
// functions, which start the next phase or end the connection. The Negotiator works on the option
// values for both protocols and keeps the accepted lists that later steps read, such as the peer's
// authentication protocol and the interface addresses. connOpen is the shared guard that lets a
// connection end once, although several paths lead there.
bool available(const PFW_STACK_OBJ& s, Comp c) {
  const size_t i = static_cast<size_t>(c);
  return s.framework->has[i] &&
         (s.cfg.include[i] == Inclusion::statically || s.cfg.include[i] == Inclusion::dynamically);
}

// Stricter than available(): dynamic inclusion is not enough here.
bool inEveryStack(const PFW_STACK_OBJ& s, Comp c) {
  const size_t i = static_cast<size_t>(c);
  return s.framework->has[i] && s.cfg.include[i] == Inclusion::statically;
}

// The fixed-size list is cleared first, then filled up to PPP_OPTION_LIST_MAX entries; further
// options are dropped and long data is cut to PPP_OPTION_DATA_MAX.
void fillList(PPP_OPTION_LIST& list, const std::vector<CpOption>& options) {
  list = PPP_OPTION_LIST{};
  for (const CpOption& o : options) {
    if (list.count == PPP_OPTION_LIST_MAX) {
      break;
    }
    PPP_OPTION& p = list.options[list.count++];
    p.type = o.type;
    p.length = std::min<uint8_t>(o.length, PPP_OPTION_DATA_MAX);
    std::memcpy(p.data, o.data, p.length);
  }
}

// Zero stands for both a missing option and one of the wrong length, and callers read it as no
// address.
uint32_t addressOf(const PPP_OPTION_LIST& list, uint8_t type) {
  const PPP_OPTION* o = pppOptionFind(&list, type);
  if (o == nullptr || o->length != 4) {
    return 0;
  }
  uint32_t a = 0;
  std::memcpy(&a, o->data, 4); // kept in network order
  return a;
}

// Prints the bytes in memory order, which is right on any host because addressOf() leaves the
// value in network order. The longest text, 15 characters, and its null fill the buffer exactly.
std::string dotted(uint32_t a) {
  const auto* b = reinterpret_cast<const uint8_t*>(&a);
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return t;
}

// The slot is a pointer to member, so one function serves all upcalls; those left null are
// skipped.
void upcall(PFW_STACK_OBJ& s, PPP_UPCALL PPP_UPCALL_FUNCTIONS::*slot) {
  if (PPP_UPCALL f = s.upcalls.*slot) {
    f(s.upHandle, &s);
  }
}

// The default route through the peer, in place of any other.
void routeThroughPeer(const PFW_STACK_OBJ& s, uint32_t peer) {
  // Each successful call removes a default route, so this repeats until none can be deleted.
  while (mRouteDelete("0.0.0.0", 0, 0, 0) == OK) {
  }
  if (routeAdd("0.0.0.0", dotted(peer).c_str()) != OK) {
    stackLog(s, "no default route through %s (errno %d)", dotted(peer).c_str(), errno);
  }
}

// The agreed name servers become the resolver's.
void nameServers(const PPP_OPTION_LIST& local) {
  const uint32_t servers[] = {addressOf(local, IPCP_OPT_PRIMARY_DNS),
                              addressOf(local, IPCP_OPT_SECONDARY_DNS)};
  // With no server agreed the resolver keeps its settings.
  if (servers[0] == 0 && servers[1] == 0) {
    return;
  }
  ResolvParams p{};
  if (resolvParamsGet(&p) != OK) {
    return;
  }
  if (p.retries < 1 || p.retransmitSeconds < 1) {
    // A resolver nobody started yet: started with the first server.
    if (resolvInit(dotted(servers[0] != 0 ? servers[0] : servers[1]).c_str(), nullptr, nullptr) != OK ||
        resolvParamsGet(&p) != OK) {
      return;
    }
  }
  // Servers are packed from the front: if only the secondary was agreed, it lands in slot 0.
  int n = 0;
  for (uint32_t a : servers) {
    if (a != 0) {
      std::snprintf(p.nameServersAddr[n++], NET_RESOLV_ADDR_LEN, "%s", dotted(a).c_str());
    }
  }
  // An empty string ends the list; without this, servers from an earlier configuration would
  // remain behind the new ones.
  for (; n < NET_RESOLV_MAX_SERVERS; ++n) {
    p.nameServersAddr[n][0] = '\0';
  }
  resolvParamsSet(&p);
}

// begin() must come first: it loads the wishes and clears the old results that the first
// Configure-Request is built from once the machine is opened and up.
void networkPhase(PFW_STACK_OBJ& s) {
  s.ipcp.begin();
  s.ipcp.fsm.open();
  s.ipcp.fsm.up();
}

// Ends the connection once, whatever ended it.
void connectionEnd(PFW_STACK_OBJ& s) {
  if (!s.connOpen) {
    return;
  }
  // Cleared before anything else, because closing IPCP can close LCP, whose finish calls this
  // function again; the second call then returns at once.
  s.connOpen = false;
  s.auth.stop();
  s.lcp.echoTimer.stop();
  s.ipcp.fsm.close();
  s.oe.end(true);
  s.ipUp = false;
  s.link.deconfigure();
  // Last, so the handler finds the interface already deconfigured and ipUp false.
  upcall(s, &PPP_UPCALL_FUNCTIONS::pppClosed);
}

} // namespace

// One generator, seeded on first use, serves all stacks; sideSuggest() gets this function to make
// up values.
uint32_t pppRandom() {
  static std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

// ---- Negotiation -------------------------------------------------------------------

void Negotiator::begin() {
  for (size_t i = 0; i < kOptCount; ++i) {
    // The array is indexed like kOptDefs and covers both protocols; entries of the other protocol
    // stay not asking.
    wants_[i] = Want{};
    if (kOptDefs[i].proto == proto_) {
      wants_[i].asking = sideAsks(s_.cfg.opts[i].local, kOptDefs[i].kind, &wants_[i].value);
    }
  }
  localAccepted = PPP_OPTION_LIST{};
  remoteAccepted = PPP_OPTION_LIST{};
}

// Repeats whatever is still wanted, so changes made by a Nak or Reject show up in the next
// request.
void Negotiator::fsmBuildRequest(std::vector<uint8_t>& options) {
  for (size_t i = 0; i < kOptCount; ++i) {
    if (kOptDefs[i].proto == proto_ && wants_[i].asking) {
      appendOption(options, kOptDefs[i].type, wants_[i].value.data(), wants_[i].value.size());
    }
  }
}

// Sorts each option into accepted, rejected or countered with a value, then answers with the
// strongest finding. A Reject goes before a Nak: if one option is unknown and another has a bad
// value, the reply lists just the unknown one, and the bad value is countered when the peer asks
// again.
uint8_t Negotiator::fsmJudgeRequest(const std::vector<CpOption>& options, bool nakAsReject,
                                    std::vector<uint8_t>& reply) {
  std::vector<uint8_t> rej;
  std::vector<uint8_t> nak;
  std::array<bool, kOptCount> seen{};
  for (const CpOption& o : options) {
    const int idx = optIndex(proto_, o.type);
    if (idx < 0) {
      // Rejected options go back with the data the peer sent, as LCP and IPCP demand.
      appendOption(rej, o.type, o.data, o.length);
      continue;
    }
    seen[static_cast<size_t>(idx)] = true;
    const OptKind kind = kOptDefs[idx].kind;
    const OptSide& r = s_.cfg.opts[static_cast<size_t>(idx)].remote;
    if (peerOptionAllowed(o.type, o.data, o.length) && sideAccepts(r, kind, o.data, o.length)) {
      continue;
    }
    Bytes offer;
    // A counter-offer needs a well-formed option, a value the profile can suggest, and one that
    // also passes peerOptionAllowed(); otherwise a Nak could propose something we would refuse
    // ourselves. nakAsReject turns all these cases into rejects, so the exchange cannot go on
    // countering for ever.
    if (!nakAsReject && optionLengthValid(kind, o.length) && sideSuggest(r, kind, pppRandom, &offer) &&
        peerOptionAllowed(o.type, offer.data(), offer.size())) {
      appendOption(nak, o.type, offer.data(), offer.size());
    } else {
      appendOption(rej, o.type, o.data, o.length);
    }
  }
  // What we require of the peer and it left out, we ask for.
  for (size_t i = 0; i < kOptCount && !nakAsReject; ++i) {
    Bytes offer;
    // The suggestion passes the same checks as a counter-offer. Under nakAsReject this loop does
    // not run, and a missing required option no longer holds back the Ack.
    if (kOptDefs[i].proto == proto_ && !seen[i] && s_.cfg.opts[i].remote.required &&
        sideSuggest(s_.cfg.opts[i].remote, kOptDefs[i].kind, pppRandom, &offer) &&
        peerOptionAllowed(kOptDefs[i].type, offer.data(), offer.size())) {
      appendOption(nak, kOptDefs[i].type, offer.data(), offer.size());
    }
  }
  if (!rej.empty()) {
    reply = std::move(rej);
    return CP_CONF_REJ;
  }
  if (!nak.empty()) {
    reply = std::move(nak);
    return CP_CONF_NAK;
  }
  return CP_CONF_ACK;
}

// Three outcomes for an option we asked: a value the profile allows replaces ours, an optional one
// is dropped, and a required one is asked again with the old value. A name server requested as all
// zeros gets its real address this way.
bool Negotiator::fsmNakReceived(const std::vector<CpOption>& options) {
  for (const CpOption& o : options) {
    const int idx = optIndex(proto_, o.type);
    if (idx < 0 || !wants_[static_cast<size_t>(idx)].asking) {
      continue; // a hint for an option we do not ask: not taken up
    }
    Want& w = wants_[static_cast<size_t>(idx)];
    const OptSide& l = s_.cfg.opts[static_cast<size_t>(idx)].local;
    if (sideMayTake(l, kOptDefs[idx].kind, o.data, o.length)) {
      w.value.assign(o.data, o.data + o.length);
    } else if (!l.required) {
      w.asking = false;
    }
  }
  return true;
}

bool Negotiator::fsmRejectReceived(const std::vector<CpOption>& options) {
  for (const CpOption& o : options) {
    const int idx = optIndex(proto_, o.type);
    if (idx < 0 || !wants_[static_cast<size_t>(idx)].asking) {
      continue;
    }
    // A required option cannot be dropped, so false tells the state machine that this negotiation
    // cannot succeed.
    if (s_.cfg.opts[static_cast<size_t>(idx)].local.required) {
      stackLog(s_, "the peer refused option %u, which the link needs", o.type);
      return false;
    }
    wants_[static_cast<size_t>(idx)].asking = false;
  }
  return true;
}

void Negotiator::fsmLocalAccepted(const std::vector<CpOption>& options) {
  fillList(localAccepted, options);
}

void Negotiator::fsmRemoteAccepted(const std::vector<CpOption>& options) {
  fillList(remoteAccepted, options);
}

void Negotiator::fsmSend(const std::vector<uint8_t>& packet) {
  s_.oe.sendSession(proto_ == CpProto::lcp ? PPP_LCP : PPP_IPCP, packet.data(), packet.size());
}

// ---- LCP ---------------------------------------------------------------------------

bool Lcp::peerOptionAllowed(uint8_t type, const uint8_t* d, size_t n) {
  if (type == 3 && n >= 2) {
    // We prove ourselves only with a protocol this stack has.
    const uint16_t proto = bytes::get_be16(d);
    return (proto == PPP_CHAP && available(s_, Comp::chap)) ||
           (proto == PPP_PAP && available(s_, Comp::pap));
  }
  if (type == 5 && n == 4) {
    // A magic number equal to ours points to a looped line. Ours is known once the peer has
    // acknowledged it; until then every number passes.
    const PPP_OPTION* mine = pppOptionFind(&localAccepted, 5);
    return mine == nullptr || mine->length != 4 || std::memcmp(mine->data, d, 4) != 0;
  }
  return true;
}

void Lcp::fsmRemoteAccepted(const std::vector<CpOption>& options) {
  Negotiator::fsmRemoteAccepted(options);
  // Set to defaults before the list is read, so an option absent this time does not keep its value
  // from an earlier negotiation. 1500 is the MRU LCP assumes when none is negotiated.
  peerMru = 1500;
  authProto = 0;
  peerMagic = 0;
  for (const CpOption& o : options) {
    if (o.type == 1 && o.length == 2) {
      peerMru = bytes::get_be16(o.data);
    } else if (o.type == 3 && o.length >= 2) {
      authProto = bytes::get_be16(o.data);
    } else if (o.type == 5 && o.length == 4) {
      peerMagic = bytes::get_be32(o.data);
    }
  }
}

void Lcp::fsmLayerUp() { stackLcpUp(s_); }
void Lcp::fsmLayerDown() { stackLcpDown(s_); }
void Lcp::fsmLayerFinished() { stackLcpFinished(s_); }

// Handles the LCP codes outside the common set. True means the code is known, even when the packet
// was ignored for its state or length; false leaves an unknown code to the caller.
bool Lcp::fsmOtherCode(const CpPacket& p, bool opened) {
  // Stays zero when no magic number was agreed, as LCP requires in echo packets.
  uint8_t magic[4] = {0, 0, 0, 0};
  if (const PPP_OPTION* m = pppOptionFind(&localAccepted, 5); m != nullptr && m->length == 4) {
    std::memcpy(magic, m->data, 4);
  }
  switch (p.code) {
  case LCP_PROTO_REJ:
    if (opened && p.dataLength >= 2) {
      const uint16_t proto = bytes::get_be16(p.data);
      // The peer lacks this protocol: IPCP's machine is told so, while a rejected authentication
      // protocol counts as a refused account.
      if (proto == PPP_IPCP) {
        s_.ipcp.fsm.protocolRejected();
      } else if (proto == PPP_CHAP || proto == PPP_PAP) {
        stackAuthFailed(s_);
      }
    }
    return true;
  case LCP_ECHO_REQ:
    if (opened && p.dataLength >= 4) {
      std::vector<uint8_t> body(magic, magic + 4);
      // The peer's magic number is replaced by ours and the rest is echoed: 12 bytes of data
      // return as our 4 and its last 8.
      body.insert(body.end(), p.data + 4, p.data + p.dataLength);
      fsmSend(buildCp(LCP_ECHO_REPLY, p.id, body.data(), body.size()));
    }
    return true;
  case LCP_ECHO_REPLY:
    if (opened) {
      // One reply clears the whole count, so the limit applies to requests unanswered in a row.
      unacked = 0;
    }
    return true;
  case LCP_DISCARD_REQ:
    return true;
  default:
    return false;
  }
}

// Checks for failure before sending. With an interval of 10 and a limit of 3, a silent peer gets
// requests at 10, 20 and 30 seconds, and at 40 the count of 3 ends the link.
void Lcp::echoTimeout() {
  if (fsm.state() != FsmState::opened || s_.cfg.echoInterval == 0) {
    // Returns without restarting the timer; stackLcpUp() starts it again when LCP next opens.
    return;
  }
  if (s_.cfg.echoMaxUnacked != 0 && unacked >= s_.cfg.echoMaxUnacked) {
    stackEchoFailed(s_);
    return;
  }
  uint8_t magic[4] = {0, 0, 0, 0};
  if (const PPP_OPTION* m = pppOptionFind(&localAccepted, 5); m != nullptr && m->length == 4) {
    std::memcpy(magic, m->data, 4);
  }
  fsmSend(buildCp(LCP_ECHO_REQ, fsm.nextId(), magic, 4));
  ++unacked;
  echoTimer.start(seconds(s_.cfg.echoInterval));
}

void Lcp::sendProtocolReject(uint16_t proto, const uint8_t* info, size_t n) {
  if (fsm.state() != FsmState::opened) {
    return;
  }
  std::vector<uint8_t> body(2);
  bytes::put_be16(body.data(), proto);
  // The rejected packet is cut so that the reject with its headers stays within PPPOE_MRU_MAX.
  body.insert(body.end(), info, info + std::min<size_t>(n, PPPOE_MRU_MAX - 10));
  fsmSend(buildCp(LCP_PROTO_REJ, fsm.nextId(), body.data(), body.size()));
}

// ---- IPCP --------------------------------------------------------------------------

void Ipcp::fsmLayerUp() { stackIpcpUp(s_); }
void Ipcp::fsmLayerDown() { stackIpcpDown(s_); }
// IPCP is the one network protocol here, so when it finishes the link has no further use and LCP
// closes too.
void Ipcp::fsmLayerFinished() { s_.lcp.fsm.close(); }

// ---- Phases ------------------------------------------------------------------------

void stackSessionUp(PFW_STACK_OBJ& s) { s.lcp.fsm.up(); }

void stackSessionLost(PFW_STACK_OBJ& s, bool sendPadt) {
  s.oe.end(sendPadt);
  // LCP hears that its carrier is gone before it is closed. Its finish may already have run
  // connectionEnd(); the direct call below covers the case where it did not.
  s.lcp.fsm.down();
  s.lcp.fsm.close();
  connectionEnd(s);
}

// authProto comes from the options accepted from the peer, so those must be recorded before this
// runs.
void stackLcpUp(PFW_STACK_OBJ& s) {
  s.lcp.unacked = 0;
  if (s.cfg.echoInterval != 0) {
    s.lcp.echoTimer.start(seconds(s.cfg.echoInterval));
  }
  if (s.lcp.authProto != 0) {
    s.auth.start(s.lcp.authProto);
  } else {
    networkPhase(s);
  }
}

// Stops what depends on LCP; IPCP going down in turn takes the addresses off the interface.
void stackLcpDown(PFW_STACK_OBJ& s) {
  s.lcp.echoTimer.stop();
  s.auth.stop();
  s.ipcp.fsm.down();
}

void stackLcpFinished(PFW_STACK_OBJ& s) { connectionEnd(s); }

void stackAuthDone(PFW_STACK_OBJ& s) { networkPhase(s); }

void stackAuthFailed(PFW_STACK_OBJ& s) {
  // Before the close, so the user learns the reason ahead of pppClosed.
  upcall(s, &PPP_UPCALL_FUNCTIONS::pppAuthRefused);
  s.lcp.fsm.close();
}

void stackEchoFailed(PFW_STACK_OBJ& s) {
  stackLog(s, "%u Echo-Requests unanswered: the link is down", s.lcp.unacked);
  upcall(s, &PPP_UPCALL_FUNCTIONS::pppEchoFailed);
  stackSessionLost(s, true);
}

void stackIpcpUp(PFW_STACK_OBJ& s) {
  // The hooks get copies: a hook that edits this data does not change the addresses used below,
  // which come from the negotiated lists.
  s.ipcp.data.localAccepted = s.ipcp.localAccepted;
  s.ipcp.data.remoteAccepted = s.ipcp.remoteAccepted;
  runIpcpHooks(&s, &s.ipcp.data);
  const uint32_t local = addressOf(s.ipcp.localAccepted, IPCP_OPT_IP_ADDRESS);
  const uint32_t peer = addressOf(s.ipcp.remoteAccepted, IPCP_OPT_IP_ADDRESS);
  // The smaller limit wins: a peer that agreed on 1400 gets 1400, and anything above PPPOE_MRU_MAX
  // is cut to it.
  const int mtu = std::min<int>(s.lcp.peerMru, PPPOE_MRU_MAX);
  // configure() gives zero or a negated errno, hence the sign change for strerror().
  if (const int e = s.link.configure(local, peer, mtu); e != 0) {
    stackLog(s, "%s cannot take its addresses (%s)", s.link.name(), std::strerror(-e));
  }
  s.ipUp = true;
  // A peer that did not state its address cannot serve as gateway, so the present default route is
  // left alone.
  if (s.cfg.setDefaultRoute && peer != 0) {
    routeThroughPeer(s, peer);
  }
  nameServers(s.ipcp.localAccepted);
  upcall(s, &PPP_UPCALL_FUNCTIONS::pppOpened);
}

// No upcall here: the user hears of the end from connectionEnd().
void stackIpcpDown(PFW_STACK_OBJ& s) {
  s.ipUp = false;
  s.link.deconfigure();
}

// The payload starts with the two-byte PPP protocol number. LCP is always listened to, since it
// opens the link; the other protocols wait for their phase, and early packets are dropped without
// a reply.
void stackInput(PFW_STACK_OBJ& s, const PppoeFrame& f) {
  if (f.payloadLength < 2) {
    return;
  }
  const uint16_t proto = bytes::get_be16(f.payload);
  const uint8_t* p = f.payload + 2;
  const size_t n = f.payloadLength - 2;
  const bool lcpOpen = s.lcp.fsm.state() == FsmState::opened;
  switch (proto) {
  case PPP_LCP:
    s.lcp.fsm.input(p, n);
    return;
  case PPP_IPCP:
    // Only in the network phase: after the account is proven, if asked.
    if (lcpOpen && (s.lcp.authProto == 0 || s.auth.done())) {
      s.ipcp.fsm.input(p, n);
    }
    return;
  case PPP_PAP:
  case PPP_CHAP:
    if (lcpOpen) {
      s.auth.input(proto, p, n);
    }
    return;
  case PPP_IP:
    return; // before IPCP is up
  default:
    // Rejects are sent only while LCP is open; the callee checks that.
    s.lcp.sendProtocolReject(proto, p, n);
    return;
  }
}

// Checks the composition first and acquires resources last, so the early returns have nothing to
// undo. On false no device stays bound by this call.
bool stackBuild(PFW_STACK_OBJ& s) {
  PFW_OBJ& fw = *s.framework;
  const auto inc = [&](Comp c) { return s.cfg.include[static_cast<size_t>(c)]; };
  if (inc(Comp::sioAdapter) == Inclusion::statically ||
      inc(Comp::asyncFraming) == Inclusion::statically) {
    stackLog(s, "a serial line is asked for, and this host has none");
    return false;
  }
  // The adapter and PPPoE need only be present and not removed, whereas LCP, IPCP and END must be
  // included statically.
  if (!fw.has[static_cast<size_t>(Comp::muxAdapter)] || inc(Comp::muxAdapter) == Inclusion::removed) {
    stackLog(s, "no Ethernet adapter");
    return false;
  }
  if (!fw.has[static_cast<size_t>(Comp::pppoe)] || inc(Comp::pppoe) == Inclusion::removed) {
    stackLog(s, "no PPPoE framing");
    return false;
  }
  if (!inEveryStack(s, Comp::lcp) || !inEveryStack(s, Comp::ipcp) || !inEveryStack(s, Comp::end)) {
    stackLog(s, "LCP, IPCP and the interface must be in every stack");
    return false;
  }
  if (s.cfg.connectionMode != 0x2) {
    stackLog(s, "PPPoE connection mode 0x%x: only the client (0x2) is here", s.cfg.connectionMode);
    return false;
  }
  // A stack counts as a session while it has a device bound; this one is bound after the count, so
  // reaching maxSessions already means full.
  const auto sessions = std::count_if(fw.stacks.begin(), fw.stacks.end(),
                                      [](const PFW_STACK_OBJ* q) { return q->oe.dev != nullptr; });
  if (sessions >= fw.maxSessions) {
    stackLog(s, "%d PPPoE stacks already", fw.maxSessions);
    return false;
  }
  s.oe.dev = pppoeBind(fw, s.cfg);
  if (s.oe.dev == nullptr) {
    stackLog(s, "cannot use %s%d (%s)", s.cfg.muxDevName.c_str(), s.cfg.muxDevUnit,
             std::strerror(errno));
    return false;
  }
  int unit = 0;
  // Finds the lowest free unit: with ppp0 and ppp2 in use the new interface is ppp1. The stack
  // itself is left out of the comparison.
  const auto used = [&](int u) {
    char name[16];
    std::snprintf(name, sizeof name, "ppp%d", u);
    return std::any_of(fw.stacks.begin(), fw.stacks.end(), [&](const PFW_STACK_OBJ* q) {
      return q != &s && std::strcmp(q->link.name(), name) == 0;
    });
  };
  while (used(unit)) {
    ++unit;
  }
  if (const int e = s.link.open(unit); e != 0) {
    stackLog(s, "cannot make its interface (%s)", std::strerror(-e));
    // The device was bound above, so it is given back; the null pointer keeps this stack out of
    // the session count and out of a second unbind at teardown.
    pppoeUnbind(fw, s.oe.dev);
    s.oe.dev = nullptr;
    return false;
  }
  return true;
}

void stackTeardown(PFW_STACK_OBJ& s) {
  s.connOpen = false; // no upcalls from here on
  s.auth.stop();
  s.lcp.echoTimer.stop();
  s.oe.end(true);
  s.ipUp = false;
  s.link.close();
  // The device is null if building failed or teardown already ran, so the unbind happens once.
  if (s.oe.dev != nullptr) {
    pppoeUnbind(*s.framework, s.oe.dev);
    s.oe.dev = nullptr;
  }
}

} // namespace ppp
