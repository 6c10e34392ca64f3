// The PC-side DHCP server's messages: what it reads of a request, the reply
// it builds in a buffer of its own, and the raw broadcast frame that carries
// the reply out of the PC-side device.
#include "dhcps_internal.h"

#include "board/board.h"
#include "dhcp/dhcpc.h"
#include "net/drv/cpmac.h"
#include "netattach/netattach.h"
#include "net/sock/sock.h"
#include "os/bytes.h"
#include "os/console.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the fixed part.
constexpr size_t kOp = 0;
constexpr size_t kHlen = 2;
constexpr size_t kCiaddr = 12;
constexpr size_t kYiaddr = 16;
constexpr size_t kSiaddr = 20;
constexpr size_t kChaddr = 28;
constexpr size_t kCookie = 236;
// Equal to DHCPS_MIN_LENGTH, so a message that passes the length check holds the whole fixed part
// and the cookie.
constexpr size_t kOptions = 240;
constexpr uint8_t kCookieBytes[4] = {99, 130, 83, 99};

// Pad and end are single bytes without a length, so the scan must deal with them before it reads
// one.
constexpr uint8_t kOptPad = 0;
constexpr uint8_t kOptMask = 1;
constexpr uint8_t kOptRouter = 3;
constexpr uint8_t kOptDns = 6;
constexpr uint8_t kOptRequestedAddr = 50;
constexpr uint8_t kOptLease = 51;
constexpr uint8_t kOptType = 53;
constexpr uint8_t kOptServerId = 54;
constexpr uint8_t kOptClientId = 61;
constexpr uint8_t kOptEnd = 255;

constexpr uint8_t kTtl = 128;
constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;

uint8_t g_frame[DHCPS_FRAME_BUFFER]; // the server's own frame buffer (task "DHST")

uint32_t getAddr(const uint8_t* p) {
  uint32_t a = 0;
  std::memcpy(&a, p, 4); // network order, as it stands
  return a;
}

void putAddr(uint8_t* p, uint32_t addr) { std::memcpy(p, &addr, 4); }

// Writes six bytes, code, length 4 and the address, and returns the place for the next option.
uint8_t* putOption(uint8_t* p, uint8_t code, uint32_t addr) {
  p[0] = code;
  p[1] = 4;
  putAddr(p + 2, addr);
  return p + 6;
}

// The checksum field must be zero when this runs. The second fold takes the carry of the first:
// 0x1FFFF becomes 0x10000 and then 1.
uint16_t ipChecksum(const uint8_t* header) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) {
    sum += bytes::get_be16(header + i);
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<uint16_t>(~sum);
}

// One option at a: its code, and its value inside the received bytes.
void readOption(dhcps_request* r, uint8_t code, const uint8_t* value, uint8_t length) {
  switch (code) {
  case kOptType:
    // An empty type option leaves msgType at 0, which dhcps_handle_message treats as unsupported.
    if (length >= 1) {
      r->msgType = value[0];
    }
    break;
  case kOptClientId:
    r->clientIdSeen = true;
    // A longer identifier is cut to its first 16 bytes, and the lease table compares just these.
    r->clientIdLen = static_cast<uint8_t>(std::min<size_t>(length, DHCPS_KEY_MAX));
    std::memcpy(r->clientId, value, r->clientIdLen);
    break;
  case kOptRequestedAddr:
    if (length >= 4) {
      r->reqAddrSeen = true;
      r->reqAddr = getAddr(value);
    }
    break;
  default:
    break;
  }
}

} // namespace

bool dhcps_parse_request(const uint8_t* msg, size_t length, dhcps_request* r) {
  *r = dhcps_request{};
  r->msg = msg;
  r->length = length;
  // The null and length tests come first, so the reads after them stay inside the message.
  if (msg == nullptr || length < DHCPS_MIN_LENGTH || msg[kOp] != 1 ||
      std::memcmp(msg + kCookie, kCookieBytes, sizeof kCookieBytes) != 0) {
    return false;
  }
  r->hlen = std::min<uint8_t>(msg[kHlen], DHCPS_KEY_MAX);
  std::memcpy(r->chaddr, msg + kChaddr, r->hlen);
  r->ciaddr = getAddr(msg + kCiaddr);
  size_t at = kOptions;
  // With 53, 1, 3 at offset 240, the length is read at 241 and the value at 242, and the scan goes
  // on at 243.
  while (at < length && msg[at] != kOptEnd) {
    if (msg[at] == kOptPad) {
      ++at;
      continue;
    }
    // an option that runs past the received bytes ends the scan
    if (at + 1 >= length || at + 2 + msg[at + 1] > length) {
      // A code in the last byte has no length byte to read, so that case is tested first. Options
      // read before this point keep their values.
      break;
    }
    readOption(r, msg[at], msg + at + 2, msg[at + 1]);
    at += 2 + msg[at + 1];
  }
  return true;
}

int chk_mac_and_port(const dhcps_request* r) {
  // The lookup gets the address without its length, so one shorter than six bytes is refused here.
  if (QVP70XX_get_network_type() == 0 || r->hlen < 6) {
    return 0;
  }
  return mac_list_is_exist(r->chaddr) != 0 ? 1 : 0;
}

