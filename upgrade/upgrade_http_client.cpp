// The HTTP/1.1 GET client: one request per connection on port 80, a
// byte-wise reader of the status and header lines with a three-second
// silence limit, and the body as a text (profiles, set files) or as an
// image into the download buffer.
#include "upgrade_internal.h"

#include "os/console.h"
#include "os/kernel.h"
#include "storage/ffs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One GET runs through connect, send, head and body, and what arrives goes into a Sink that is
// either a text or an image. The Exchange carries the state of one answer from the head reader to
// the body reader, so the head must be read first. Text bodies end up in gBootFile. Image bodies
// stay in the caller's buffer, and their size, version and date are published in the three globals
// here once the closing checks pass. The entry points at the end differ mainly in who owns the
// socket and which sink is used.
uint32_t gImageSize = 0;
char gVersion[5];
char gUpgrade_date[UPGRADE_DATE_LEN + 1];

namespace {

// Set on the socket itself for blocking calls; reads meet the shorter select limit first.
constexpr long kSocketTimeoutSeconds = 20;
constexpr long kSilenceSeconds = 3;
constexpr int kConnectAttempts = 3;
// Bounds the partial sends of one request, so a peer taking a few bytes at a time cannot hold the
// task in the loop.
constexpr int kSendCalls = 9;
constexpr uint32_t kTextBlock = 7168;
// Also the block size the LED pacing divides the code length by: 1048576 bytes give 1024 blocks
// and a step every 102 receives.
constexpr uint32_t kImageBlock = 1024;
constexpr size_t kAuthLine = 512;

// Zero means no override. A nonzero value replaces port 80 only; other ports are used as passed.
uint16_t g_port80 = 0;

enum class Part { status, headers, body };

// Where a body goes: a text of at most cap - 1 bytes, or an image.
struct Sink {
  uint8_t* data = nullptr;
  uint32_t cap = 0;
  // Bytes used so far. For a text it stays at most cap - 1, which keeps room for the terminator
  // and keeps the room calculation from wrapping.
  uint32_t len = 0;
  bool image = false;
  upgrade_rx rx;
  const char* server = "";
  // Counts receives, not bytes; upgrade_rx_step gets it as a running index from 0.
  uint32_t receives = 0;
};

// Chunked transfer coding, decoded as the bytes come.
struct Chunks {
  // A chunk runs size, size_lf, data, data_cr, data_lf and back to size, with extension entered
  // only when something follows the digits. The state survives between receives, so a chunk may be
  // cut anywhere.
  enum class At { size, extension, size_lf, data, data_cr, data_lf, done };
  At at = At::size;
  // Holds the size while its digits are read, then the data bytes still due. It is back at 0 when
  // the data ends, ready for the next size.
  uint64_t left = 0;
  // Set once a size has at least one digit; a size line without digits is refused.
  bool digits = false;
};

struct Exchange {
  int fd = -1;
  // With 1, a 401 or 407 answer has its headers read and printed before the fetch gives up;
  // otherwise it fails at the status line.
  int auth = 0;
  Part part = Part::status;
  char line[HTTP_LINE_LEN] = {};
  size_t lineLen = 0;
  bool authAsked = false;
  // -1 while no Content-Length has been seen. If the header is repeated, the last one counts.
  int64_t contentLength = -1;
  bool chunked = false;
  Chunks chunks;
};

// A refused option is only logged; the socket is used all the same.
void setTimeouts(int fd) {
  const net::timeval tv{kSocketTimeoutSeconds, 0};
  if (net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv) != 0) {
    osPrintf("[Socket::open] SO_RCVTIMEO failed\n");
  }
  if (net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_SNDTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv) != 0) {
    osPrintf("[Socket::open] SO_SNDTIMEO failed\n");
  }
}

