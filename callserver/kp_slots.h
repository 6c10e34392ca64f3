// The four call-server slots: the settings groups SYSTEM_IP, PHONE_ID,
// PHONE_PASS and AOM_PORT with the suffixes "", "_2", "_3", "_4", the slot
// in use and the slot of the last successful registration (CURRENT_SVR).
#pragma once

#include "callserver/callserver.h"

#include <cstdint>


// The slot after slot: 1 -> 2 -> 3 -> 4 -> 1, back to 1 as soon as the next
// slot's address is missing or empty, and for any other value.
uint32_t next_server_check(uint32_t slot);
// The address, id and password of the slot in use (slot 1 for any value
// but 2-4) into the caller's buffers (16, 17 and 16 bytes), the current
// server of main_mcb and kp_mcb. Gives 1.
int getServer(char* address, char* id, char* password);
// The slot's AOM port text (1-8 hexadecimal digits) as a number, also kept
// in kp_mcb; 0 for an empty text, a slot outside 1-4 or a text that is no
// port.
uint32_t get_ip_aom_port(uint32_t slot);
// CURRENT_SVR as "1" to "4" ("1" for any other value): sys_setenv's result.
int save_current_server_index(uint32_t slot);
int get_current_server_index();
// Stores slot 1's address, id and password and the configuration record:
// appConfigStore's result, 0 when a setting could not be stored.
int setServer(const char* address, const char* id, const char* password);
