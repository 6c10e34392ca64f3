// The switch model's forwarding: VLAN table, port checks, tags, learning.
#include "net/drv/esw_engine.h"
#include "os/bytes.h"

#include "net/drv/drv_internal.h"

#include <cstring>

namespace netdrv {

namespace {

// Age is tested only in lookup, so a stale address stays in the table until a frame is sent to it.
constexpr auto kAgeing = std::chrono::seconds(300);
constexpr size_t kFdbMax = 4096;
constexpr uint64_t kBroadcast = 0xFFFFFFFFFFFFULL;
constexpr uint64_t kReservedBase = 0x0180C2000000ULL; // 01:80:C2:00:00:0X
// Applies to the frame as received, tagged or not. An untagged frame of 1518 bytes that gains a
// tag leaves with 1522, which still fits ESW_FRAME_ROOM.
constexpr size_t kFrameMax = 1518;

// The first byte on the wire lands in bits 47-40, so the group bit of an address is bit 40 of the
// result.
uint64_t mac48(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) {
    v = (v << 8) | p[i];
  }
  return v;
}

// Ports 1, 2, 3 give 1, 2, 4. Port 0 would shift by -1, so a lookup result of 0 must be tested
// before it gets here.
constexpr unsigned bit(int port) { return 1U << (port - 1); }
bool validPort(int port) { return port >= ESW_PORT_LAN && port <= ESW_PORT_HOST; }
bool validVid(int vid) { return vid >= 1 && vid <= ESW_VID_MAX; }

} // namespace

EswEngine::EswEngine(Output out, void* ctx) : out_(out), ctx_(ctx) { reset(); }

// The host address set by setHostMac survives a reset; the counters do not, as each Port is
// replaced whole.
void EswEngine::reset() {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  vlans_.fill(VlanEntry{});
  vlans_[1] = VlanEntry{true, 7, 7, 7, 7};
  for (int p = 1; p <= 3; ++p) {
    Port& port = ports_[p];
    port = Port{};
    for (uint8_t i = 0; i < 8; ++i) {
      port.prio[i] = i;
    }
    port.up = p == ESW_PORT_HOST;
  }
  fdb_.clear();
}

