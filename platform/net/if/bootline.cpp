// Boot-line parser and writer.
#include "net/if/bootline.h"

#include "os/console.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Turns a boot line into a BOOT_PARAMS record and back, with kFields as the one table of keyed
// fields that both directions use. Parsing moves a pointer from left to right: device, numbers in
// parentheses, host and file go by position, then key=value words are looked up in the table and
// stored by byte offset. usrBootLineCrack uses the position it returns to place the caret of its
// report, and bootParamsShow prints from a record cracked that way. bootNetmaskExtract is a
// separate step that splits the mask off an address.
struct Field {
  const char* key;
  size_t offset; // of the text in BOOT_PARAMS; flags has its own case
  // Capacity including the NUL; 0 marks f, whose value is a number and goes through hexWord
  // instead of take.
  size_t size;
};

// In the order a line is written back.
constexpr Field kFields[] = {
    {"e", offsetof(BOOT_PARAMS, ead), BOOT_ADDR_LEN},
    {"b", offsetof(BOOT_PARAMS, bad), BOOT_ADDR_LEN},
    {"h", offsetof(BOOT_PARAMS, had), BOOT_ADDR_LEN},
    {"g", offsetof(BOOT_PARAMS, gad), BOOT_ADDR_LEN},
    {"u", offsetof(BOOT_PARAMS, usr), BOOT_USR_LEN},
    {"pw", offsetof(BOOT_PARAMS, passwd), BOOT_PASSWORD_LEN},
    {"f", 0, 0},
    {"tn", offsetof(BOOT_PARAMS, targetName), BOOT_HOST_LEN},
    {"s", offsetof(BOOT_PARAMS, startupScript), BOOT_FILE_LEN},
    {"o", offsetof(BOOT_PARAMS, other), BOOT_OTHER_LEN},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char* textOf(BOOT_PARAMS* p, const Field& f) { return reinterpret_cast<char*>(p) + f.offset; }
const char* textOf(const BOOT_PARAMS* p, const Field& f) {
  return reinterpret_cast<const char*>(p) + f.offset;
}

// Copies [from, to) into a field of size bytes; false when it does not fit.
bool take(char* out, size_t size, const char* from, const char* to) {
  const auto n = static_cast<size_t>(to - from);
  // n equal to size is refused too, since the NUL needs a byte: a 20-byte field takes at most 19
  // characters.
  if (n >= size) {
    return false;
  }
  std::memcpy(out, from, n);
  out[n] = '\0';
  return true;
}

// A decimal number of at most 9 digits; false when there is none.
bool number(const char*& p, int* out) {
  int v = 0;
  int digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) != 0) {
    // Nine digits stop at 999999999, which an int holds, so the multiplication below cannot
    // overflow. p is the caller's own pointer and ends on the first character not consumed, where
    // the caller goes on.
    if (++digits > 9) {
      return false;
    }
    v = v * 10 + (*p++ - '0');
  }
  *out = v;
  return digits > 0;
}

// Hexadecimal digits, with an optional 0x, filling [from, to) exactly.
bool hexWord(const char* from, const char* to, unsigned* out) {
  if (to - from >= 2 && from[0] == '0' && (from[1] == 'x' || from[1] == 'X')) {
    from += 2;
  }
  // Counted after the prefix, so a bare 0x is refused, and eight digits are the most that fit the
  // 32 bits of v.
  if (from == to || to - from > 8) {
    return false;
  }
  unsigned v = 0;
  for (const char* q = from; q < to; ++q) {
    const int c = std::tolower(static_cast<unsigned char>(*q));
    if (std::isxdigit(c) == 0) {
      return false;
    }
    v = (v << 4) | static_cast<unsigned>(std::isdigit(c) != 0 ? c - '0' : c - 'a' + 10);
  }
  *out = v;
  return true;
}

} // namespace

const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* pParams) {
  if (bootString == nullptr || pParams == nullptr) {
    return nullptr;
  }
  std::memset(pParams, 0, sizeof *pParams);
  const char* p = bootString;
  while (isBlank(*p)) {
    ++p;
  }
  const char* start = p;
  // The device name also ends at a colon or blank, so the part in parentheses may be missing; unit
  // and processor number then stay 0.
  while (*p != '\0' && *p != '(' && *p != ':' && !isBlank(*p)) {
    ++p;
  }
  if (!take(pParams->bootDev, sizeof pParams->bootDev, start, p)) {
    return start;
  }
  if (*p == '(') {
    ++p;
    if (!number(p, &pParams->unitNum)) {
      return p;
    }
    if (*p == ',') {
      ++p;
      if (!number(p, &pParams->procNum)) {
        return p;
      }
    }
    if (*p != ')') {
      return p;
    }
    ++p;
  }
  start = p;
  while (*p != '\0' && *p != ':' && !isBlank(*p)) {
    ++p;
  }
  if (!take(pParams->hostName, sizeof pParams->hostName, start, p)) {
    return start;
  }
  if (*p == ':') {
    start = ++p;
    // Just a blank or the end of the text ends the file name, so further colons belong to it.
    while (*p != '\0' && !isBlank(*p)) {
      ++p;
    }
    if (!take(pParams->bootFile, sizeof pParams->bootFile, start, p)) {
      return start;
    }
  }
  for (;;) {
    while (isBlank(*p)) {
      ++p;
    }
    if (*p == '\0') {
      return p;
    }
    const char* key = p;
    while (*p != '\0' && *p != '=' && !isBlank(*p)) {
      ++p;
    }
    if (*p != '=') {
      return key;
    }
    const auto keyLen = static_cast<size_t>(p - key);
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      // Length and characters must both agree: strncmp alone would let the key p match pw.
      if (std::strlen(f.key) == keyLen && std::strncmp(f.key, key, keyLen) == 0) {
        field = &f;
      }
    }
    if (field == nullptr) {
      return key;
    }
    const char* value = ++p;
    while (*p != '\0' && !isBlank(*p)) {
      ++p;
    }
    if (field->size == 0) {
      unsigned flags = 0;
      if (!hexWord(value, p, &flags)) {
        return value;
      }
      pParams->flags = static_cast<int>(flags);
    } else if (!take(textOf(pParams, *field), field->size, value, p)) {
      return value;
    }
  }
}

