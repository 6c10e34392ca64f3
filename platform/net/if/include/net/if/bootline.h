// Boot lines: "dev(unit,proc)host:file" followed by blank-separated fields
// e= (address, with ":" and the mask in hexadecimal digits, either case),
// b= (backplane address), h= (host address), g= (gateway), u= (user),
// pw= (password), f= (flags, hexadecimal), tn= (target name), s= (start-up
// script), o= (other). A field given twice keeps its last value.
#pragma once

#include "os/os_types.h"

inline constexpr int BOOT_DEV_LEN = 20;
inline constexpr int BOOT_HOST_LEN = 20;
inline constexpr int BOOT_ADDR_LEN = 30;
inline constexpr int BOOT_FILE_LEN = 160;
inline constexpr int BOOT_USR_LEN = 20;
inline constexpr int BOOT_PASSWORD_LEN = 20;
inline constexpr int BOOT_OTHER_LEN = 80;
// A whole boot line with its terminating NUL fits in this many bytes.
inline constexpr int BOOT_LINE_SIZE = 255;

// The parsed form. Every text is NUL-terminated within its field.
struct BOOT_PARAMS {
  char bootDev[BOOT_DEV_LEN];
  char hostName[BOOT_HOST_LEN];
  char targetName[BOOT_HOST_LEN];
  char ead[BOOT_ADDR_LEN]; // e=
  char bad[BOOT_ADDR_LEN]; // b=
  char had[BOOT_ADDR_LEN]; // h=
  char gad[BOOT_ADDR_LEN]; // g=
  char bootFile[BOOT_FILE_LEN];
  char startupScript[BOOT_FILE_LEN];
  char usr[BOOT_USR_LEN];
  char passwd[BOOT_PASSWORD_LEN];
  char other[BOOT_OTHER_LEN];
  int procNum;
  int flags;
  int unitNum;
};

// Parses a boot line into params (cleared first). Gives a pointer to the
// terminating NUL of bootString on success, else to where parsing stopped:
// an unknown field, a text longer than its field, a bad number. NULL for no
// text or no record.
const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* pParams);
// Writes params back as a boot line (empty fields and a zero flags word left
// out) into paramString, which holds BOOT_LINE_SIZE bytes. ERROR (and an
// empty text) when the line would not fit.
STATUS bootStructToString(char* paramString, const BOOT_PARAMS* pParams);
// bootStringToStruct with a console report of where a bad line went wrong.
STATUS usrBootLineCrack(const char* bootString, BOOT_PARAMS* pParams);
// Splits "address:mask" in place: the text ends at the colon and the mask
// (hexadecimal digits, either case, an optional 0x) goes to *pNetmask.
// Gives 1 when a mask was there, 0 when there was none (mask untouched), -1
// when the text after the colon is not a mask (the text is left as it was).
int bootNetmaskExtract(char* string, int* pNetmask);
// Prints the fields of a boot line.
void bootParamsShow(const char* bootString);
