// The PC-side DHCP server's state words, its address plan and its traces.
#include "dhcps_internal.h"

#include "mvx_spy.h"

#include <cstdarg>
#include <cstdio>

uint32_t dhcpsIpAddr = 0;
uint32_t dhcpsIpMask = 0;
uint32_t dhcpsDnsIpAddr1 = 0;
uint32_t dhcpsDnsIpAddr2 = 0;
uint32_t dhcpsState = DHCPS_STATE_INIT;
uint32_t dhcpEnabled = 1;
uint32_t dhcpActive = 0;
uint32_t dhcpsDebug = 0;
uint16_t dhcpsSpyKey = 0;

void dhcps_trace(uint32_t level, const char* format, ...) {
  char line[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  Xspy(dhcpsSpyKey, level, "%s", line);
}