// Waits for data at most three seconds; says where a silence struck.
bool readable(const Exchange& x) {
  net::fd_set set;
  NET_FD_ZERO(&set);
  NET_FD_SET(x.fd, &set);
  net::timeval tv{kSilenceSeconds, 0};
  // A timeout and a select error both count as silence.
  if (net::select(x.fd + 1, &set, nullptr, nullptr, &tv) > 0) {
    return true;
  }
  switch (x.part) {
  case Part::status:
    osPrintf("[%s]:[%d] ERROR - Read Timeout before response !! \n", "http_get", __LINE__);
    break;
  case Part::headers:
    osPrintf("[%s]:[%d] ERROR - Read Timeout in Header !! \n", "http_get", __LINE__);
    break;
  case Part::body:
    osPrintf("[%s]:[%d] ERROR - Read Timeout in Body !! \n", "http_get", __LINE__);
    break;
  }
  return false;
}

enum class Line { done, closed, silent, too_long };

// One status or header line, a byte per receive; it ends at CR LF, which
// is not kept.
Line readLine(Exchange* x) {
  x->lineLen = 0;
  for (;;) {
    // The limit applies to each byte, not to the line: a server sending one byte every two seconds
    // is still read.
    if (!readable(*x)) {
      return Line::silent;
    }
    char c;
    if (_TCP_Recv(x->fd, &c, 1) <= 0) {
      return Line::closed;
    }
    // A bare LF is kept as an ordinary character. For a blank line the stored CR is taken off
    // again, leaving lineLen 0, which is how readHead sees the end of the headers.
    if (c == '\n' && x->lineLen > 0 && x->line[x->lineLen - 1] == '\r') {
      x->line[--x->lineLen] = '\0';
      return Line::done;
    }
    // Keeps one place for the terminator, so line is a valid string after every byte.
    if (x->lineLen + 1 >= sizeof x->line) {
      osPrintf("[%s]:[%d] ERROR - Line too long !! \n", "http_get", __LINE__);
      return Line::too_long;
    }
    x->line[x->lineLen++] = c;
    x->line[x->lineLen] = '\0';
  }
}

// Header names are case-blind.
bool startsWithNoCase(const char* text, const char* prefix) {
  // If text ends first, its terminator differs from the prefix character, so the loop stops
  // without reading past it.
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

// The value of a Content-Length line: its digits, or -1.
int64_t lengthValue(const char* text) {
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  if (*text < '0' || *text > '9') {
    return -1;
  }
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // Tested after each digit, so v cannot overflow, and an accepted length fits 32 bits:
    // 4294967295 passes, 4294967296 gives -1.
    if (v > 0xFFFFFFFFLL) {
      return -1;
    }
  }
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  // Anything but blanks after the digits spoils the value, as in "12, 12".
  return *text == '\0' ? v : -1;
}

// Takes all n bytes or none. With cap 8 and len 5, a text has room for 2 more bytes and an image
// for 3.
bool append(Sink* s, const uint8_t* bytes, uint32_t n) {
  const uint32_t room = s->image ? s->cap - s->len : s->cap - 1 - s->len;
  if (n > room) {
    osPrintf("[%s]:[%d] ERROR - Body too long !! \n", "http_get", __LINE__);
    return false;
  }
  std::memcpy(s->data + s->len, bytes, n);
  s->len += n;
  return true;
}

int hexDigit(uint8_t c) {
  if (std::isxdigit(c) == 0) {
    return -1;
  }
  // 'B' becomes 'b' - 'a' + 10 = 11.
  return std::isdigit(c) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
}

// Feeds received bytes through the chunk decoder into the sink.
bool dechunk(Chunks* c, Sink* s, const uint8_t* p, uint32_t n) {
  using At = Chunks::At;
  // Bytes received after the last chunk are dropped.
  for (uint32_t i = 0; i < n && c->at != At::done;) {
    const uint8_t b = p[i];
    switch (c->at) {
    case At::size: {
      const int d = hexDigit(b);
      if (d >= 0) {
        // Checked before the multiplication, so the largest size is 0xFFFFFFFF. "1A" builds up as
        // 1, then 1 * 16 + 10 = 26.
        if (c->left > 0x0FFFFFFFULL) {
          return false;
        }
        c->left = c->left * 16 + static_cast<uint64_t>(d);
        c->digits = true;
      } else if (c->digits && (b == ';' || b == ' ' || b == '\t')) {
        c->at = At::extension;
      } else if (c->digits && b == '\r') {
        c->at = At::size_lf;
      } else {
        return false;
      }
      ++i;
      break;
    }
    case At::extension:
      if (b == '\r') {
        c->at = At::size_lf;
      }
      ++i;
      break;
    case At::size_lf:
      if (b != '\n') {
        return false;
      }
      ++i;
      c->at = c->left == 0 ? At::done : At::data; // trailers after the last chunk are not read
      break;
    case At::data: {
      // Limited by both the chunk and the received block. With 100 bytes left and 60 in the block,
      // 60 are stored and the state stays at data for the next call.
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(c->left, n - i));
      if (!append(s, p + i, take)) {
        return false;
      }
      i += take;
      c->left -= take;
      if (c->left == 0) {
        c->at = At::data_cr;
      }
      break;
    }
    case At::data_cr:
      if (b != '\r') {
        return false;
      }
      ++i;
      c->at = At::data_lf;
      break;
    case At::data_lf:
      if (b != '\n') {
        return false;
      }
      ++i;
      c->at = At::size;
      // left is already 0 here, so only the digit mark needs resetting.
      c->digits = false;
      break;
    case At::done:
      break;
    }
  }
  return true;
}

