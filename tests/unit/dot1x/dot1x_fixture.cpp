/*
 * Drives the 802.1X supplicant without a wire and records what it does. attach loads a device and
 * replaces the attachment's send routine with capture, which files each frame with its tick in
 * sent(). In the other direction, the frame builders make EAPOL and EAP bytes and deliver passes
 * them to the receive routine in a network buffer. Key requests are copied on their way through
 * muxIoctl. Both records are static and shared by all tests, so SetUp empties them.
 */
#include "dot1x_fixture.h"

#include "../netattach/absent_owners.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "kernel_fixture.h"
#include "net/drv/host.h"
#include "os/bytes.h"
#include "os/kernel.h"
#include "os/log.h"

#include <algorithm>
#include <string>
#include <cstring>

// These labels give the functions the symbol names used by the linker's --wrap option for the
// mangled muxIoctl. Calls to muxIoctl then land in the wrapper, and the real one stays reachable;
// a change in its signature changes the mangled name here too.
STATUS real_muxIoctl(void* cookie, int cmd, char* data) __asm__("__real__Z8muxIoctlPviPc");
STATUS wrap_muxIoctl(void* cookie, int cmd, char* data) __asm__("__wrap__Z8muxIoctlPviPc");
STATUS wrap_muxIoctl(void* cookie, int cmd, char* data) {
  if (cmd == DOT1X_EIOCSKEY && data != nullptr) {
    DOT1X_KEY_REQ req{};
    // Copied before the call goes on, so the record holds the request as the caller made it. The
    // driver still gets it.
    std::memcpy(&req, data, sizeof req);
    dot1x_test::keyRequests().push_back(req);
  }
  return real_muxIoctl(cookie, cmd, data);
}

