// Route-netlink requests: one socket per request, so any thread may call.
#include "net/drv/netlink.h"

#include <cerrno>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netdrv::nl {

namespace {

// The kernel's IFF_LOWER_UP bit, which the C library's net/if.h does not define.
constexpr unsigned kLowerUp = 0x10000; // carrier present

// Builds one request in a fixed buffer. nlmsg_len marks the end of what is written, so call body
// first, then add attributes in order.
class Msg {
 public:
  Msg(uint16_t type, uint16_t flags) {
    hdr()->nlmsg_len = NLMSG_LENGTH(0);
    hdr()->nlmsg_type = type;
    hdr()->nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
  }
  nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(buf_); }
  // The fixed part after the header (ifinfomsg, ifaddrmsg, rtmsg).
  template <typename T>
  T* body() {
    auto* b = reinterpret_cast<T*>(NLMSG_DATA(hdr()));
    // The length shows whether the fixed part exists already. A second call returns the same part
    // with its fields intact, as linkGet relies on.
    if (hdr()->nlmsg_len < NLMSG_LENGTH(sizeof(T))) {
      std::memset(b, 0, sizeof(T));
      hdr()->nlmsg_len = NLMSG_LENGTH(sizeof(T));
    }
    return b;
  }
  // Appends one attribute, or returns false and leaves the message as it was when it does not fit.
  // A 6-byte MAC gets rta_len 10 with its 4-byte header, while the message grows by 12: the
  // padding is not part of the recorded length.
  bool attr(uint16_t type, const void* data, size_t n) {
    const size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
    const size_t len = RTA_LENGTH(n);
    if (at + RTA_ALIGN(len) > sizeof buf_) {
      return false;
    }
    auto* rta = reinterpret_cast<rtattr*>(buf_ + at);
    rta->rta_type = type;
    rta->rta_len = static_cast<uint16_t>(len);
    if (n != 0) {
      std::memcpy(RTA_DATA(rta), data, n);
    }
    hdr()->nlmsg_len = static_cast<uint32_t>(at + RTA_ALIGN(len));
    return true;
  }
  bool attr32(uint16_t type, uint32_t v) { return attr(type, &v, sizeof v); }
  // The terminating zero is sent too: "veth" takes 5 bytes of data.
  bool attrStr(uint16_t type, const char* s) { return attr(type, s, std::strlen(s) + 1); }
  // Nested attributes: begin gives the offset to close.
  size_t nestBegin(uint16_t type) {
    const size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
    attr(type, nullptr, 0);
    return at;
  }
  // Sets the nest's length to everything written since its header, so call it after the last child
  // and before any attribute that belongs outside. A nest holding one 12-byte attribute gets 16.
  void nestEnd(size_t at) {
    auto* rta = reinterpret_cast<rtattr*>(buf_ + at);
    rta->rta_len = static_cast<uint16_t>(hdr()->nlmsg_len - at);
  }
  // Room for a fixed structure inside a nest (veth's peer ifinfomsg).
  bool raw(const void* data, size_t n) {
    const size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
    if (at + NLMSG_ALIGN(n) > sizeof buf_) {
      return false;
    }
    std::memcpy(buf_ + at, data, n);
    hdr()->nlmsg_len = static_cast<uint32_t>(at + NLMSG_ALIGN(n));
    return true;
  }

 private:
  // Zeroed, so alignment padding goes out as zeros; aligned, because headers are written through
  // casts.
  alignas(nlmsghdr) uint8_t buf_[1024]{};
};

// Returns a descriptor or a negative errno. groups is the multicast mask: 0 for plain requests,
// RTMGRP_LINK for the monitor.
int openSocket(unsigned groups) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    return -errno;
  }
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = groups;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, since close may change errno.
    const int e = errno;
    close(fd);
    return -e;
  }
  return fd;
}

using Each = void (*)(const nlmsghdr* h, void* ctx);

