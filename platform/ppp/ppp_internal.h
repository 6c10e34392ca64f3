// Inside the PPP framework: components and parameters, profiles, the
// framework object with its tasks, and a stack with its protocol pieces.
//
// Everything here is touched under the CPU only (the framework's tasks,
// the network task's receive routine, the callers of the API), so nothing
// is locked; the device thread reaches a stack's interface only through its
// ring (ppp_link.cpp).
#pragma once

#include "ppp/pfw.h"
#include "ppp_frames.h"
#include "ppp_fsm.h"
#include "ppp_options.h"

#include "net/drv/mux.h"
#include "os/kernel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace netdrv {
class PacketPort;
class RxRing;
} // namespace netdrv

namespace ppp {

// ---- Components and parameters ---------------------------------------------------

enum class Comp : uint8_t {
  framingLayer,
  adapterLayer,
  controlLayer,
  networkLayer,
  interfaceLayer,
  asyncFraming,
  sioAdapter,
  muxAdapter,
  lcp,
  ipcp,
  chap,
  pap,
  vjc,
  end,
  pppoe,
  count
};
inline constexpr size_t kCompCount = static_cast<size_t>(Comp::count);

struct CompDef {
  const char* name;
  Comp layer; // the layer it belongs to; a layer names itself
};
inline constexpr CompDef kComps[kCompCount] = {
    {"FRAMING_LAYER", Comp::framingLayer},     {"ADAPTER_LAYER", Comp::adapterLayer},
    {"CONTROL_LAYER", Comp::controlLayer},     {"NETWORK_LAYER", Comp::networkLayer},
    {"INTERFACE_LAYER", Comp::interfaceLayer}, {"ASYNC_FRAMING", Comp::framingLayer},
    {"SIO_ADAPTER", Comp::adapterLayer},       {"MUX_ADAPTER", Comp::adapterLayer},
    {"PPP_LCP", Comp::controlLayer},           {"PPP_IPCP", Comp::controlLayer},
    {"PPP_CHAP", Comp::controlLayer},          {"PPP_PAP", Comp::controlLayer},
    {"VJC", Comp::networkLayer},               {"PPP_VS_END", Comp::interfaceLayer},
    {"PPP_O_ETHERNET", Comp::framingLayer},
};
inline bool isLayer(Comp c) { return kComps[static_cast<size_t>(c)].layer == c; }

enum class Inclusion : uint8_t { none, statically, dynamically, removed };

// What a profile holds, and a stack keeps from it when added.
struct ProfileValues {
  std::array<OptConfig, kOptCount> opts{};
  std::array<Inclusion, kCompCount> include{};
  uint32_t echoInterval = 0;   // seconds
  uint32_t echoMaxUnacked = 0; // 0: never fails
  std::string chapUser;
  std::string papUser;
  bool setDefaultRoute = true;
  std::string muxDevName;
  int muxDevUnit = 0;
  uint16_t sessionType = ETH_PPPOE_SESSION;
  uint16_t discoveryType = ETH_PPPOE_DISCOVERY;
  uint32_t connectionMode = 0x2;
  std::string svcName;
};

// Parameter ids: the option parameters first (1 on, in kOptDefs order), then
// the plain ones, then three per component for the composition texts.
enum class Plain : uint8_t {
  echoInterval,
  echoMax,
  chapUser,
  papUser,
  setDefaultRoute,
  muxDevName,
  muxDevUnit,
  muxSvcType,
  pppoeMode,
  pppoeSvcName,
  count
};
struct PlainDef {
  const char* name;
  Comp owner;
};
inline constexpr PlainDef kPlains[static_cast<size_t>(Plain::count)] = {
    {"lcp_echoRequestSendInterval", Comp::lcp},
    {"lcp_maxUnAckedEchoRequests", Comp::lcp},
    {"chap_localUserName", Comp::chap},
    {"pap_localUserName", Comp::pap},
    {"end_setDefaultRoute", Comp::end},
    {"muxDevName", Comp::muxAdapter},
    {"muxDevUnit", Comp::muxAdapter},
    {"muxSvcType", Comp::muxAdapter},
    {"pppOE_connectionMode", Comp::pppoe},
    {"pppOE_svcName", Comp::pppoe},
};
inline constexpr int kFirstPlainId = static_cast<int>(kOptCount) + 1;
inline constexpr int kFirstCompositionId = 100;

// Sets one parameter of a profile's values; false for a text it does not take.
bool profileApply(ProfileValues& v, int parameterId, const char* text);
// The name of a parameter id ("" for none).
std::string parameterName(int parameterId);
// Defaults of a new base profile of a framework with these components.
ProfileValues profileDefaults(const std::array<bool, kCompCount>& has);

// ---- Small pieces ------------------------------------------------------------------

inline ULONG seconds(uint32_t s) { return static_cast<ULONG>(s) * static_cast<ULONG>(sysClkRateGet()); }

// A device the PPPoE component is bound to, shared by its stacks.
struct DevBind {
  std::string name;
  int unit = 0;
  void* sessionCookie = nullptr;
  void* discoveryCookie = nullptr;
  uint16_t sessionType = ETH_PPPOE_SESSION;
  uint16_t discoveryType = ETH_PPPOE_DISCOVERY;
  uint8_t mac[6]{};
  int users = 0;
  bool gone = false; // the device was unloaded under us
};

// The IP interface of a stack: a TUN device "ppp<N>" in the module's
// namespace (an Ethernet veth pair without ARP stands in where TUN cannot be
// had), or none when the drivers make no host interfaces.
class Link {
 public:
  Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  // 0 or a negative errno.
  int open(int unit);
  void close();
  // Addresses (network order; a 0 peer: none) and MTU, and up. 0 or -errno.
  int configure(uint32_t local, uint32_t peer, int mtu);
  void deconfigure();
  // An IP packet for the stack.
  bool write(const uint8_t* ip, size_t n);
  // An IP packet the stack sent, or 0.
  size_t pop(uint8_t* out, size_t capacity);
  const char* name() const { return name_; }
  int ifIndex() const { return ifIndex_; }
  bool hostSide() const { return fd_ >= 0; }

