// The automaton's state table: for each event and state, the actions and
// the next state, as the option negotiation of PPP defines them.
#include "ppp_fsm.h"

#include "os/kernel.h"

#include <cstring>

namespace ppp {

namespace {

// Actions, run in this order when several apply.
enum : unsigned {
  TLD = 1U << 0,  // this layer down
  IRC = 1U << 1,  // initialise the restart count
  ZRC = 1U << 2,  // zero it
  SCR = 1U << 3,  // send Configure-Request
  SCA = 1U << 4,  // send Configure-Ack
  SCN = 1U << 5,  // send Configure-Nak / Reject
  STR = 1U << 6,  // send Terminate-Request
  STA = 1U << 7,  // send Terminate-Ack
  SCJ = 1U << 8,  // send Code-Reject
  TLU = 1U << 9,  // this layer up
  TLS = 1U << 10, // this layer started
  TLF = 1U << 11, // this layer finished
};

struct Cell {
  unsigned actions;
  int8_t next; // -1: the event means nothing in this state
};

constexpr Cell X{0, -1};
constexpr Cell S(int next, unsigned actions = 0) { return {actions, static_cast<int8_t>(next)}; }

// [event][state]; states: 0 Initial 1 Starting 2 Closed 3 Stopped 4 Closing
// 5 Stopping 6 Req-Sent 7 Ack-Rcvd 8 Ack-Sent 9 Opened.
constexpr Cell kTable[16][10] = {
    // Up
    {S(2), S(6, IRC | SCR), X, X, X, X, X, X, X, X},
    // Down
    {X, X, S(0), S(1, TLS), S(0), S(1), S(1), S(1), S(1), S(1, TLD)},
    // Open
    {S(1, TLS), S(1), S(6, IRC | SCR), S(3), S(5), S(5), S(6), S(7), S(8), S(9)},
    // Close
    {S(0), S(0, TLF), S(2), S(2), S(4), S(4), S(4, IRC | STR), S(4, IRC | STR), S(4, IRC | STR),
     S(4, TLD | IRC | STR)},
    // TO+
    {X, X, X, X, S(4, STR), S(5, STR), S(6, SCR), S(6, SCR), S(8, SCR), X},
    // TO-
    {X, X, X, X, S(2, TLF), S(3, TLF), S(3, TLF), S(3, TLF), S(3, TLF), X},
    // RCR+
    {X, X, S(2, STA), S(8, IRC | SCR | SCA), S(4), S(5), S(8, SCA), S(9, SCA | TLU), S(8, SCA),
     S(8, TLD | SCR | SCA)},
    // RCR-
    {X, X, S(2, STA), S(6, IRC | SCR | SCN), S(4), S(5), S(6, SCN), S(7, SCN), S(6, SCN),
     S(6, TLD | SCR | SCN)},
    // RCA
    {X, X, S(2, STA), S(3, STA), S(4), S(5), S(7, IRC), S(6, SCR), S(9, IRC | TLU), S(6, TLD | SCR)},
    // RCN
    {X, X, S(2, STA), S(3, STA), S(4), S(5), S(6, IRC | SCR), S(6, SCR), S(8, IRC | SCR),
     S(6, TLD | SCR)},
    // RTR
    {X, X, S(2, STA), S(3, STA), S(4, STA), S(5, STA), S(6, STA), S(6, STA), S(6, STA),
     S(5, TLD | ZRC | STA)},
    // RTA
    {X, X, S(2), S(3), S(2, TLF), S(3, TLF), S(6), S(6), S(8), S(6, TLD | SCR)},
    // RUC
    {X, X, S(2, SCJ), S(3, SCJ), S(4, SCJ), S(5, SCJ), S(6, SCJ), S(7, SCJ), S(8, SCJ), S(9, SCJ)},
    // RXJ+
    {X, X, S(2), S(3), S(4), S(5), S(6), S(6), S(8), S(9)},
    // RXJ-
    {X, X, S(2, TLF), S(3, TLF), S(2, TLF), S(3, TLF), S(3, TLF), S(3, TLF), S(3, TLF),
     S(5, TLD | IRC | STR)},
    // RXR: echo and discard, answered by the owner in Opened
    {X, X, S(2), S(3), S(4), S(5), S(6), S(7), S(8), S(9)},
};

bool timerState(FsmState s) {
  return s == FsmState::closing || s == FsmState::stopping || s == FsmState::reqSent ||
         s == FsmState::ackRcvd || s == FsmState::ackSent;
}

} // namespace

const char* fsmStateName(FsmState s) {
  static const char* const kNames[] = {"Initial", "Starting", "Closed",   "Stopped",  "Closing",
                                       "Stopping", "Req-Sent", "Ack-Rcvd", "Ack-Sent", "Opened"};
  return kNames[static_cast<int>(s)];
}

void Fsm::up() { event(Up); }
void Fsm::down() { event(Down); }
void Fsm::open() { event(Open); }
void Fsm::close() { event(Close); }
void Fsm::protocolRejected() { event(RXJm); }

void Fsm::timeout() {
  timer.stop();
  if (!timerState(state_)) {
    return;
  }
  event(counter_ > 0 ? TOp : TOm);
}

void Fsm::event(Event e) {
  const Cell c = kTable[e][static_cast<int>(state_)];
  if (c.next < 0) {
    return;
  }
  // The new state first, so that the owner's layer actions see it.
  state_ = static_cast<FsmState>(c.next);
  act(c.actions);
  if (!timerState(state_)) {
    timer.stop();
  }
}

void Fsm::act(unsigned a) {
  if ((a & TLD) != 0) {
    owner_.fsmLayerDown();
  }
  if ((a & IRC) != 0) {
    counter_ = (a & STR) != 0 ? kMaxTerminate : kMaxConfigure;
    naksSent_ = 0;
  }
  if ((a & ZRC) != 0) {
    counter_ = 0;
    timer.start(static_cast<ULONG>(kRestartSeconds) * static_cast<ULONG>(sysClkRateGet()));
  }
  if ((a & SCR) != 0) {
    lastReq_.clear();
    owner_.fsmBuildRequest(lastReq_);
    lastReqId_ = nextId();
    owner_.fsmSend(buildCp(CP_CONF_REQ, lastReqId_, lastReq_.data(), lastReq_.size()));
    --counter_;
    timer.start(static_cast<ULONG>(kRestartSeconds) * static_cast<ULONG>(sysClkRateGet()));
  }
  if ((a & SCA) != 0) {
    naksSent_ = 0;
    std::vector<CpOption> opts;
    parseCpOptions(rxData_.data(), rxData_.size(), &opts);
    owner_.fsmRemoteAccepted(opts);
    owner_.fsmSend(buildCp(CP_CONF_ACK, rxId_, rxData_.data(), rxData_.size()));
  }
  if ((a & SCN) != 0) {
    if (replyCode_ == CP_CONF_NAK) {
      ++naksSent_;
    }
    owner_.fsmSend(buildCp(replyCode_, rxId_, reply_.data(), reply_.size()));
  }
  if ((a & STR) != 0) {
    owner_.fsmSend(buildCp(CP_TERM_REQ, nextId(), nullptr, 0));
    --counter_;
    timer.start(static_cast<ULONG>(kRestartSeconds) * static_cast<ULONG>(sysClkRateGet()));
  }
  if ((a & STA) != 0) {
    owner_.fsmSend(buildCp(CP_TERM_ACK, rxId_, nullptr, 0));
  }
  if ((a & SCJ) != 0) {
    // The whole rejected packet, cut to what an MRU of 1492 leaves.
    std::vector<uint8_t> body = rxData_;
    if (body.size() > PPPOE_MRU_MAX - 8) {
      body.resize(PPPOE_MRU_MAX - 8);
    }
    owner_.fsmSend(buildCp(CP_CODE_REJ, nextId(), body.data(), body.size()));
  }
  if ((a & TLU) != 0) {
    owner_.fsmLayerUp();
  }
  if ((a & TLS) != 0) {
    owner_.fsmLayerStarted();
  }
  if ((a & TLF) != 0) {
    owner_.fsmLayerFinished();
  }
}

void Fsm::input(const uint8_t* p, size_t n) {
  CpPacket pk{};
  if (!parseCp(p, n, &pk)) {
    return;
  }
  std::vector<CpOption> opts;
  switch (pk.code) {
  case CP_CONF_REQ: {
    if (!parseCpOptions(pk.data, pk.dataLength, &opts)) {
      return; // malformed: silently discarded
    }
    rxId_ = pk.id;
    rxData_.assign(pk.data, pk.data + pk.dataLength);
    reply_.clear();
    replyCode_ = CP_CONF_ACK;
    // Only states that answer a request judge it (the others ignore it or
    // send a Terminate-Ack).
    if (state_ >= FsmState::reqSent || state_ == FsmState::stopped) {
      replyCode_ = owner_.fsmJudgeRequest(opts, naksSent_ >= kMaxFailure, reply_);
    }
    event(replyCode_ == CP_CONF_ACK ? RCRp : RCRm);
    return;
  }
  case CP_CONF_ACK:
    if (pk.id != lastReqId_ || pk.dataLength != lastReq_.size() ||
        (pk.dataLength != 0 && std::memcmp(pk.data, lastReq_.data(), pk.dataLength) != 0)) {
      return;
    }
    rxId_ = pk.id;
    if (state_ == FsmState::reqSent || state_ == FsmState::ackSent) {
      parseCpOptions(pk.data, pk.dataLength, &opts);
      owner_.fsmLocalAccepted(opts);
    }
    event(RCA);
    return;
  case CP_CONF_NAK:
  case CP_CONF_REJ: {
    if (pk.id != lastReqId_ || !parseCpOptions(pk.data, pk.dataLength, &opts)) {
      return;
    }
    rxId_ = pk.id;
    if (state_ == FsmState::reqSent || state_ == FsmState::ackSent) {
      const bool goOn = pk.code == CP_CONF_NAK ? owner_.fsmNakReceived(opts)
                                               : owner_.fsmRejectReceived(opts);
      if (!goOn) {
        close();
        return;
      }
    }
    event(RCN);
    return;
  }
  case CP_TERM_REQ:
    rxId_ = pk.id;
    event(RTR);
    return;
  case CP_TERM_ACK:
    event(RTA);
    return;
  case CP_CODE_REJ:
    // Refusing a code of the negotiation itself ends it; any other is borne.
    event(pk.dataLength >= 1 && pk.data[0] >= CP_CONF_REQ && pk.data[0] <= CP_CODE_REJ ? RXJm
                                                                                       : RXJp);
    return;
  default:
    if (owner_.fsmOtherCode(pk, state_ == FsmState::opened)) {
      event(RXR);
      return;
    }
    rxId_ = pk.id;
    rxData_.assign(p, p + 4 + pk.dataLength);
    event(RUC);
    return;
  }
}

} // namespace ppp