// Status line and headers: HTTP_RESULT_BODY when the body follows, else the
// fetch's result.
int readHead(Exchange* x, Sink* s) {
  for (;;) {
    const Line l = readLine(x);
    if (l == Line::closed) {
      taskDelay(sysClkRateGet() / 2);
      return HTTP_RESULT_FAIL;
    }
    if (l != Line::done) {
      return HTTP_RESULT_FAIL;
    }
    if (x->part == Part::status) {
      if (x->lineLen == 0) {
        x->part = Part::body;
        return HTTP_RESULT_BODY;
      }
      int code = 0;
      switch (http_parse_status_line(x->line, &code)) {
      case http_status_verdict::not_http:
        // Goes on with the outer loop: lines before the status line that do not start with HTTP/
        // are skipped.
        continue;
      case http_status_verdict::bad_major:
        osPrintf("[%s]:[%d] ERROR - Wrong Http major protocol number !! \n", "http_get", __LINE__);
        return HTTP_RESULT_FAIL;
      case http_status_verdict::bad_minor:
        osPrintf("[%s]:[%d] ERROR - Wrong Http minor protocol number !! \n", "http_get", __LINE__);
        return HTTP_RESULT_FAIL;
      case http_status_verdict::bad_code:
        osPrintf("[%s]:[%d] ERROR - Wrong Status Code !! \n", "http_get", __LINE__);
        return HTTP_RESULT_FAIL;
      case http_status_verdict::ok:
        break;
      }
      osPrintf("[%s]:[%d] Status code : %d\n", "http_get", __LINE__, code);
      if (code == 200) {
        x->part = Part::headers;
      } else if ((code == 401 || code == 407) && x->auth == 1) {
        x->part = Part::headers;
        // From here the headers are gathered for printing, and the blank line ends the fetch with
        // HTTP_RESULT_AUTH instead of a body.
        x->authAsked = true;
      } else {
        return HTTP_RESULT_FAIL;
      }
      continue;
    }
    if (x->lineLen == 0) {
      if (x->authAsked) {
        s->data[s->len] = '\0';
        osPrintf("[%s]:[%d] HTTP Auth Required !! \n", "http_get", __LINE__);
        osPrintf("%s", reinterpret_cast<const char*>(s->data));
        return HTTP_RESULT_AUTH;
      }
      x->part = Part::body;
      return HTTP_RESULT_BODY;
    }
    if (x->authAsked && !s->image) {
      // Printed only, and the fetch fails anyway: a long list is cut.
      const uint32_t room = s->cap - 1 - s->len;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(x->lineLen, room));
      std::memcpy(s->data + s->len, x->line, n);
      s->len += n;
      // The line break goes in only if both bytes fit, with the terminator's place still kept.
      if (s->cap - 1 - s->len >= 2) {
        std::memcpy(s->data + s->len, "\r\n", 2);
        s->len += 2;
      }
    }
    if (startsWithNoCase(x->line, "Content-Length:")) {
      x->contentLength = lengthValue(x->line + std::strlen("Content-Length:"));
      if (x->contentLength < 0) {
        osPrintf("[%s]:[%d] ERROR - Wrong Content-Length !! \n", "http_get", __LINE__);
        return HTTP_RESULT_FAIL;
      }
    } else if (startsWithNoCase(x->line, "Transfer-Encoding:")) {
      // Tries each position of the value, so "gzip, chunked" is recognized as well.
      for (const char* p = x->line + std::strlen("Transfer-Encoding:"); *p != '\0'; ++p) {
        if (startsWithNoCase(p, "chunked")) {
          x->chunked = true;
        }
      }
    }
  }
}

