// The option negotiation automaton of the control protocols (LCP, IPCP):
// ten states, sixteen events, and the actions of its state table. What is
// protocol-specific (options, layer transitions, codes beyond 7) is asked
// of the owner.
#pragma once

#include "ppp_frames.h"

#include "os/kernel.h"
#include "os/os_types.h"

#include <cstdint>
#include <vector>

namespace ppp {

// A one-shot timer on the tick clock; the control task fires it.
struct Timer {
  bool armed = false;
  ULONG due = 0;
  void start(ULONG ticks) {
    armed = true;
    due = tickGet() + ticks;
  }
  void stop() { armed = false; }
  bool expired(ULONG now) const { return armed && static_cast<long>(now - due) >= 0; }
};
enum class FsmState : uint8_t {
  initial,
  starting,
  closed,
  stopped,
  closing,
  stopping,
  reqSent,
  ackRcvd,
  ackSent,
  opened,
};
const char* fsmStateName(FsmState s);

class FsmOwner {
 public:
  virtual ~FsmOwner() = default;
  // Sends one packet of the protocol (code, id, length, data).
  virtual void fsmSend(const std::vector<uint8_t>& packet) = 0;
  // The options of our next Configure-Request.
  virtual void fsmBuildRequest(std::vector<uint8_t>& options) = 0;
  // The answer to the peer's request: CP_CONF_ACK, or CP_CONF_NAK /
  // CP_CONF_REJ with the options of the reply. nakAsReject: the peer has
  // been sent too many Naks in a row; refuse instead.
  virtual uint8_t fsmJudgeRequest(const std::vector<CpOption>& options, bool nakAsReject,
                                  std::vector<uint8_t>& reply) = 0;
  // Our request was acknowledged / the peer's was.
  virtual void fsmLocalAccepted(const std::vector<CpOption>& options) = 0;
  virtual void fsmRemoteAccepted(const std::vector<CpOption>& options) = 0;
  // A Nak or Reject of our request; false when the link cannot go on.
  virtual bool fsmNakReceived(const std::vector<CpOption>& options) = 0;
  virtual bool fsmRejectReceived(const std::vector<CpOption>& options) = 0;
  virtual void fsmLayerUp() = 0;
  virtual void fsmLayerDown() = 0;
  virtual void fsmLayerStarted() = 0;
  virtual void fsmLayerFinished() = 0;
  // A packet of a code beyond 7; false for a code the protocol does not know.
  virtual bool fsmOtherCode(const CpPacket& /*packet*/, bool /*opened*/) { return false; }
};

class Fsm {
 public:
  static constexpr int kRestartSeconds = 3;
  static constexpr int kMaxConfigure = 10;
  static constexpr int kMaxTerminate = 2;
  static constexpr int kMaxFailure = 5;

  explicit Fsm(FsmOwner& owner) : owner_(owner) {}

  void up();
  void down();
  void open();
  void close();
  // A packet of the protocol as received (code on).
  void input(const uint8_t* p, size_t n);
  // The peer rejected the protocol itself.
  void protocolRejected();
  // Its expiry: the restart timer ran out.
  void timeout();
  Timer timer; // the restart timer

  FsmState state() const { return state_; }
  uint8_t nextId() { return ++id_; }

 private:
  enum Event : uint8_t { Up, Down, Open, Close, TOp, TOm, RCRp, RCRm, RCA, RCN, RTR, RTA, RUC, RXJp, RXJm, RXR };
  void event(Event e);
  void act(unsigned actions);

  FsmOwner& owner_;
  FsmState state_ = FsmState::initial;
  int counter_ = 0;
  int naksSent_ = 0;
  uint8_t id_ = 0;
  uint8_t lastReqId_ = 0;
  std::vector<uint8_t> lastReq_;
  // The packet being answered (sca, scn, sta, scj).
  uint8_t rxId_ = 0;
  std::vector<uint8_t> rxData_;
  std::vector<uint8_t> reply_;
  uint8_t replyCode_ = 0;
};

} // namespace ppp
