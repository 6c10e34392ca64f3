// Helpers of the socket tests: loopback addresses in the target's record,
// free ports, and peers that run as host threads.
#pragma once

#include "net/sock/sock.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace netsock_test {

// The target's address record for a dotted address and a port.
net::sockaddr_in addrOf(const char* ip, uint16_t port);
inline const net::sockaddr* sa(const net::sockaddr_in* a) {
  return reinterpret_cast<const net::sockaddr*>(a);
}
inline net::sockaddr* sa(net::sockaddr_in* a) { return reinterpret_cast<net::sockaddr*>(a); }

// A port on 127.0.0.1 that was free a moment ago (type SOCK_STREAM or
// SOCK_DGRAM of the host).
uint16_t freePort(int hostType);

// A host UDP socket bound to 127.0.0.1:port (0: any free port), or -1.
int hostUdp(uint16_t port);
// The host address record of 127.0.0.x.
::sockaddr_in hostAddr(const char* ip, uint16_t port);

// A temporary directory removed with its files at destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file of size bytes (a fixed pattern) and gives its content.
  std::string makeFile(const std::string& name, size_t size) const;

private:
  std::string path_;
};

// A process started with its arguments, stopped (SIGTERM, then SIGKILL) at
// destruction.
class Process {
public:
  explicit Process(const std::vector<std::string>& argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool running() const;

private:
  int pid_ = -1;
};

// Wait (host time, bounded) until a server has its port: something listens
// on the TCP port, or the UDP port can no longer be bound.
bool waitTcpListening(const char* ip, uint16_t port);
bool waitUdpBound(const char* ip, uint16_t port);

// The real peers on 127.0.0.1:port serving dir, started and waited for;
// NULL (the reason in *why) when the package is missing or the server does
// not come up.
std::unique_ptr<Process> startTftpd(const std::string& dir, uint16_t port, std::string* why);
std::unique_ptr<Process> startFtpd(const std::string& dir, uint16_t port, const char* user,
                                   const char* password, std::string* why);

} // namespace netsock_test
