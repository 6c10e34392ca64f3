// What the address helpers take from parts of the system that do not have
// a header of their own yet; each owner defines them with these shapes.
#pragma once

#include "os/os_types.h"

#include <cstdint>

// Interface calls of the network platform (platform/net/if): the dotted
// address text (at least 18 bytes) and the mask (network byte order) of an
// interface by its full name.
STATUS ifAddrGet(const char* ifName, char* addrText);
STATUS ifMaskGet(const char* ifName, int* mask);

// Board start-up: the kept boot lines of the attached interfaces, 255-byte
// texts, filled from slot 0; an empty slot ends the list.
inline constexpr int P_BOOTLINE_SLOTS = 5;
inline constexpr int P_BOOTLINE_LEN = 255;
extern char* p_bootline[P_BOOTLINE_SLOTS];

// Application control block: the network mode byte (3 "PPPD"), the PPP
// address flag (1 after the first completed PPPoE configuration in mode
// "PPPD") and the PPP address texts (these two print a line each).
uint8_t app_get_network_mode();
uint32_t app_get_ppp_addr_flag();
char* ppp_get_localAddr();
char* ppp_get_remoteAddr();
