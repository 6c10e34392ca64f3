// DNS client (RFC 1035): one question per query, A or PTR, asked of each
// configured server in turn over a connected UDP socket, so that only the
// server's own answers reach it. Answers are parsed against their length;
// compressed names are followed a bounded number of times.
#include "net/sock/resolv.h"

#include "net/sock/sock.h"
#include "net/sock/sock_internal.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using net_detail::getBe16;
using net_detail::putBe16;

namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kClassIn = 1;
// Upper bound on the addresses kept from one answer; with it, the size of the record that build
// lays out is bounded too.
constexpr int kMaxAddrs = 8;
constexpr size_t kMaxName = 255;
// Size of query's receive buffer on the stack. recv cuts a longer datagram to this, and
// parseAnswer then sees only the bytes that arrived.
constexpr int kMaxAnswer = 1500;

// Guards g_params and g_debug. It is held only to copy or replace them, not while a query waits on
// the network.
OsCountedMutex<std::mutex> g_m;
ResolvParams g_params{};
FUNCPTR g_debug = nullptr;
// Kept in host order and converted where it is used. It is atomic, so query reads it without g_m.
std::atomic<uint16_t> g_port{53};

// True when a NUL lies within the first room bytes, so the text has at most room - 1 characters.
bool textFits(const char* text, size_t room) { return std::memchr(text, '\0', room) != nullptr; }

// inet_aton, since 255.255.255.255 is an address too.
bool dotted(const char* text, uint32_t* addr) {
  net::in_addr a{};
  if (net::inet_aton(text, &a) != 0) {
    return false;
  }
  *addr = a.s_addr;
  return true;
}

// An empty text is an unused server slot, which query skips.
bool validServer(const char* text) {
  uint32_t a;
  return text[0] == '\0' || dotted(text, &a);
}

// A host name: labels of 1-63 letters, digits, '-' or '_', joined by dots;
// one trailing dot allowed.
bool validName(const std::string& name) {
  // The encoded form adds a leading length byte and a closing zero, so 253 characters become 255
  // bytes, the limit kMaxName states.
  if (name.empty() || name.size() > 253) {
    return false;
  }
  size_t label = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      // An empty label is refused, as in ".a" or "a..b". A final dot passes because the loop ends
      // before another label is expected.
      if (label == 0) {
        return false;
      }
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok || ++label > 63) {
      return false;
    }
  }
  return true;
}

// Writes each label behind its length byte and ends with a zero: "ab.cd" becomes 2 a b 2 c d 0.
// Labels must stay within 63 characters, since the top two bits of a length byte mark a
// compression pointer.
void putName(std::vector<uint8_t>& q, const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) {
      dot = name.size();
    }
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
             name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  q.push_back(0);
}

// Reads a possibly compressed name at *pos; moves *pos past it. False for
// a name that runs off the message, loops or grows too long.
bool readName(const uint8_t* msg, size_t len, size_t* pos, std::string* out) {
  size_t p = *pos;
  bool jumped = false;
  int jumps = 0;
  out->clear();
  for (;;) {
    if (p >= len) {
      return false;
    }
    const uint8_t n = msg[p];
    if ((n & 0xC0) == 0xC0) {
      // The jump limit ends a chain of pointers that refer to each other.
      if (p + 1 >= len || ++jumps > 16) {
        return false;
      }
      // Only the first pointer decides where the record goes on: right after its two bytes. What
      // follows a jump lies elsewhere in the message.
      if (!jumped) {
        *pos = p + 2;
        jumped = true;
      }
      // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the first
      // byte after the header.
      p = static_cast<size_t>(((n & 0x3F) << 8) | msg[p + 1]);
      continue;
    }
    if ((n & 0xC0) != 0) {
      return false;
    }
    ++p;
    if (n == 0) {
      break;
    }
    // The extra 1 leaves room for the dot, so the finished text stays within kMaxName.
    if (p + n > len || out->size() + n + 1 > kMaxName) {
      return false;
    }
    if (!out->empty()) {
      out->push_back('.');
    }
    out->append(reinterpret_cast<const char*>(msg + p), n);
    p += n;
  }
  if (!jumped) {
    *pos = p;
  }
  return true;
}

struct Answer {
  std::string name; // canonical name or the PTR target
  std::vector<uint32_t> addrs;
};

