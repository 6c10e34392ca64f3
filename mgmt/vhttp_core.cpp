// The web configuration server "GW_HTTPD": its socket and accept loop, one
// connection at a time, the reading of a request, the URL rules, the login
// state with the idle log-out of "GW_TIMER", and the helper tasks that
// restart the module or run an upgrade for the pages.
#include "mgmt_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "net/sock/sock.h"
#include "os/console.h"
#include "upgrade/upgrade.h"
#include "mvx_dbg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Serves the configuration pages over HTTP, one connection at a time. vxhttp fills the form and
// page tables and creates the semaphore before it spawns the task that runs _httpd_Task. That task
// answers a change of client address with the login page and hands other connections to
// vhttpProcess, which reads the request, stores a POST's fields and passes the URL on to
// vhttpProcessURL. Replies collect in g_conn and leave through vhttp_flush, at the latest in
// closeConnection. The login is a flag plus an address, and a timer task clears the flag when the
// permitted client stays quiet.
int http_fd = -1;
int tHTTPD_ID = 0;
SEM_ID sem_html_usable = nullptr;
// Non-zero while somebody is logged in; it counts for a request only when remote_login_addr also
// equals permit_login_addr.
uint32_t login_status = 0;
uint32_t permit_login_addr = 0;
uint32_t remote_login_addr = 0;
// The address served last. The accept loop compares it with the new peer to decide between the
// login page and normal handling.
uint32_t before_login_addr = 0;
// Counts periods of 30 seconds; vhttpProcess sets it back to 0 on a request from the permitted
// address.
uint32_t login_timer = 0;
// The page index of the last POST. A GET leaves it in place, while g_html_result is cleared for
// each request whose first line parses.
uint32_t g_html_index = 0;
uint32_t g_pre_html_index = 0;
uint32_t g_html_result = 0;
int http_debug = 0;
int kludge_delay = 0;

namespace {

constexpr int HTTPD_STACK = 20000;
// A lower number runs first under this kernel, so the NAT-mode server gives way to nearly
// everything else.
constexpr int HTTPD_PRIORITY_NAT = 245;
constexpr int HTTPD_PRIORITY_SWITCH = 50;
constexpr int HELPER_PRIORITY = 50;
constexpr int HELPER_STACK = 8000;
constexpr int RCVBUF_BYTES = 16000;
constexpr int BACKLOG = 5;
// 2880 periods of 30 seconds are 24 hours.
constexpr uint32_t LOGIN_TIMER_WRAP = 2880;

// What vhttpGetDataFromWeb answers besides a page index.
constexpr int POST_UNREADABLE = -1;
constexpr int POST_BAD = -2;
constexpr int POST_CROSS_SITE = -3;
constexpr int POST_TIMED_OUT = -4;

const char* const kTimeoutText = "Sorry. Request Time Out. Please try again";

// The connection being handled: its input, and its output buffered so a
// page goes out in a few segments rather than one per template piece.
struct http_conn {
  vhttp_conn in;
  char out[4096];
  size_t out_len;
  // Set by the first status head; later calls of vhttp_begin_reply then send nothing, so a reply
  // has one head.
  bool reply_started;
  // Stays set after a send error, so the rest of a page is dropped at once and not tried piece by
  // piece against a dead socket.
  bool failed;
};
http_conn g_conn{vhttp_conn{}, {}, 0, false, false};

// Adds received bytes behind those already in the buffer and returns their number. 0 means that
// the peer closed or the deadline passed, told apart by timed_out; -1 is a socket error. The
// deadline belongs to the whole request, so a client sending one byte at a time gains no extra
// time.
int socketRefill(vhttp_conn* c) {
  for (;;) {
    const long left = static_cast<long>(c->deadline - static_cast<uint32_t>(tickGet()));
    if (left <= 0) {
      c->timed_out = true;
      return 0;
    }
    net::fd_set readable;
    NET_FD_ZERO(&readable);
    NET_FD_SET(c->fd, &readable);
    // A second is 500 ticks here and a tick 2000 microseconds: 750 ticks left give 1 s and 250 *
    // 2000 = 500000 us.
    net::timeval tv{left / 500, (left % 500) * 2000};
    const int r = net::select(c->fd + 1, &readable, nullptr, nullptr, &tv);
    if (r < 0 && errno != EINTR) {
      return -1;
    }
    // A select that ran out or was interrupted goes back to the top, where the deadline test sets
    // timed_out.
    if (r <= 0) {
      continue;
    }
    // The caller must leave room in the buffer: with none, the length would be 0 and the 0 from
    // recv would look like a closed peer.
    const int n = net::recv(c->fd, c->in + c->in_len, static_cast<int>(sizeof c->in) - c->in_len, 0);
    if (n < 0 && (errno == EINTR || errno == EWOULDBLOCK || errno == EAGAIN)) {
      continue;
    }
    if (n > 0) {
      c->in_len += n;
    }
    return n;
  }
}

// Clears what the last connection left. A stale reply_started would suppress the new reply's
// status head, and a stale failed would suppress all its output. The request deadline starts here,
// before the first byte has arrived.
void openConnection(int fd) {
  g_conn.in = vhttp_conn{};
  g_conn.in.fd = fd;
  g_conn.in.deadline = static_cast<uint32_t>(tickGet()) + VHTTP_REQUEST_TICKS;
  g_conn.in.refill = socketRefill;
  g_conn.out_len = 0;
  g_conn.reply_started = false;
  g_conn.failed = false;
  // a client that stops reading must not hold the only connection either
  const net::timeval tv{static_cast<long>(VHTTP_REQUEST_TICKS / 500), 0};
  net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_SNDTIMEO, reinterpret_cast<const char*>(&tv),
                  sizeof tv);
}

