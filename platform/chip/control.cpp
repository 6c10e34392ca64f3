// The hardware control socket: a Unix socket, one command per line, one
// reply line per command ("OK ..." or "ERR ..."). A host thread serves it; it
// changes model state and raises interrupts, never runs firmware code.
// "watch" turns a connection into a stream of LED changes.
#include "chip/chip_model.h"
#include "os/host.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace chip {

namespace {

// One thread polls the listening socket, an eventfd and the clients. Received bytes collect in
// Client::in, serve() cuts them into lines, chipControlCommand() makes each reply, and flush()
// sends Client::out without blocking. LED changes come in from other threads through
// controlLedChanged(), which queues them under the server's lock and wakes the loop to hand them
// to watching clients. Small files next to the socket carry boot keys and the reset cause from one
// process run to the next.
constexpr size_t kMaxLine = 512;
constexpr size_t kMaxPending = 256 * 1024; // bytes queued for one client
constexpr size_t kMaxEvents = 4096;

// One connection, used by the server thread alone, so it needs no lock.
struct Client {
  int fd = -1;
  std::string in;
  std::string out;
  bool discarding = false; // inside a line that was too long
  bool watching = false;
  // Events missed and not yet reported to this client; they are announced as one "lost N" line
  // before the next event that fits.
  unsigned lost = 0;
};

struct Server {
  ChipMutex m; // path, thread and events
  std::string path;
  std::thread* thread = nullptr;
  // Both descriptors are set before the thread starts and closed after it is joined, so run()
  // reads them without the lock.
  int listenFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stop{false};
  // Atomic, so that controlLedChanged can return without taking the lock while nobody watches.
  std::atomic<int> watchers{0};
  std::deque<std::string> events;
  unsigned eventsLost = 0;
};

Server& server() {
  static Server s;
  return s;
}

// Returns a copy, empty while no socket is open. The caller must not hold the server's lock, which
// is not recursive.
std::string controlPath() {
  Server& s = server();
  const ChipGuard g(s.m);
  return s.path;
}

// The eventfd counts, so several wakes before the loop reads it merge into one. The result can be
// ignored: a write refused because the counter is full still leaves it readable.
void wake(Server& s) {
  const uint64_t one = 1;
  if (s.wakeFd >= 0) {
    (void)!write(s.wakeFd, &one, sizeof one);
  }
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream is(line);
  std::string t;
  while (is >> t) {
    w.push_back(t);
  }
  return w;
}

// The first character must be a digit because strtoul would also accept blanks and a sign. Ten
// characters are enough for 4294967295. *v may be overwritten even when the result is false.
bool number(const std::string& t, unsigned long max, unsigned long* v) {
  if (t.empty() || t.size() > 10 || t[0] < '0' || t[0] > '9') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  *v = std::strtoul(t.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && *v <= max;
}

// A key given by id (one word) or by row and column (two words).
bool keyOf(const std::vector<std::string>& w, size_t at, size_t count, int* row, int* col) {
  if (count == 1) {
    return chipKeyParse(w[at], row, col);
  }
  // Row 3 and column 2 name the same key as id 0x53, which is 0x40 + 3 + 8 * 2.
  unsigned long r = 0;
  unsigned long c = 0;
  if (count != 2 || !number(w[at], CHIP_KEY_ROWS - 1, &r) || !number(w[at + 1], CHIP_KEY_COLS - 1, &c)) {
    return false;
  }
  *row = static_cast<int>(r);
  *col = static_cast<int>(c);
  return true;
}

std::string hexKey(int id) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", static_cast<unsigned>(id));
  return b;
}

std::string ledDigits() {
  std::string d;
  for (int led = 0; led < CHIP_LEDS; ++led) {
    d += chipLedLit(led) == 1 ? '1' : '0';
  }
  return d;
}

int portOf(const std::string& t) {
  if (t == "lan") {
    return CHIP_PORT_LAN;
  }
  return t == "pc" ? CHIP_PORT_PC : -1;
}

// An empty result means that no socket is open and there is nowhere to keep state; callers check
// for it.
std::string stateFile(const char* suffix) {
  const std::string p = controlPath();
  return p.empty() ? std::string() : p + suffix;
}

// Writes a temporary file and renames it over the target, so a reader finds either the old content
// or the complete new one. The fclose result counts too, since buffered text may fail to reach the
// file only at that point.
bool writeFileAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// A missing or empty file gives an empty string. At most kMaxLine - 1 characters are read, and the
// line end and trailing blanks are cut off.
std::string readFirstLine(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    return {};
  }
  char b[kMaxLine] = {};
  const bool got = std::fgets(b, sizeof b, f) != nullptr;
  std::fclose(f);
  std::string s = got ? b : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
    s.pop_back();
  }
  return s;
}

