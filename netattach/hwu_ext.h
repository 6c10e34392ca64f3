// What the address helpers take from the application core, which does not
// have a header of its own yet; it defines them with these shapes.
#pragma once

#include <cstdint>

// The network mode byte (3 "PPPD"), the PPP address flag of main_mcb (1
// after the first completed PPPoE configuration in mode "PPPD"; the
// application core has no accessor of its own for it) and the PPP address
// texts (these two print a line each).
uint8_t app_get_network_mode();
uint32_t app_get_ppp_addr_flag();
char* ppp_get_localAddr();
char* ppp_get_remoteAddr();
