// A small route-netlink client for the platform's own interfaces: links,
// IPv4 addresses and routes of the process's network namespace. Results are
// 0 or a negative errno. IPv4 values are in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netdrv::nl {

struct Link {
  int index = 0;
  unsigned flags = 0; // kernel interface flags (up, lower up, ...)
  bool carrier = false;
};

struct Addr {
  int index;
  uint32_t local;
  int prefix;
};

struct Route {
  uint32_t dst;
  int prefix;
  uint32_t gateway; // 0: none
  int oif;
  uint8_t table;
  uint8_t protocol;
  uint8_t type;
  uint8_t scope;
};

int linkGet(int index, Link* out);
// Sets the flags in mask to the values in flags (up: 1).
int linkSetFlags(int index, unsigned flags, unsigned mask);
// A veth pair: name (with the given MAC) and its peer.
int vethCreate(const char* name, const char* peer, const uint8_t* mac);
int linkDelete(int index);

int addrList(int index, std::vector<Addr>* out);
int addrAdd(int index, uint32_t local, int prefix);
int addrDel(int index, uint32_t local, int prefix);

int routeList(std::vector<Route>* out); // the main table
// gateway 0 with oif: a route on the link.
int routeAdd(uint32_t dst, int prefix, uint32_t gateway, int oif);
int routeDel(const Route& r);

// A socket that receives the namespace's link changes; -1 on failure.
int linkMonitorOpen();
// Reads what is waiting on a monitor socket; calls fn for each link message.
// Gives false when the socket failed.
bool linkMonitorRead(int fd, void (*fn)(const Link& link, void* ctx), void* ctx);

} // namespace netdrv::nl
