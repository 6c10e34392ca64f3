// The four call-server slots: the settings groups SYSTEM_IP, PHONE_ID,
// PHONE_PASS and AOM_PORT with the suffixes "", "_2", "_3", "_4", the slot
// in use and the slot of the last successful registration (CURRENT_SVR).
#pragma once

#include "callserver/callserver.h"

#include <cstdint>


// The slot after slot: 1 -> 2 -> 3 -> 4 -> 1, back to 1 as soon as the next
// slot's address is missing or empty, and for any other value.
uint32_t next_server_check(uint32_t slot);
// CURRENT_SVR as "1" to "4" ("1" for any other value): sys_setenv's result.
int save_current_server_index(uint32_t slot);
// Stores slot 1's address, id and password and the configuration record:
// appConfigStore's result, 0 when a setting could not be stored.
int setServer(const char* address, const char* id, const char* password);