// found and noSuchHost settle the query. tryNext means this datagram settled nothing: it was
// foreign, malformed or a server failure.
enum class Outcome { found, noSuchHost, tryNext };

Outcome parseAnswer(const uint8_t* m, size_t len, uint16_t id, uint16_t qtype, Answer* ans) {
  // A reply needs the full 12-byte header, the id of our question and the response bit.
  if (len < 12 || getBe16(m) != id || (m[2] & 0x80) == 0) {
    return Outcome::tryNext;
  }
  const int rcode = m[3] & 0x0F;
  // Code 3 says the name does not exist, which ends the search; other errors concern this server
  // alone, so another may still answer.
  if (rcode == 3) {
    return Outcome::noSuchHost;
  }
  if (rcode != 0) {
    return Outcome::tryNext;
  }
  const uint16_t qd = getBe16(m + 4);
  const uint16_t an = getBe16(m + 6);
  size_t pos = 12;
  std::string name;
  // The echoed questions are stepped over to reach the answers: a name, then two bytes each of
  // type and class.
  for (uint16_t i = 0; i < qd; ++i) {
    if (!readName(m, len, &pos, &name) || pos + 4 > len) {
      return Outcome::tryNext;
    }
    pos += 4;
  }
  for (uint16_t i = 0; i < an; ++i) {
    if (!readName(m, len, &pos, &name) || pos + 10 > len) {
      return Outcome::tryNext;
    }
    const uint16_t type = getBe16(m + pos);
    const uint16_t cls = getBe16(m + pos + 2);
    // After the name come type (2), class (2), time to live (4) and data length (2), so the length
    // sits at offset 8 of these 10 bytes.
    const uint16_t rdlen = getBe16(m + pos + 8);
    pos += 10;
    if (pos + rdlen > len) {
      return Outcome::tryNext;
    }
    if (cls == kClassIn) {
      // The data is read through a copy of the position, so pos still advances by exactly rdlen,
      // whatever the record holds.
      size_t rp = pos;
      std::string target;
      if (qtype == kTypeA && type == kTypeA && rdlen == 4) {
        if (ans->addrs.size() < kMaxAddrs) {
          uint32_t a;
          std::memcpy(&a, m + pos, 4); // already in network order
          ans->addrs.push_back(a);
        }
      } else if ((type == kTypeCname && qtype == kTypeA) ||
                 (type == kTypePtr && qtype == kTypePtr && ans->name.empty())) {
        // an alias names the canonical host; a PTR names the host itself
        if (readName(m, len, &rp, &target)) {
          ans->name = target;
        }
      }
    }
    pos += rdlen;
  }
  // An alias without any address does not count as found for an A question.
  const bool found = qtype == kTypeA ? !ans->addrs.empty() : !ans->name.empty();
  return found ? Outcome::found : Outcome::noSuchHost;
}

// The generator keeps state between calls, so tasks take turns on it. Its output is cut to the 16
// bits of the header's id.
uint16_t newId() {
  static OsCountedMutex<std::mutex> m;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<OsCountedMutex<std::mutex>> g(m);
  return static_cast<uint16_t>(gen());
}

