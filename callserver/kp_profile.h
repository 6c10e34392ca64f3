// The plug-and-play boot profile's reader: the profile's elements, their
// handlers and the results they leave, and the bounded text helpers they
// use. The start that fetches the profile and acts on it is the client's
// (kp_run_boot_profile).
#pragma once

#include "xml/xml.h"

#include <cstddef>
#include <cstdint>

inline constexpr const char* KP_PROFILE_FILE = "tvr_boot.xml";
// The model whose entries the profile's lists are searched for.
inline constexpr const char* KP_PROFILE_MODEL = "VRA-m3817";

// What the last profile said: 1 the module is reached through the public
// address, 0 local; the version the server expects (empty: none given);
// where and how to fetch the firmware; the running version.
extern uint32_t gLocation;
extern char gImg_ver[10];
extern char gUpg_serv[64];
extern char gUpg_type[10];
extern char gUpg_dir[64];
extern char gCurrent_Ver[16];

// Length of text, at most size - 1 (0 for NULL).
int util_strlen(const char* text, int size);
// -1 when either is NULL, else strncmp over the longer of the two bounded
// lengths.
int util_strcmp(const char* a, const char* b, int size);
// Clears size bytes of dst and copies at most size - 1 characters of src:
// 0, or -1 for NULL.
int util_strcpy(char* dst, const char* src, int size);
// 0 when equal ignoring case, else 1.
int util_strcasecmp(const char* a, const char* b);

// The element handlers, in the order the profile is read.
void get_server_info(ezxml_t node);
void get_version_info(ezxml_t node);
void get_upgrade_server(ezxml_t node);
void get_upgrade_server_pri(ezxml_t node);
void get_upgrade_server_pub(ezxml_t node);
// gCurrent_Ver from the running bank's version number (the client's start).
void get_Current_Ver();

// Parses a profile text and runs each element's handler on every element of
// its name, in document order; host is the provisioning host the module
// fetched it from. 1 read, 0 not parsed (said on the console).
int kp_profile_read(const char* text, size_t length, const char* host);

// The results cleared, as at power-on.
void kp_profile_power_on();