// Sends one request and reads to its end: the ack (or error) of a change,
// every part of a dump.
int transact(Msg& m, Each each, void* ctx) {
  const int fd = openSocket(0);
  if (fd < 0) {
    return fd;
  }
  // A constant is enough: the socket carries this single request, so replies cannot be mixed up.
  m.hdr()->nlmsg_seq = 1;
  // Makes the kernel answer even a successful change, which would otherwise leave the loop below
  // waiting.
  m.hdr()->nlmsg_flags |= NLM_F_ACK;
  if (send(fd, m.hdr(), m.hdr()->nlmsg_len, 0) < 0) {
    const int e = errno;
    close(fd);
    return -e;
  }
  // Kept off the stack because of its size, with one per thread so that calls do not share it. The
  // next recv overwrites it, so each must copy what it wants to keep and must not start another
  // request.
  alignas(nlmsghdr) static thread_local uint8_t buf[32768];
  int result = 0;
  bool done = false;
  while (!done) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      result = -errno;
      break;
    }
    auto len = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      // This type is also the ack: error is 0 for success and a negative errno otherwise, which is
      // passed on as it is.
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h));
        result = err->error;
        done = true;
        break;
      }
      if (each != nullptr) {
        each(h, ctx);
      }
    }
    if (n == 0) {
      break;
    }
  }
  close(fd);
  return result;
}

void parseLink(const nlmsghdr* h, Link* out) {
  const auto* ifi = reinterpret_cast<const ifinfomsg*>(NLMSG_DATA(h));
  out->index = ifi->ifi_index;
  out->flags = ifi->ifi_flags;
  // A link that is administratively down never reports carrier, whatever its other bits say.
  out->carrier = (ifi->ifi_flags & kLowerUp) != 0 && (ifi->ifi_flags & IFF_UP) != 0;
  int len = static_cast<int>(IFLA_PAYLOAD(h));
  for (const rtattr* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == IFLA_CARRIER && RTA_PAYLOAD(a) >= 1) {
      // The attribute can only take carrier away: if the flags already said no, a value of 1 does
      // not bring it back.
      out->carrier = out->carrier && *static_cast<const uint8_t*>(RTA_DATA(a)) != 0;
    }
  }
}

} // namespace

// Returns 0 with out filled, or a negative errno. The link message arrives before the ack, so got
// is settled when transact returns.
int linkGet(int index, Link* out) {
  Msg m(RTM_GETLINK, 0);
  m.body<ifinfomsg>()->ifi_index = index;
  m.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  struct Ctx {
    Link* out;
    bool got;
  } ctx{out, false};
  const int r = transact(
      m,
      [](const nlmsghdr* h, void* c) {
        auto* x = static_cast<Ctx*>(c);
        if (h->nlmsg_type == RTM_NEWLINK) {
          parseLink(h, x->out);
          x->got = true;
        }
      },
      &ctx);
  if (r != 0) {
    return r;
  }
  return ctx.got ? 0 : -ENODEV;
}

// Only the bits in mask change: flags 0 with mask IFF_UP takes the link down and leaves the others
// alone.
int linkSetFlags(int index, unsigned flags, unsigned mask) {
  Msg m(RTM_NEWLINK, 0);
  auto* ifi = m.body<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  ifi->ifi_flags = flags;
  ifi->ifi_change = mask;
  return transact(m, nullptr, nullptr);
}