// One question asked of the servers; errno on failure.
bool query(const std::string& qname, uint16_t qtype, Answer* ans) {
  ResolvParams p;
  {
    // Working on a copy lets other tasks change the settings during the waits; a change counts
    // from the next query.
    std::lock_guard<OsCountedMutex<std::mutex>> g(g_m);
    p = g_params;
  }
  bool anyServer = false;
  bool noSuch = false;
  uint8_t buf[kMaxAnswer];
  for (int round = 0; round < p.retries; ++round) {
    for (const auto& server : p.nameServersAddr) {
      if (server[0] == '\0') {
        continue;
      }
      anyServer = true;
      const int fd = net::socket(NET_AF_INET, NET_SOCK_DGRAM, 0);
      if (fd < 0) {
        return false;
      }
      net::sockaddr_in to{};
      to.sin_len = sizeof to;
      to.sin_family = NET_AF_INET;
      to.sin_port = NET_HTONS(g_port.load());
      // The result needs no check: resolvInit and resolvParamsSet store only server texts that
      // dotted accepts.
      dotted(server, &to.sin_addr.s_addr);
      const uint16_t id = newId();
      // The header's flags and counts start at zero; only the id, the recursion flag and the
      // question count are filled in.
      std::vector<uint8_t> q(12, 0);
      putBe16(q.data(), id);
      q[2] = 0x01; // recursion desired
      putBe16(q.data() + 4, 1);
      putName(q, qname);
      const size_t at = q.size();
      q.resize(at + 4);
      putBe16(q.data() + at, qtype);
      putBe16(q.data() + at + 2, kClassIn);
      Outcome out = Outcome::tryNext;
      if (net::connect(fd, reinterpret_cast<const net::sockaddr*>(&to), sizeof to) == 0 &&
          net::send(fd, reinterpret_cast<const char*>(q.data()), static_cast<int>(q.size()), 0) ==
              static_cast<int>(q.size())) {
        // One deadline covers the whole question, so skipped datagrams do not prolong the wait.
        const net_detail::Deadline d(net_detail::ticksFor(p.retransmitSeconds, 0));
        // Other answers (late ones to an earlier query) are skipped.
        while (out == Outcome::tryNext && net_detail::waitFd(fd, OS_FD_READ, d) == 1) {
          const int n = net::recv(fd, reinterpret_cast<char*>(buf), sizeof buf, 0);
          if (n < 0) {
            break; // refused: nobody serves there
          }
          // A fresh record per datagram keeps addresses from a half-parsed answer out of the next
          // one.
          Answer a;
          out = parseAnswer(buf, static_cast<size_t>(n), id, qtype, &a);
          if (out == Outcome::found) {
            *ans = a;
          }
          if (getBe16(buf) == id && out == Outcome::tryNext) {
            break; // the server failed this question: ask the next one
          }
        }
      }
      net::close(fd);
      if (out == Outcome::found) {
        return true;
      }
      if (out == Outcome::noSuchHost) {
        noSuch = true;
        break;
      }
    }
    if (noSuch) {
      break;
    }
  }
  // ENOENT stands for a missing name and also for an empty server list; ETIMEDOUT means servers
  // were configured but none settled the question. It is set after close, which could change
  // errno.
  errno = noSuch ? ENOENT : (anyServer ? ETIMEDOUT : ENOENT);
  return false;
}

// Lays the entry out in the caller's buffer: the record, the two pointer
// lists, the addresses, the name.
net::hostent* build(const std::string& name, const std::vector<uint32_t>& addrs, char* buf,
                    int bufLen) {
  if (buf == nullptr || bufLen <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  const uintptr_t base = reinterpret_cast<uintptr_t>(buf);
  // Rounds up to the record's alignment: with an alignment of 8, a buffer at 0x1003 starts its
  // record at 0x1008. The skipped bytes count towards need.
  const uintptr_t start =
      (base + alignof(net::hostent) - 1) & ~(uintptr_t{alignof(net::hostent)} - 1);
  // One null entry serves as the empty alias list; the address list has one pointer per address
  // and a closing null.
  const size_t lists = sizeof(char*) * (1 + addrs.size() + 1);
  const size_t need =
      (start - base) + sizeof(net::hostent) + lists + 4 * addrs.size() + name.size() + 1;
  if (need > static_cast<size_t>(bufLen)) {
    errno = ERANGE;
    return nullptr;
  }
  char* p = reinterpret_cast<char*>(start);
  auto* he = reinterpret_cast<net::hostent*>(p);
  p += sizeof(net::hostent);
  auto** aliases = reinterpret_cast<char**>(p);
  aliases[0] = nullptr;
  auto** list = aliases + 1;
  char* data = reinterpret_cast<char*>(list + addrs.size() + 1);
  for (size_t i = 0; i < addrs.size(); ++i) {
    std::memcpy(data, &addrs[i], 4);
    list[i] = data;
    data += 4;
  }
  list[addrs.size()] = nullptr;
  std::memcpy(data, name.c_str(), name.size() + 1);
  // Every pointer in the record leads into the caller's buffer, so the result lives exactly as
  // long as that buffer.
  he->h_name = data;
  he->h_aliases = aliases;
  he->h_addrtype = NET_AF_INET;
  he->h_length = 4;
  he->h_addr_list = list;
  return he;
}

} // namespace

