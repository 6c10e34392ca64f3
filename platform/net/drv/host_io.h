// Host I/O of the drivers: the device thread, the wire ports (packet sockets
// on veths) and the stack's side of a device (TAP, or a veth pair where TAP
// cannot be had). Nothing here runs firmware code; the device thread hands
// frames over through receive rings and raises interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netdrv {

// One host thread watches every port. Handlers run on it, one at a time.
using IoHandler = void (*)(void* ctx);
// Adds a readable-watch; false on failure. Starts the thread if needed.
bool ioAdd(int fd, IoHandler handler, void* ctx);
// Removes it; when this returns the handler is not running and will not run.
void ioRemove(int fd);
// Link changes of any interface in the namespace: handler runs on the device
// thread after each change notice (and once at registration).
bool linkWatchAdd(IoHandler handler, void* ctx);
void linkWatchRemove(IoHandler handler, void* ctx);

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
