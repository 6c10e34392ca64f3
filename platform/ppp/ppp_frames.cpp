// PPPoE frames, discovery tags, control-protocol packets and options.
#include "ppp_frames.h"

#include "os/bytes.h"

#include <cstring>

namespace ppp {

// Turns raw bytes into views and values into raw bytes for both PPPoE stages and the control
// protocols. The parsers copy nothing: their results point into the caller's buffer, which must
// outlive them. A received session frame is peeled in layers, from Ethernet and PPPoE headers to a
// control packet and then its options. The builders go the other way, and each returns a vector
// that owns its bytes.
bool parsePppoe(const uint8_t* frame, size_t length, PppoeFrame* out) {
  if (frame == nullptr || length < ETH_HDR + PPPOE_HDR) {
    return false;
  }
  const uint16_t type = bytes::get_be16(frame + 12);
  if (type != ETH_PPPOE_DISCOVERY && type != ETH_PPPOE_SESSION) {
    return false;
  }
  const uint8_t* h = frame + ETH_HDR;
  if (h[0] != 0x11) {
    return false; // version 1, type 1
  }
  const size_t declared = bytes::get_be16(h + 4);
  // Ethernet pads short frames: the length field says what is payload.
  if (declared > length - ETH_HDR - PPPOE_HDR) {
    // The size check above keeps this subtraction from wrapping. A 60-byte frame has room for 40
    // payload bytes, so a declared 12 passes and the other 28 are ignored.
    return false;
  }
  out->dst = frame;
  out->src = frame + 6;
  out->etherType = type;
  out->code = h[1];
  out->session = bytes::get_be16(h + 2);
  out->payload = h + PPPOE_HDR;
  out->payloadLength = declared;
  return true;
}

bool parsePppoeTags(const uint8_t* payload, size_t length, std::vector<PppoeTag>* out) {
  out->clear();
  size_t at = 0;
  while (at + 4 <= length) {
    const uint16_t type = bytes::get_be16(payload + at);
    const uint16_t n = bytes::get_be16(payload + at + 2);
    if (at + 4 + n > length) {
      return false;
    }
    // Tested after the bounds check, so even an end tag must fit with its declared length.
    // Whatever follows it is ignored.
    if (type == TAG_END_OF_LIST) {
      return true;
    }
    out->push_back({type, payload + at + 4, n});
    at += 4 + n;
  }
  // Without an end tag the tags must fill the payload exactly: one to three stray bytes fail, an
  // empty payload passes.
  return at == length;
}

bool parseCp(const uint8_t* p, size_t n, CpPacket* out) {
  if (p == nullptr || n < 4) {
    return false;
  }
  const size_t declared = bytes::get_be16(p + 2);
  // The length counts its own 4-byte header, so a smaller value would wrap the subtraction for
  // dataLength.
  if (declared < 4 || declared > n) {
    return false;
  }
  out->code = p[0];
  out->id = p[1];
  out->data = p + 4;
  out->dataLength = declared - 4;
  return true;
}

bool parseCpOptions(const uint8_t* p, size_t n, std::vector<CpOption>* out) {
  out->clear();
  size_t at = 0;
  while (at < n) {
    if (n - at < 2) {
      return false;
    }
    const uint8_t len = p[at + 1];
    // len covers the type and length bytes too: 4 means two data bytes. A zero would never advance
    // the loop.
    if (len < 2 || at + len > n) {
      return false;
    }
    out->push_back({p[at], p + at + 2, static_cast<uint8_t>(len - 2)});
    at += len;
  }
  return true;
}

std::vector<uint8_t> buildSessionFrame(const uint8_t dst[6], const uint8_t src[6], uint16_t session,
                                       uint16_t proto, const uint8_t* payload, size_t n) {
  // The PPP protocol number takes two payload bytes, so n may reach 1492.
  if (n + 2 > PPPOE_MAX_PAYLOAD) {
    return {};
  }
  std::vector<uint8_t> f(ETH_HDR + PPPOE_HDR + 2 + n);
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, src, 6);
  bytes::put_be16(f.data() + 12, ETH_PPPOE_SESSION);
  f[14] = 0x11;
  f[15] = 0x00;
  bytes::put_be16(f.data() + 16, session);
  bytes::put_be16(f.data() + 18, static_cast<uint16_t>(n + 2));
  bytes::put_be16(f.data() + 20, proto);
  if (n != 0) {
    std::memcpy(f.data() + 22, payload, n);
  }
  return f;
}

std::vector<uint8_t> buildDiscoveryFrame(const uint8_t dst[6], const uint8_t src[6], uint8_t code,
                                         uint16_t session, const std::vector<PppoeTag>& tags) {
  std::vector<uint8_t> f(ETH_HDR + PPPOE_HDR);
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, src, 6);
  bytes::put_be16(f.data() + 12, ETH_PPPOE_DISCOVERY);
  f[14] = 0x11;
  f[15] = code;
  bytes::put_be16(f.data() + 16, session);
  for (const PppoeTag& t : tags) {
    const size_t at = f.size();
    f.resize(at + 4 + t.length);
    bytes::put_be16(f.data() + at, t.type);
    bytes::put_be16(f.data() + at + 2, t.length);
    if (t.length != 0) {
      std::memcpy(f.data() + at + 4, t.value, t.length);
    }
  }
  // Written last, once the tags have set the size: one tag with a 4-byte value makes a 28-byte
  // frame and a length of 8.
  bytes::put_be16(f.data() + 18, static_cast<uint16_t>(f.size() - ETH_HDR - PPPOE_HDR));
  return f;
}

std::vector<uint8_t> buildCp(uint8_t code, uint8_t id, const uint8_t* data, size_t n) {
  std::vector<uint8_t> p(4 + n);
  p[0] = code;
  p[1] = id;
  bytes::put_be16(p.data() + 2, static_cast<uint16_t>(4 + n));
  // An empty packet may come with null data, as the automaton's terminate packets do.
  if (n != 0) {
    std::memcpy(p.data() + 4, data, n);
  }
  return p;
}

void appendOption(std::vector<uint8_t>& out, uint8_t type, const uint8_t* data, size_t n) {
  out.push_back(type);
  // The length byte counts the type and itself, so four data bytes give 6.
  out.push_back(static_cast<uint8_t>(n + 2));
  out.insert(out.end(), data, data + n);
}

} // namespace ppp