  // Device thread.
  void onReadable();

 private:
  // Outgoing packets, from the device thread to the data task.
  std::unique_ptr<netdrv::RxRing> ring_;
  char name_[16] = "";
  int fd_ = -1; // the TUN device, or the packet socket of the stand-in's far end
  bool tun_ = false;
  int ifIndex_ = 0;
  std::unique_ptr<netdrv::PacketPort> port_; // veth stand-in: our end
  uint8_t stackMac_[6]{};
  uint8_t ourMac_[6]{};
  uint32_t local_ = 0;
  uint32_t peer_ = 0;
  uint8_t rxBuf_[1600 + 64]{};
};

// The account secrets (the security MIB table).
struct Secret {
  int link;
  int direction;
  int protocol;
  std::string identity;
  std::string secret;
};
// The secret for identity, protocol and direction on link; false when none.
bool secretFind(int link, int direction, int protocol, const std::string& identity,
                std::string* out);
void secretsClear();

// CHAP-MD5: MD5 over identifier, secret and challenge.
void chapMd5(uint8_t id, const std::string& secret, const uint8_t* challenge, size_t n,
             uint8_t out[16]);

} // namespace ppp

// ---- The objects behind the handles ------------------------------------------------

struct PFW_COMPONENT_OBJ {
  ppp::Comp comp;
};

struct PFW_PROFILE_OBJ {
  char name[PFW_NAME_MAX];
  PFW_OBJ* framework;
  ppp::ProfileValues values;
  std::vector<std::pair<std::string, std::string>> log; // every text set, in order
};

struct PFW_OBJ {
  char name[PFW_NAME_MAX];
  std::array<bool, ppp::kCompCount> has{};
  std::array<PFW_COMPONENT_OBJ, ppp::kCompCount> handles{};
  int maxSessions = 0;
  int maxDevices = 0;
  NET_POOL_ID netPool = nullptr;
  MSG_Q_ID ctrlQ = nullptr;
  SEM_ID dataSem = nullptr;
  int ctrlTask = ERROR;
  int dataTask = ERROR;
  std::vector<PFW_PROFILE_OBJ*> profiles;
  std::vector<PFW_STACK_OBJ*> stacks;
  std::vector<std::unique_ptr<ppp::DevBind>> devices;
  std::vector<PFW_STACK_OBJ*> graveyard; // unlinked, freed by the control task
  int nextStackId = 1;
  std::atomic<bool> dataPending{false};
};