// The body: to Content-Length, to the last chunk, or to the end of the
// connection when the server gave neither.
int readBody(Exchange* x, Sink* s) {
  // Chunked coding wins over a Content-Length, whose value is then ignored.
  const bool byLength = !x->chunked && x->contentLength >= 0;
  // Refuses an announced length that cannot fit before any of the body is read.
  if (byLength && x->contentLength > static_cast<int64_t>(s->image ? s->cap : s->cap - 1)) {
    osPrintf("[%s]:[%d] ERROR - Body too long !! \n", "http_get", __LINE__);
    return HTTP_RESULT_FAIL;
  }
  // Sized for the larger of the two block sizes, so an image fetch also takes 7168 bytes of stack
  // here.
  uint8_t block[kTextBlock];
  const uint32_t blockSize = s->image ? kImageBlock : kTextBlock;
  uint64_t received = 0; // bytes of the body on the wire
  for (;;) {
    // Also ends a body of length 0 without waiting for data; the empty-body tests below then fail
    // it.
    if (byLength && received == static_cast<uint64_t>(x->contentLength)) {
      break;
    }
    if (x->chunked && x->chunks.at == Chunks::At::done) {
      break;
    }
    if (!readable(*x)) {
      return HTTP_RESULT_FAIL;
    }
    uint32_t want = blockSize;
    if (byLength) {
      // Never asks for more than the body has left: an image of 2500 bytes is asked for as 1024,
      // 1024 and 452 when each receive is full.
      want = static_cast<uint32_t>(std::min<uint64_t>(want, static_cast<uint64_t>(x->contentLength) - received));
    }
    const int n = _TCP_Recv(x->fd, reinterpret_cast<char*>(block), static_cast<int>(want));
    // A close is the normal end of a body with neither length nor chunks. For the other two kinds,
    // the test after the loop decides whether the body was whole.
    if (n <= 0) {
      taskDelay(sysClkRateGet() / 2);
      break;
    }
    received += static_cast<uint32_t>(n);
    const bool fits = x->chunked ? dechunk(&x->chunks, s, block, static_cast<uint32_t>(n))
                                 : append(s, block, static_cast<uint32_t>(n));
    if (!fits) {
      if (x->chunked) {
        osPrintf("[%s]:[%d] ERROR - Wrong chunked body !! \n", "http_get", __LINE__);
      }
      return HTTP_RESULT_FAIL;
    }
    // Runs after the bytes are stored, since the wrapper check looks at the whole buffer so far.
    // For a chunked image that is the decoded length. A wrong vendor stops the download here.
    if (s->image && upgrade_rx_step(&s->rx, s->receives++, s->data, s->len, s->server) == 0) {
      return HTTP_RESULT_FAIL;
    }
  }
  if ((byLength && received < static_cast<uint64_t>(x->contentLength)) ||
      (x->chunked && x->chunks.at != Chunks::At::done)) {
    osPrintf("[%s]:[%d] ERROR - Body shorter than announced !! \n", "http_get", __LINE__);
    return HTTP_RESULT_FAIL;
  }
  if (!s->image) {
    if (s->len == 0) {
      return HTTP_RESULT_FAIL;
    }
    s->data[s->len] = '\0';
    // Copies the terminator too, at most s->cap bytes, so gBootFile must hold at least
    // HTTP_TEXT_BODY_LEN. Each successful text fetch replaces the profile held there.
    std::memcpy(gBootFile, s->data, s->len + 1);
    osPrintf("[%s]:[%d] HTTP File: [%s]  \n", "http_get", __LINE__, reinterpret_cast<const char*>(s->data));
    return HTTP_RESULT_BODY;
  }
  if (s->len == 0) {
    return HTTP_RESULT_FAIL;
  }
  // 100 asks for all ten bands of an image with at least ten blocks.
  if (!upgrade_rx_complete(s->rx, 100)) {
    osPrintf("[UPGRADE] Not enough size... download failed!\n");
    return HTTP_RESULT_FAIL;
  }
  if (s->len <= 1000) {
    osPrintf("[UPGRADE]WARNING: Wrong image length(too short).\n");
    return HTTP_RESULT_FAIL;
  }
  // Set only after the checks above, so a failed download leaves the values of the last good one.
  gImageSize = s->len;
  std::memcpy(gVersion, s->rx.version_text, sizeof gVersion);
  std::memcpy(gUpgrade_date, s->rx.date, sizeof gUpgrade_date);
  return HTTP_RESULT_BODY;
}

