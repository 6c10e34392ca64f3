// Test doubles; see absent_owners.h.
#include "absent_owners.h"

#include "board/board.h"
#include "app/app.h"
#include "net/if/net_if.h"
#include "os/console.h"

#include <cstdio>
#include <cstring>

namespace absent {
// One set shared by the tests and the doubles, built on first use. It lives as long as the
// process, so values set by one test stay until changed.
Knobs& knobs() {
  static Knobs k;
  return k;
}

namespace {
// Holds the text that p_bootline points to, so the caller's strings may go away after
// setBootLines.
char g_lines[BOOTLINE_KEPT_SLOTS][BOOTLINE_KEPT_LEN];
}

// Pass at most BOOTLINE_KEPT_SLOTS lines. Longer lines are cut to fit their slot.
void setBootLines(std::initializer_list<const char*> lines) {
  int i = 0;
  for (const char* l : lines) {
    std::snprintf(g_lines[i], BOOTLINE_KEPT_LEN, "%s", l);
    p_bootline[i] = g_lines[i];
    ++i;
  }
  for (; i < BOOTLINE_KEPT_SLOTS; ++i) {
    p_bootline[i] = nullptr;
  }
}
} // namespace absent

// ---- interface calls (platform/net/if) --------------------------------------
STATUS ifAddrGet(const char* ifName, char* addrText) {
  // An interface missing from the map gives ERROR and leaves the caller's buffer as it was;
  // otherwise the buffer must hold INET_ADDR_LEN bytes.
  const auto& m = absent::knobs().ifAddr;
  auto it = m.find(ifName);
  if (it == m.end()) {
    return ERROR;
  }
  std::snprintf(addrText, INET_ADDR_LEN, "%s", it->second.c_str());
  return OK;
}

STATUS ifMaskGet(const char* ifName, int* mask) {
  const auto& m = absent::knobs().ifMask;
  auto it = m.find(ifName);
  if (it == m.end()) {
    return ERROR;
  }
  *mask = static_cast<int>(it->second); // host order, as the stack gives it
  return OK;
}

// ---- board ---------------------------------------------------------------------
uint32_t QVP70XX_get_network_type() { return absent::knobs().natType; }

// ---- application core ----------------------------------------------------------
uint8_t app_get_network_mode() { return absent::knobs().networkMode; }
uint32_t app_get_ppp_addr_flag() { return absent::knobs().pppAddrFlag; }
char* ppp_get_localAddr() {
  osPrintf("PPP: Local Address : %s\n", absent::knobs().pppLocal.c_str());
  // Points into the knob's own string, so it is valid only until that knob is set again.
  return absent::knobs().pppLocal.data();
}
char* ppp_get_remoteAddr() {
  osPrintf("PPP: Remote Address : %s\n", absent::knobs().pppRemote.c_str());
  return absent::knobs().pppRemote.data();
}