STATUS resolvInit(const char* nameServer, const char* defaultDomain, FUNCPTR debugRoutine) {
  uint32_t a;
  if (nameServer == nullptr || !dotted(nameServer, &a) ||
      (defaultDomain != nullptr && !textFits(defaultDomain, NET_RESOLV_DOMAIN_LEN))) {
    errno = EINVAL;
    return ERROR;
  }
  ResolvParams p{};
  p.retransmitSeconds = 2;
  p.retries = 2;
  // p starts zeroed and the last byte is left alone, so the text stays terminated. The other
  // server slots become empty.
  std::strncpy(p.nameServersAddr[0], nameServer, NET_RESOLV_ADDR_LEN - 1);
  if (defaultDomain != nullptr) {
    std::strncpy(p.domainName, defaultDomain, NET_RESOLV_DOMAIN_LEN - 1);
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(g_m);
  g_params = p;
  g_debug = debugRoutine;
  return OK;
}

STATUS resolvParamsGet(ResolvParams* params) {
  if (params == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(g_m);
  *params = g_params;
  return OK;
}

STATUS resolvParamsSet(const ResolvParams* params) {
  if (params == nullptr || !textFits(params->domainName, NET_RESOLV_DOMAIN_LEN) ||
      params->retransmitSeconds < 1 || params->retries < 1) {
    errno = EINVAL;
    return ERROR;
  }
  // All slots are checked before anything is stored, so a refused call leaves the old settings in
  // force.
  for (const auto& s : params->nameServersAddr) {
    if (!textFits(s, NET_RESOLV_ADDR_LEN) || !validServer(s)) {
      errno = EINVAL;
      return ERROR;
    }
  }
  std::lock_guard<OsCountedMutex<std::mutex>> g(g_m);
  g_params = *params;
  return OK;
}

net::hostent* resolvGetHostByName(const char* name, char* buf, int bufLen) {
  if (name == nullptr || !textFits(name, kMaxName + 1)) {
    errno = EINVAL;
    return nullptr;
  }
  uint32_t addr;
  if (dotted(name, &addr)) {
    // An address text needs no server; the text itself becomes the record's name.
    return build(name, {addr}, buf, bufLen);
  }
  std::string n = name;
  if (!validName(n)) {
    errno = EINVAL;
    return nullptr;
  }
  // A trailing dot marks the name as complete, so the default domain is not added. With the domain
  // "lab.test", "host" is asked as "host.lab.test" but "host." as "host".
  if (n.back() == '.') {
    n.pop_back();
  } else if (n.find('.') == std::string::npos) {
    std::lock_guard<OsCountedMutex<std::mutex>> g(g_m);
    if (g_params.domainName[0] != '\0') {
      n += '.';
      n += g_params.domainName;
    }
  }
  Answer a;
  if (!query(n, kTypeA, &a)) {
    return nullptr;
  }
  // The canonical name from an alias record is preferred over the name that was asked.
  return build(a.name.empty() ? n : a.name, a.addrs, buf, bufLen);
}

net::hostent* resolvGetHostByAddr(const char* addrText, char* buf, int bufLen) {
  uint32_t addr;
  if (addrText == nullptr || !dotted(addrText, &addr)) {
    errno = EINVAL;
    return nullptr;
  }
  const uint32_t h = NET_NTOHL(addr);
  const std::string q = std::to_string(h & 0xFFU) + "." + std::to_string((h >> 8) & 0xFFU) + "." +
                        std::to_string((h >> 16) & 0xFFU) + "." + std::to_string(h >> 24) +
                        ".in-addr.arpa";
  Answer a;
  if (!query(q, kTypePtr, &a)) {
    return nullptr;
  }
  return build(a.name, {addr}, buf, bufLen);
}

// Gives the address in network order. On failure *addr is untouched and errno holds the cause.
STATUS resolvHostAddr(const char* host, uint32_t* addr) {
  if (host == nullptr || addr == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  if (dotted(host, addr)) {
    return OK;
  }
  // With 8-byte pointers, eight addresses and a 255-character name take 80 + 32 + 256 = 368 bytes,
  // which leaves 144 for the record and its alignment.
  char buf[512];
  const net::hostent* he = resolvGetHostByName(host, buf, sizeof buf);
  if (he == nullptr) {
    return ERROR;
  }
  // The first entry exists, because a successful A query has at least one address.
  std::memcpy(addr, he->h_addr_list[0], 4);
  return OK;
}

// Read anew for each question, so a change also reaches a query already under way.
void resolvPortSet(uint16_t port) { g_port.store(port); }