// The flush comes first because the end of a reply, or a whole short one, may still sit in the
// output buffer. The -1 afterwards keeps vhttp_core_power_on from closing the same descriptor
// again.
void closeConnection(int fd) {
  vhttp_flush(fd);
  net::shutdown(fd, NET_SHUT_RDWR);
  net::close(fd);
  g_conn.in.fd = -1;
}

// send may take only part of the data, so the loop moves on by what was taken: 1460 of 4096 bytes
// leave 2636 for the next turn. An interrupted call is repeated; any other error, or a 0, ends it
// with -1.
int writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const int n = net::send(fd, data, static_cast<int>(length), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return -1;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

const char* reason(int code) {
  switch (code) {
  case 200:
    return "OK";
  case 400:
    return "Bad Request";
  case 404:
    return "Not Found";
  case 414:
    return "URI Too Long";
  case 501:
    return "Not Implemented";
  case 504:
    return "Gateway Timeout";
  // A code without its own text still gives a complete status line.
  default:
    return "Error";
  }
}

// The rest of the request head, unread by the rules: read and dropped so
// that closing the connection does not reset it under the reply. false when
// the head did not arrive in time or a line was too long.
bool dropHead(vhttp_conn* c, long* length) {
  vhttp_post_head head;
  const int r = vhttp_read_post_head(c, &head);
  *length = head.content_length;
  // A failed read that was not a time-out falls through, and head.bad alone decides the result.
  if (r < 0 && c->timed_out) {
    return false;
  }
  return !head.bad;
}

// Reads and discards the request of a client that will get the login page whatever it asked for.
// Its URL and form values are never looked at.
void dropRequest(vhttp_conn* c) {
  static char line[VHTTP_LINE_MAX + 1];
  // A line cut for its length does not stop here, as the head is still read after it.
  if (vhttp_read_line(c, line, 0) <= 0 && !c->cut) {
    return;
  }
  // -1 stands for no announced length. Without a positive length no body is read, since waiting
  // for one could last until the deadline.
  long length = -1;
  if (dropHead(c, &length) && length > 0) {
    vhttp_read_line(c, line, length < VHTTP_LINE_MAX ? static_cast<int>(length) : 0);
  }
}

void debugLogin(const char* where) {
  if (http_debug != 0) {
    osPrintf("[%s]permit_login_addr = 0x%lx, remote_login_addr = 0x%lx, status = %d\n", where,
             static_cast<unsigned long>(permit_login_addr),
             static_cast<unsigned long>(remote_login_addr), static_cast<int>(login_status));
  }
}

void http_reset_body() {
  // One second for the page, flushed before this task was spawned, to reach the client. The wait
  // is in a task of its own, so the server can close the connection meanwhile.
  taskDelay(sysClkRateGet());
  app_hw_reset();
}

void upgrade_body() {
  // Run in a helper task, so the server can go on answering requests for upgrade_wait.html during
  // the upgrade.
  kp_upgrade_by_tftp_2(upgrade_svr_addr, upgrade_svr_path);
  // the page polls this flag; a set refused at once never clears it itself
  upgrade_processing = 0;
}

// The page the rules give a client that may not see the requested one.
void sendRefused(int fd) { vhttpSendHTML(fd, "retry_login.html"); }

} // namespace

