// Interface addresses and routes, kept by the kernel on the interfaces the
// drivers made (netlink), or, for a device that runs without a host side,
// in a table of our own so that the calls behave the same.
#include "net/if/net_if.h"

#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "net/drv/mux.h"
#include "net/drv/netlink.h"
#include "os/console.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Serves the interface and route calls from one of two stores: the kernel's, reached through
// netlink, or the local fields of IfRec and g_routes when there is no host side. kernelIndex makes
// that choice for an interface, netDrvHostSideEnabled for adding, deleting and showing routes.
// ipAttach creates the IfRec that the other interface calls look up with findIf, so it has to come
// first. The public setters check and convert their texts, take g_m and hand over to helpers such
// as setAddress and addRoute, which expect it held. Addresses travel in network order, while masks
// are computed in host order.
struct IfRec {
  std::string name; // "esw3"
  std::string dev;  // "esw"
  int unit;
  uint32_t mask;      // host order; 0 until ifMaskSet
  uint32_t addr;      // network order, no host side only
  int prefix;         // no host side only
  bool hasAddr;       // no host side only
};

struct RouteRec {
  uint32_t dst; // network order
  int prefix;
  // Network order, like dst. No interface is recorded, so ifRouteDelete works out from the gateway
  // which routes belong to one.
  uint32_t gateway;
};

// Guards the two vectors below. It is not recursive, so a function holding it must not call one
// that takes it; addifInit and ifconfig therefore call the setters unlocked.
std::mutex g_m;
std::vector<IfRec> g_ifs;
std::vector<RouteRec> g_routes; // when no host side exists

STATUS fail(int e) {
  errno = e;
  return ERROR;
}

// Strict dotted quad.
bool parseAddr(const char* text, uint32_t* out) {
  if (text == nullptr) {
    return false;
  }
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) {
    return false;
  }
  *out = a.s_addr;
  return true;
}

std::string dotted(uint32_t net) {
  char buf[INET_ADDR_LEN];
  in_addr a{};
  a.s_addr = net;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Mask word (host order) to a prefix length; -1 when not contiguous.
int prefixOf(uint32_t mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000U >> n)) != 0) {
    ++n;
  }
  // A shift by 32 would be undefined, hence the separate case for n = 0. Rebuilding the mask from
  // the count exposes gaps: 0xFF00FF00 counts n = 8, gives 0xFF000000 and so yields -1.
  const uint32_t exact = n == 0 ? 0 : 0xFFFFFFFFU << (32 - n);
  return mask == exact ? n : -1;
}

uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : 0xFFFFFFFFU << (32 - prefix); }

// The mask of an address's class.
int classPrefix(uint32_t net) {
  const uint32_t a = ntohl(net);
  // The leading bits tell the class: 10.x.x.x starts with 0 and gets 8, 172.16.x.x with 10 and
  // gets 16, 192.168.x.x with 110 and gets 24. What is left gets 32.
  if ((a >> 31) == 0) {
    return 8;
  }
  if ((a >> 30) == 2) {
    return 16;
  }
  if ((a >> 29) == 6) {
    return 24;
  }
  return 32;
}

// The caller must hold g_m and keep it while using the result, because attaching or detaching can
// move the records. The device has to be loaded still: a record that outlived its device counts as
// not attached.
IfRec* findIf(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (IfRec& r : g_ifs) {
    if (r.name == name && endFindByName(r.dev.c_str(), r.unit) != nullptr) {
      return &r;
    }
  }
  return nullptr;
}

// Kernel index of an attached interface's stack side, 0 without one.
int kernelIndex(const IfRec& r) {
  const int i = netDrvHostIfIndex(r.name.c_str());
  return i > 0 ? i : 0;
}

bool splitName(const char* name, std::string* dev, int* unit) {
  if (name == nullptr) {
    return false;
  }
  const size_t n = std::strlen(name);
  size_t i = n;
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1])) != 0) {
    --i;
  }
  // Needs a device part and one to three digits: esw3 splits at i = 3 into esw and 3, while esw,
  // 123 and esw1234 are refused.
  if (i == 0 || i == n || n - i > 3) {
    return false;
  }
  dev->assign(name, i);
  *unit = std::atoi(name + i);
  return true;
}

