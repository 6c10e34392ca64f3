// MAC addresses handed to the Ethernet drivers, from the settings or the
// unit's default.
#include "board/board.h"

#include "os/console.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <array>
#include <cstring>

namespace {

using Mac = std::array<uint8_t, 6>;

// Where one unit's address comes from: a settings key, or fallback when the key gives no usable
// address. next applies only to an address read from the key; the fallback is used as it stands.
struct enet_unit_source {
  int unit;
  const char* key; // NULL: the default only
  bool next;       // last byte plus one
  Mac fallback;
};

// Units 0, 1 and 3 share HWA_0. If it ends in 0x10, units 0 and 3 get 0x10 and unit 1 gets 0x11.
constexpr enet_unit_source enet_units[] = {
    {0, "HWA_0", false, {0x00, 0xe0, 0xa6, 0x70, 0x75, 0x74}},
    {1, "HWA_0", true, {0x00, 0xe0, 0xa6, 0x75, 0x75, 0x72}},
    {2, "HWA_2", false, {0x00, 0xe0, 0xa6, 0x75, 0x75, 0x70}},
    {3, "HWA_0", false, {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2}},
};
// Given to unit numbers that the table does not list.
constexpr Mac enet_other = {0x00, 0xe0, 0xa6, 0x02, 0x75, 0x70};

// Room for a MAC text and a little more, so an overlong value is refused.
constexpr size_t MAC_TEXT_MAX = 24;

// The second character is read only after the first proved to be a digit, so a text ending at p[0]
// is not read past its end. "a6" gives 10 * 16 + 6 = 0xa6.
bool hexPair(const char* p, uint8_t* byte) {
  const int hi = asc2int(p[0]);
  const int lo = hi < 0 ? -1 : asc2int(p[1]);
  if (lo < 0) {
    return false;
  }
  *byte = static_cast<uint8_t>((hi << 4) | lo);
  return true;
}

} // namespace

int asc2int(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Group i starts at offset 3 * i. The bytes are collected in a local copy, so a fault in the last
// group still leaves mac unchanged.
int sysEnetAddrCvt(uint8_t* mac, const char* text) {
  if (mac == nullptr || text == nullptr) {
    return -1;
  }
  Mac out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const char* group = text + 3 * i;
    if (!hexPair(group, &out[i])) {
      return -1;
    }
    const char sep = group[2];
    const bool last = i + 1 == out.size();
    // An early end is refused here, before the next group would be read beyond it. Separators may
    // differ within one text.
    if (last ? sep != '\0' : (sep == '\0' || asc2int(sep) >= 0)) {
      return -1;
    }
  }
  std::memcpy(mac, out.data(), out.size());
  return 0;
}

int sysEnetAddr2Cvt(uint8_t* mac, const char* text) {
  if (mac == nullptr || text == nullptr) {
    return -1;
  }
  Mac out{};
  for (size_t i = 0; i < out.size(); ++i) {
    if (!hexPair(text + 2 * i, &out[i])) {
      return -1;
    }
  }
  // Reached only after twelve digits were found, so index 12 is at most the terminator.
  if (text[12] != '\0') {
    return -1;
  }
  std::memcpy(mac, out.data(), out.size());
  return 0;
}

// Later sources override earlier ones: the default, then the settings key, then for unit 0 the
// clone address. mac must have room for six bytes.
int sysEnetAddrGet(int unit, uint8_t* mac) {
  Mac addr = enet_other;
  for (const enet_unit_source& u : enet_units) {
    if (u.unit != unit) {
      continue;
    }
    addr = u.fallback;
    char text[MAC_TEXT_MAX] = {};
    Mac fromKey{};
    // A missing key and a malformed text end alike: the fallback stays.
    if (sys_getenv_copy(u.key, text, sizeof text) >= 0 && sysEnetAddrCvt(fromKey.data(), text) == 0) {
      addr = fromKey;
      if (u.next) {
        addr[5] = static_cast<uint8_t>(addr[5] + 1U); // no carry into the byte before
      }
    }
  }
  if (unit == 0) {
    char clone[MAC_TEXT_MAX] = {};
    if (appCheck_MacClone(clone) != 0) {
      osPrintf("[BOOTMSG] MAC Clone operation.\n");
      clone[sizeof clone - 1] = '\0';
      // The result can be ignored because a text that is not twelve digits leaves addr as chosen
      // above.
      sysEnetAddr2Cvt(addr.data(), clone);
    }
  }
  std::memcpy(mac, addr.data(), addr.size());
  return 0;
}