// ---- start and the accept loop ---------------------------------------------------------

int vxhttp() {
  // Comes before the test for a running server and so happens on each call; the registration's own
  // flag makes repeats harmless.
  mgmt_shell_register();
  // The task name is the guard against a second server: a repeated call returns -1 and leaves the
  // running one's tables alone.
  if (taskNameToId("GW_HTTPD") != ERROR) {
    osPrintf("GW_HTTPD : Already initialized\n");
    return -1;
  }
  // Both tables must be complete before the spawn, because the new task may run before taskSpawn
  // returns.
  vhttp_form_reset();
  vhttp_pages_init();
  // a switch-mode server outranks its starter, so the semaphore comes first
  SEM_ID sem = sem_html_usable;
  // A semaphore from an earlier start is used again. A new one is created full, so that the first
  // page can take it.
  if (sem == nullptr) {
    sem = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    sem_html_usable = sem;
  }
  const bool nat = QVP70XX_get_network_type() != 0;
  const int tid = taskSpawn("GW_HTTPD", nat ? HTTPD_PRIORITY_NAT : HTTPD_PRIORITY_SWITCH, 0,
                            HTTPD_STACK, mgmt_task_entry<_httpd_Task>);
  if (tid == ERROR) {
    osPrintf(nat ? "[WEB] Can not create GW_HTTPD task (NAT Mode) !! \n"
                 : "[WEB] Can not create GW_HTTPD task (Normal Mode) !!\n");
    return -1;
  }
  tHTTPD_ID = tid;
  return 0;
}

