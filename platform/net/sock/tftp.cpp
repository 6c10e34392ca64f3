// TFTP read requests (RFC 1350, octet mode). A transfer task speaks to the
// server and streams the blocks into a local stream pair whose other end
// the caller reads, so a large file never has to sit in memory and the
// caller reads it as it would a file.
#include "net/sock/tftp.h"

#include "net/sock/resolv.h"
#include "net/sock/sock.h"
#include "net/sock/sock_internal.h"
#include "os/kernel.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <sys/socket.h>

using net_detail::getBe16;
using net_detail::putBe16;

namespace {

constexpr uint16_t kRrq = 1;
constexpr uint16_t kData = 3;
constexpr uint16_t kAck = 4;
constexpr uint16_t kError = 5;
constexpr int kBlock = 512;
constexpr int kTimeoutSeconds = 2;
constexpr int kRetransmits = 5;

std::atomic<uint16_t> g_defaultPort{69};

struct Job {
  int sock;
  net::sockaddr_in server; // where the request goes
  std::string file;
  int dataFd; // the transfer's ends of the two pairs
  int errorFd;
};

const net::sockaddr* sa(const net::sockaddr_in* a) {
  return reinterpret_cast<const net::sockaddr*>(a);
}

int sendPacket(int sock, const uint8_t* p, size_t len, const net::sockaddr_in& to) {
  return net::sendto(sock, reinterpret_cast<const char*>(p), static_cast<int>(len), 0, sa(&to),
                     sizeof to);
}

void sendError(int sock, uint16_t code, const char* text, const net::sockaddr_in& to) {
  uint8_t p[64];
  putBe16(p, kError);
  putBe16(p + 2, code);
  const size_t n = std::strlen(text);
  std::memcpy(p + 4, text, n + 1);
  sendPacket(sock, p, 4 + n + 1, to);
}

bool sameEnd(const net::sockaddr_in& a, const net::sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Blocks go to the reader in batches: each hand-over wakes the reader, and
// one wake per 512 bytes would cost more than the transfer itself.
constexpr size_t kBatch = 16 * 1024;

struct Exchange {
  const Job& job;
  std::string pending; // received, not yet handed to the reader
  bool readerGone = false;

  bool flush() {
    if (!pending.empty() && !readerGone &&
        net::write(job.dataFd, pending.data(), pending.size()) !=
            static_cast<int>(pending.size())) {
      readerGone = true;
    }
    pending.clear();
    return !readerGone;
  }
};

// Runs the exchange; gives "" on success or the text for the error side.
std::string transfer(Exchange& x) {
  const Job& job = x.job;
  uint8_t last[4 + kBlock + 8];
  size_t lastLen;
  // The request: opcode, file name, mode, each text with its NUL.
  putBe16(last, kRrq);
  std::memcpy(last + 2, job.file.c_str(), job.file.size() + 1);
  std::memcpy(last + 2 + job.file.size() + 1, "octet", 6);
  lastLen = 2 + job.file.size() + 1 + 6;
  net::sockaddr_in lastTo = job.server;
  const net::timeval tv{kTimeoutSeconds, 0};
  if (net::setsockopt(job.sock, NET_SOL_SOCKET, NET_SO_RCVTIMEO, reinterpret_cast<const char*>(&tv),
                      sizeof tv) != 0 ||
      sendPacket(job.sock, last, lastLen, lastTo) < 0) {
    return std::string("TFTP: cannot send the request: ") + std::strerror(errno);
  }
  bool haveTid = false;
  net::sockaddr_in tid{};
  uint16_t expect = 1;
  int retransmits = 0;
  uint8_t pkt[4 + kBlock + 1];
  for (;;) {
    net::sockaddr_in from{};
    int fromLen = sizeof from;
    const int n = net::recvfrom(job.sock, reinterpret_cast<char*>(pkt), sizeof pkt, 0,
                                reinterpret_cast<net::sockaddr*>(&from), &fromLen);
    if (n < 0 && errno == EWOULDBLOCK) {
      if (++retransmits > kRetransmits) {
        return "TFTP: transfer timed out";
      }
      sendPacket(job.sock, last, lastLen, lastTo);
      continue;
    }
    if (n < 0) {
      return std::string("TFTP: ") + std::strerror(errno);
    }
    if (n < 4) {
      continue; // a runt: wait on
    }
    if (!haveTid) {
      // The server answers from a port of its own; nobody else may.
      if (from.sin_addr.s_addr != job.server.sin_addr.s_addr) {
        continue;
      }
      tid = from;
      haveTid = true;
    } else if (!sameEnd(from, tid)) {
      sendError(job.sock, 5, "Unknown transfer ID", from);
      continue;
    }
    const uint16_t op = getBe16(pkt);
    if (op == kError) {
      pkt[n < static_cast<int>(sizeof pkt) ? n : static_cast<int>(sizeof pkt) - 1] = 0;
      const char* msg = reinterpret_cast<const char*>(pkt + 4);
      if (msg[0] != '\0') {
        return msg;
      }
      return "TFTP error " + std::to_string(getBe16(pkt + 2));
    }
    if (op != kData || n > 4 + kBlock) {
      sendError(job.sock, 4, "Illegal TFTP operation", tid);
      return "TFTP: unexpected packet from the server";
    }
    const uint16_t block = getBe16(pkt + 2);
    if (block == expect) {
      // acknowledge first: the server sends the next block meanwhile
      putBe16(last, kAck);
      putBe16(last + 2, block);
      lastLen = 4;
      lastTo = tid;
      sendPacket(job.sock, last, lastLen, lastTo);
      ++expect; // wraps after 65535 blocks, as the server's count does
      retransmits = 0;
      const int len = n - 4;
      x.pending.append(reinterpret_cast<const char*>(pkt + 4), static_cast<size_t>(len));
      if (len < kBlock) {
        return "";
      }
      if (x.pending.size() >= kBatch && !x.flush()) {
        sendError(job.sock, 0, "Transfer cancelled", tid);
        return "TFTP: the reader went away";
      }
    } else if (block == static_cast<uint16_t>(expect - 1)) {
      // our acknowledgement was lost: say it again
      uint8_t ack[4];
      putBe16(ack, kAck);
      putBe16(ack + 2, block);
      sendPacket(job.sock, ack, sizeof ack, tid);
    }
  }
}

int transferTask(os_arg_t arg, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                 os_arg_t, os_arg_t) {
  Job* job = reinterpret_cast<Job*>(arg);
  Exchange x{*job, {}, false};
  x.pending.reserve(kBatch + kBlock);
  const std::string err = transfer(x);
  x.flush(); // what arrived before an error is the caller's too
  // The error text goes before the end of the data, so that a reader that
  // sees the end finds it waiting.
  if (!err.empty()) {
    net::write(job->errorFd, err.data(), err.size());
  }
  net::close(job->dataFd);
  net::close(job->errorFd);
  net::close(job->sock);
  delete job;
  return 0;
}

bool makePair(int* mine, int* theirs) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
    return false;
  }
  net_detail::adoptFd(sv[0]);
  net_detail::adoptFd(sv[1]);
  *mine = sv[0];
  *theirs = sv[1];
  return true;
}

} // namespace