namespace dot1x_test {

namespace {
char g_empty[] = "";

// Stands in for the driver's send routine and so takes over the frame: it copies the bytes first
// and then frees the chain, without which the pool would run dry.
int capture(END_OBJ* /*device*/, M_BLK_ID frame) {
  Bytes b(1600);
  const int n = netMblkToBufCopy(frame, reinterpret_cast<char*>(b.data()), 0,
                                 static_cast<int>(b.size()));
  netMblkClChainFree(frame);
  // A negative count becomes 0; cast directly, it would ask for a huge size.
  b.resize(static_cast<size_t>(std::max(n, 0)));
  sent().push_back(Sent{tickGet(), b});
  return 0;
}
} // namespace

Bytes Sent::body() const {
  if (frame.size() < 18) {
    return {};
  }
  // The body starts after 14 bytes of Ethernet and 4 of EAPOL header, whose length field is at 16.
  // Using that length leaves padding out: a stated 5 in a frame of 60 gives bytes 18 to 22. A
  // length beyond the frame is cut to what is there.
  const size_t n = bytes::get_be16(frame.data() + 16);
  return Bytes(frame.begin() + 18, frame.begin() + 18 + std::min(n, frame.size() - 18));
}

std::vector<Sent>& sent() {
  static std::vector<Sent> s;
  return s;
}

std::vector<Sent> sentOfType(uint8_t type) {
  std::vector<Sent> out;
  for (const Sent& s : sent()) {
    if (s.type() == type) {
      out.push_back(s);
    }
  }
  return out;
}

std::vector<DOT1X_KEY_REQ>& keyRequests() {
  static std::vector<DOT1X_KEY_REQ> k;
  return k;
}

Bytes eapolFrame(uint8_t type, const Bytes& body, int stated) {
  Bytes f;
  for (size_t i = 0; i < 6; ++i) {
    f.push_back(DOT1X_PAE_GROUP[i]);
  }
  for (size_t i = 0; i < 6; ++i) {
    f.push_back(AUTHENTICATOR[i]);
  }
  // Taken before the padding is added; a stated value lets a test send a header that disagrees
  // with its body.
  const uint16_t len = stated >= 0 ? static_cast<uint16_t>(stated) : static_cast<uint16_t>(body.size());
  for (uint8_t b : {uint8_t{0x88}, uint8_t{0x8E}, uint8_t{1}, type, static_cast<uint8_t>(len >> 8),
                    static_cast<uint8_t>(len)}) {
    f.push_back(b);
  }
  f.insert(f.end(), body.begin(), body.end());
  if (f.size() < 60) {
    f.resize(60, 0);
  }
  return f;
}

Bytes eapRequest(uint8_t id, uint8_t type, const Bytes& data) {
  // The EAP length counts its own header of code, id, length and type: a 16-byte MD5 value with
  // its size byte gives 5 + 17 = 22.
  const size_t n = 5 + data.size();
  Bytes p = {1, id, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), type};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

Bytes eapCode(uint8_t code, uint8_t id) { return {code, id, 0, 4}; }

Bytes md5Request(uint8_t id, const Bytes& value) {
  Bytes data = {static_cast<uint8_t>(value.size())};
  data.insert(data.end(), value.begin(), value.end());
  return eapRequest(id, DOT1X_EAP_TYPE_MD5, data);
}

void deliver(DOT1X_EAPOL_ENTRY* e, const Bytes& frame) {
  M_BLK_ID m = netTupleGet(e->device->pNetPool, static_cast<int>(frame.size()) + 2, 0, MT_DATA, TRUE);
  ASSERT_NE(m, nullptr);
  // The two bytes in front, asked for in the size above, bring what follows the 14-byte Ethernet
  // header to offset 16, a multiple of four.
  m->mBlkHdr.mData += 2;
  std::memcpy(m->mBlkHdr.mData, frame.data(), frame.size());
  m->mBlkHdr.mLen = static_cast<int>(frame.size());
  m->mBlkHdr.mFlags |= M_PKTHDR;
  m->mBlkPktHdr.len = m->mBlkHdr.mLen;
  // Offset and size of the destination, source and type fields, then the type itself and the 14
  // bytes before the payload.
  LL_HDR_INFO ll{0, 6, 6, 6, 12, 2, bytes::get_be16(frame.data() + 12), 14};
  EXPECT_EQ(dot1xEapolRcvRtn(e->binding, ll.pktType, m, &ll, e), TRUE);
}

std::string console() {
  // Lines still queued in the logger would otherwise turn up in a later call.
  logFlush();
  const std::string text = aom_test::takeConsole();
  // the logger puts "0x<task id> (<name>): " before each of its lines
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    const size_t close = line.find("): ");
    // A line loses its prefix only if it has the whole shape: "0x1a2b (tTask): up" becomes "up",
    // while other lines starting with 0x stay as they are.
    if (line.rfind("0x", 0) == 0 && close != std::string::npos && line.find(" (") < close) {
      line.erase(0, close + 3);
    }
    out += line;
    at = end;
  }
  return out;
}

void settle() { taskDelay(2); }
void seconds(int n) { taskDelay(n * sysClkRateGet()); }

DOT1X_EAPOL_ENTRY* attach(bool nat, bool catchSends) {
  // Set before the device is loaded, so that loading and attaching already see the chosen type.
  absent::knobs().natType = nat ? 1 : 0;
  auto* dev = static_cast<END_OBJ*>(
      nat ? muxDevLoad(0, cpmacEndLoad, g_empty, TRUE, nullptr)
          : muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr));
  if (dev == nullptr) {
    return nullptr;
  }
  muxDevStart(dev);
  if (dot1xEapolInit_app(32) != 0 || dot1xEapolAttach_app(nat ? 0 : 3, nat ? "cpmac" : "esw", 1) != 0) {
    return nullptr;
  }
  DOT1X_EAPOL_ENTRY* e = dot1xEapolFindByDevice_app(nat ? 0 : 3, nat ? "cpmac" : "esw");
  if (e != nullptr && catchSends) {
    // Possible only once the attachment exists; anything sent before this point goes through the
    // driver's own routine.
    e->send = capture;
  }
  return e;
}

void Dot1x::SetUp() {
  netDrvWiresSet(nullptr, nullptr, false);
  netattach_power_on_reset();
  sent().clear();
  keyRequests().clear();
}

void Dot1x::TearDown() {
  netDrvHostReset();
  netattach_power_on_reset();
  // Clears natType and the other knobs, so that a test with nat does not affect the next one.
  absent::knobs() = absent::Knobs{};
}

} // namespace dot1x_test