namespace ppp {

// A negotiating control protocol: the option wants of our side and the
// judgement of the peer's requests, from the stack's profile values.
class Negotiator : public FsmOwner {
 public:
  Negotiator(PFW_STACK_OBJ& s, CpProto proto) : s_(s), proto_(proto), fsm(*this) {}
  // Our wants back to the profile's (a new negotiation).
  void begin();
  void fsmBuildRequest(std::vector<uint8_t>& options) override;
  uint8_t fsmJudgeRequest(const std::vector<CpOption>& options, bool nakAsReject,
                          std::vector<uint8_t>& reply) override;
  bool fsmNakReceived(const std::vector<CpOption>& options) override;
  bool fsmRejectReceived(const std::vector<CpOption>& options) override;
  void fsmLocalAccepted(const std::vector<CpOption>& options) override;
  void fsmRemoteAccepted(const std::vector<CpOption>& options) override;
  void fsmSend(const std::vector<uint8_t>& packet) override;

  PPP_OPTION_LIST localAccepted{};
  PPP_OPTION_LIST remoteAccepted{};

 protected:
  // More than the option texts say: false refuses the peer's option.
  virtual bool peerOptionAllowed(uint8_t /*type*/, const uint8_t* /*data*/, size_t /*n*/) {
    return true;
  }
  PFW_STACK_OBJ& s_;
  CpProto proto_;

 private:
  struct Want {
    bool asking = false;
    Bytes value;
  };
  std::array<Want, kOptCount> wants_{};

 public:
  Fsm fsm;
};

class Lcp : public Negotiator {
 public:
  explicit Lcp(PFW_STACK_OBJ& s) : Negotiator(s, CpProto::lcp) {}
  void fsmLayerUp() override;
  void fsmLayerDown() override;
  void fsmLayerStarted() override {}
  void fsmLayerFinished() override;
  bool fsmOtherCode(const CpPacket& p, bool opened) override;
  void fsmRemoteAccepted(const std::vector<CpOption>& options) override;
  void echoTimeout();
  void sendProtocolReject(uint16_t proto, const uint8_t* info, size_t n);

  uint16_t peerMru = 1500; // what the peer takes: the interface's MTU
  uint16_t authProto = 0;  // what the peer asked us to prove ourselves with
  uint32_t peerMagic = 0;
  Timer echoTimer;
  uint32_t unacked = 0;

 protected:
  bool peerOptionAllowed(uint8_t type, const uint8_t* data, size_t n) override;
};

class Ipcp : public Negotiator {
 public:
  explicit Ipcp(PFW_STACK_OBJ& s) : Negotiator(s, CpProto::ipcp) {}
  void fsmLayerUp() override;
  void fsmLayerDown() override;
  void fsmLayerStarted() override {}
  void fsmLayerFinished() override;

  IPCP_STACK_DATA data{};
};

// Our side of PAP or CHAP: we prove the account to the peer.
class Auth {
 public:
  explicit Auth(PFW_STACK_OBJ& s) : s_(s) {}
  void start(uint16_t proto);
  void stop();
  void input(uint16_t proto, const uint8_t* p, size_t n);
  void timeout();
  bool done() const { return state_ == State::done; }
  Timer timer;

 private:
  enum class State { idle, waitChallenge, papSent, done };
  void papSend();
  void fail(const char* why);
  PFW_STACK_OBJ& s_;
  State state_ = State::idle;
  uint16_t proto_ = 0;
  int tries_ = 0;
  uint8_t papId_ = 0;
};

// The PPPoE side of a stack: discovery, then the session.
class Pppoe {
 public:
  explicit Pppoe(PFW_STACK_OBJ& s) : s_(s) {}
  void start();
  // Ends the session (a PADT to the concentrator when asked and one runs).
  void end(bool sendPadt);
  void discoveryInput(const PppoeFrame& f);
  void timeout();
  bool sendSession(uint16_t proto, const uint8_t* payload, size_t n);
  bool inSession() const { return state_ == State::session; }
  bool matches(const PppoeFrame& f) const; // a frame of this stack
  bool acChosen() const { return state_ == State::padrSent || state_ == State::session; }