int tftpXfer(const char* host, int port, const char* file, const char* command, const char* mode,
             int* dataFd, int* errorFd) {
  if (host == nullptr || file == nullptr || command == nullptr || mode == nullptr ||
      dataFd == nullptr || errorFd == nullptr || file[0] == '\0' || std::strlen(file) > 255 ||
      port < 0 || port > 0xFFFF || strcasecmp(command, "get") != 0 ||
      (strcasecmp(mode, "binary") != 0 && strcasecmp(mode, "octet") != 0)) {
    errno = EINVAL;
    return -1;
  }
  uint32_t addr;
  if (resolvHostAddr(host, &addr) != OK) {
    return -1;
  }
  auto* job = new (std::nothrow) Job{};
  if (job == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  job->file = file;
  job->server.sin_len = sizeof job->server;
  job->server.sin_family = NET_AF_INET;
  job->server.sin_port = NET_HTONS(port != 0 ? static_cast<uint16_t>(port) : g_defaultPort.load());
  job->server.sin_addr.s_addr = addr;
  int dataRead = -1;
  int errorRead = -1;
  job->sock = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
  bool ok = job->sock >= 0;
  bool dataPair = ok && makePair(&job->dataFd, &dataRead);
  bool errorPair = dataPair && makePair(&job->errorFd, &errorRead);
  int prio = 100;
  taskPriorityGet(0, &prio);
  if (errorPair && taskSpawn("tTftpXfer", prio, 0, 65536, transferTask,
                             reinterpret_cast<os_arg_t>(job)) != ERROR) {
    *dataFd = dataRead;
    *errorFd = errorRead;
    return 0;
  }
  const int saved = errno;
  if (errorPair) {
    net::close(job->errorFd);
    net::close(errorRead);
  }
  if (dataPair) {
    net::close(job->dataFd);
    net::close(dataRead);
  }
  if (ok) {
    net::close(job->sock);
  }
  delete job;
  errno = saved;
  return -1;
}

void tftpDefaultPortSet(uint16_t port) { g_defaultPort.store(port); }
