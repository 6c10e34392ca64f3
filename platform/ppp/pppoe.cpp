// The PPPoE component: the bindings to the Ethernet devices, the receive
// routine that hands each frame to its stack, discovery (PADI, PADO, PADR,
// PADS, PADT) and the session stage.
#include "ppp_internal.h"

#include "os/bytes.h"
#include "os/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ppp {

namespace {

// Connects PPP stacks to Ethernet devices and runs PPPoE discovery and sessions over them. A
// DevBind holds one device's two protocol bindings and is shared by stacks through a use count.
// pppoeRcv writes a running session's IP to the stack's link and posts other parsed frames for the
// control task. Each Pppoe moves from padiSent through padrSent to session, driven by
// discoveryInput and timeout, and matches() tells whether a frame belongs to it. Frames go out
// through pppoeSendFrame.
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t PADI_FIRST_WAIT = 2; // seconds, doubled to the last
constexpr uint32_t PADI_LAST_WAIT = 64;
constexpr uint32_t PADR_WAIT = 2;
// Counts the first PADR too, as tries_ starts at 1.
constexpr int PADR_TRIES = 3;
constexpr size_t RX_MAX = 1600;

} // namespace

// A device counts as alive while it is in the framework's list and its shutdown has not been
// reported.
bool pppoeDeviceAlive(const DevBind* d) {
  if (g_fw == nullptr || d == nullptr || d->gone) {
    return false;
  }
  return std::any_of(g_fw->devices.begin(), g_fw->devices.end(),
                     [d](const std::unique_ptr<DevBind>& p) { return p.get() == d; });
}

namespace {

bool alive(const DevBind* d) { return pppoeDeviceAlive(d); }

// Gives the first tag of the type. The pointer leads into the caller's vector and is good only as
// long as that is unchanged.
const PppoeTag* findTag(const std::vector<PppoeTag>& tags, uint16_t type) {
  for (const PppoeTag& t : tags) {
    if (t.type == type) {
      return &t;
    }
  }
  return nullptr;
}

bool hasErrorTag(const std::vector<PppoeTag>& tags) {
  return findTag(tags, TAG_SERVICE_NAME_ERROR) != nullptr ||
         findTag(tags, TAG_AC_SYSTEM_ERROR) != nullptr || findTag(tags, TAG_GENERIC_ERROR) != nullptr;
}

BOOL pppoeRcv(void* /*cookie*/, long /*type*/, M_BLK_ID m, LL_HDR_INFO* /*ll*/, void* spare) {
  // One buffer serves every call, so calls must not overlap, and its content lasts only until the
  // next frame.
  static uint8_t buf[RX_MAX];
  int n = netMblkToBufCopy(m, reinterpret_cast<char*>(buf), 0, sizeof buf);
  // The chain is freed before any check, because each path returns TRUE, which tells the MUX that
  // the frame was consumed.
  netMblkClChainFree(m);
  auto* d = static_cast<DevBind*>(spare);
  if (!alive(d) || n < static_cast<int>(ETH_HDR)) {
    return TRUE;
  }
  // Moves the real type and what follows over the four tag bytes: of a 60-byte frame 44 bytes move
  // and n becomes 56. The length test leaves at least a full Ethernet header afterwards.
  if (bytes::get_be16(buf + 12) == 0x8100 && n >= static_cast<int>(ETH_HDR) + 4) {
    // A tag the switch left on: PPPoE does not care for it.
    std::memmove(buf + 12, buf + 16, static_cast<size_t>(n) - 16);
    n -= 4;
  }
  PppoeFrame f{};
  if (!parsePppoe(buf, static_cast<size_t>(n), &f)) {
    return TRUE;
  }
  // The stack whose chosen concentrator sent the frame, whatever its state.
  PFW_STACK_OBJ* from = nullptr;
  for (PFW_STACK_OBJ* q : g_fw->stacks) {
    if (q->oe.dev == d && q->oe.acChosen() && std::memcmp(f.src, q->oe.ac, 6) == 0) {
      from = q;
      break;
    }
  }
  // The hook sees each frame that parsed, before it is delivered and with the tag already removed.
  // acMac is filled only when a stack's chosen concentrator sent the frame.
  if (PPPOE_RCV_HOOK hook = pppoeRcvHook()) {
    PPPOE_RCV_INFO info{};
    info.frame = buf;
    info.length = n;
    std::memcpy(info.localMac, d->mac, 6);
    if (from != nullptr) {
      info.acChosen = TRUE;
      std::memcpy(info.acMac, from->oe.ac, 6);
    }
    hook(&info);
  }
  // IP of a running session goes straight to the interface; everything else
  // to the control task, which hands it to its stack in the order received
  // (a session's first LCP frame may come before the control task has seen
  // the PADS that opened it).
  if (f.etherType == d->sessionType && f.payloadLength >= 2 &&
      bytes::get_be16(f.payload) == PPP_IP) {
    // IP that comes before the stack's ipUp is set is dropped, not queued. The two bytes skipped
    // are the PPP protocol number, which the link does not want.
    if (from != nullptr && from->oe.matches(f) && from->ipUp) {
      from->link.write(f.payload + 2, f.payloadLength - 2);
    }
    return TRUE;
  }
  postFrame(d, buf, static_cast<size_t>(n));
  return TRUE;
}

STATUS pppoeShutdown(void* /*cookie*/, void* spare) {
  auto* d = static_cast<DevBind*>(spare);
  if (alive(d)) {
    // The device is going: its bindings go with it.
    d->gone = true;
    d->sessionCookie = nullptr;
    d->discoveryCookie = nullptr;
  }
  return OK;
}

} // namespace

