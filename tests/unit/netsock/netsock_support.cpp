/*
 * Supplies the socket tests with address records, free loopback ports, scratch files and real
 * server processes. The server starters check that the program is present, launch it through the
 * process class and poll until its port is taken, then hand the running child to the caller. If
 * the wait runs out, the local owner goes out of scope and its destructor stops the child, so a
 * null result leaves no server behind. Ports come from a bind to port 0 and are closed again
 * before use, so a test passes the number on to whichever side is to bind it.
 */
#include "netsock_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace netsock_test {

net::sockaddr_in addrOf(const char* ip, uint16_t port) {
  net::sockaddr_in a{};
  // The target's record starts with a length byte that the host's record lacks, which is why the
  // two are built separately. Port and address are stored in network byte order.
  a.sin_len = sizeof a;
  a.sin_family = NET_AF_INET;
  a.sin_port = NET_HTONS(port);
  a.sin_addr.s_addr = net::inet_addr(ip);
  return a;
}

::sockaddr_in hostAddr(const char* ip, uint16_t port) {
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int hostUdp(uint16_t port) {
  // A failed socket() needs no check of its own: bind on -1 fails too, and both cases come back as
  // -1. On success the caller owns the descriptor.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const ::sockaddr_in a = hostAddr("127.0.0.1", port);
  if (::bind(fd, reinterpret_cast<const ::sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t freePort(int hostType) {
  const int fd = ::socket(AF_INET, hostType, 0);
  ::sockaddr_in a = hostAddr("127.0.0.1", 0);
  socklen_t len = sizeof a;
  // Binding port 0 makes the host choose a port, and getsockname reads the choice back. If either
  // step fails, the result is 0.
  if (::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &len) != 0) {
    a.sin_port = 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/aom-netsock-XXXXXX";
  path_ = ::mkdtemp(tmpl);
  // servers that drop their privileges must still read the files
  std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::makeFile(const std::string& name, size_t size) const {
  std::string data(size, '\0');
  // The size seeds the generator: the same size always gives the same bytes, while another size
  // starts a different sequence. The bytes come from bits 16 to 23, because the low bits of such a
  // generator repeat after short periods.
  uint32_t x = 0x12345678U ^ static_cast<uint32_t>(size);
  for (auto& c : data) {
    x = x * 1103515245U + 12345U;
    c = static_cast<char>(x >> 16);
  }
  const std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  return data;
}

Process::Process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn call. The extra slot is
  // for the null that ends the list.
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  // the servers' own logs would drown the test's output
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // If the spawn fails, pid_ keeps its -1, and the destructor and running() then treat the object
  // as having no child.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&fa);
}

Process::~Process() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGTERM);
  // Polls for up to 200 x 10 ms = 2 s. waitpid also reaps the child, so no zombie stays behind.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Signal 0 delivers nothing and just tests that the process exists.
bool Process::running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

bool waitTcpListening(const char* ip, uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    // Each try takes a new socket, since one whose connect failed cannot be relied on for another.
    // The limit is 500 x 10 ms = 5 s, and the server sees the successful probe as a connection
    // that closes at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in a = hostAddr(ip, port);
    const bool ok = ::connect(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool waitUdpBound(const char* ip, uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::sockaddr_in a = hostAddr(ip, port);
    // UDP has no handshake to probe, so a refused bind is taken as the sign that the server holds
    // the port.
    const bool taken = ::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    if (taken) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::unique_ptr<Process> startTftpd(const std::string& dir, uint16_t port, std::string* why) {
  if (::access("/usr/sbin/in.tftpd", X_OK) != 0) {
    *why = "tftpd-hpa is not installed";
    return nullptr;
  }
  auto p = std::make_unique<Process>(
      std::vector<std::string>{"/usr/sbin/in.tftpd", "--foreground", "--listen", "--address",
                               "127.0.0.1:" + std::to_string(port), "--secure", dir});
  if (!waitUdpBound("127.0.0.1", port)) {
    *why = "in.tftpd did not start";
    return nullptr;
  }
  return p;
}

std::unique_ptr<Process> startFtpd(const std::string& dir, uint16_t port, const char* user,
                                   const char* password, std::string* why) {
  // A throwaway interpreter tries the import, and its exit status tells a missing module from a
  // server that fails to start.
  if (std::system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0) {
    *why = "python3-pyftpdlib is not installed";
    return nullptr;
  }
  auto p = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                               std::to_string(port), "-w", "-d", dir, "-u", user, "-P", password});
  if (!waitTcpListening("127.0.0.1", port)) {
    *why = "pyftpdlib did not start";
    return nullptr;
  }
  return p;
}

} // namespace netsock_test
