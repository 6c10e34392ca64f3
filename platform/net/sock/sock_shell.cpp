// Debug entry points of the sockets and clients.
#include "net/sock/sock_shell.h"

#include "net/sock/resolv.h"
#include "net/sock/sock.h"
#include "net/sock/tftp.h"
#include "os/console.h"
#include "os/shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Debug commands that try the sockets, the TFTP client and the resolver against a real peer and
// print the outcome on the console. Each test resolves its host or name first, does one exchange
// and returns -1 on failure, with errno in the message where a call failed. The echo test sends a
// fixed line and compares what comes back, while the TFTP test drains two descriptors and reports
// a size and checksum instead of keeping the file. sockShellRegister makes them callable from the
// shell.
constexpr char kEchoText[] = "aom echo test 0123456789";
// Leaves out the terminating NUL, so 24 bytes go on the wire.
constexpr int kEchoLen = static_cast<int>(sizeof kEchoText - 1);
constexpr long kEchoWaitSeconds = 5;

// The range check comes before the narrowing cast, which would turn port 65536 into 0. On false,
// sa is left untouched.
bool peerAddr(const char* host, int port, net::sockaddr_in* sa) {
  uint32_t addr = 0;
  if (host == nullptr || port <= 0 || port > 0xFFFF || resolvHostAddr(host, &addr) != 0) {
    return false;
  }
  std::memset(sa, 0, sizeof *sa);
  sa->sin_len = sizeof *sa;
  sa->sin_family = NET_AF_INET;
  sa->sin_port = NET_HTONS(static_cast<uint16_t>(port));
  sa->sin_addr.s_addr = addr;
  return true;
}

// Reads up to len bytes: a datagram answers at once, a stream until len
// bytes, its end or the time-out.
int receiveAnswer(int fd, bool udp, char* buf, int len) {
  if (udp) {
    return net::recv(fd, buf, len, 0);
  }
  int got = 0;
  while (got < len) {
    const int n = net::recv(fd, buf + got, len - got, 0);
    // Bytes already received win over an end or error: 10 bytes and then a time-out give 10, and a
    // negative result appears only when nothing came.
    if (n <= 0) {
      return got > 0 ? got : n;
    }
    got += n;
  }
  return got;
}

// Adler-32 as zlib computes it, a piece at a time.
uint32_t adler32(uint32_t adler, const char* p, int n) {
  constexpr uint32_t kMod = 65521;
  uint32_t a = adler & 0xFFFFU;
  uint32_t b = adler >> 16;
  for (int i = 0; i < n; ++i) {
    a = (a + static_cast<uint8_t>(p[i])) % kMod;
    b = (b + a) % kMod;
  }
  return (b << 16) | a;
}

} // namespace

int sockEchoTest(const char* host, int port, int udp) {
  net::sockaddr_in sa{};
  if (!peerAddr(host, port, &sa)) {
    osPrintf("sockEchoTest: bad host or port\n");
    return -1;
  }
  const int fd = net::socket(NET_AF_INET, udp != 0 ? NET_SOCK_DGRAM : NET_SOCK_STREAM, 0);
  if (fd < 0) {
    osPrintf("sockEchoTest: no socket (errno %d)\n", errno);
    return -1;
  }
  const net::timeval wait{kEchoWaitSeconds, 0};
  net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_RCVTIMEO, reinterpret_cast<const char*>(&wait),
                  sizeof wait);
  net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_SNDTIMEO, reinterpret_cast<const char*>(&wait),
                  sizeof wait);
  // Stays -1 unless the whole line matches, so every failure below can fall through to the one
  // close.
  int rc = -1;
  char answer[kEchoLen + 1] = {};
  if (net::connect(fd, reinterpret_cast<const net::sockaddr*>(&sa), sizeof sa) != 0) {
    osPrintf("sockEchoTest: connect failed (errno %d)\n", errno);
  } else if (net::send(fd, kEchoText, kEchoLen, 0) != kEchoLen) {
    osPrintf("sockEchoTest: send failed (errno %d)\n", errno);
  } else {
    const int n = receiveAnswer(fd, udp != 0, answer, kEchoLen);
    if (n < 0) {
      osPrintf("sockEchoTest: no answer (errno %d)\n", errno);
    } else {
      answer[n] = '\0';
      osPrintf("sockEchoTest: sent %d, got %d: %s\n", kEchoLen, n, answer);
      rc = n == kEchoLen && std::memcmp(answer, kEchoText, static_cast<size_t>(kEchoLen)) == 0 ? 0
                                                                                               : -1;
    }
  }
  net::close(fd);
  return rc;
}

int tftpGetTest(const char* host, const char* file) {
  int data = -1;
  int error = -1;
  // Port 0 selects the client's default port.
  if (tftpXfer(host, 0, file, "get", "binary", &data, &error) != 0) {
    osPrintf("tftpGetTest: transfer did not start (errno %d)\n", errno);
    return -1;
  }
  char buf[1024];
  long size = 0;
  // Adler-32 starts at 1, so an empty file reports 0x00000001.
  uint32_t sum = 1;
  int n;
  // Data is drained first: the transfer task writes any error text before it closes the data end,
  // so the text is already waiting when this loop stops.
  while ((n = net::read(data, buf, sizeof buf)) > 0) {
    size += n;
    sum = adler32(sum, buf, n);
  }
  char text[256] = {};
  size_t textLen = 0;
  while ((n = net::read(error, buf, sizeof buf)) > 0) {
    // Keeps at most 255 bytes so the last NUL survives; once text is full, take is 0 and the loop
    // just drains the rest.
    const size_t take = std::min(static_cast<size_t>(n), sizeof text - 1 - textLen);
    std::memcpy(text + textLen, buf, take);
    textLen += take;
  }
  net::close(data);
  net::close(error);
  // Any error text fails the fetch, even if some data arrived. Otherwise the size is returned, so
  // 0 means an empty file, not a failure.
  if (textLen > 0) {
    osPrintf("tftpGetTest: error: %s\n", text);
    return -1;
  }
  osPrintf("tftpGetTest: %ld bytes, adler32 0x%08x\n", size, static_cast<unsigned>(sum));
  return static_cast<int>(size);
}

int resolvTest(const char* name) {
  char buf[512];
  net::hostent* h = resolvGetHostByName(name, buf, sizeof buf);
  if (h == nullptr) {
    osPrintf("resolvTest: %s not resolved (errno %d)\n", name != nullptr ? name : "(none)", errno);
    return -1;
  }
  net::in_addr a{};
  std::memcpy(&a.s_addr, h->h_addr_list[0], sizeof a.s_addr);
  char text[NET_INET_ADDR_LEN];
  net::inet_ntoa_b(a, text);
  osPrintf("resolvTest: %s is %s\n", h->h_name, text);
  return 0;
}

void sockShellRegister() {
  osShellAdd<sockEchoTest>("sockEchoTest",
                           "\"host\", port, udp: a line to an echo server and back");
  osShellAdd<tftpGetTest>("tftpGetTest", "\"host\", \"file\": TFTP fetch, size and Adler-32");
  osShellAdd<resolvTest>("resolvTest", "\"name\": the name's address through the resolver");
  osShellAdd<resolvInit>("resolvInit", "\"server\", \"domain\", 0: the resolver's name server");
}