DevBind* pppoeBind(PFW_OBJ& fw, const ProfileValues& v) {
  // Sharing needs the same device and the same two frame types. Entries marked gone are passed
  // over here and in the limit below, so a device that comes back gets a fresh binding.
  for (const auto& p : fw.devices) {
    if (!p->gone && p->name == v.muxDevName && p->unit == v.muxDevUnit &&
        p->sessionType == v.sessionType && p->discoveryType == v.discoveryType) {
      ++p->users;
      return p.get();
    }
  }
  const auto live = std::count_if(fw.devices.begin(), fw.devices.end(),
                                  [](const std::unique_ptr<DevBind>& p) { return !p->gone; });
  if (live >= fw.maxDevices) {
    errno = ENOSPC;
    return nullptr;
  }
  if (endFindByName(v.muxDevName.c_str(), v.muxDevUnit) == nullptr) {
    errno = ENXIO;
    return nullptr;
  }
  // The MUX keeps this address as the spare argument of both routines. It stays put when the list
  // grows, since the list holds pointers and not the objects.
  auto d = std::make_unique<DevBind>();
  d->name = v.muxDevName;
  d->unit = v.muxDevUnit;
  d->sessionType = v.sessionType;
  d->discoveryType = v.discoveryType;
  d->sessionCookie = muxBind(v.muxDevName.c_str(), v.muxDevUnit, pppoeRcv, pppoeShutdown, nullptr,
                             nullptr, v.sessionType, "PPPoE session", d.get());
  if (d->sessionCookie == nullptr) {
    return nullptr;
  }
  d->discoveryCookie = muxBind(v.muxDevName.c_str(), v.muxDevUnit, pppoeRcv, pppoeShutdown,
                               nullptr, nullptr, v.discoveryType, "PPPoE discovery", d.get());
  if (d->discoveryCookie == nullptr) {
    // muxUnbind may change errno, and the caller should see why the second bind failed.
    const int e = errno;
    muxUnbind(d->sessionCookie, v.sessionType, pppoeRcv);
    errno = e;
    return nullptr;
  }
  // This address is the source of the frames we send and the destination matches() demands.
  muxIoctl(d->sessionCookie, EIOCGADDR, reinterpret_cast<char*>(d->mac));
  d->users = 1;
  // Until the device is in the list, alive() is false for it and pppoeRcv drops what arrives.
  fw.devices.push_back(std::move(d));
  return fw.devices.back().get();
}

void pppoeUnbind(PFW_OBJ& fw, DevBind* d) {
  // Only the last user goes further. The bindings are undone before the entry is erased, because
  // they hold its address; after that d must not be used.
  if (d == nullptr || --d->users > 0) {
    return;
  }
  if (!d->gone) {
    muxUnbind(d->sessionCookie, d->sessionType, pppoeRcv);
    muxUnbind(d->discoveryCookie, d->discoveryType, pppoeRcv);
  }
  fw.devices.erase(std::remove_if(fw.devices.begin(), fw.devices.end(),
                                  [d](const std::unique_ptr<DevBind>& p) { return p.get() == d; }),
                   fw.devices.end());
}

// Use counts are ignored here, so no stack may use its dev pointer afterwards.
void pppoeUnbindAll(PFW_OBJ& fw) {
  for (const auto& d : fw.devices) {
    if (!d->gone) {
      muxUnbind(d->sessionCookie, d->sessionType, pppoeRcv);
      muxUnbind(d->discoveryCookie, d->discoveryType, pppoeRcv);
    }
  }
  fw.devices.clear();
}