// The request and the answer on a connected socket.
int exchange(int fd, int auth, const char* request, Sink* s) {
  osPrintf("\n\n----- BEGIN OF REQUEST -----\n\n");
  osPrintf("%s", request);
  osPrintf("-----  END OF REQUEST  -----\n\n");
  if (_TCP_Send(fd, request, static_cast<int>(std::strlen(request))) < 0) {
    osPrintf("[%s]:[%d] ERROR - TCP Send Failed !! \n", "http_get", __LINE__);
    return HTTP_RESULT_SEND_FAIL;
  }
  taskDelay(sysClkRateGet() / 2);
  Exchange x;
  x.fd = fd;
  x.auth = auth;
  const int head = readHead(&x, s);
  if (head != HTTP_RESULT_BODY) {
    return head;
  }
  return readBody(&x, s);
}

// Connects (three attempts), runs the exchange, closes.
int fetch(const char* server, int port, int auth, const char* request, Sink* s) {
  // Checked before a socket exists, so these failures have nothing to close.
  if (!upgrade_server_ok(server) || request == nullptr) {
    return HTTP_RESULT_FAIL;
  }
  net::sockaddr_in addr{};
  addr.sin_len = sizeof addr;
  addr.sin_family = NET_AF_INET;
  // The override applies here, so it reaches text and image fetches alike, but not sockets the
  // caller connected.
  addr.sin_port = NET_HTONS(port == 80 && g_port80 != 0 ? g_port80 : static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = net::inet_addr(server);
  int fd = -1;
  // A failed yconnect has closed its own socket, so a retry starts afresh and leaks none.
  for (int i = 0; i < kConnectAttempts && fd < 0; ++i) {
    fd = yconnect(&addr);
    if (fd < 0) {
      osPrintf("[%s]:[%d] TCP Connect Failed.. Retry !! \n", "http_get", __LINE__);
    }
  }
  if (fd < 0) {
    return HTTP_RESULT_NO_CONNECT;
  }
  const int result = exchange(fd, auth, request, s);
  // The socket was opened here, so it is closed here whatever the exchange returned.
  net::shutdown(fd, NET_SHUT_RDWR);
  net::close(fd);
  return result;
}

// With fd 0 or above, the exchange runs on the caller's socket, which stays open, and server and
// port are ignored; a negative fd makes fetch connect. The body buffer is freed on return, so
// callers find the text in gBootFile.
int textFetch(int fd, const char* server, int port, int auth, const char* request) {
  auto* body = static_cast<uint8_t*>(std::calloc(1, HTTP_TEXT_BODY_LEN));
  if (body == nullptr) {
    osPrintf("Allocate memory error!\n");
    return HTTP_RESULT_FAIL;
  }
  Sink s;
  s.data = body;
  s.cap = HTTP_TEXT_BODY_LEN;
  const int result = fd >= 0 ? exchange(fd, auth, request, &s) : fetch(server, port, auth, request, &s);
  std::free(body);
  return result;
}

// The quoted value after name= in a header line, up to its closing quote
// (or the line's end); unquoted values end at the next ",".
void authValue(const char* line, const char* name, bool quoted, char* out) {
  // The name is matched with its case, at its first place in the line. If it or its "=" is
  // missing, out is left untouched.
  const char* p = std::strstr(line, name);
  if (p == nullptr) {
    return;
  }
  p = std::strchr(p + std::strlen(name), '=');
  if (p == nullptr) {
    return;
  }
  ++p;
  if (quoted) {
    p = std::strchr(p, '"');
    if (p == nullptr) {
      return;
    }
    ++p;
  }
  size_t n = 0;
  // Stops after 511 characters whatever the caller's array holds, so out must have room for
  // kAuthLine bytes. For realm="a", the value is a; for algorithm=MD5, it is MD5.
  while (p[n] != '\0' && p[n] != '\r' && p[n] != '\n' && n + 1 < kAuthLine && (quoted ? p[n] != '"' : p[n] != ',')) {
    out[n] = p[n];
    ++n;
  }
  out[n] = '\0';
}

} // namespace