// Creates both ends in one request. mac, if given, applies to name only. An existing name is
// refused because of NLM_F_EXCL.
int vethCreate(const char* name, const char* peer, const uint8_t* mac) {
  Msg m(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  m.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  m.attrStr(IFLA_IFNAME, name);
  if (mac != nullptr) {
    m.attr(IFLA_ADDRESS, mac, 6);
  }
  // The nesting is link info, then the kind and its data, then the peer, which is described like a
  // link of its own.
  const size_t info = m.nestBegin(IFLA_LINKINFO);
  m.attrStr(IFLA_INFO_KIND, "veth");
  const size_t data = m.nestBegin(IFLA_INFO_DATA);
  const size_t peerAt = m.nestBegin(VETH_INFO_PEER);
  ifinfomsg pi{};
  pi.ifi_family = AF_UNSPEC;
  // The peer's fixed part must come directly after the nest header, before its attributes.
  m.raw(&pi, sizeof pi);
  m.attrStr(IFLA_IFNAME, peer);
  m.nestEnd(peerAt);
  m.nestEnd(data);
  m.nestEnd(info);
  return transact(m, nullptr, nullptr);
}

// For a veth, the kernel removes the peer along with it.
int linkDelete(int index) {
  Msg m(RTM_DELLINK, 0);
  m.body<ifinfomsg>()->ifi_index = index;
  return transact(m, nullptr, nullptr);
}

// Lists the IPv4 addresses of one interface. The dump is not narrowed to the index, so the
// callback filters. On an error, out may hold part of the list.
int addrList(int index, std::vector<Addr>* out) {
  Msg m(RTM_GETADDR, NLM_F_DUMP);
  m.body<ifaddrmsg>()->ifa_family = AF_INET;
  struct Ctx {
    int index;
    std::vector<Addr>* out;
  } ctx{index, out};
  out->clear();
  return transact(
      m,
      [](const nlmsghdr* h, void* c) {
        auto* x = static_cast<Ctx*>(c);
        if (h->nlmsg_type != RTM_NEWADDR) {
          return;
        }
        const auto* ifa = reinterpret_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        if (ifa->ifa_family != AF_INET || static_cast<int>(ifa->ifa_index) != x->index) {
          return;
        }
        Addr a{x->index, 0, ifa->ifa_prefixlen};
        bool have = false;
        int len = static_cast<int>(IFA_PAYLOAD(h));
        for (const rtattr* r = IFA_RTA(ifa); RTA_OK(r, len); r = RTA_NEXT(r, len)) {
          // IFA_LOCAL wins in whichever order the two arrive, because on a point-to-point link
          // IFA_ADDRESS is the other end. IFA_ADDRESS is used only when nothing was found before
          // it.
          if ((r->rta_type == IFA_LOCAL || (r->rta_type == IFA_ADDRESS && !have)) &&
              RTA_PAYLOAD(r) == 4) {
            std::memcpy(&a.local, RTA_DATA(r), 4);
            have = true;
          }
        }
        if (have) {
          x->out->push_back(a);
        }
      },
      &ctx);
}

namespace {
// local is in network byte order, as it is copied straight into the attributes.
int addrChange(uint16_t type, uint16_t flags, int index, uint32_t local, int prefix) {
  Msg m(type, flags);
  auto* ifa = m.body<ifaddrmsg>();
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = static_cast<uint8_t>(prefix);
  ifa->ifa_index = static_cast<uint32_t>(index);
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  // Both attributes carry the same value, meaning an ordinary address without a separate peer.
  m.attr(IFA_LOCAL, &local, 4);
  m.attr(IFA_ADDRESS, &local, 4);
  // The broadcast address has all host bits set: prefix 24 gives host 0x000000FF, so the last
  // octet becomes 255. Prefixes 31 and 32 have no room for one.
  if (type == RTM_NEWADDR && prefix < 31) {
    const uint32_t host = prefix == 0 ? 0xFFFFFFFFU : (0xFFFFFFFFU >> prefix);
    const uint32_t bcast = local | htonl(host);
    m.attr(IFA_BROADCAST, &bcast, 4);
  }
  return transact(m, nullptr, nullptr);
}
} // namespace

int addrAdd(int index, uint32_t local, int prefix) {
  return addrChange(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, index, local, prefix);
}
int addrDel(int index, uint32_t local, int prefix) {
  return addrChange(RTM_DELADDR, 0, index, local, prefix);
}

// Returns the IPv4 routes of the main table; those of other tables, such as the local one, are
// left out.
int routeList(std::vector<Route>* out) {
  Msg m(RTM_GETROUTE, NLM_F_DUMP);
  m.body<rtmsg>()->rtm_family = AF_INET;
  out->clear();
  return transact(
      m,
      [](const nlmsghdr* h, void* c) {
        auto* v = static_cast<std::vector<Route>*>(c);
        if (h->nlmsg_type != RTM_NEWROUTE) {
          return;
        }
        const auto* rt = reinterpret_cast<const rtmsg*>(NLMSG_DATA(h));
        // Fields without an attribute stay 0: a default route keeps dst 0 with prefix 0, and a
        // directly connected one keeps gateway 0.
        Route r{0, rt->rtm_dst_len, 0, 0, rt->rtm_table, rt->rtm_protocol, rt->rtm_type,
                rt->rtm_scope};
        int len = static_cast<int>(RTM_PAYLOAD(h));
        for (const rtattr* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
          if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) == 4) {
            uint32_t t = 0;
            std::memcpy(&t, RTA_DATA(a), 4);
            r.table = static_cast<uint8_t>(t);
          } else if (a->rta_type == RTA_DST && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&r.dst, RTA_DATA(a), 4);
          } else if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&r.gateway, RTA_DATA(a), 4);
          } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) == 4) {
            std::memcpy(&r.oif, RTA_DATA(a), 4);
          }
        }
        if (r.table == RT_TABLE_MAIN) {
          v->push_back(r);
        }
      },
      out);
}

