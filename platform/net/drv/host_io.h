// Host I/O of the drivers: the device threads, the wire ports (packet
// sockets on veths) and the stack's side of a device (TAP, or a veth pair
// where TAP cannot be had). Nothing here runs firmware code; the device
// threads forward between wires themselves, hand frames for the host over
// through receive rings and raise interrupts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct iovec;

namespace netdrv {

// Each watched descriptor has a host thread of its own, which sleeps until
// the descriptor is readable and then runs its handler; the handlers of two
// descriptors run at the same time.
using IoHandler = void (*)(void* ctx);
// Adds a readable-watch; false on failure. Starts its thread.
bool ioAdd(int fd, IoHandler handler, void* ctx);
// Removes it; when this returns the handler is not running and will not run.
// Not from the watch's own handler.
void ioRemove(int fd);
// Link changes of any interface in the namespace: handler runs on the link
// thread after each change notice (and once at registration).
bool linkWatchAdd(IoHandler handler, void* ctx);
void linkWatchRemove(IoHandler handler, void* ctx);

// Frames taken from a port in one call, each in a slot of its own, valid
// until the next call that fills the batch.
class PacketBatch {
 public:
  static constexpr size_t FRAMES = 32;
  static constexpr size_t ROOM = 1536 + 8; // any frame a port accepts, a tag put back
  size_t count() const { return count_; }
  const uint8_t* frame(size_t i) const { return frames_[i]; }
  size_t length(size_t i) const { return lengths_[i]; }

 private:
  friend class PacketPort;
  friend class HostSide;
  std::array<std::array<uint8_t, ROOM>, FRAMES> slots_{};
  std::array<const uint8_t*, FRAMES> frames_{};
  std::array<size_t, FRAMES> lengths_{};
  size_t count_ = 0;
};

// A packet socket on one interface: every frame seen on it, VLAN tags put back
// where the kernel lifted them out.
class PacketPort {
 public:
  PacketPort() = default;
  PacketPort(const PacketPort&) = delete;
  PacketPort& operator=(const PacketPort&) = delete;
  ~PacketPort() { close(); }

  // 0 or a negative errno.
  int open(const char* ifName);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int ifIndex() const { return ifIndex_; }
  const std::string& name() const { return name_; }
  // One waiting frame into buf (at least FRAME_MAX + 4 bytes); gives where it
  // starts, or NULL when none is waiting. Oversized frames are skipped.
  const uint8_t* recv(uint8_t* buf, size_t capacity, size_t* length);
  bool send(const uint8_t* frame, size_t length);
  // The frames waiting, as many as the batch holds, in one system call;
  // gives their number (0 when none is waiting).
  size_t recvBatch(PacketBatch& batch);
  // Sends count frames in one system call where the socket takes them;
  // gives the number sent (a full socket drops the rest, as a wire would).
  size_t sendBatch(const iovec* frames, size_t count);
  uint32_t oversized() const { return oversized_; }

 private:
  int fd_ = -1;
  int ifIndex_ = 0;
  std::string name_;
  uint32_t oversized_ = 0;
};

// The IP stack's side of a device: a TAP device named name, or else the
// stack's end of a veth pair; created down, with the device's MAC and IPv6
// off (the stack's IPv6 is attached later, on request).
class HostSide {
 public:
  HostSide() = default;
  HostSide(const HostSide&) = delete;
  HostSide& operator=(const HostSide&) = delete;
  ~HostSide() { close(); }

  int open(const char* name, const uint8_t* mac);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int stackIfIndex() const { return stackIndex_; }
  // One frame the stack sent, or 0.
  size_t read(uint8_t* buf, size_t capacity);
  // The frames the stack sent, as many as the batch holds; gives their number.
  size_t readBatch(PacketBatch& batch);
  bool write(const uint8_t* frame, size_t length);
  bool isTap() const { return tap_; }

 private:
  int fd_ = -1;
  bool tap_ = false;
  int stackIndex_ = 0;
  PacketPort peer_; // veth stand-in: the driver's end
  std::string name_;
};

// Tests: the veth stand-in even where TAP devices can be had.
void hostSideForceVeth(bool force);

// Interface helpers in the process's namespace.
int ifIndexOf(const char* name);
bool ifIsVeth(const char* name);
// Sets the interface up or down (ioctl); 0 or a negative errno.
int ifSetUp(const char* name, bool up);
// Carrier (up and lower up) of an interface.
bool ifCarrier(int ifIndex);
// Writes a sysctl of the namespace, for example "ipv6/conf/esw3/disable_ipv6".
bool netSysctlWrite(const char* path, const char* value);

} // namespace netdrv
