// FTP client (RFC 959). Replies are read line by line from the control
// connection; the data connection is always passive and goes to the
// control connection's own peer, whatever address the server names, so a
// server cannot point the module's connection elsewhere.
#include "net/sock/ftp.h"

#include "net/sock/resolv.h"
#include "net/sock/sock.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs FTP sessions in lock-step: each command goes out as one line and its whole reply is read
// before the next is sent. vcommand does this for both command and ftpCommand, and readReply
// reduces the reply to the first digit of its code, on which the callers decide. ftpXfer strings
// the steps together: connect, log in, set binary type, change directory, open the data
// connection, then send the transfer command. The only state shared between sessions is the server
// port; everything else lives in the descriptors.
constexpr int kLineMax = 512;
constexpr int kReplyLinesMax = 1000;
constexpr long kTimeoutSeconds = 30; // a server that stops answering

std::atomic<uint16_t> g_port{21};

void setTimeouts(int fd) {
  const net::timeval tv{kTimeoutSeconds, 0};
  net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_RCVTIMEO, reinterpret_cast<const char*>(&tv),
                  sizeof tv);
  net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_SNDTIMEO, reinterpret_cast<const char*>(&tv),
                  sizeof tv);
}

// addr is already in network byte order, port is in host order and is swapped here.
int connectTo(uint32_t addr, uint16_t port) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
  if (fd < 0) {
    return -1;
  }
  // Set before connecting because the send time-out also bounds the wait in net::connect.
  setTimeouts(fd);
  net::sockaddr_in to{};
  to.sin_len = sizeof to;
  to.sin_family = NET_AF_INET;
  to.sin_port = NET_HTONS(port);
  to.sin_addr.s_addr = addr;
  if (net::connect(fd, reinterpret_cast<const net::sockaddr*>(&to), sizeof to) != 0) {
    // Closing may change errno, and the caller should see why the connection failed.
    const int saved = errno;
    net::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// One line without its CR LF, cut to kLineMax; false when the connection
// ends first.
bool readLine(int fd, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    // One byte at a time, so nothing past the line feed is taken from the socket; there is no
    // buffer to keep such bytes for the next reply.
    const int n = net::recv(fd, &c, 1, 0);
    if (n <= 0) {
      return false;
    }
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') {
        line->pop_back();
      }
      return true;
    }
    // Excess characters are read and dropped, so the next call still starts at a line beginning.
    if (line->size() < kLineMax) {
      line->push_back(c);
    }
  }
}

// Accepts three digits with the first from 1 to 5, so a valid code divided by 100 is always one of
// the FTP_ classes.
bool codeOf(const std::string& line, int* code) {
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || line[1] < '0' || line[1] > '9' ||
      line[2] < '0' || line[2] > '9') {
    return false;
  }
  *code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  return true;
}

// A whole reply; gives its class and the text of its last line.
int readReply(int fd, std::string* last) {
  std::string line;
  int code = 0;
  if (!readLine(fd, &line) || !codeOf(line, &code)) {
    return -1;
  }
  if (line.size() > 3 && line[3] == '-') {
    // multi-line: up to the line that starts with the same code and a blank
    const std::string end = line.substr(0, 3) + " ";
    // For a reply opened by "230-", the loop ends at a line starting "230 ". The line limit stops
    // a server that never sends it.
    for (int i = 0;; ++i) {
      if (i == kReplyLinesMax || !readLine(fd, &line)) {
        return -1;
      }
      if (line.compare(0, 4, end) == 0) {
        break;
      }
    }
  }
  if (last != nullptr) {
    *last = line;
  }
  // Only the class is returned: 227 gives 2, FTP_COMPLETE.
  return code / 100;
}