  DevBind* dev = nullptr;
  uint32_t hostUniq = 0;
  uint16_t session = 0;
  uint8_t ac[6]{};
  Timer timer;

 private:
  enum class State { idle, padiSent, padrSent, session, ended };
  void sendPadi();
  void sendPadr();
  PFW_STACK_OBJ& s_;
  State state_ = State::idle;
  int tries_ = 0;
  uint32_t wait_ = 0; // seconds
  Bytes cookie_;
  Bytes relay_;
  Bytes service_;
};

} // namespace ppp

struct PFW_STACK_OBJ {
  PFW_STACK_OBJ(PFW_OBJ* fw, int stackId, const ppp::ProfileValues& v)
      : id(stackId), framework(fw), cfg(v), oe(*this), lcp(*this), ipcp(*this), auth(*this) {}
  enum class Phase { adding, added, addFailed, deleting };
  int id;
  PFW_OBJ* framework;
  ppp::ProfileValues cfg;
  PFW_STACK_STATUS_HANDLER handler{};
  void* userHandle = nullptr;
  Phase phase = Phase::adding;
  bool connOpen = false; // between pppConnectionOpen and pppClosed
  bool ipUp = false;     // IPCP opened
  PPP_UPCALL_FUNCTIONS upcalls{};
  void* upHandle = nullptr;
  ppp::Pppoe oe;
  ppp::Lcp lcp;
  ppp::Ipcp ipcp;
  ppp::Auth auth;
  ppp::Link link;
};

namespace ppp {

// The framework (one per module), or NULL.
extern PFW_OBJ* g_fw;
// A stack of the framework by handle or id; NULL when it no longer exists.
PFW_STACK_OBJ* stackLookup(const PFW_STACK_OBJ* s);
PFW_STACK_OBJ* stackById(int id);

// Stack phases driven by the protocols (pfw_stack.cpp).
void stackSessionUp(PFW_STACK_OBJ& s);
void stackSessionLost(PFW_STACK_OBJ& s, bool sendPadt);
void stackLcpUp(PFW_STACK_OBJ& s);
void stackLcpDown(PFW_STACK_OBJ& s);
void stackLcpFinished(PFW_STACK_OBJ& s);
void stackAuthDone(PFW_STACK_OBJ& s);
void stackAuthFailed(PFW_STACK_OBJ& s);
void stackEchoFailed(PFW_STACK_OBJ& s);
void stackIpcpUp(PFW_STACK_OBJ& s);
void stackIpcpDown(PFW_STACK_OBJ& s);
// A session-stage frame for the stack (control task).
void stackInput(PFW_STACK_OBJ& s, const PppoeFrame& f);
// Adds / tears down what a stack holds outside itself.
bool stackBuild(PFW_STACK_OBJ& s);
void stackTeardown(PFW_STACK_OBJ& s);

// The PPPoE component (pppoe.cpp).
DevBind* pppoeBind(PFW_OBJ& fw, const ProfileValues& v);
void pppoeUnbind(PFW_OBJ& fw, DevBind* d);
bool pppoeSendFrame(DevBind* d, const std::vector<uint8_t>& frame);
void pppoeUnbindAll(PFW_OBJ& fw);

// Raised by a link when the stack sent packets (the data task runs them).
void dataKick();
// Queues a frame a device received for the control task; false when full.
bool postFrame(DevBind* d, const uint8_t* frame, size_t length);
// A device binding that still exists.
bool pppoeDeviceAlive(const DevBind* d);
// The firmware's hooks.
PPPOE_RCV_HOOK pppoeRcvHook();
void runIpcpHooks(PFW_STACK_OBJ* s, IPCP_STACK_DATA* data);
// A random word (magic numbers).
uint32_t pppRandom();

// Protocol texts for a line of the console: "stack 3: ...".
void stackLog(const PFW_STACK_OBJ& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace ppp