// Returns the request's length, or -1 with a reason printed for a bad target or host. The target
// check refuses blanks and control characters, since a space or line break there would split the
// request line.
int http_build_request(char* out, size_t size, const char* target, const char* host, const char* agent) {
  if (out == nullptr || target == nullptr || host == nullptr || !upgrade_path_ok(target) || !upgrade_server_ok(host)) {
    return -1;
  }
  const int n = std::snprintf(out, size,
                              "%s %s HTTP/1.1\r\nUser-Agent: %s\r\nHost: %s\r\nAccept: %s\r\n"
                              "Cache-Control: no-cache\r\nConnection: close\r\n\r\n",
                              "GET", target, agent != nullptr ? agent : "", host, "*/*");
  // snprintf returns the length it wanted, so a value of size or more means the text was cut.
  if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) >= HTTP_REQUEST_LEN) {
    osPrintf("[UPGRADE]WARNING: Request too long\n");
    return -1;
  }
  return n;
}

// Tells a line that is not HTTP at all from a broken status line, so the reader can skip the first
// and fail on the second. Version numbers must be digits but their values are not compared. *code
// is written only for ok: "HTTP/1.1 200 OK" gives 200.
http_status_verdict http_parse_status_line(const char* line, int* code) {
  if (std::strncmp(line, "HTTP/", 5) != 0) {
    return http_status_verdict::not_http;
  }
  const char* p = line + 5;
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return http_status_verdict::bad_major;
  }
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    ++p;
  }
  if (*p != '.') {
    return http_status_verdict::bad_major;
  }
  ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return http_status_verdict::bad_minor;
  }
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    ++p;
  }
  if (*p != ' ') {
    return http_status_verdict::bad_minor;
  }
  ++p;
  int v = 0;
  // Stops at the first non-digit, so a line that ends early is not read past its terminator.
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) {
      return http_status_verdict::bad_code;
    }
    v = v * 10 + (p[i] - '0');
  }
  // "200" with no reason text passes; "2000" does not.
  if (p[3] != '\0' && p[3] != ' ') {
    return http_status_verdict::bad_code;
  }
  *code = v;
  return http_status_verdict::ok;
}

// Stays in force for later fetches until it is set to 0 or upgrade_http_power_on clears it.
void upgrade_http_port_set(uint16_t port) { g_port80 = port; }

// On success the caller owns the socket and must close it. The timeouts are set before the
// connect, so they are in place for everything that follows.
int yconnect(const net::sockaddr_in* address) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
  if (fd < 0) {
    return -1;
  }
  setTimeouts(fd);
  if (net::connect(fd, reinterpret_cast<const net::sockaddr*>(address), sizeof *address) != 0) {
    char text[NET_INET_ADDR_LEN];
    net::inet_ntoa_b(address->sin_addr, text);
    osPrintf("Unable to connect to remote host (%s)\n", text);
    net::close(fd);
    return -1;
  }
  return fd;
}

// The socket is not connected yet: the caller connects it before prov_http_get_2 can use it, and
// closes it afterwards.
int yconnect_2() {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
  if (fd < 0) {
    osPrintf("Fail to create socket\n");
    return -1;
  }
  setTimeouts(fd);
  return fd;
}

// Returns the full length or -1, never a partial count. A request of 300 bytes taken as 200 and
// then 100 needs two calls.
int _TCP_Send(int socket, const char* data, int length) {
  if (length == 0) {
    return 0;
  }
  int sent = 0;
  for (int call = 0; call < kSendCalls; ++call) {
    const int n = net::send(socket, data + sent, length - sent, 0);
    if (n <= 0) {
      return -1;
    }
    sent += n;
    if (sent == length) {
      return sent;
    }
  }
  return -1;
}