bool pppoeSendFrame(DevBind* d, const std::vector<uint8_t>& frame) {
  if (!alive(d) || frame.empty()) {
    return false;
  }
  // The framework's own pool is preferred; without one the buffer comes from the pool of the
  // device itself.
  NET_POOL_ID pool = g_fw->netPool;
  if (pool == nullptr) {
    const END_OBJ* e = endFindByName(d->name.c_str(), d->unit);
    pool = e != nullptr ? e->pNetPool : nullptr;
  }
  M_BLK_ID m = pool != nullptr ? netTupleGet(pool, static_cast<int>(frame.size()), 0, MT_DATA, TRUE)
                               : nullptr;
  if (m == nullptr) {
    return false;
  }
  std::memcpy(m->mBlkHdr.mData, frame.data(), frame.size());
  m->mBlkHdr.mLen = static_cast<int>(frame.size());
  m->mBlkHdr.mFlags |= M_PKTHDR;
  m->mBlkPktHdr.len = static_cast<int>(frame.size());
  // Discovery frames leave through the session binding as well: the frame is complete, with its
  // own Ethernet type in the header.
  return muxSend(d->sessionCookie, m) == OK;
}

// ---- A stack's discovery and session -------------------------------------------------

bool Pppoe::matches(const PppoeFrame& f) const {
  if (dev == nullptr || std::memcmp(f.dst, dev->mac, 6) != 0) {
    return false;
  }
  const bool fromAc = std::memcmp(f.src, ac, 6) == 0;
  if (f.etherType == dev->sessionType) {
    return state_ == State::session && f.session == session && fromAc;
  }
  if (f.etherType != dev->discoveryType) {
    return false;
  }
  // A PADT is tied to us by session number and concentrator, so it is settled before the Host-Uniq
  // test and needs no such tag.
  if (f.code == PPPOE_PADT) {
    return state_ == State::session && f.session == session && fromAc;
  }
  // An offer may come from any concentrator, as none is chosen yet, but a PADS must come from the
  // one the PADR went to. Both must also echo our Host-Uniq, which keeps stacks on one device
  // apart.
  const bool wanted = (f.code == PPPOE_PADO && state_ == State::padiSent) ||
                      (f.code == PPPOE_PADS && state_ == State::padrSent && fromAc);
  if (!wanted) {
    return false;
  }
  std::vector<PppoeTag> tags;
  parsePppoeTags(f.payload, f.payloadLength, &tags);
  const PppoeTag* uniq = findTag(tags, TAG_HOST_UNIQ);
  return uniq != nullptr && uniq->length == 4 && bytes::get_be32(uniq->value) == hostUniq;
}

// Clears what an earlier session left before the first PADI, so that no old cookie or relay id is
// sent again. The stack's id serves as Host-Uniq.
void Pppoe::start() {
  hostUniq = static_cast<uint32_t>(s_.id);
  session = 0;
  std::memset(ac, 0, sizeof ac);
  cookie_.clear();
  relay_.clear();
  service_.assign(s_.cfg.svcName.begin(), s_.cfg.svcName.end());
  state_ = State::padiSent;
  wait_ = PADI_FIRST_WAIT;
  sendPadi();
}

void Pppoe::end(bool sendPadt) {
  if (state_ == State::session && sendPadt) {
    pppoeSendFrame(dev, buildDiscoveryFrame(ac, dev->mac, PPPOE_PADT, session, {}));
  }
  state_ = State::ended;
  // Without this a pending timer would still fire, though timeout() does nothing in the ended
  // state.
  timer.stop();
}

void Pppoe::sendPadi() {
  uint8_t uniq[4];
  bytes::put_be32(uniq, hostUniq);
  const std::vector<PppoeTag> tags = {
      {TAG_SERVICE_NAME, service_.data(), static_cast<uint16_t>(service_.size())},
      {TAG_HOST_UNIQ, uniq, 4}};
  if (dev != nullptr) {
    pppoeSendFrame(dev, buildDiscoveryFrame(kBroadcast, dev->mac, PPPOE_PADI, 0, tags));
  }
  // The timer is started even without a device or after a failed send, so the search goes on by
  // itself.
  timer.start(seconds(wait_));
}

