/*
 * Runs small servers on loopback sockets, so that download code can be tested against real
 * connections. The two scripted peers bind to port 0 and read back the port the system chose, then
 * start a thread that does the answering; their destructors join that thread before closing the
 * sockets it uses. The HTTP peer serves one connection at a time and shares its script, request
 * log and stop flag with the test under a mutex. The TFTP fixture starts an external server over a
 * scratch directory, and test bodies then run in the kernel with the client's default port set to
 * it.
 */
#include "net_peers.h"
#include "upgrade_fixture.h"

#include "net/sock/tftp.h"
#include "storage/env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace upg_test {

namespace {

::sockaddr_in loopback(uint16_t port) {
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t boundPort(int fd) {
  ::sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A timeout and a poll error both give false. True can also mean that the other side has closed,
// so callers still check what the receive returns.
bool readable(int fd, int ms) {
  ::pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

} // namespace

HttpPeer::HttpPeer() {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::sockaddr_in a = loopback(0);
  ::bind(listen_, reinterpret_cast<::sockaddr*>(&a), sizeof a);
  ::listen(listen_, 8);
  port_ = boundPort(listen_);
  thread_ = std::thread([this] { serve(); });
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  // The thread looks at stop_ between connections and waits at most 20 ms for a new one, so an
  // idle peer ends quickly. After the join, held_ needs no lock.
  thread_.join();
  for (int fd : held_) {
    ::close(fd);
  }
  ::close(listen_);
}

void HttpPeer::script(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> g(m_);
  answers_ = std::move(answers);
  next_ = 0;
}

std::vector<std::string> HttpPeer::requests() {
  std::lock_guard<std::mutex> g(m_);
  return requests_;
}

void HttpPeer::serve() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) {
        return;
      }
    }
    if (!readable(listen_, 20)) {
      continue;
    }
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) {
      continue;
    }
    std::string req;
    char buf[2048];
    while (req.find("\r\n\r\n") == std::string::npos && readable(fd, 5000)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      req.append(buf, static_cast<size_t>(n));
    }
    Answer a;
    {
      std::lock_guard<std::mutex> g(m_);
      // Logged before the answer goes out, so a client that has received its answer will find its
      // request in requests().
      requests_.push_back(req);
      if (!answers_.empty()) {
        // With two answers, connections one to four get the first, then the second three times.
        // Without a script the default Answer sends nothing and closes.
        a = answers_[std::min(next_, answers_.size() - 1)];
        ++next_;
      }
    }
    if (!a.silent) {
      size_t off = 0;
      while (off < a.bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE could
        // end the whole test process.
        const ssize_t n = ::send(fd, a.bytes.data() + off, a.bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          break;
        }
        off += static_cast<size_t>(n);
      }
    }
    if (a.holdOpen || a.silent) {
      std::lock_guard<std::mutex> g(m_);
      held_.push_back(fd);
    } else {
      ::close(fd);
    }
  }
}

std::string http200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string http200Chunked(const std::string& body, size_t chunk) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // chunk must be above 0, or off would not advance. A body of 10 with chunk 4 gives sizes 4, 4
  // and 2, each followed by an extension that the client has to skip.
  for (size_t off = 0; off < body.size(); off += chunk) {
    const std::string part = body.substr(off, chunk);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    out += std::string(size) + ";x=y\r\n" + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TftpErrorPeer::TftpErrorPeer(std::string firstBlock) {
  sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::sockaddr_in a = loopback(0);
  ::bind(sock_, reinterpret_cast<::sockaddr*>(&a), sizeof a);
  port_ = boundPort(sock_);
  thread_ = std::thread([this, block = std::move(firstBlock)] {
    char buf[600];
    ::sockaddr_in client{};
    socklen_t len = sizeof client;
    if (!readable(sock_, 10000) ||
        ::recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<::sockaddr*>(&client), &len) <= 0) {
      return;
    }
    std::string data("\x00\x03\x00\x01", 4);
    data += block;
    ::sendto(sock_, data.data(), data.size(), 0, reinterpret_cast<::sockaddr*>(&client), len);
    if (readable(sock_, 10000)) {
      ::recv(sock_, buf, sizeof buf, 0); // the ACK
    }
    // The explicit length keeps the zero bytes: 4 + 9 + 1 = 14. The literal is split because the d
    // of "disk" would otherwise be read as part of the hex escape.
    const std::string error("\x00\x05\x00\x03" "disk full\x00", 14);
    ::sendto(sock_, error.data(), error.size(), 0, reinterpret_cast<::sockaddr*>(&client), len);
  });
}

TftpErrorPeer::~TftpErrorPeer() {
  thread_.join();
  ::close(sock_);
}

void TftpdTest::SetUp() {
  port_ = netsock_test::freePort(SOCK_DGRAM);
  std::string why;
  server_ = netsock_test::startTftpd(dir_.path(), port_, &why);
  if (server_ == nullptr) {
    GTEST_FAIL() << why; // a missing peer is a broken set-up, never a pass
  }
}

void TftpdTest::put(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path path = dir_.path() + "/" + name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void TftpdTest::inKernel(const std::function<void()>& body) const {
  const uint16_t port = port_;
  run(
      [&] {
        tftpDefaultPortSet(port);
        // Bank 1 counts as the running one, so application downloads land in IMG2.
        sys_setenv("IMAGE_INDEX", "1");
        body();
      },
      kPeers);
}

} // namespace upg_test