// 0 means the peer has closed and is returned without a message; the readers here treat it like an
// error and stop.
int _TCP_Recv(int socket, char* buffer, int length) {
  const int n = net::recv(socket, buffer, length, 0);
  if (n < 0) {
    osPrintf("[%s]:[%d] TCP Receive Failed..  !! \n", "_TCP_Recv", __LINE__);
  }
  return n;
}

int prov_http_get(const char* server, int port, int auth, const char* request) {
  return textFetch(-1, server, port, auth, request);
}

int prov_http_get_2(int socket, int auth, const char* request) {
  // Checked here because a given socket bypasses fetch, where the null test for the other route
  // sits.
  if (request == nullptr) {
    return HTTP_RESULT_FAIL;
  }
  return textFetch(socket, "", 0, auth, request);
}

int prov_download_http(const char* server, int port, const char* path, const char* agent) {
  char target[HTTP_REQUEST_LEN];
  char request[HTTP_REQUEST_LEN];
  // path comes without its leading slash: "a.cfg" is requested as "/a.cfg". A target too long for
  // the array is refused, not cut.
  if (path == nullptr || std::snprintf(target, sizeof target, "/%s", path) >= static_cast<int>(sizeof target) ||
      http_build_request(request, sizeof request, target, server != nullptr ? server : "", agent) < 0) {
    return -1;
  }
  // Every result other than a complete body, the authentication answer included, becomes -1.
  return prov_http_get(server, port == 0 ? 80 : port, 1, request) == HTTP_RESULT_BODY ? 0 : -1;
}

// buffer must hold UPGRADE_BUF_SIZE bytes and stays the caller's. After HTTP_RESULT_BODY,
// gImageSize tells how much of it is used.
int image_http_get(const char* server, int port, int auth, const char* request, uint8_t* buffer) {
  if (buffer == nullptr) {
    return HTTP_RESULT_FAIL;
  }
  Sink s;
  s.data = buffer;
  s.cap = UPGRADE_BUF_SIZE;
  s.image = true;
  s.rx.block = kImageBlock;
  s.rx.say_size = false;
  s.server = server;
  return fetch(server, port, auth, request, &s);
}

// Null outputs are skipped. 0 means only that the file could be read: outputs whose value was not
// found keep their old contents, and a later matching line overwrites an earlier one.
int get_auth_info_from_file(const char* file, char* realm, char* qop, char* nonce, char* algorithm, char* domain) {
  FFS_FILE* f = file != nullptr ? ffs_fopen(file, "r") : nullptr;
  if (f == nullptr) {
    osPrintf("[%s]:[%d] File[%s] Open Failed !! \n", "get_auth_info_from_file", __LINE__, file != nullptr ? file : "");
    return -1;
  }
  char line[kAuthLine];
  size_t n = 0;
  bool more = true;
  while (more) {
    char c;
    // At the end of the file the loop body still runs once more, so a last line without a line
    // feed is examined too.
    more = ffs_fread(&c, 1, 1, f) == 1;
    if (more && c != '\n' && n + 1 < sizeof line) {
      line[n++] = c;
      continue;
    }
    if (more && c != '\n') {
      continue; // the rest of a long line
    }
    line[n] = '\0';
    n = 0;
    if (std::strstr(line, "WWW-Authenticate") != nullptr) {
      if (realm != nullptr) {
        authValue(line, "realm", true, realm);
      }
      if (nonce != nullptr) {
        authValue(line, "nonce", true, nonce);
      }
      if (domain != nullptr) {
        authValue(line, "domain", true, domain);
      }
      if (algorithm != nullptr) {
        // Read as unquoted, so it ends at the next comma; the other values are taken between
        // quotes.
        authValue(line, "algorithm", false, algorithm);
      }
      if (qop != nullptr) {
        authValue(line, "qop", true, qop);
      }
    }
  }
  ffs_fclose(f);
  return 0;
}

void upgrade_http_power_on() {
  g_port80 = 0;
  gImageSize = 0;
  gVersion[0] = '\0';
  gUpgrade_date[0] = '\0';
}
