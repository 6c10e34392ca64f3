// The PC-side DHCP server's lease table: one entry per pool address, with
// the reservations of the configuration record, and the choice of an
// address for each DISCOVER, REQUEST and RELEASE.
#include "dhcps_internal.h"

#include "board/board.h"
#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "storage/appconfig.h"

#include <cstdio>
#include <cstring>

// Decides which pool address a client gets and how long it keeps it. Entry i stands for the
// address i above the first, and only the first get_max_cpes() entries are used. An offer puts an
// entry in use, a REQUEST binds it until leaseEnd, and ageing takes unbound entries through
// pending back to free. The handlers leave their answer in replyType and yiaddr of the request.
// They and dhcps_age_table expect the caller to hold the semaphore, a binary one that would block
// if taken again inside them.
dhcpsLeaseEntry dhcpsLeaseTab[DHCPS_LEASE_ENTRIES];
SEM_ID dhcpsLeaseTabSem = nullptr;

namespace {

constexpr const char* kPoolFirst = "192.168.100.2";
constexpr const char* kPoolLast = "192.168.100.200";
constexpr size_t kReservations = sizeof gw_config_record.dhcps_reserved /
                                 sizeof gw_config_record.dhcps_reserved[0];

int lastOctet(const char* dotted) { return static_cast<int>(NET_NTOHL(net::inet_addr(dotted)) & 0xFF); }

// Adds in host order and converts back, so index 5 gives 192.168.100.7.
uint32_t poolAddress(int index) {
  return NET_HTONL(NET_NTOHL(net::inet_addr(kPoolFirst)) + static_cast<uint32_t>(index));
}

// The client's key: its identifier when it sent one, else its hardware address.
const uint8_t* keyOf(const dhcps_request* r, uint8_t* length) {
  if (r->clientIdSeen) {
    *length = r->clientIdLen;
    return r->clientId;
  }
  *length = r->hlen;
  return r->chaddr;
}

// An empty key is nobody's.
bool sameKey(const dhcpsLeaseEntry& e, const dhcps_request* r) {
  uint8_t n = 0;
  const uint8_t* key = keyOf(r, &n);
  return n != 0 && e.keyLen == n && std::memcmp(e.key, key, n) == 0;
}

// Leaves bound and leaseEnd as they are; only a REQUEST sets them. The parser limits n to the size
// of e.key.
void take(dhcpsLeaseEntry& e, const dhcps_request* r) {
  uint8_t n = 0;
  const uint8_t* key = keyOf(r, &n);
  e.status = DHCPS_IN_USE;
  std::memcpy(e.hwaddr, r->chaddr, sizeof e.hwaddr);
  e.hwLen = r->hlen;
  std::memset(e.key, 0, sizeof e.key);
  std::memcpy(e.key, key, n);
  e.keyLen = n;
}

void release(dhcpsLeaseEntry& e) {
  e.status = DHCPS_FREE;
  e.bound = 0;
  std::memset(e.key, 0, sizeof e.key);
  e.keyLen = 0;
  // A reserved entry must keep its hardware address, or the next DISCOVER of that device would no
  // longer find its reservation.
  if (e.reserved == 0) {
    std::memset(e.hwaddr, 0, sizeof e.hwaddr);
    e.hwLen = 0;
  }
}

void offer(dhcps_request* r, dhcpsLeaseEntry& e) {
  r->yiaddr = e.address;
  r->replyType = DHCPS_OFFER;
}

bool hexMac(const char* text, uint8_t* mac) {
  // The digits are gathered here first, so mac stays unchanged when the text is refused.
  uint8_t out[6];
  for (int i = 0; i < 6; ++i) {
    const int hi = asc2int(text[2 * i]);
    // The second character is read only after a valid first one, so a short text is not read
    // beyond its terminator.
    const int lo = hi < 0 ? -1 : asc2int(text[2 * i + 1]);
    if (lo < 0) {
      return false;
    }
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  if (text[12] != '\0') {
    return false;
  }
  std::memcpy(mac, out, sizeof out);
  return true;
}

} // namespace

// From .2 to .200 this gives 200 - 2 + 1 = 199. A wider pool must still fit DHCPS_LEASE_ENTRIES,
// as the loops over the table check nothing else.
int get_max_cpes() {
  const int n = lastOctet(kPoolLast) - lastOctet(kPoolFirst) + 1;
  return n < 1 ? 1 : n;
}

int search_was_reserved(uint32_t address, uint8_t* mac) {
  for (size_t i = 0; i < kReservations; ++i) {
    const dhcps_reserved_entry& r = gw_config_record.dhcps_reserved[i];
    if (r.used == 0) {
      continue;
    }
    // The record's fields may fill their full width without a terminator, hence copies one byte
    // longer.
    char ip[sizeof r.ip + 1];
    char text[sizeof r.mac + 1];
    std::snprintf(ip, sizeof ip, "%.*s", static_cast<int>(strnlen(r.ip, sizeof r.ip)), r.ip);
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(strnlen(r.mac, sizeof r.mac)), r.mac);
    if (net::inet_addr(ip) != address) {
      continue;
    }
    if (!hexMac(text, mac)) {
      osPrintf("DHCPS: Reservation %d for %s skipped: the MAC is not 12 hexadecimal digits\n",
               static_cast<int>(i), ip);
      // The search goes on, so a later valid reservation for the same address still counts.
      continue;
    }
    osPrintf("DHCPS: Reserved: ip=%s, mac=%02x%02x%02x%02x%02x%02x\n", ip, mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    return 1;
  }
  return 0;
}

void dhcps_FillLeaseTable() {
  std::memset(dhcpsLeaseTab, 0, sizeof dhcpsLeaseTab);
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    e.address = poolAddress(i);
    if (search_was_reserved(e.address, e.hwaddr) != 0) {
      e.hwLen = 6;
      e.reserved = 1;
    }
  }
}