STATUS bootStructToString(char* paramString, const BOOT_PARAMS* pParams) {
  if (paramString == nullptr || pParams == nullptr) {
    return ERROR;
  }
  char line[BOOT_LINE_SIZE * 2];
  // Each precision is one less than the field size, so a field without a NUL cannot make the
  // output run on into its neighbour.
  int n = std::snprintf(line, sizeof line, "%.*s(%d,%d)%.*s:%.*s", BOOT_DEV_LEN - 1,
                        pParams->bootDev, pParams->unitNum, pParams->procNum, BOOT_HOST_LEN - 1,
                        pParams->hostName, BOOT_FILE_LEN - 1, pParams->bootFile);
  for (const Field& f : kFields) {
    // snprintf returns the length it wanted, not what it wrote, so n can pass the end of line.
    // Leaving here keeps room from wrapping around, and the length check below then refuses the
    // line.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
      break;
    }
    const size_t room = sizeof line - static_cast<size_t>(n);
    if (f.size == 0) {
      if (pParams->flags != 0) {
        n += std::snprintf(line + n, room, " f=0x%x", static_cast<unsigned>(pParams->flags));
      }
    } else if (const char* t = textOf(pParams, f); t[0] != '\0') {
      n += std::snprintf(line + n, room, " %s=%.*s", f.key, static_cast<int>(f.size - 1), t);
    }
  }
  if (n < 0 || n >= BOOT_LINE_SIZE) {
    paramString[0] = '\0';
    return ERROR;
  }
  std::memcpy(paramString, line, static_cast<size_t>(n) + 1);
  return OK;
}

STATUS usrBootLineCrack(const char* bootString, BOOT_PARAMS* pParams) {
  const char* end = bootStringToStruct(bootString, pParams);
  if (end == nullptr) {
    return ERROR;
  }
  if (*end != '\0') {
    osPrintf("Error in boot line:\n%s\n%*s^\n", bootString, static_cast<int>(end - bootString), "");
    return ERROR;
  }
  return OK;
}

int bootNetmaskExtract(char* string, int* pNetmask) {
  if (string == nullptr || pNetmask == nullptr) {
    return -1;
  }
  char* colon = std::strchr(string, ':');
  if (colon == nullptr) {
    return 0;
  }
  unsigned mask = 0;
  if (!hexWord(colon + 1, colon + std::strlen(colon), &mask)) {
    return -1;
  }
  *colon = '\0';
  *pNetmask = static_cast<int>(mask);
  return 1;
}

void bootParamsShow(const char* bootString) {
  BOOT_PARAMS p;
  if (usrBootLineCrack(bootString, &p) != OK) {
    return;
  }
  osPrintf("boot device          : %s\n", p.bootDev);
  osPrintf("unit number          : %d\n", p.unitNum);
  osPrintf("processor number     : %d\n", p.procNum);
  osPrintf("host name            : %s\n", p.hostName);
  osPrintf("file name            : %s\n", p.bootFile);
  const struct {
    const char* label;
    const char* text;
  } rows[] = {{"inet on ethernet (e) : ", p.ead}, {"inet on backplane (b): ", p.bad},
              {"host inet (h)        : ", p.had}, {"gateway inet (g)     : ", p.gad},
              {"user (u)             : ", p.usr}, {"target name (tn)     : ", p.targetName},
              {"startup script (s)   : ", p.startupScript}, {"other (o)            : ", p.other}};
  for (const auto& r : rows) {
    if (r.text[0] != '\0') {
      osPrintf("%s%s\n", r.label, r.text);
    }
  }
  // The console shows that a password is set, not its text.
  if (p.passwd[0] != '\0') {
    osPrintf("ftp password (pw)    : (set)\n");
  }
  if (p.flags != 0) {
    osPrintf("flags (f)            : 0x%x\n", static_cast<unsigned>(p.flags));
  }
}