std::string cmdKey(const std::vector<std::string>& w, bool press) {
  if (!press && w.size() == 2 && w[1] == "all") {
    chipKeyReleaseAll();
    return "OK";
  }
  int row = 0;
  int col = 0;
  if (!keyOf(w, 1, w.size() - 1, &row, &col)) {
    return "ERR key: give a key id (0x40-0x7f) or a row and a column (0-7)";
  }
  chipKeySet(row, col, press ? 1 : 0);
  return "OK " + hexKey(chipKeyId(row, col));
}

// The last word is the time and the words between are the key, so "tap 0x41 100" and "tap 1 0 100"
// tap the same key. Zero passes number() and is therefore refused separately.
std::string cmdTap(const std::vector<std::string>& w) {
  int row = 0;
  int col = 0;
  unsigned long ms = 0;
  if (w.size() < 3 || !keyOf(w, 1, w.size() - 2, &row, &col) || !number(w.back(), 60000, &ms) || ms == 0) {
    return "ERR usage: tap KEY MS (KEY: id or row column; MS 1-60000)";
  }
  if (chipKeyTap(row, col, static_cast<unsigned>(ms)) != 0) {
    return "ERR the module is not running";
  }
  return "OK " + hexKey(chipKeyId(row, col));
}

// Columns form the outer loop because ids grow by 8 per column, which lists the keys in ascending
// id order.
std::string cmdKeys() {
  std::string r = "OK";
  for (int col = 0; col < CHIP_KEY_COLS; ++col) {
    for (int row = 0; row < CHIP_KEY_ROWS; ++row) {
      if (chipKeyHeld(row, col) == 1) {
        r += " " + hexKey(chipKeyId(row, col));
      }
    }
  }
  return r;
}

std::string cmdHook(const std::vector<std::string>& w) {
  if (w.size() == 1) {
    return chipHookGet() == 1 ? "OK on" : "OK off";
  }
  if (w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    chipHookSet(w[1] == "on" ? 1 : 0);
    return "OK " + w[1];
  }
  return "ERR usage: hook [on|off]";
}

std::string cmdBootKeys(const std::vector<std::string>& w) {
  const std::string file = stateFile(".bootkeys");
  if (file.empty()) {
    return "ERR no control socket";
  }
  if (w.size() == 1) {
    return "OK " + readFirstLine(file);
  }
  if (w.size() != 2) {
    return "ERR usage: bootkeys [LIST|none] (LIST: key ids joined by commas)";
  }
  if (w[1] == "none") {
    std::remove(file.c_str());
    return "OK";
  }
  // The whole list is parsed before the file is touched, so one bad item leaves the earlier list
  // in place. Ids are stored in one form: "65,0x42" is written as "0x41,0x42".
  std::vector<int> ids;
  std::string bad;
  if (!chipKeyListParse(w[1], &ids, &bad)) {
    return "ERR not a key id: " + bad;
  }
  std::string list;
  for (const int id : ids) {
    list += (list.empty() ? "" : ",") + hexKey(id);
  }
  if (!writeFileAtomically(file, list + "\n")) {
    return std::string("ERR cannot write ") + file + ": " + std::strerror(errno);
  }
  return "OK " + list;
}

std::string cmdCable(const std::vector<std::string>& w, bool plug) {
  // A wrong word count and an unknown port name both end as -1 and get the usage reply.
  const int port = w.size() == 2 ? portOf(w[1]) : -1;
  if (port < 0) {
    return plug ? "ERR usage: plug lan|pc" : "ERR usage: pull lan|pc";
  }
  chipCableSet(port, plug ? 1 : 0);
  return "OK";
}

std::string cmdGpio(const std::vector<std::string>& w) {
  if (w.size() == 1) {
    std::string d;
    for (int pin = 0; pin < CHIP_GPIO_PINS; ++pin) {
      d += tnetv1050_gpio_in(pin) == 1 ? '1' : '0';
    }
    return "OK " + d;
  }
  unsigned long pin = 0;
  ChipPinInfo info{};
  if (w.size() != 2 || !number(w[1], CHIP_GPIO_PINS - 1, &pin) ||
      chipPinInfo(static_cast<int>(pin), &info) != 0) {
    return "ERR usage: gpio [PIN] (PIN 0-51)";
  }
  return "OK " + w[1] + (info.gpio != 0 ? " gpio" : " other") + (info.input != 0 ? " in " : " out ") +
         std::to_string(info.level);
}

} // namespace