int setAddress(IfRec& r, uint32_t addr) {
  const int idx = kernelIndex(r);
  const int prefix = r.mask != 0 ? prefixOf(r.mask) : classPrefix(addr);
  if (idx == 0) {
    r.hasAddr = addr != 0;
    r.addr = addr;
    r.prefix = prefix;
    return 0;
  }
  std::vector<netdrv::nl::Addr> old;
  int e = netdrv::nl::addrList(idx, &old);
  if (e != 0) {
    return e;
  }
  if (addr != 0) {
    const bool same = std::any_of(old.begin(), old.end(), [&](const netdrv::nl::Addr& a) {
      return a.local == addr && a.prefix == prefix;
    });
    if (!same) {
      // The new address first, so the interface is never left without one
      // (which would take its routes with it).
      e = netdrv::nl::addrAdd(idx, addr, prefix);
      if (e != 0 && e != -EEXIST) {
        return e;
      }
    }
  }
  // With addr 0 this goes through the whole list; otherwise the exact match stays. When old and
  // new share a subnet, the kernel would drop the new one along with the old primary, were it not
  // for the promote_secondaries setting that ipAttach writes.
  for (const netdrv::nl::Addr& a : old) {
    if (addr == 0 || a.local != addr || a.prefix != prefix) {
      netdrv::nl::addrDel(idx, a.local, a.prefix);
    }
  }
  return 0;
}

// The interface's address and prefix; false when it has none.
bool getAddress(const IfRec& r, uint32_t* addr, int* prefix) {
  const int idx = kernelIndex(r);
  if (idx == 0) {
    *addr = r.addr;
    *prefix = r.prefix;
    return r.hasAddr;
  }
  // The kernel is asked afresh, so changes made outside this code are seen; of several addresses
  // the first in the list counts.
  std::vector<netdrv::nl::Addr> list;
  if (netdrv::nl::addrList(idx, &list) != 0 || list.empty()) {
    return false;
  }
  *addr = list.front().local;
  *prefix = list.front().prefix;
  return true;
}

// The address of an attached interface, for a caller's out (not NULL).
STATUS currentAddress(const char* name, const void* out, uint32_t* addr, int* prefix) {
  if (out == nullptr) {
    return fail(EINVAL);
  }
  std::lock_guard<std::mutex> g(g_m);
  const IfRec* r = findIf(name);
  if (r == nullptr) {
    return fail(ENXIO);
  }
  return getAddress(*r, addr, prefix) ? OK : fail(EADDRNOTAVAIL);
}

// Destination of routeAdd: default, a network by its class, or a host.
int destPrefix(uint32_t dst) {
  if (dst == 0) {
    return 0;
  }
  const int p = classPrefix(dst);
  return (ntohl(dst) & ~maskOf(p)) == 0 ? p : 32;
}

STATUS addRoute(uint32_t dst, int prefix, uint32_t gw) {
  if (gw == 0) {
    return fail(EINVAL);
  }
  dst &= htonl(maskOf(prefix));
  if (netDrvHostSideEnabled()) {
    const int e = netdrv::nl::routeAdd(dst, prefix, gw, 0);
    return e == 0 ? OK : fail(-e);
  }
  for (const RouteRec& r : g_routes) {
    // The gateway plays no part here, so a second route to the same destination and prefix is
    // refused even through another gateway.
    if (r.dst == dst && r.prefix == prefix) {
      return fail(EEXIST);
    }
  }
  g_routes.push_back({dst, prefix, gw});
  return OK;
}

STATUS deleteRoute(uint32_t dst, int prefix, uint32_t gw) {
  dst &= htonl(maskOf(prefix));
  if (netDrvHostSideEnabled()) {
    netdrv::nl::Route r{dst, prefix, gw, 0, 0, 0, 0, 0};
    const int e = netdrv::nl::routeDel(r);
    return e == 0 ? OK : fail(-e);
  }
  auto it = std::find_if(g_routes.begin(), g_routes.end(), [&](const RouteRec& r) {
    // Gateway 0 matches whatever gateway the route has; mRouteDelete passes it because it is given
    // none.
    return r.dst == dst && r.prefix == prefix && (gw == 0 || r.gateway == gw);
  });
  if (it == g_routes.end()) {
    return fail(ESRCH);
  }
  g_routes.erase(it);
  return OK;
}

// Mask text of ifconfig: 0x-hexadecimal or dotted.
bool parseMask(const char* text, uint32_t* mask) {
  if (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text + 2, &end, 16);
    // end still at the start means no digit followed the 0x, and *end catches trailing characters.
    // The range test matters where unsigned long is wider than 32 bits.
    if (end == text + 2 || *end != '\0' || v > 0xFFFFFFFFUL) {
      return false;
    }
    *mask = static_cast<uint32_t>(v);
    return true;
  }
  uint32_t net = 0;
  if (!parseAddr(text, &net)) {
    return false;
  }
  *mask = ntohl(net);
  return true;
}

} // namespace