int EswEngine::vlanConfig(int op, int vid, unsigned members, unsigned untagged) {
  if (!validVid(vid)) {
    return -1;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  VlanEntry& v = vlans_[vid];
  if (op == 1) {
    // With members 5 (LAN and host), untagged 2 names the PC port, which is no member: 2 & ~5 is
    // 2, so the call fails and the entry stays as it was.
    if (members > 7 || (untagged & ~members) != 0) {
      return -1;
    }
    // A new VLAN starts with empty forward-all sets, so multicast other than broadcast reaches no
    // port until fwdAll is called. Replacing a used entry keeps its sets.
    if (!v.used) {
      v = VlanEntry{};
    }
    v.used = true;
    v.members = static_cast<uint8_t>(members);
    v.untagged = static_cast<uint8_t>(untagged);
    return 0;
  }
  if (op == 2) {
    if (!v.used) {
      return -1;
    }
    v = VlanEntry{};
    return 0;
  }
  return -1;
}

int EswEngine::portConfig(int op, int port, int value) {
  if (!validPort(port)) {
    return -1;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  Port& p = ports_[port];
  switch (op) {
  case 4:
    if (!validVid(value)) {
      return -1;
    }
    p.pvid = static_cast<uint16_t>(value);
    return 0;
  case 3:
  case 2:
    if (value != 0 && value != 1) {
      return -1;
    }
    (op == 3 ? p.dropUntagged : p.ingressCheck) = value == 0;
    return 0;
  default:
    return -1;
  }
}

// The sets may name ports outside the VLAN: route masks them with the members for each frame.
int EswEngine::fwdAll(int vid, unsigned allGroups, unsigned unregisteredGroups) {
  if (!validVid(vid) || allGroups > 7 || unregisteredGroups > 7) {
    return -1;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  VlanEntry& v = vlans_[vid];
  if (!v.used) {
    return -1;
  }
  v.fwdAllGroups = static_cast<uint8_t>(allGroups);
  v.fwdUnregistered = static_cast<uint8_t>(unregisteredGroups);
  return 0;
}

int EswEngine::priorityMap(int port, int in, int out) {
  if (!validPort(port) || in < 0 || in > 7 || out < 0 || out > 7) {
    return -1;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  ports_[port].prio[static_cast<size_t>(in)] = static_cast<uint8_t>(out);
  return 0;
}

int EswEngine::vlanAdd(int vid) {
  if (!validVid(vid)) {
    return -1;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  // Overwrites an entry already in use, with its port sets. Only the host port is untagged (mask
  // 4), so LAN and PC send this VLAN with its tag.
  vlans_[vid] = VlanEntry{true, 7, bit(ESW_PORT_HOST), 7, 7};
  ports_[ESW_PORT_HOST].pvid = static_cast<uint16_t>(vid);
  return 0;
}

int EswEngine::vlanDel(int vid) {
  if (!validVid(vid)) {
    return -1;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  if (!vlans_[vid].used) {
    return -1;
  }
  vlans_[vid] = VlanEntry{};
  // A port left on the deleted id would have its untagged frames dropped as belonging to no VLAN.
  for (int p = 1; p <= 3; ++p) {
    if (ports_[p].pvid == vid) {
      ports_[p].pvid = 1;
    }
  }
  return 0;
}

void EswEngine::setHostMac(const uint8_t* mac) {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  hostMac_ = mac48(mac);
}

void EswEngine::setLink(int port, bool up) {
  if (!validPort(port)) {
    return;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  ports_[port].up = up;
  // Forgetting the port's addresses makes unicast to them flood again, so a station that moved to
  // another port is still reached.
  if (!up) {
    for (auto it = fdb_.begin(); it != fdb_.end();) {
      it = it->second.port == port ? fdb_.erase(it) : std::next(it);
    }
  }
}

bool EswEngine::link(int port) const {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  return validPort(port) && ports_[port].up;
}

EswCounters EswEngine::counters(int port) const {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  return validPort(port) ? ports_[port].c : EswCounters{};
}

EswEngine::VlanEntry EswEngine::vlan(int vid) const {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  return validVid(vid) ? vlans_[vid] : VlanEntry{};
}

int EswEngine::pvid(int port) const {
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  return validPort(port) ? ports_[port].pvid : 0;
}

// The caller holds the lock. The host's address is answered before the table, so it never ages; 0
// means unknown and makes route flood.
int EswEngine::lookup(uint64_t mac) {
  if (mac == hostMac_ && hostMac_ != 0) {
    return ESW_PORT_HOST;
  }
  auto it = fdb_.find(mac);
  if (it == fdb_.end()) {
    return 0;
  }
  if (std::chrono::steady_clock::now() - it->second.seen > kAgeing) {
    fdb_.erase(it);
    return 0;
  }
  return it->second.port;
}

// Counts a frame out of a port; false when the port has no link.
bool EswEngine::emit(int port) {
  Port& p = ports_[port];
  if (!p.up) {
    ++p.c.dropLinkDown;
    return false;
  }
  // Counted when the decision is made, under the lock; the output routine runs later and its
  // outcome is not counted.
  ++p.c.tx;
  return true;
}

// The caller holds the lock. payloadAt is the offset of the EtherType: 12 for a frame that came
// untagged, 16 for a tagged one. The entry port is skipped, so at most two frames are added, which
// is what EswTx::full reserves for.
void EswEngine::forward(int inPort, const uint8_t* frame, size_t length, int vid, int pcp,
                        size_t payloadAt, unsigned targets, EswTx& tx) {
  const VlanEntry& v = vlans_[vid];
  const size_t payload = length - payloadAt; // from the EtherType on
  for (int q = 1; q <= 3; ++q) {
    // emit must come last, since it counts: a port that is not a target must not gain a tx or a
    // link-down drop.
    if ((targets & bit(q)) == 0 || q == inPort || !emit(q)) {
      continue;
    }
    // A trapped frame goes to a host that is no member of its VLAN untagged.
    const bool untagged =
        (v.untagged & bit(q)) != 0 || (v.members & bit(q)) == 0;
    const size_t n = (untagged ? 12 : 16) + payload;
    if (n >= ETH_MIN_FRAME && untagged == (payloadAt == 12)) {
      // leaves as it came (an untagged frame untagged, or a tagged one with
      // the same tag): no copy
      if (untagged || bytes::get_be16(frame + 14) == ((pcp << 13) | vid)) {
        tx.add(q, frame, length, false);
        continue;
      }
    }
    uint8_t* out = tx.build();
    std::memcpy(out, frame, 12);
    if (!untagged) {
      bytes::put_be16(out + 12, 0x8100);
      // Priority 5 in VLAN 100 gives 0xA064. Bit 12 is written as 0, so a frame that came with it
      // set is rebuilt, not passed through.
      bytes::put_be16(out + 14, static_cast<uint16_t>((pcp << 13) | vid));
    }
    std::memcpy(out + (untagged ? 12 : 16), frame + payloadAt, payload);
    size_t len = n;
    // Taking off a tag can leave a frame below the minimum. The padding is zeroed because the room
    // may still hold bytes of an earlier frame.
    if (len < ETH_MIN_FRAME) {
      std::memset(out + len, 0, ETH_MIN_FRAME - len);
      len = ETH_MIN_FRAME;
    }
    tx.add(q, out, len, true);
  }
}

void EswEngine::send(const EswTx& tx) {
  for (size_t i = 0; i < tx.count(); ++i) {
    out_(ctx_, tx[i].port, tx[i].bytes, tx[i].length);
  }
}

void EswEngine::ingress(int port, const uint8_t* frame, size_t length) {
  EswTxStore<1> out;
  ingress(port, frame, length, out.tx);
  send(out.tx);
}

void EswEngine::ingress(int port, const uint8_t* frame, size_t length, EswTx& tx) {
  // EswTx::add checks no bounds, so room for two frames must be sure before routing. A frame
  // refused here is not counted in rx.
  if (!validPort(port) || tx.full()) {
    return;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
  route(port, frame, length, tx);
}

// Runs with the lock held. Learning comes after all the drop checks, so a refused frame never
// changes the address table.
void EswEngine::route(int port, const uint8_t* frame, size_t length, EswTx& tx) {
  Port& in = ports_[port];
  ++in.c.rx;
  if (length < 14 || length > kFrameMax) {
    ++in.c.dropBad;
    return;
  }
  const uint64_t dst = mac48(frame);
  const uint64_t src = mac48(frame + 6);
  int vid = 0;
  int pcp = 0;
  size_t payloadAt = 12;
  if (bytes::get_be16(frame + 12) == 0x8100) {
    if (length < 18) {
      ++in.c.dropBad;
      return;
    }
    const uint16_t tci = bytes::get_be16(frame + 14);
    vid = tci & 0x0FFF;
    pcp = tci >> 13;
    payloadAt = 16;
  }
  // A priority tag keeps its priority but takes the port's VLAN id; payloadAt stays 16, so the old
  // tag is replaced or removed on the way out.
  if (vid == 0) {
    if (in.dropUntagged) {
      ++in.c.dropUntagged;
      return;
    }
    vid = in.pvid;
  }
  // A tag can carry 4095, one past the end of vlans_, so the range test must come before the
  // index.
  if (!validVid(vid) || !vlans_[vid].used) {
    ++in.c.dropNoVlan;
    return;
  }
  const VlanEntry& v = vlans_[vid];
  if (in.ingressCheck && (v.members & bit(port)) == 0) {
    ++in.c.dropIngress;
    return;
  }
  if ((src >> 40 & 1) == 0 && src != 0) {
    // A full table is emptied when a new address arrives, and traffic floods until addresses are
    // learned again. Refreshing a known address does not trigger this.
    if (fdb_.size() >= kFdbMax && fdb_.find(src) == fdb_.end()) {
      fdb_.clear();
    }
    fdb_[src] = Learned{static_cast<uint8_t>(port), std::chrono::steady_clock::now()};
  }
  const int outPcp = in.prio[static_cast<size_t>(pcp)];
  // Tested before the multicast case, which these addresses would also match. The host port gets
  // the frame even when it is not in the VLAN.
  if ((dst & ~0xFULL) == kReservedBase) {
    if (port == ESW_PORT_HOST) {
      ++in.c.dropReserved;
      return;
    }
    forward(port, frame, length, vid, outPcp, payloadAt, bit(ESW_PORT_HOST), tx);
    return;
  }
  unsigned targets = 0;
  if (dst == kBroadcast) {
    targets = v.members;
  } else if ((dst >> 40 & 1) != 0) {
    // With members 5 and sets 2 and 4, the result is 5 & 6 = 4: the host port only.
    targets = v.members & (v.fwdAllGroups | v.fwdUnregistered);
  } else {
    const int q = lookup(dst);
    // A destination learned on a port outside this VLAN gives an empty set, so the frame goes
    // nowhere instead of flooding.
    targets = q != 0 ? (bit(q) & v.members) : v.members;
  }
  forward(port, frame, length, vid, outPcp, payloadAt, targets & ~bit(port), tx);
}

void EswEngine::directed(int port, const uint8_t* frame, size_t length) {
  if (!validPort(port) || length < 14 || length > kFrameMax) {
    return;
  }
  {
    // The lock covers only the link check and the count; it is released before the output routine
    // is called.
    std::lock_guard<OsCountedMutex<std::mutex>> g(m_);
    if (!emit(port)) {
      return;
    }
  }
  out_(ctx_, port, frame, length);
}

} // namespace netdrv
