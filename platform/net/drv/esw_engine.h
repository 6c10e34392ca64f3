// The three-port switch itself (what the chip does without the CPU): LAN
// port 1, PC port 2, host port 3. Port sets are masks: bit 0 LAN, bit 1 PC,
// bit 2 host.
//
// A frame entering a port gets its VLAN from its tag, or the port's VLAN id
// when it has none (a priority tag, VLAN 0, counts as none). It is dropped
// when the port refuses untagged frames and it had none, when the VLAN is not
// in the table, or when the port checks ingress and is not a member of the
// VLAN. Then it goes to the member ports of its VLAN other than the one it
// came in on: broadcasts to every member, a unicast to the port its
// destination was learned on (to every member while unknown), other
// multicast only to the members in the VLAN's forward-all sets. On the way
// out a port in the VLAN's untagged set sends it without a tag, any other
// with the VLAN's tag and the priority the entry port's map gives for the
// frame's priority (0 for an untagged frame).
//
// Frames to 01:80:C2:00:00:00-0F are never forwarded between ports: from the
// LAN or PC port they go to the host port only, from the host port only by a
// directed send.
//
// Thread-safe. What a frame sends is decided under the switch's lock and
// sent after it is let go, so no system call is made with the lock held and
// the wires' receive threads forward at the same time.
#pragma once

#include "os/host.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace netdrv {

inline constexpr int ESW_PORT_LAN = 1;
inline constexpr int ESW_PORT_PC = 2;
inline constexpr int ESW_PORT_HOST = 3;
inline constexpr int ESW_VID_MAX = 4094;

inline constexpr size_t ESW_FRAME_ROOM = 1518 + 8; // a frame that gained a tag, padded

// The frames that one received frame, or a batch of them, sends out of the
// ports. A frame that leaves as it came points into the caller's buffer,
// which must outlive the batch; one that changed (a tag added or taken
// off, padding) is built in the batch's own room.
class EswTx {
 public:
  struct Frame {
    int port;
    const uint8_t* bytes;
    size_t length;
  };
  EswTx(Frame* frames, size_t maxFrames, uint8_t* room, size_t roomSize)
      : frames_(frames), max_(maxFrames), room_(room), roomSize_(roomSize) {}
  // Room for what one more received frame can send (two frames, both built).
  bool full() const { return count_ + 2 > max_ || used_ + 2 * ESW_FRAME_ROOM > roomSize_; }
  size_t count() const { return count_; }
  const Frame& operator[](size_t i) const { return frames_[i]; }
  void clear() {
    count_ = 0;
    used_ = 0;
  }

 private:
  friend class EswEngine;
  uint8_t* build() { return room_ + used_; }
  void add(int port, const uint8_t* bytes, size_t length, bool built) {
    frames_[count_++] = Frame{port, bytes, length};
    if (built) {
      used_ += ESW_FRAME_ROOM;
    }
  }
  Frame* frames_;
  size_t max_;
  uint8_t* room_;
  size_t roomSize_;
  size_t count_ = 0;
  size_t used_ = 0;
};

// An EswTx with its storage, for the frames of up to N received frames.
template <size_t N> struct EswTxStore {
  std::array<EswTx::Frame, 2 * N> frames{};
  std::array<uint8_t, 2 * N * ESW_FRAME_ROOM> room{};
  EswTx tx{frames.data(), frames.size(), room.data(), room.size()};
};

struct EswCounters {
  uint32_t rx;
  uint32_t tx;
  uint32_t dropUntagged;   // untagged frame on a port that refuses them
  uint32_t dropIngress;    // ingress check: not a member of the frame's VLAN
  uint32_t dropNoVlan;     // VLAN not in the table
  uint32_t dropReserved;   // reserved group address from the host port
  uint32_t dropBad;        // too short or too long
  uint32_t dropLinkDown;   // egress port without link
};

class EswEngine {
 public:
  using Output = void (*)(void* ctx, int port, const uint8_t* frame, size_t length);
  EswEngine(Output out, void* ctx);

  // The chip's reset state: VLAN 1 with every port a member and untagged,
  // forward-all on every port, VLAN id 1 on every port, no checks, identity
  // priority maps, empty address table, host port up, LAN and PC down.
  void reset();

  // op 1 add (or replace), 2 delete; vid 1-4094; untagged within members.
  int vlanConfig(int op, int vid, unsigned members, unsigned untagged);
  // op 4 VLAN id 1-4094, op 3 untagged-frame check, op 2 ingress check
  // (value 0 on, 1 off); port 1-3.
  int portConfig(int op, int port, int value);
  // The VLAN's forward-all-groups and forward-unregistered-groups port sets.
  int fwdAll(int vid, unsigned allGroups, unsigned unregisteredGroups);
  int priorityMap(int port, int in, int out);
  // The host's own VLAN: vid with every port a member, untagged on the host
  // port, forward-all on, and the host port's VLAN id; vlanDel removes it and
  // ports whose VLAN id it was go back to VLAN 1.
  int vlanAdd(int vid);
  int vlanDel(int vid);

  void setHostMac(const uint8_t* mac);
  void setLink(int port, bool up);
  bool link(int port) const;

  // A frame arriving at a port; what it sends goes to the output routine
  // (after the lock is let go), in port order.
  void ingress(int port, const uint8_t* frame, size_t length);
  // The same, with what it sends added to tx for the caller to send (tx
  // must not be full); the output routine is not called.
  void ingress(int port, const uint8_t* frame, size_t length, EswTx& tx);
  // Sent as it is out of one port, past the tables.
  void directed(int port, const uint8_t* frame, size_t length);

  EswCounters counters(int port) const;

  // For diagnostics and tests.
  struct VlanEntry {
    bool used;
    uint8_t members;
    uint8_t untagged;
    uint8_t fwdAllGroups;
    uint8_t fwdUnregistered;
  };
  VlanEntry vlan(int vid) const;
  int pvid(int port) const;

 private:
  struct Port {
    uint16_t pvid = 1;
    bool dropUntagged = false;
    bool ingressCheck = false;
    bool up = false;
    std::array<uint8_t, 8> prio{};
    EswCounters c{};
  };
  struct Learned {
    uint8_t port;
    std::chrono::steady_clock::time_point seen;
  };

  void route(int port, const uint8_t* frame, size_t length, EswTx& tx);
  bool emit(int port);
  void forward(int inPort, const uint8_t* frame, size_t length, int vid, int pcp,
               size_t payloadAt, unsigned targets, EswTx& tx);
  void send(const EswTx& tx);
  int lookup(uint64_t mac);

  Output out_;
  void* ctx_;
  mutable OsCountedMutex<std::mutex> m_; // the device thread and the CPU holder
  std::array<VlanEntry, ESW_VID_MAX + 1> vlans_{};
  std::array<Port, 4> ports_{}; // [1..3]
  std::unordered_map<uint64_t, Learned> fdb_;
  uint64_t hostMac_ = 0;
};

} // namespace netdrv