STATUS ifAddrSet(const char* interfaceName, const char* interfaceAddress) {
  uint32_t addr = 0;
  if (!parseAddr(interfaceAddress, &addr)) {
    return fail(EINVAL);
  }
  const uint32_t a = ntohl(addr);
  if (addr != 0 && (a >= 0xE0000000U || (a >> 24) == 0)) {
    return fail(EINVAL); // multicast, reserved, "this network"
  }
  std::lock_guard<std::mutex> g(g_m);
  IfRec* r = findIf(interfaceName);
  if (r == nullptr) {
    return fail(ENXIO);
  }
  const int e = setAddress(*r, addr);
  return e == 0 ? OK : fail(-e);
}

STATUS ifAddrGet(const char* interfaceName, char* interfaceAddress) {
  uint32_t addr = 0;
  int prefix = 0;
  if (currentAddress(interfaceName, interfaceAddress, &addr, &prefix) != OK) {
    return ERROR;
  }
  std::snprintf(interfaceAddress, INET_ADDR_LEN, "%s", dotted(addr).c_str());
  return OK;
}

STATUS ifMaskSet(const char* interfaceName, int netMask) {
  const auto mask = static_cast<uint32_t>(netMask);
  if (mask == 0 || prefixOf(mask) < 0) {
    return fail(EINVAL);
  }
  std::lock_guard<std::mutex> g(g_m);
  IfRec* r = findIf(interfaceName);
  if (r == nullptr) {
    return fail(ENXIO);
  }
  // Stored even when there is no address yet, and before setAddress runs, since that takes its
  // prefix from r.mask.
  r->mask = mask;
  uint32_t addr = 0;
  int prefix = 0;
  if (getAddress(*r, &addr, &prefix) && prefix != prefixOf(mask)) {
    const int e = setAddress(*r, addr);
    if (e != 0) {
      return fail(-e);
    }
  }
  return OK;
}

// Reports the prefix in force on the address, so a mask stored by ifMaskSet does not show until an
// address is set; before that the call fails with EADDRNOTAVAIL.
STATUS ifMaskGet(const char* interfaceName, int* netMask) {
  uint32_t addr = 0;
  int prefix = 0;
  if (currentAddress(interfaceName, netMask, &addr, &prefix) != OK) {
    return ERROR;
  }
  *netMask = static_cast<int>(maskOf(prefix));
  return OK;
}

STATUS routeAdd(const char* destination, const char* gateway) {
  uint32_t dst = 0;
  uint32_t gw = 0;
  if (!parseAddr(destination, &dst) || !parseAddr(gateway, &gw)) {
    return fail(EINVAL);
  }
  std::lock_guard<std::mutex> g(g_m);
  return addRoute(dst, destPrefix(dst), gw);
}

STATUS routeDelete(const char* destination, const char* gateway) {
  uint32_t dst = 0;
  uint32_t gw = 0;
  if (!parseAddr(destination, &dst) || !parseAddr(gateway, &gw)) {
    return fail(EINVAL);
  }
  std::lock_guard<std::mutex> g(g_m);
  return deleteRoute(dst, destPrefix(dst), gw);
}

STATUS mRouteAdd(const char* destination, const char* gateway, long mask, int /*tos*/,
                 int /*flags*/) {
  uint32_t dst = 0;
  uint32_t gw = 0;
  // The cast keeps the low 32 bits, so a mask sign-extended from int to a 64-bit long still reads
  // the same. Unlike in ifMaskSet, mask 0 is allowed and gives prefix 0, the default route.
  const int prefix = prefixOf(static_cast<uint32_t>(mask));
  if (!parseAddr(destination, &dst) || !parseAddr(gateway, &gw) || prefix < 0) {
    return fail(EINVAL);
  }
  std::lock_guard<std::mutex> g(g_m);
  return addRoute(dst, prefix, gw);
}

STATUS mRouteDelete(const char* destination, long mask, int /*tos*/, int /*flags*/) {
  uint32_t dst = 0;
  const int prefix = prefixOf(static_cast<uint32_t>(mask));
  if (!parseAddr(destination, &dst) || prefix < 0) {
    return fail(EINVAL);
  }
  std::lock_guard<std::mutex> g(g_m);
  return deleteRoute(dst, prefix, 0);
}