// Called by whichever thread changed the LED, so it only queues a line and wakes the server
// thread. When the queue is full the new event is dropped and counted, keeping the older ones in
// order.
void controlLedChanged(int led, int lit) {
  Server& s = server();
  if (s.watchers.load() == 0) {
    return;
  }
  // Taken here rather than when the line is sent, so a slow client still learns when the change
  // happened.
  const ULONG tick = tickGet();
  const ChipGuard g(s.m);
  if (s.events.size() >= kMaxEvents) {
    ++s.eventsLost;
    return;
  }
  s.events.push_back("led " + std::to_string(led) + (lit != 0 ? " on " : " off ") + std::to_string(tick) +
                     "\n");
  wake(s);
}

std::vector<int> controlTakeBootKeys() {
  const std::string file = stateFile(".bootkeys");
  std::vector<int> ids;
  if (file.empty()) {
    return ids;
  }
  const std::string list = readFirstLine(file);
  std::string bad;
  if (!list.empty() && !chipKeyListParse(list, &ids, &bad)) {
    std::fprintf(stderr, "[CHIP] %s: not a key id: %s\n", file.c_str(), bad.c_str());
  }
  // Removed even if the list was bad, so that it applies to one start only.
  std::remove(file.c_str());
  return ids;
}

void controlNoteReset(const char* cause) {
  const std::string file = stateFile(".reset");
  if (!file.empty()) {
    writeFileAtomically(file, std::string(cause) + "\n");
  }
}