// A gateway of 0 means directly connected and an oif of 0 or less leaves the interface to the
// kernel. With NLM_F_EXCL, a route that exists already is an error, not replaced.
int routeAdd(uint32_t dst, int prefix, uint32_t gateway, int oif) {
  Msg m(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* rt = m.body<rtmsg>();
  rt->rtm_family = AF_INET;
  rt->rtm_dst_len = static_cast<uint8_t>(prefix);
  rt->rtm_table = RT_TABLE_MAIN;
  rt->rtm_protocol = RTPROT_STATIC;
  // Without a gateway the destination is on the link itself, which the narrower scope states.
  rt->rtm_scope = gateway != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  rt->rtm_type = RTN_UNICAST;
  // A default route is expressed by leaving the destination out.
  if (prefix > 0) {
    m.attr(RTA_DST, &dst, 4);
  }
  if (gateway != 0) {
    m.attr(RTA_GATEWAY, &gateway, 4);
  }
  if (oif > 0) {
    m.attr32(RTA_OIF, static_cast<uint32_t>(oif));
  }
  return transact(m, nullptr, nullptr);
}

// Whatever is left out is not compared: protocol and type stay 0, and gateway and interface are
// sent only when set. A Route from routeList therefore names its route closely, while a sparse one
// can match more widely.
int routeDel(const Route& r) {
  Msg m(RTM_DELROUTE, 0);
  auto* rt = m.body<rtmsg>();
  rt->rtm_family = AF_INET;
  rt->rtm_dst_len = static_cast<uint8_t>(r.prefix);
  rt->rtm_table = r.table != 0 ? r.table : static_cast<uint8_t>(RT_TABLE_MAIN);
  rt->rtm_scope = RT_SCOPE_NOWHERE; // any scope
  if (r.prefix > 0) {
    m.attr(RTA_DST, &r.dst, 4);
  }
  if (r.gateway != 0) {
    m.attr(RTA_GATEWAY, &r.gateway, 4);
  }
  if (r.oif > 0) {
    m.attr32(RTA_OIF, static_cast<uint32_t>(r.oif));
  }
  return transact(m, nullptr, nullptr);
}

// Unlike the requests, a failure is always -1, not a negative errno.
int linkMonitorOpen() {
  const int fd = openSocket(RTMGRP_LINK);
  return fd < 0 ? -1 : fd;
}

// Drains what is waiting without blocking and calls fn for each link message. True means the
// socket can still be used; false means it ended or failed. The Link passed to fn is a local,
// valid only during the call.
bool linkMonitorRead(int fd, void (*fn)(const Link& link, void* ctx), void* ctx) {
  alignas(nlmsghdr) uint8_t buf[16384];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      // A lost burst (ENOBUFS) is harmless: the caller reads the state again.
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS;
    }
    if (n == 0) {
      return false;
    }
    auto len = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
        Link l;
        parseLink(h, &l);
        // The flags in a removal message can still show the link as up, so carrier is forced off.
        if (h->nlmsg_type == RTM_DELLINK) {
          l.carrier = false;
        }
        fn(l, ctx);
      }
    }
  }
}

} // namespace netdrv::nl