int ifRouteDelete(const char* ifName, int unit) {
  if (ifName == nullptr) {
    return fail(EINVAL);
  }
  const std::string name = std::string(ifName) + std::to_string(unit);
  std::lock_guard<std::mutex> g(g_m);
  const IfRec* r = findIf(name.c_str());
  if (r == nullptr) {
    return fail(ENXIO);
  }
  const int idx = kernelIndex(*r);
  int count = 0;
  if (idx > 0) {
    std::vector<netdrv::nl::Route> routes;
    if (const int e = netdrv::nl::routeList(&routes); e != 0) {
      return fail(-e);
    }
    for (const netdrv::nl::Route& rt : routes) {
      if (rt.oif == idx && netdrv::nl::routeDel(rt) == 0) {
        ++count;
      }
    }
    return count;
  }
  if (!r->hasAddr) {
    return 0;
  }
  const uint32_t net = htonl(maskOf(r->prefix));
  const auto before = g_routes.size();
  g_routes.erase(std::remove_if(g_routes.begin(), g_routes.end(),
                                [&](const RouteRec& rt) {
                                  return (rt.gateway & net) == (r->addr & net);
                                }),
                 g_routes.end());
  return static_cast<int>(before - g_routes.size());
}

STATUS ipAttach(int unit, const char* pDevice) {
  if (pDevice == nullptr || endFindByName(pDevice, unit) == nullptr) {
    return fail(ENXIO);
  }
  const std::string name = std::string(pDevice) + std::to_string(unit);
  std::lock_guard<std::mutex> g(g_m);
  if (findIf(name.c_str()) != nullptr) {
    return fail(EEXIST);
  }
  // Forget a record of an unloaded device of the same name.
  g_ifs.erase(std::remove_if(g_ifs.begin(), g_ifs.end(),
                             [&](const IfRec& r) { return r.name == name; }),
              g_ifs.end());
  if (netDrvHostIfIndex(name.c_str()) > 0) {
    // A changed address keeps the routes: the new one is added before the old goes.
    netdrv::netSysctlWrite(("ipv4/conf/" + name + "/promote_secondaries").c_str(), "1");
    // The record is added after the link is up, so a failure here leaves the interface unattached
    // and ipAttach can be called again.
    if (netDrvHostIfUp(name.c_str(), true) != OK) {
      return ERROR;
    }
  }
  g_ifs.push_back({name, pDevice, unit, 0, 0, 0, false});
  return OK;
}

STATUS ipDetach(int unit, const char* pDevice) {
  if (pDevice == nullptr) {
    return fail(EINVAL);
  }
  const std::string name = std::string(pDevice) + std::to_string(unit);
  std::lock_guard<std::mutex> g(g_m);
  IfRec* r = findIf(name.c_str());
  if (r == nullptr) {
    return fail(ENXIO);
  }
  setAddress(*r, 0);
  netDrvHostIfUp(name.c_str(), false);
  g_ifs.erase(g_ifs.begin() + (r - g_ifs.data()));
  return OK;
}

STATUS usrNetIpv6Attach(const char* pDevice, int unit) {
  if (pDevice == nullptr) {
    return fail(EINVAL);
  }
  const std::string name = std::string(pDevice) + std::to_string(unit);
  std::lock_guard<std::mutex> g(g_m);
  const IfRec* r = findIf(name.c_str());
  if (r == nullptr) {
    return fail(ENXIO);
  }
  if (kernelIndex(*r) > 0 &&
      !netdrv::netSysctlWrite(("ipv6/conf/" + name + "/disable_ipv6").c_str(), "0")) {
    return fail(EIO);
  }
  return OK;
}

STATUS addifInit(int unit, const char* pDevice, const char* address, int netMask) {
  if (pDevice == nullptr) {
    return fail(EINVAL);
  }
  // EEXIST just means that an earlier attach still stands. The mask then goes in before the
  // address, so that a new address does not first appear with its class mask.
  if (ipAttach(unit, pDevice) != OK && errno != EEXIST) {
    return ERROR;
  }
  const std::string name = std::string(pDevice) + std::to_string(unit);
  if (ifMaskSet(name.c_str(), netMask) != OK) {
    return ERROR;
  }
  return ifAddrSet(name.c_str(), address);
}