size_t gw_dhcpsConstrReply(const dhcps_request* r, uint8_t type, uint8_t* reply) {
  std::memset(reply, 0, DHCPS_REPLY_LENGTH);
  // xid, flags, ciaddr, giaddr, chaddr, sname and file as received
  std::memcpy(reply, r->msg, kCookie);
  // The copy above brought in the request's op, so the reply's own fields are written after it.
  reply[kOp] = 2;
  // A NAK grants no address, so the field is zero.
  putAddr(reply + kYiaddr, type == DHCPS_NAK ? 0 : r->yiaddr);
  putAddr(reply + kSiaddr, 0);
  std::memcpy(reply + kCookie, kCookieBytes, sizeof kCookieBytes);
  uint8_t* p = reply + kOptions;
  *p++ = kOptType;
  *p++ = 1;
  *p++ = type;
  p = putOption(p, kOptServerId, dhcpsIpAddr);
  p = putOption(p, kOptMask, dhcpsIpMask);
  // Written as 0 first and then overwritten, because putAddr copies memory order while the lease
  // time must be big-endian: 259200 becomes the bytes 0, 3, 244, 128.
  p = putOption(p, kOptLease, 0);
  bytes::put_be32(p - 4, DHCPS_LEASE_SECONDS);
  const uint32_t dns[2] = {dhcpsDnsIpAddr1, dhcpsDnsIpAddr2};
  // One server gives an option length of 4 and two give 8; with none the option is left out whole.
  const int count = (dns[0] != 0 ? 1 : 0) + (dns[1] != 0 ? 1 : 0);
  if (count != 0) {
    *p++ = kOptDns;
    *p++ = static_cast<uint8_t>(4 * count);
    for (const uint32_t d : dns) {
      if (d != 0) {
        putAddr(p, d);
        p += 4;
      }
    }
  }
  p = putOption(p, kOptRouter, dhcpsIpAddr);
  *p = kOptEnd;
  // With two name servers the options end at byte 278, so they fit, and the zeros from the memset
  // fill the rest. A new option must fit in the 22 bytes left.
  return DHCPS_REPLY_LENGTH;
}

size_t dhcps_build_frame(const uint8_t* reply, size_t length, const uint8_t src[6], uint8_t* frame) {
  // Clears both checksum fields as well, which must be zero while their sums are formed.
  std::memset(frame, 0, DHCPS_FRAME_HEADERS);
  std::memset(frame, 0xFF, 6);
  std::memcpy(frame + 6, src, 6);
  bytes::put_be16(frame + 12, 0x0800);
  uint8_t* ip = frame + 14;
  ip[0] = 0x45;
  // The 28 covers the IP header of 20 bytes and the UDP header of 8: a 300-byte reply gives 328
  // here and a frame of 342.
  bytes::put_be16(ip + 2, static_cast<uint16_t>(length + 28));
  ip[8] = kTtl;
  ip[9] = 17;
  putAddr(ip + 12, dhcpsIpAddr);
  putAddr(ip + 16, 0xFFFFFFFFU);
  // Comes after the other header fields, since a later change to one of them would make the sum
  // wrong.
  bytes::put_be16(ip + 10, ipChecksum(ip));
  uint8_t* udp = ip + 20;
  bytes::put_be16(udp, kServerPort);
  bytes::put_be16(udp + 2, kClientPort);
  bytes::put_be16(udp + 4, static_cast<uint16_t>(length + 8));
  std::memcpy(udp + 8, reply, length);
  // Done last, because the sum covers the copied reply and the UDP header as well as data taken
  // from the IP header.
  bytes::put_be16(udp + 6, gw_utCalculateUdpCksum(ip, static_cast<uint32_t>(length + 8)));
  return length + DHCPS_FRAME_HEADERS;
}

// Hands the driver a finished Ethernet frame and bypasses the server's socket, which only
// receives. The result is 0 whether or not a frame went out, so callers cannot tell from it.
int dhcps_send_if_cmci(const uint8_t* reply, size_t length) {
  // Checked before g_frame is filled, because dhcps_build_frame does not test the length itself.
  if (QVP70XX_get_network_type() == 0 || length + DHCPS_FRAME_HEADERS >= sizeof g_frame) {
    return 0;
  }
  uint8_t mac[6] = {};
  sysEnetAddrGet(1, mac);
  const size_t n = dhcps_build_frame(reply, length, mac, g_frame);
  END_OBJ* dhcps_end_obj = getEndObj(1);
  M_BLK_ID m = dhcps_MBlkGet(static_cast<int>(n), dhcps_end_obj);
  if (m == nullptr) {
    dhcps_trace(3, "DHCPS: Unable to find the interface");
    return 0;
  }
  std::memcpy(m->mBlkHdr.mData, g_frame, n);
  cpmac_p_END_send(dhcps_end_obj, m); // the driver's from here on, sent or not
  return 0;
}

// Reads the raw header through r->msg, so it may be called only after dhcps_parse_request returned
// true and while the receive buffer is unchanged.
void gw_dhcpsPrintDhcpMsg(const dhcps_request* r) {
  const uint8_t* m = r->msg;
  char ci[NET_INET_ADDR_LEN];
  char req[NET_INET_ADDR_LEN];
  osPrintf("DHCP message: op %u htype %u hlen %u hops %u xid 0x%08x secs %u flags 0x%04x\n", m[0],
           m[1], m[2], m[3], static_cast<unsigned>(bytes::get_be32(m + 4)), bytes::get_be16(m + 8),
           bytes::get_be16(m + 10));
  osPrintf("  ciaddr %s chaddr", nwx_inet_ntoa_b(r->ciaddr, ci));
  for (uint8_t i = 0; i < r->hlen; ++i) {
    osPrintf("%c%02x", i == 0 ? ' ' : ':', r->chaddr[i]);
  }
  osPrintf("\n  type %u, client id %s (%u bytes), requested %s, length %u\n", r->msgType,
           r->clientIdSeen ? "sent" : "none", r->clientIdLen,
           r->reqAddrSeen ? nwx_inet_ntoa_b(r->reqAddr, req) : "none",
           static_cast<unsigned>(r->length));
}