namespace {

// Handles every complete line in the buffer and keeps an unfinished tail for the next read. A line
// over kMaxLine gets one error reply, whether it arrives whole or in pieces.
void serve(Client& c) {
  size_t at = 0;
  for (;;) {
    const size_t nl = c.in.find('\n', at);
    if (nl == std::string::npos) {
      break;
    }
    std::string line = c.in.substr(at, nl - at);
    at = nl + 1;
    // When discarding is set, this is the tail of a line already answered with an error; it is
    // dropped silently and normal reading resumes with the next line.
    if (c.discarding || line.size() > kMaxLine) {
      if (!c.discarding) {
        c.out += "ERR line too long\n";
      }
      c.discarding = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::vector<std::string> w = words(line);
    // The same line also goes to chipControlCommand, whose reply is the LED snapshot. A repeated
    // "watch" gives a new snapshot but is not counted twice, so closeClient's single decrement
    // stays right.
    if (w.size() == 1 && w[0] == "watch" && !c.watching) {
      // counted first, so no change falls between the snapshot and the stream
      c.watching = true;
      ++server().watchers;
    }
    c.out += chipControlCommand(line) + "\n";
  }
  c.in.erase(0, at);
  // No line end is in sight and the limit is passed: drop what has arrived and ignore the rest up
  // to the next line end, so the buffer cannot keep growing.
  if (c.in.size() > kMaxLine) {
    c.in.clear();
    if (!c.discarding) {
      c.out += "ERR line too long\n";
    }
    c.discarding = true;
  }
}

// False means the connection is broken. A full socket buffer is no error: the rest stays in out
// until poll reports POLLOUT. MSG_NOSIGNAL keeps a client that has gone from raising SIGPIPE in
// the process.
bool flush(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    c.out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Only marks the client with fd -1; run() erases it later, because its loops match clients to poll
// entries by index.
void closeClient(Client& c) {
  if (c.watching) {
    --server().watchers;
  }
  close(c.fd);
  c.fd = -1;
}

void run() {
  Server& s = server();
  std::vector<Client> clients;
  while (!s.stop.load()) {
    std::vector<pollfd> fds;
    fds.push_back({s.listenFd, POLLIN, 0});
    fds.push_back({s.wakeFd, POLLIN, 0});
    for (const Client& c : clients) {
      // POLLOUT is asked for only while output waits; an idle socket is nearly always writable and
      // would make poll return at once.
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      // Reading resets the counter and must come before the events are taken. An event queued
      // after the swap then sets it again and wakes the next poll.
      uint64_t n = 0;
      (void)!read(s.wakeFd, &n, sizeof n);
    }
    std::deque<std::string> events;
    unsigned lost = 0;
    {
      const ChipGuard g(s.m);
      // Swapping keeps the lock short, so threads that report LED changes do not wait for client
      // traffic.
      events.swap(s.events);
      lost = s.eventsLost;
      s.eventsLost = 0;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      // Entries 0 and 1 are the listening socket and the eventfd, so client i is at i + 2. This
      // holds because clients are erased and added only after this loop.
      const short re = fds[i + 2].revents;
      if ((re & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char b[1024];
        const ssize_t n = read(c.fd, b, sizeof b);
        // Zero means that the peer closed the connection.
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
          }
          closeClient(c);
          continue;
        }
        c.in.append(b, static_cast<size_t>(n));
        serve(c);
      }
    }
    // Runs after the commands, so a client that started watching in this pass gets its snapshot
    // first and then this batch, which may repeat changes the snapshot already shows.
    for (Client& c : clients) {
      if (c.fd < 0 || !c.watching) {
        continue;
      }
      c.lost += lost;
      for (const std::string& e : events) {
        // An event that would take the unsent output past the limit is skipped for this client
        // alone. After three skipped events, the next one that fits is preceded by "lost 3".
        if (c.out.size() + e.size() > kMaxPending) {
          ++c.lost;
          continue;
        }
        if (c.lost > 0) {
          c.out += "lost " + std::to_string(c.lost) + "\n";
          c.lost = 0;
        }
        c.out += e;
      }
    }
    for (Client& c : clients) {
      if (c.fd >= 0 && !flush(c)) {
        closeClient(c);
      }
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    // Takes one connection per pass; if more are waiting, the listening socket stays readable and
    // the next poll returns at once.
    if ((fds[0].revents & POLLIN) != 0) {
      const int fd = accept4(s.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        Client c;
        c.fd = fd;
        clients.push_back(std::move(c));
      }
    }
  }
  for (Client& c : clients) {
    closeClient(c);
  }
}

} // namespace

} // namespace chip

using namespace chip;

// Starting again on the same path does nothing; another path closes the running socket first. On
// failure it returns -1 with no server running.
int chipControlStart(const std::string& path) {
  Server& s = server();
  {
    const ChipGuard g(s.m);
    if (s.thread != nullptr && s.path == path) {
      return 0;
    }
  }
  chipControlStop();
  sockaddr_un addr{};
  // The path must leave room for its ending zero, which the zero-initialised addr supplies.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is refused even if it leads to a socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST; // never remove anything but an old socket
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  const int wfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wfd < 0) {
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  // Drops the note of an earlier reset, so one found later was written after this start.
  std::remove((path + ".reset").c_str());
  const ChipGuard g(s.m);
  s.path = path;
  s.listenFd = fd;
  s.wakeFd = wfd;
  // chipControlStop leaves stop set, even when no thread was running, so it must be cleared before
  // the new thread tests it.
  s.stop = false;
  s.events.clear();
  s.thread = new std::thread(run);
  return 0;
}

// The thread pointer is taken under the lock, so only one caller joins it. The join itself runs
// without the lock because run() needs it to finish a pass. Must not be called on the server
// thread, which would then wait for itself.
void chipControlStop() {
  Server& s = server();
  std::thread* t = nullptr;
  {
    const ChipGuard g(s.m);
    t = s.thread;
    s.thread = nullptr;
    s.stop = true;
    wake(s);
  }
  if (t == nullptr) {
    return;
  }
  t->join();
  delete t;
  const ChipGuard g(s.m);
  // Closed only after the join, since run() polls these descriptors until it ends.
  close(s.listenFd);
  close(s.wakeFd);
  unlink(s.path.c_str());
  s.listenFd = -1;
  s.wakeFd = -1;
  s.path.clear();
  s.watchers = 0;
}

// The first word picks the command, and the reply has no line end; serve() adds it. "watch" gives
// just the snapshot here, as the stream belongs to a connection. Commands that take no arguments
// fall through to the unknown-command reply when extra words follow, as in "keys x".
std::string chipControlCommand(const std::string& line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) {
    return "ERR empty command";
  }
  const std::string& cmd = w[0];
  if (cmd == "help") {
    return "OK press release tap keys hook bootkeys pull plug cables leds watch gpio tick";
  }
  if (cmd == "press" || cmd == "release") {
    return cmdKey(w, cmd == "press");
  }
  if (cmd == "tap") {
    return cmdTap(w);
  }
  if (cmd == "keys" && w.size() == 1) {
    return cmdKeys();
  }
  if (cmd == "hook") {
    return cmdHook(w);
  }
  if (cmd == "bootkeys") {
    return cmdBootKeys(w);
  }
  if (cmd == "pull" || cmd == "plug") {
    return cmdCable(w, cmd == "plug");
  }
  if (cmd == "cables" && w.size() == 1) {
    return std::string("OK lan ") + (chipCablePlugged(CHIP_PORT_LAN) == 1 ? "in" : "out") + " pc " +
           (chipCablePlugged(CHIP_PORT_PC) == 1 ? "in" : "out");
  }
  if ((cmd == "leds" || cmd == "watch") && w.size() == 1) {
    return "OK " + ledDigits();
  }
  if (cmd == "gpio") {
    return cmdGpio(w);
  }
  if (cmd == "tick" && w.size() == 1) {
    return "OK " + std::to_string(tickGet());
  }
  return "ERR unknown command: " + cmd + " (try help)";
}