void dhcps_ClearLeaseTable() {
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    release(dhcpsLeaseTab[i]);
  }
}

// Searches in falling priority: the client's reservation, the entry it already holds, the free
// address it asks for, then the lowest free one. A client asking for an address reserved for
// another device ends at the last step.
void dhcps_process_discover(dhcps_request* r, uint32_t /*now*/) {
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    if (e.reserved != 0 && r->hlen == e.hwLen && std::memcmp(e.hwaddr, r->chaddr, e.hwLen) == 0) {
      take(e, r);
      offer(r, e);
      return;
    }
  }
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    if (e.status != DHCPS_FREE && sameKey(e, r)) {
      // A pending entry goes back to in use, so a repeated DISCOVER gets the same address and a
      // fresh wait.
      e.status = DHCPS_IN_USE;
      offer(r, e);
      return;
    }
  }
  if (r->reqAddrSeen) {
    for (int i = 0; i < n; ++i) {
      dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
      if (e.address == r->reqAddr && e.status == DHCPS_FREE && e.reserved == 0) {
        take(e, r);
        offer(r, e);
        return;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    if (e.status == DHCPS_FREE && e.reserved == 0) {
      take(e, r);
      offer(r, e);
      return;
    }
  }
  dhcps_trace(3, "DHCPS: Lease table full. No more addresses to offer");
}

void dhcps_process_request(dhcps_request* r, uint32_t now) {
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    // The key alone is not enough: the entry's address must also equal ciaddr, as in a renewal, or
    // the requested address, as after an offer.
    if (!sameKey(e, r) ||
        (e.address != r->ciaddr && !(r->reqAddrSeen && e.address == r->reqAddr))) {
      continue;
    }
    e.status = DHCPS_IN_USE;
    e.bound = 1;
    e.leaseEnd = now + DHCPS_LEASE_SECONDS * static_cast<uint32_t>(sysClkRateGet());
    r->yiaddr = e.address;
    r->replyType = DHCPS_ACK;
    return;
  }
  // Neither an unknown client nor a wrong address gets a lease; the NAK makes the client start
  // over with a DISCOVER.
  r->replyType = DHCPS_NAK;
}

void dhcps_process_release(dhcps_request* r) {
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    if (sameKey(e, r)) {
      release(e);
      return;
    }
  }
}

void dhcps_age_table(uint32_t now) {
  const int n = get_max_cpes();
  for (int i = 0; i < n; ++i) {
    dhcpsLeaseEntry& e = dhcpsLeaseTab[i];
    if (e.bound != 0) {
      // The signed difference stays right when the tick counter wraps: with leaseEnd 0xFFFFFFF0
      // and now 0x10 it is 32, so the lease has ended.
      if (static_cast<int32_t>(now - e.leaseEnd) < 0) {
        continue; // the PC holds the address until its lease ends
      }
      // The ended lease falls through and turns pending in this same pass; the next pass frees it
      // unless the client comes back.
      e.bound = 0;
    }
    if (e.status == DHCPS_PEND) {
      release(e);
    } else if (e.status == DHCPS_IN_USE) {
      e.status = DHCPS_PEND;
    }
  }
}

void gw_dhcpsCleanup() {
  if (dhcpsState == DHCPS_STATE_SUSPENDED || dhcpsLeaseTabSem == nullptr) {
    return;
  }
  semTake(dhcpsLeaseTabSem, WAIT_FOREVER);
  dhcps_age_table(static_cast<uint32_t>(tickGet()));
  semGive(dhcpsLeaseTabSem);
}