__attribute__((format(printf, 3, 0))) int vcommand(int fd, std::string* last, const char* fmt,
                                                   va_list ap) {
  // Room for 512 characters plus CR and LF. The CR overwrites the terminating NUL, so from then on
  // the text is sent by length, not as a string.
  char text[kLineMax + 3];
  const int n = std::vsnprintf(text, kLineMax + 1, fmt, ap);
  // The length is checked first: a negative n means text may not be usable, and a larger n means
  // it was cut. Refusing line breaks keeps one call to one command.
  if (n < 0 || n > kLineMax || std::strpbrk(text, "\r\n") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  text[n] = '\r';
  text[n + 1] = '\n';
  // A short count is treated as failure, since the server would hold only part of a command.
  if (net::send(fd, text, n + 2, 0) != n + 2) {
    return -1;
  }
  return readReply(fd, last);
}

int command(int fd, std::string* last, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Same as ftpCommand, but also hands back the last reply line, which PASV needs for its port.
int command(int fd, std::string* last, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int rc = vcommand(fd, last, fmt, ap);
  va_end(ap);
  return rc;
}

// cmd with its one "%s" replaced by the file name; false for any other
// conversion.
bool expand(const char* cmd, const char* filename, std::string* out) {
  out->clear();
  bool used = false;
  for (const char* p = cmd; *p != '\0'; ++p) {
    if (*p != '%') {
      out->push_back(*p);
      continue;
    }
    // This also refuses "%%" and a lone "%" at the end, where p[1] is the NUL. "RETR %s" with
    // "a.bin" gives "RETR a.bin".
    if (p[1] != 's' || used) {
      return false;
    }
    out->append(filename != nullptr ? filename : "");
    used = true;
    ++p;
  }
  return true;
}

// The descriptor becomes -1 after closing, so a repeated call does nothing.
void closeFd(int* fd) {
  if (*fd >= 0) {
    net::close(*fd);
    *fd = -1;
  }
}

} // namespace

int ftpHookup(const char* host) {
  uint32_t addr;
  if (resolvHostAddr(host, &addr) != OK) {
    return -1;
  }
  const int fd = connectTo(addr, g_port.load());
  if (fd < 0) {
    return -1;
  }
  int rc;
  do {
    rc = readReply(fd, nullptr); // a 120 "ready soon" comes before the 220
  } while (rc == FTP_PRELIM);
  if (rc != FTP_COMPLETE) {
    net::close(fd);
    errno = ECONNREFUSED;
    return -1;
  }
  return fd;
}

// Each step is sent only if the previous reply asked for more: a 230 to USER ends the login at
// once, a 331 leads to PASS. A null password or account is sent as an empty argument.
STATUS ftpLogin(int ctrlFd, const char* user, const char* password, const char* account) {
  if (user == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  int rc = ftpCommand(ctrlFd, "USER %s", user);
  if (rc == FTP_CONTINUE) {
    rc = ftpCommand(ctrlFd, "PASS %s", password != nullptr ? password : "");
  }
  if (rc == FTP_CONTINUE) {
    rc = ftpCommand(ctrlFd, "ACCT %s", account != nullptr ? account : "");
  }
  return rc == FTP_COMPLETE ? OK : ERROR;
}

int ftpCommand(int ctrlFd, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int rc = vcommand(ctrlFd, nullptr, fmt, ap);
  va_end(ap);
  return rc;
}

int ftpReplyGet(int ctrlFd, BOOL /*expectEom*/) { return readReply(ctrlFd, nullptr); }

int ftpDataConnInit(int ctrlFd) {
  std::string reply;
  if (command(ctrlFd, &reply, "PASV") != FTP_COMPLETE) {
    return -1;
  }
  // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used
  const size_t open = reply.find('(');
  unsigned v[6];
  char close = 0;
  // All seven conversions must succeed, the last being the closing bracket. Limiting both port
  // parts to 255 keeps the result within 16 bits.
  if (open == std::string::npos ||
      std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &close) != 7 ||
      close != ')' || v[4] > 255 || v[5] > 255) {
    errno = EPROTO;
    return -1;
  }
  net::sockaddr_in peer{};
  int len = sizeof peer;
  if (net::getpeername(ctrlFd, reinterpret_cast<net::sockaddr*>(&peer), &len) != 0) {
    return -1;
  }
  // The port is high byte first: 195,80 gives 195 * 256 + 80 = 50000.
  return connectTo(peer.sin_addr.s_addr, static_cast<uint16_t>(v[4] * 256 + v[5]));
}

int ftpDataConnGet(int dataFd) {
  if (dataFd < 0) {
    errno = EBADF;
    return -1;
  }
  return dataFd;
}

STATUS ftpXfer(const char* host, const char* user, const char* password, const char* account,
               const char* cmd, const char* dirname, const char* filename, int* ctrlFd,
               int* dataFd) {
  int ctrl = -1;
  int data = -1;
  std::string line;
  // Every failing step returns from this lambda, so the clean-up below is written once and covers
  // whatever was opened so far.
  const bool ok = [&] {
    // Bad arguments are caught before any connection is made.
    if (ctrlFd == nullptr || cmd == nullptr || !expand(cmd, filename, &line)) {
      errno = EINVAL;
      return false;
    }
    ctrl = ftpHookup(host);
    if (ctrl < 0 || ftpLogin(ctrl, user, password, account) != OK ||
        ftpCommand(ctrl, "TYPE I") != FTP_COMPLETE) {
      return false;
    }
    if (dirname != nullptr && dirname[0] != '\0' &&
        ftpCommand(ctrl, "CWD %s", dirname) != FTP_COMPLETE) {
      return false;
    }
    if (dataFd == nullptr) {
      // The expanded line is passed as an argument, not as the format, so a percent sign in the
      // file name is sent unchanged.
      return ftpCommand(ctrl, "%s", line.c_str()) == FTP_COMPLETE;
    }
    // In passive mode the client connects to the port the server announced, so this comes before
    // the command that uses it. The command's final reply is not read here; it is left for
    // ftpReplyGet once the transfer is over.
    data = ftpDataConnInit(ctrl);
    return data >= 0 && ftpCommand(ctrl, "%s", line.c_str()) == FTP_PRELIM &&
           ftpDataConnGet(data) >= 0;
  }();
  if (!ok) {
    // Keeps the cause of the failure across the two closes.
    const int saved = errno;
    closeFd(&data);
    closeFd(&ctrl);
    if (ctrlFd != nullptr) {
      *ctrlFd = -1;
    }
    if (dataFd != nullptr) {
      *dataFd = -1;
    }
    errno = saved;
    return ERROR;
  }
  *ctrlFd = ctrl;
  if (dataFd != nullptr) {
    *dataFd = data;
  }
  return OK;
}

// Takes effect at the next ftpHookup; open connections keep their port. The value is in host byte
// order.
void ftpDefaultPortSet(uint16_t port) { g_port.store(port); }
