// NAT mode's set-up: the NAT kit's configuration text, the kit started with
// its FTP gateway, and the static forwards of the configuration record.
// Runs once per power-up, from "ROOT".
#include "na_internal.h"
#include "netattach/netattach.h"

#include "app/app.h"
#include "nat/nat.h"
#include "os/console.h"
#include "net/sock/sock.h"
#include "storage/appconfig.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kModePppd = 3;
constexpr int kFtpControlPort = 21;
constexpr size_t kAddrField = sizeof gw_config_record.nat_tcp_fwd_ip[0];
constexpr size_t kPortField = sizeof gw_config_record.nat_tcp_fwd_port[0];

// A field's text, which may fill its field without a NUL.
void fieldText(char* out, size_t room, const char* field, size_t fieldSize) {
  std::snprintf(out, room, "%.*s", static_cast<int>(strnlen(field, fieldSize)), field);
}

// The forward's port: 0 for no forward (an empty or non-decimal text); a
// decimal value outside 1-65535 is refused with a line, never wrapped.
uint32_t forwardPort(const char* proto, int index, const char* text) {
  if (text[0] == '\0' || _isnums(text) == 0) {
    return 0;
  }
  uint32_t v = 0;
  for (const char* p = text; *p != '\0' && v <= 65535; ++p) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (v == 0 || v > 65535) {
    osPrintf("NAT: %s forward %d: port %s refused (1-65535)\n", proto, index + 1, text);
    return 0;
  }
  return v;
}

struct Forward {
  char address[kAddrField + 1];
  uint32_t port;
};

Forward forwardOf(const char* proto, int index, const char (&addr)[kAddrField],
                  const char (&port)[kPortField]) {
  Forward f{};
  char text[kAddrField + 1];
  fieldText(text, sizeof text, addr, kAddrField);
  if (IPisValid(text) != 0) {
    std::memcpy(f.address, text, sizeof f.address);
  }
  char portText[kPortField + 1];
  fieldText(portText, sizeof portText, port, kPortField);
  // a port matters only for an address that takes it
  f.port = f.address[0] != '\0' ? forwardPort(proto, index, portText) : 0;
  return f;
}

bool usable(const Forward& f) { return std::strlen(f.address) >= 6 && f.port != 0; }

} // namespace

int _isnums(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return 0;
    }
  }
  return 1;
}

void natModuleConfig(const char* globalInterface, uint32_t mode) {
  char icmp[NET_INET_ADDR_LEN] = "";
  if (mode == kModePppd) {
    std::snprintf(icmp, sizeof icmp, "%s", ppp_get_localAddr());
  } else {
    uint32_t own = 0;
    hwu_get_ip_address(&own);
    nwx_inet_ntoa_b(own, icmp);
  }
  std::snprintf(nat_configuration_text, sizeof nat_configuration_text,
                "[[ NAT Application = Section Start ]]\n"
                "NAT = enabled\n"
                "NAT Single Global Address = enabled\n"
                "NAT IP Port Enable = 0, enabled\n"
                "NAT IP Port Interface = 0, %s\n"
                "NAT IP Port Type = 0, global\n"
                "NAT IP Port Enable = 1, enabled\n"
                "NAT IP Port Interface = 1, cpmac1\n"
                "NAT IP Port Type = 1, local\n"
                "NAT Dynamic Global Address = enabled\n"
                "NAT Filter Non Corporate Addresses = enabled\n"
                "NAT Unknown Protocol Filter = disabled\n"
                "NAT Printf = disabled\n"
                "NAT Printf Initialization = disabled\n"
                "NAT Printf Debug = disabled\n"
                "NAT Printf Trace = enabled\n"
                "NAT Printf Data = disabled\n"
                "NAT Printf Error = disabled\n"
                "NAT Logging = disabled\n"
                "NAT Logging Initialization = disabled\n"
                "NAT Logging Trace = disabled\n"
                "NAT Logging Data = disabled\n"
                "NAT Static Entries Enabled = disabled\n"
                "NAT ICMP Default Address = %s\n",
                globalInterface != nullptr ? globalInterface : "", icmp);
}

void natModuleInit(uint32_t networkMode) {
  if (networkMode == kModePppd) {
    // the PPP link's interface; while nobody has named it, the kit takes
    // every interface but the PC side as global
    natModuleConfig(ppp_get_ifName(), kModePppd);
  } else {
    natModuleConfig("cpmac0", networkMode);
  }
  natInit();
  if (natFtpInit(kFtpControlPort) != 0) {
    osPrintf("NAT FTP ALG initialization failed!\n");
  }
  natStaticXlatEnable(1);
  const gw_config_record_t& rec = gw_config_record;
  for (int i = 0; i < NAT_STATIC_MAX; ++i) {
    const Forward tcp = forwardOf("TCP", i, rec.nat_tcp_fwd_ip[i], rec.nat_tcp_fwd_port[i]);
    const Forward udp = forwardOf("UDP", i, rec.nat_udp_fwd_ip[i], rec.nat_udp_fwd_port[i]);
    if (usable(tcp)) {
      natTcpStaticAdd(tcp.address, static_cast<int>(tcp.port), static_cast<int>(tcp.port));
    }
    if (usable(udp)) {
      natUdpStaticAdd(udp.address, static_cast<int>(udp.port), static_cast<int>(udp.port));
    }
  }
}