// Sets up the listening socket and then serves for as long as the task lives; it returns, with -1,
// only when the set-up fails. Each connection is closed before the next is accepted, which is what
// lets the single g_conn and the static line buffers serve them all.
int _httpd_Task() {
  if (http_fd > 0) {
    net::shutdown(http_fd, NET_SHUT_RDWR);
    net::close(http_fd);
    http_fd = -1;
  }
  http_fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
  if (http_fd < 0) {
    osPrintf("HTTP: Can't get server socket\n");
    return -1;
  }
  const int rcvbuf = RCVBUF_BYTES;
  if (net::setsockopt(http_fd, NET_SOL_SOCKET, NET_SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf),
                      sizeof rcvbuf) < 0) {
    osPrintf("HTTP: SETSOCKOPT error\n");
    return -1;
  }
  // A module started again on the same stack finds the port of its last
  // run in TIME_WAIT; without this the pages would stay away for a minute.
  const int on = 1;
  net::setsockopt(http_fd, NET_SOL_SOCKET, NET_SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                  sizeof on);
  net::sockaddr_in local{};
  local.sin_len = sizeof local;
  local.sin_family = NET_AF_INET;
  local.sin_port = NET_HTONS(HTTP_PORT);
  local.sin_addr.s_addr = NET_INADDR_ANY;
  if (net::bind(http_fd, reinterpret_cast<const net::sockaddr*>(&local), sizeof local) < 0) {
    osPrintf("HTTP: Can't bind server socket\n");
    net::shutdown(http_fd, NET_SHUT_RDWR);
    net::close(http_fd);
    return -1;
  }
  if (net::listen(http_fd, BACKLOG) < 0) {
    osPrintf("HTTP: listen error\n");
    net::shutdown(http_fd, NET_SHUT_RDWR);
    net::close(http_fd);
    return -1;
  }
  // A failed spawn is reported but does not stop the server; the pages are served without a count
  // of idle periods.
  if (http_login_timer() != 0) {
    osPrintf("[WEB] Web Login Timer Task Create Fail !!\n");
  }
  // No real peer address is 0, so the first client after a start gets the login page.
  before_login_addr = 0;
  for (;;) {
    net::fd_set readable;
    NET_FD_ZERO(&readable);
    NET_FD_SET(http_fd, &readable);
    // No time limit: the task sleeps here until a client connects.
    if (net::select(http_fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
      osPrintf("HTTP: Select failed ...\n");
      taskDelay(1); // never a busy loop on a socket that keeps failing
      continue;
    }
    net::sockaddr_in peer{};
    int peer_len = 16;
    const int fd = net::accept(http_fd, reinterpret_cast<net::sockaddr*>(&peer), &peer_len);
    if (fd < 0) {
      osPrintf("HTTP : Accept failed ...\n");
      taskDelay(1);
      continue;
    }
    // A peer reported with address 0 keeps the previous client's address.
    if (peer.sin_addr.s_addr != 0) {
      remote_login_addr = peer.sin_addr.s_addr;
    }
    openConnection(fd);
    // Suppose A is logged in and B connects: B gets the login page and A's login stays, as
    // set_login_status(0) ignores B. When A returns, the address has changed again, so A also gets
    // the login page, and this time its login is cleared. A second request from the same address
    // goes to vhttpProcess.
    if (before_login_addr != remote_login_addr) {
      dropRequest(&g_conn.in);
      // what the last client's forms left must not choose this page
      g_html_index = 0;
      g_html_result = 0;
      vhttpSendHTML(fd, "log_in.html");
      before_login_addr = remote_login_addr;
    } else {
      vhttpProcess(fd);
    }
    closeConnection(fd);
  }
}

// ---- one request ----------------------------------------------------------------------------

int vhttpReadInputLine(int fd, char* buf, int max) {
  vhttp_conn* c = vhttp_connection(fd);
  const int n = vhttp_read_line(c, buf, max);
  if (http_debug != 0 && n == -2) {
    osPrintf("[WEB] vhttpReadInputLine: LF expected but got someting else\n");
  }
  return n;
}

