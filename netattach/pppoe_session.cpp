// The PPPoE session the module runs, remembered for a tear-down after a
// restart: recorded from the concentrator's frames, kept in the settings
// once the connection is up, and ended before the next dial with a raw LCP
// Terminate-Request and a PADT. Also IPCP's hand-over of the addresses and
// name servers to the application.
#include "netattach/netattach.h"
#include "pppoe_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/if/net_if.h"
#include "os/bytes.h"
#include "storage/env.h"

#include <cstdio>
#include <cstring>

uint8_t LCPT_DATA[LCPT_LEN];
uint8_t PADT_DATA[PADT_LEN];
uint8_t DESTINATION_MAC[6];
uint16_t PPPoE_Session = 0;
uint8_t gDESTINATION_MAC[6];
uint16_t gPPPoE_Session = 0;

namespace {

// A session frame carrying an LCP Terminate-Request (id 2, no data).
constexpr uint8_t kLcptTemplate[LCPT_LEN] = {
    0, 0, 0, 0, 0, 0,   // destination: the concentrator
    0, 0, 0, 0, 0, 0,   // source: the module
    0x88, 0x64,         // PPPoE session stage
    0x11, 0x00,         // version 1, type 1; code 0 (session data)
    0x00, 0x00,         // session id
    0x00, 0x06,         // PPPoE payload length
    0xC0, 0x21,         // LCP
    0x05, 0x02,         // Terminate-Request, identifier 2
    0x00, 0x04,         // LCP length
};
constexpr uint8_t kPadtTemplate[PADT_LEN] = {
    0, 0, 0, 0, 0, 0,   // destination: the concentrator
    0, 0, 0, 0, 0, 0,   // source: the module
    0x88, 0x63,         // PPPoE discovery stage
    0x11, 0xA7,         // version 1, type 1; PADT
    0x00, 0x00,         // session id
    0x00, 0x00,         // payload length
};

constexpr int VALUE_MAX = 64;

// A tear-down frame from its template: destination, source and session.
void fill(uint8_t* frame, const uint8_t* tmpl, size_t length) {
  std::memcpy(frame, tmpl, length);
  std::memcpy(frame, gDESTINATION_MAC, 6);
  if (hwu_get_mac_address(frame + 6) != 0) {
    // No HWA_0: the WAN device's own address, which the session was opened
    // from; a frame from no address would end no concentrator's session.
    END_OBJ* wan = QVP70XX_get_network_type() != 0 ? getEndObj(0) : dhcpc_end_obj;
    if (wan != nullptr) {
      muxIoctl(wan, EIOCGADDR, reinterpret_cast<char*>(frame + 6));
    }
  }
  bytes::put_be16(frame + 16, gPPPoE_Session);
}

void session_texts(char* session, size_t sessionSize, char* mac, size_t macSize) {
  std::snprintf(session, sessionSize, "%x", PPPoE_Session);
  const uint8_t* m = DESTINATION_MAC;
  std::snprintf(mac, macSize, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

uint32_t address_of(const PPP_OPTION_LIST& list, uint8_t type) {
  const PPP_OPTION* o = pppOptionFind(&list, type);
  uint32_t a = 0;
  if (o != nullptr && o->length == 4) {
    std::memcpy(&a, o->data, 4); // network order, as on the wire
  }
  return a;
}

} // namespace

void pppoe_session_power_on() {
  std::memset(LCPT_DATA, 0, sizeof LCPT_DATA);
  std::memset(PADT_DATA, 0, sizeof PADT_DATA);
  std::memset(DESTINATION_MAC, 0, sizeof DESTINATION_MAC);
  PPPoE_Session = 0;
  std::memset(gDESTINATION_MAC, 0, sizeof gDESTINATION_MAC);
  gPPPoE_Session = 0;
}

int send_lcpt() {
  fill(LCPT_DATA, kLcptTemplate, LCPT_LEN);
  return send_data(LCPT_DATA, LCPT_LEN);
}

int send_padt() {
  fill(PADT_DATA, kPadtTemplate, PADT_LEN);
  return send_data(PADT_DATA, PADT_LEN);
}

void close_old_pppoe_connection() {
  // The session of the last run, if it was kept; else all zero.
  get_pppoe_info_for_fast_connection();
  send_lcpt();
  send_padt();
}

void pppoe_record_session(const PPPOE_RCV_INFO* info) {
  // Only what the chosen concentrator sends to the module is our session:
  // another concentrator's offers, or frames for other hosts, are not.
  if (info == nullptr || info->acChosen == FALSE || info->length < 20 ||
      std::memcmp(info->frame, info->localMac, 6) != 0 ||
      std::memcmp(info->frame + 6, info->acMac, 6) != 0) {
    return;
  }
  std::memcpy(DESTINATION_MAC, info->frame + 6, 6);
  PPPoE_Session = bytes::get_be16(info->frame + 16);
}

int set_pppoe_info_for_fast_connection() {
  char session[8];
  char mac[24];
  session_texts(session, sizeof session, mac, sizeof mac);
  const int a = sys_setenv("PPPOE_SESSION", session);
  const int b = sys_setenv("PPPOE_DESTMAC", mac);
  return a == 0 && b == 0 ? 0 : -1;
}

void pppoe_save_session() {
  char session[8];
  char mac[24];
  session_texts(session, sizeof session, mac, sizeof mac);
  char old[VALUE_MAX];
  // Only a change is written: each dial would wear the flash otherwise.
  if (sys_getenv_copy("PPPOE_SESSION", old, sizeof old) < 0 || std::strcmp(old, session) != 0) {
    sys_setenv("PPPOE_SESSION", session);
  }
  if (sys_getenv_copy("PPPOE_DESTMAC", old, sizeof old) < 0 || std::strcmp(old, mac) != 0) {
    sys_setenv("PPPOE_DESTMAC", mac);
  }
}

int get_pppoe_info_for_fast_connection() {
  char text[VALUE_MAX];
  unsigned session = 0;
  gPPPoE_Session = 0;
  if (sys_getenv_copy("PPPOE_SESSION", text, sizeof text) >= 0 &&
      std::sscanf(text, "%x", &session) == 1) {
    gPPPoE_Session = static_cast<uint16_t>(session);
  }
  unsigned m[6] = {0, 0, 0, 0, 0, 0};
  std::memset(gDESTINATION_MAC, 0, sizeof gDESTINATION_MAC);
  if (sys_getenv_copy("PPPOE_DESTMAC", text, sizeof text) >= 0 &&
      std::sscanf(text, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
    for (int i = 0; i < 6; ++i) {
      gDESTINATION_MAC[i] = static_cast<uint8_t>(m[i]); // the low byte of each
    }
  }
  return 0;
}

void build_ip_ppp_accepted_parameters(PFW_STACK_OBJ* /*stack*/, IPCP_STACK_DATA* ipcp) {
  char local[INET_ADDR_LEN];
  char remote[INET_ADDR_LEN];
  nwx_inet_ntoa_b(address_of(ipcp->localAccepted, IPCP_OPT_IP_ADDRESS), local);
  nwx_inet_ntoa_b(address_of(ipcp->remoteAccepted, IPCP_OPT_IP_ADDRESS), remote);
  ppp_set_remoteAddr(remote);
  ppp_set_localAddr(local);
}

void build_dns_addr_accepted_parameters(PFW_STACK_OBJ* /*stack*/, IPCP_STACK_DATA* ipcp) {
  const PPP_OPTION* primary = pppOptionFind(&ipcp->localAccepted, IPCP_OPT_PRIMARY_DNS);
  const PPP_OPTION* secondary = pppOptionFind(&ipcp->localAccepted, IPCP_OPT_SECONDARY_DNS);
  const bool havePrimary = primary != nullptr && primary->length == 4;
  const bool haveSecondary = secondary != nullptr && secondary->length == 4;
  if (havePrimary) {
    nwx_inet_ntoa_b(address_of(ipcp->localAccepted, IPCP_OPT_PRIMARY_DNS), ipcp->primaryDnsText);
  }
  if (haveSecondary) {
    nwx_inet_ntoa_b(address_of(ipcp->localAccepted, IPCP_OPT_SECONDARY_DNS),
                    ipcp->secondaryDnsText);
  }
  if (havePrimary || haveSecondary) {
    ppp_set_dns1(ipcp->primaryDnsText);
    ppp_set_dns2(ipcp->secondaryDnsText);
  }
}