void Pppoe::sendPadr() {
  uint8_t uniq[4];
  bytes::put_be32(uniq, hostUniq);
  std::vector<PppoeTag> tags = {
      {TAG_SERVICE_NAME, service_.data(), static_cast<uint16_t>(service_.size())},
      {TAG_HOST_UNIQ, uniq, 4}};
  // Both are sent back just as the PADO gave them, and left out if it had none.
  if (!cookie_.empty()) {
    tags.push_back({TAG_AC_COOKIE, cookie_.data(), static_cast<uint16_t>(cookie_.size())});
  }
  if (!relay_.empty()) {
    tags.push_back({TAG_RELAY_SESSION_ID, relay_.data(), static_cast<uint16_t>(relay_.size())});
  }
  pppoeSendFrame(dev, buildDiscoveryFrame(ac, dev->mac, PPPOE_PADR, 0, tags));
  timer.start(seconds(wait_));
}

// Checks state and tags but not the sender or Host-Uniq; those tests are in matches(), which has
// to come first.
void Pppoe::discoveryInput(const PppoeFrame& f) {
  std::vector<PppoeTag> tags;
  if (!parsePppoeTags(f.payload, f.payloadLength, &tags)) {
    return;
  }
  switch (f.code) {
  case PPPOE_PADO: {
    if (state_ != State::padiSent || hasErrorTag(tags)) {
      return;
    }
    // The first concentrator that offers the service asked for.
    bool offered = false;
    // An empty service name takes any offer, but the PADO must still carry a Service-Name tag.
    // Otherwise length and bytes must be equal.
    for (const PppoeTag& t : tags) {
      if (t.type == TAG_SERVICE_NAME &&
          (service_.empty() ||
           (t.length == service_.size() && std::memcmp(t.value, service_.data(), t.length) == 0))) {
        offered = true;
      }
    }
    if (!offered) {
      return;
    }
    std::memcpy(ac, f.src, 6);
    // Cookie and relay id are copied, since the PADR may be repeated after this frame is gone. A
    // missing tag empties the member, so nothing from an earlier offer is kept.
    const PppoeTag* c = findTag(tags, TAG_AC_COOKIE);
    cookie_.assign(c != nullptr ? c->value : nullptr, c != nullptr ? c->value + c->length : nullptr);
    const PppoeTag* r = findTag(tags, TAG_RELAY_SESSION_ID);
    relay_.assign(r != nullptr ? r->value : nullptr, r != nullptr ? r->value + r->length : nullptr);
    state_ = State::padrSent;
    tries_ = 1;
    wait_ = PADR_WAIT;
    sendPadr();
    return;
  }
  case PPPOE_PADS:
    if (state_ != State::padrSent) {
      return;
    }
    if (f.session == 0 || hasErrorTag(tags)) {
      // No PADI is sent at once: the timer runs 2 seconds first, then timeout() doubles the wait
      // to 4 and sends one. An offer that arrives in between can already be taken.
      stackLog(s_, "the concentrator refused the session");
      state_ = State::padiSent;
      wait_ = PADI_FIRST_WAIT;
      timer.start(seconds(wait_));
      return;
    }
    session = f.session;
    // Set before stackSessionUp is called, because sendSession refuses to send in any other state.
    state_ = State::session;
    timer.stop();
    stackSessionUp(s_);
    return;
  case PPPOE_PADT:
    if (state_ == State::session) {
      stackLog(s_, "the concentrator ended session 0x%04x", session);
      // Ended before the stack is told, so an end(true) that follows does not answer the PADT with
      // another.
      state_ = State::ended;
      stackSessionLost(s_, false);
    }
    return;
  default:
    return;
  }
}

void Pppoe::timeout() {
  switch (state_) {
  case State::padiSent:
    // The waits run 2, 4, 8, 16, 32, 64 and then stay at 64; the search has no last try.
    wait_ = std::min(wait_ * 2, PADI_LAST_WAIT);
    sendPadi();
    return;
  case State::padrSent:
    // The three PADRs wait 2, 4 and 8 seconds, so a silent concentrator is given up after 14.
    if (tries_ < PADR_TRIES) {
      ++tries_;
      wait_ *= 2;
      sendPadr();
      return;
    }
    // That concentrator is gone: look for one again.
    state_ = State::padiSent;
    wait_ = PADI_FIRST_WAIT;
    sendPadi();
    return;
  default:
    return;
  }
}

bool Pppoe::sendSession(uint16_t proto, const uint8_t* payload, size_t n) {
  if (state_ != State::session) {
    return false;
  }
  const std::vector<uint8_t> f = buildSessionFrame(ac, dev->mac, session, proto, payload, n);
  // An empty result from the builder counts as a failed send.
  return !f.empty() && pppoeSendFrame(dev, f);
}

} // namespace ppp