int vhttpProcess(int fd) {
  vhttp_conn* c = vhttp_connection(fd);
  // Static, which holds only while one task handles one connection at a time.
  static char line[VHTTP_LINE_MAX + 1];
  char method[VHTTP_METHOD_LEN];
  char url[VHTTP_URL_LEN];
  const int n = vhttpReadInputLine(fd, line, 0);
  // Tested before n, so that an overlong line is answered with 414 whatever the read returned.
  if (c->cut) {
    vhttpSendErr(fd, 414, "Request-URI Too Long");
    return -1;
  }
  if (n < 0) {
    if (http_debug != 0) {
      osPrintf("[WEB] vhttpReadInputLine Failed ! \n");
    }
    if (c->timed_out) {
      vhttpSendErr(fd, 504, kTimeoutText);
    } else if (c->consumed > 0) {
      // A client that closed without sending anything has made no request and gets no reply.
      vhttpSendErr(fd, 400, "Bad Request");
    }
    return -1;
  }
  if (n == 0) {
    if (http_debug != 0) {
      osPrintf("[WEB] vhttpReadInputLine, but not value read ! \n");
    }
    vhttpSendErr(fd, 400, "Bad Request");
    return 0;
  }
  if (vhttp_parse_request_line(line, method, url) < 0) {
    vhttpSendErr(fd, 414, "Request-URI Too Long");
    return -1;
  }
  // only the permitted client's own requests keep its session alive
  if (remote_login_addr == permit_login_addr) {
    login_timer = 0;
  }
  // Cleared before a POST is handled, so that an old result cannot choose the page for this
  // request.
  g_html_result = 0;
  if (std::strcmp(method, "POST") == 0) {
    if (http_debug != 0) {
      osPrintf("[WEB] Get Method 'POST', URL is %s ! \n", url);
    }
    // Kept for the "back" result: after a post with index 2, a cancelling post with index 3 finds
    // 2 here, and get_html_by_index turns it into "setnetwork.html". The current index is 0 until
    // the new post has been read, so a refused post leaves none behind.
    g_pre_html_index = g_html_index;
    g_html_index = 0;
    const int index = vhttpGetDataFromWeb(fd, url);
    if (index == POST_BAD) {
      vhttpSendErr(fd, 400, "Bad Request");
      return -1;
    }
    if (index == POST_TIMED_OUT) {
      vhttpSendErr(fd, 504, kTimeoutText);
      return -1;
    }
    if (index == POST_CROSS_SITE) {
      // a form posted from another site's page changes nothing
      g_html_index = 0;
      vhttpSendHTML(fd, "log_in.html");
      return -1;
    }
    // The index has to be in place before vhttpProcessURL runs, because choosePage picks the reply
    // from it and g_html_result.
    g_html_index = static_cast<uint32_t>(index);
    if (http_debug != 0) {
      osPrintf("[WEB] HTML_POST_INDEX = %d\n", index);
    }
    vhttpWriteDataToMem(index);
  } else if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "PUT") == 0) {
    // PUT is treated as GET: the head is dropped and the length it announces is not used.
    long length = -1;
    if (!dropHead(c, &length)) {
      if (c->timed_out) {
        vhttpSendErr(fd, 504, kTimeoutText);
      } else {
        vhttpSendErr(fd, 400, "Bad Request");
      }
      return -1;
    }
  } else {
    vhttpSendErr(fd, 501, "Invalid Method.  Expecting GET or PUT or POST.");
    return -1;
  }
  if (http_debug != 0) {
    osPrintf("[WEB] HTML_PRE_INDEX = %d\n", static_cast<int>(g_pre_html_index));
    osPrintf("[WEB] HTML_Post_Result = %d\n", static_cast<int>(g_html_result));
    osPrintf("[WEB] vhttpProcessURL, URL is %s ! \n", url);
  }
  // A POST is answered here too, by the same URL rules as a GET.
  vhttpProcessURL(fd, url);
  return 0;
}

// Reads a posted form into the table and returns the page index of its URL, 0 when there is no
// length or no body, or one of the negative POST_ values. Head and origin are checked before the
// body is read, so a refused post stores no field.
int vhttpGetDataFromWeb(int fd, const char* url) {
  vhttp_conn* c = vhttp_connection(fd);
  // Done before anything can fail, so no field of an earlier post is taken for one of this post.
  vhttp_form_clear_values();
  vhttp_post_head head;
  if (vhttp_read_post_head(c, &head) < 0) {
    return c->timed_out ? POST_TIMED_OUT : POST_UNREADABLE;
  }
  if (head.bad) {
    return POST_BAD;
  }
  // The referring page must be one of ours: its host and port are the
  // ones this request was sent to.
  if (!head.same_origin) {
    return POST_CROSS_SITE;
  }
  const int index = vhttp_page_index(url);
  if (head.content_length < 0) {
    return 0;
  }
  if (vhttp_read_post_body(c, head) == 0) {
    if (c->timed_out) {
      return POST_TIMED_OUT;
    }
    osPrintf("[WEB] Read Input Line Value is NULL !!\n");
    return 0;
  }
  return index;
}

// Page names in the table have no leading slash, so "/setnetwork.html" is looked up as
// "setnetwork.html". The rule itself is found from the full URL.
int vhttpProcessURL(int fd, const char* url) {
  const char* name = url[0] == '/' ? url + 1 : url;
  switch (vhttp_url_rule(url)) {
  case vhttp_rule::login:
    vhttpSendHTML(fd, "log_in.html");
    break;
  case vhttp_rule::index:
    vhttpSendIndex(fd);
    break;
  case vhttp_rule::html:
    if (check_web_login_status() == 2) {
      vhttpSendHTML(fd, name);
    } else if (std::strncmp(url, "/relog_in.htm", 13) == 0) {
      // Thirteen characters are compared, so "/relog_in.html" matches as well as "/relog_in.htm".
      // A client that is not logged in gets the login form for it and not the retry page.
      vhttpSendHTML(fd, "log_in.html");
    } else {
      sendRefused(fd);
    }
    break;
  case vhttp_rule::gif:
    vhttpSendGIF(fd, name);
    break;
  case vhttp_rule::jpeg:
    vhttpSendJPEG(fd, name);
    break;
  case vhttp_rule::nothing:
    break;
  case vhttp_rule::unknown:
    // The second call finds the reply already begun and adds only its body line, so the client
    // sees one head and two lines of text.
    vhttpSendErr(fd, 404, "Unknown URL");
    vhttpSendErr(fd, 404, url);
    break;
  }
  return 0;
}