STATUS ifconfig(const char* command) {
  if (command == nullptr) {
    return fail(EINVAL);
  }
  char line[128];
  if (std::strlen(command) >= sizeof line) {
    return fail(EINVAL);
  }
  // strtok_r cuts the text up in place, hence the copy; words then holds pointers into line.
  std::snprintf(line, sizeof line, "%s", command);
  std::vector<const char*> words;
  char* save = nullptr;
  for (char* w = strtok_r(line, " \t", &save); w != nullptr; w = strtok_r(nullptr, " \t", &save)) {
    words.push_back(w);
  }
  if (words.empty()) {
    return fail(EINVAL);
  }
  const char* name = words[0];
  const char* address = nullptr;
  uint32_t mask = 0;
  int updown = 0; // 1 up, -1 down
  for (size_t i = 1; i < words.size(); ++i) {
    const char* w = words[i];
    if (std::strcmp(w, "inet") == 0 || std::strcmp(w, "add") == 0) {
      continue;
    }
    if (std::strcmp(w, "netmask") == 0) {
      if (i + 1 >= words.size() || !parseMask(words[++i], &mask) || mask == 0) {
        return fail(EINVAL);
      }
    } else if (std::strcmp(w, "up") == 0) {
      updown = 1;
    } else if (std::strcmp(w, "down") == 0) {
      updown = -1;
    } else if (address == nullptr) {
      address = w;
    } else {
      return fail(EINVAL);
    }
  }
  std::string dev;
  int unit = 0;
  // Up to here nothing has been changed, so a word refused in the loop leaves the interface as it
  // was.
  if (!splitName(name, &dev, &unit)) {
    return fail(ENXIO);
  }
  if (mask != 0 && ifMaskSet(name, static_cast<int>(mask)) != OK) {
    return ERROR;
  }
  if (address != nullptr && ifAddrSet(name, address) != OK) {
    return ERROR;
  }
  // Comes last, and takes the lock just here, because the setters above take g_m themselves. The
  // link is switched without touching the record, so the interface stays attached after down.
  if (updown != 0) {
    std::lock_guard<std::mutex> g(g_m);
    if (findIf(name) == nullptr) {
      return fail(ENXIO);
    }
    return netDrvHostIfUp(name, updown > 0);
  }
  return OK;
}

// The show calls print what they gathered under the lock only after letting
// go of it: the output may wait on a full telnet socket.
void ifShow(const char* interfaceName) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(g_m);
    for (const IfRec& r : g_ifs) {
      if (interfaceName != nullptr && r.name != interfaceName) {
        continue;
      }
      uint32_t addr = 0;
      int prefix = 0;
      char line[128];
      const char* noHost = kernelIndex(r) == 0 ? " (no host side)" : "";
      if (getAddress(r, &addr, &prefix)) {
        std::snprintf(line, sizeof line, "%s: inet %s netmask 0x%08x%s\n", r.name.c_str(),
                      dotted(addr).c_str(), static_cast<unsigned>(maskOf(prefix)), noHost);
      } else {
        std::snprintf(line, sizeof line, "%s: no address%s\n", r.name.c_str(), noHost);
      }
      lines.emplace_back(line);
    }
  }
  for (const std::string& l : lines) {
    osPuts(l.c_str());
  }
}

void routeShow() {
  std::vector<std::string> lines;
  char line[96];
  {
    std::lock_guard<std::mutex> g(g_m);
    if (netDrvHostSideEnabled()) {
      std::vector<netdrv::nl::Route> routes;
      netdrv::nl::routeList(&routes);
      for (const netdrv::nl::Route& r : routes) {
        // The strings from dotted live to the end of this statement, long enough for snprintf to
        // copy them.
        std::snprintf(line, sizeof line, "%-15s /%-2d %-15s if %d\n",
                      r.prefix == 0 ? "default" : dotted(r.dst).c_str(), r.prefix,
                      r.gateway != 0 ? dotted(r.gateway).c_str() : "-", r.oif);
        lines.emplace_back(line);
      }
    } else {
      for (const RouteRec& r : g_routes) {
        std::snprintf(line, sizeof line, "%-15s /%-2d %-15s\n",
                      r.prefix == 0 ? "default" : dotted(r.dst).c_str(), r.prefix,
                      dotted(r.gateway).c_str());
        lines.emplace_back(line);
      }
    }
  }
  for (const std::string& l : lines) {
    osPuts(l.c_str());
  }
}

// Empties the local records; addresses and routes held by the kernel stay as they are.
void netIfHostReset() {
  std::lock_guard<std::mutex> g(g_m);
  g_ifs.clear();
  g_routes.clear();
}