// ---- replies --------------------------------------------------------------------------------

vhttp_conn* vhttp_connection(int fd) {
  // There is a single connection record; the descriptor is stored in it and selects nothing.
  g_conn.in.fd = fd;
  return &g_conn.in;
}

// Sends the status head once per connection. A negative length leaves out Content-Length, and the
// client then takes the closing of the connection as the end of the body.
void vhttp_begin_reply(int fd, int code, const char* type, long length) {
  if (g_conn.reply_started) {
    return;
  }
  g_conn.reply_started = true;
  char head[256];
  // n adds up what snprintf would have written, not what fitted, so the content type must be short
  // enough for the whole head to fit in 256 bytes.
  int n = std::snprintf(head, sizeof head, "HTTP/1.0 %d %s\r\n", code, reason(code));
  if (std::strncmp(type, "image/", 6) == 0) {
    n += std::snprintf(head + n, sizeof head - static_cast<size_t>(n), "MIME-Version: 1.0\r\n");
  }
  n += std::snprintf(head + n, sizeof head - static_cast<size_t>(n), "Content-Type: %s\r\n", type);
  if (length >= 0) {
    n += std::snprintf(head + n, sizeof head - static_cast<size_t>(n), "Content-Length: %ld\r\n",
                       length);
  }
  std::snprintf(head + n, sizeof head - static_cast<size_t>(n),
                "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  vhttp_send(fd, head, std::strlen(head));
}

// Collects output up to 4096 bytes. With 4000 bytes waiting, a piece of 200 would make 4200, so
// the buffer is flushed and the piece starts it afresh; a piece that fills it exactly still fits.
int vhttp_send(int fd, const char* data, size_t length) {
  if (g_conn.failed) {
    return -1;
  }
  if (g_conn.out_len + length > sizeof g_conn.out && vhttp_flush(fd) < 0) {
    return -1;
  }
  // A piece this large has already forced the flush above, so writing it straight to the socket
  // keeps the order.
  if (length > sizeof g_conn.out) {
    if (writeAll(fd, data, length) < 0) {
      g_conn.failed = true;
      return -1;
    }
    return 0;
  }
  std::memcpy(g_conn.out + g_conn.out_len, data, length);
  g_conn.out_len += length;
  return 0;
}

int vhttp_flush(int fd) {
  if (g_conn.failed) {
    return -1;
  }
  const size_t n = g_conn.out_len;
  // Emptied before the write, so that data from a failed write is not sent again.
  g_conn.out_len = 0;
  if (n > 0 && writeAll(fd, g_conn.out, n) < 0) {
    g_conn.failed = true;
    return -1;
  }
  return 0;
}

// Text that does not fit the line is cut. The plain text type makes a browser show an echoed URL
// as it stands and not read it as HTML.
void vhttpSendErr(int fd, int code, const char* text) {
  vhttp_begin_reply(fd, code, "text/plain; charset=utf-8", -1);
  char line[VHTTP_URL_LEN + 64];
  std::snprintf(line, sizeof line, "%d %s\n", code, text);
  vhttp_send(fd, line, std::strlen(line));
}

int vhttpWriteSock(int fd, const char* text) {
  const int r = vhttp_send(fd, text, std::strlen(text));
  // The flush has to come before the pause, otherwise the data would wait in the buffer through
  // it. A page with a filler sends its pieces through vhttp_send and is not paused.
  if (kludge_delay != 0) {
    vhttp_flush(fd);
    taskDelay(kludge_delay);
  }
  return r;
}

// Any GIF name is answered with 200 and an empty body.
void vhttpSendGIF(int fd, const char* /*name*/) { vhttp_begin_reply(fd, 200, "image/gif", 0); }

void vhttpSendJPEG(int fd, const char* name) {
  // One picture has data, matched without regard to case; any other name gets 200 and length 0.
  const bool top = stricmp(name, "images/top.jpg") == 0;
  vhttp_begin_reply(fd, 200, "image/jpeg", top ? static_cast<long>(IMAGE_TOP_LEN) : 0);
  if (top) {
    vhttp_send(fd, reinterpret_cast<const char*>(image_top), IMAGE_TOP_LEN);
  }
}

int vhttpSendIndex(int fd) { return vhttpSendHTML(fd, "index.html"); }
int vhttpSendLogin(int fd) { return vhttpSendHTML(fd, "log_in.html"); }
void vhttpSendText(int /*fd*/, const char* /*name*/) {}
void vhttpSendCGI(int /*fd*/, const char* /*name*/) {}

// ---- login state --------------------------------------------------------------------------

uint32_t check_web_login_status() {
  // The answer is 2 or 1, never 0, so a caller must compare with 2 and not test for non-zero.
  return login_status != 0 && remote_login_addr == permit_login_addr ? 2 : 1;
}

// A login ties the session to the address being served and replaces any earlier one. A log-out
// counts only from the permitted address, so a login page sent to another client does not end the
// session.
void set_login_status(uint32_t on) {
  if (on != 0) {
    login_status = 1;
    permit_login_addr = remote_login_addr;
  } else if (remote_login_addr == permit_login_addr) {
    login_status = 0;
  }
  debugLogin("set_login_status");
}

void _http_timer_task() {
  login_timer = 0;
  for (;;) {
    taskDelay(30 * sysClkRateGet());
    // The count runs on while nobody is logged in; here it is folded back and goes on from 1.
    if (login_timer >= LOGIN_TIMER_WRAP) {
      login_timer = 0;
    }
    ++login_timer;
    // A request can come at any point of a period, so the log-out follows after between
    // LOGIN_IDLE_PERIODS - 1 and LOGIN_IDLE_PERIODS times 30 seconds of quiet.
    if (login_timer >= LOGIN_IDLE_PERIODS && login_status != 0) {
      // The permitted client went quiet: it is logged out whoever asked
      // last (set_login_status would keep it while another address asks).
      login_status = 0;
      debugLogin("_http_timer_task");
    }
  }
}

namespace {
int spawnHelper(const char* name, TASK_ENTRY entry) {
  if (taskSpawn(name, HELPER_PRIORITY, 0, HELPER_STACK, entry) == ERROR) {
    osPrintf("[WEB] Can not create %s task.\n", name);
    return -1;
  }
  return 0;
}
} // namespace

int http_login_timer() { return spawnHelper("GW_TIMER", mgmt_task_entry<_http_timer_task>); }
int http_reset_task() { return spawnHelper("GW_RESET", mgmt_task_entry<http_reset_body>); }
int upgrade_task() { return spawnHelper("GW_UPGRADE", mgmt_task_entry<upgrade_body>); }

void errorMsg(const char* text) { osPrintf("ERROR: %s, errno 0x%x\n", text, errno); }

void vhttp_core_power_on() {
  // a kernel started again in the same process must not find the last
  // one's sockets holding the port
  if (g_conn.in.fd >= 0) {
    // closeConnection leaves -1 here, so a finished connection is not closed a second time.
    net::close(g_conn.in.fd);
  }
  if (http_fd > 0) {
    net::close(http_fd);
  }
  http_fd = -1;
  tHTTPD_ID = 0;
  sem_html_usable = nullptr;
  login_status = 0;
  permit_login_addr = 0;
  remote_login_addr = 0;
  before_login_addr = 0;
  login_timer = 0;
  g_html_index = 0;
  g_pre_html_index = 0;
  g_html_result = 0;
  http_debug = 0;
  kludge_delay = 0;
  g_conn.in = vhttp_conn{};
  g_conn.out_len = 0;
  g_conn.reply_started = false;
  g_conn.failed = false;
}
