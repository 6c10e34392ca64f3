// The small string helpers of the web code.
#include "mgmt/mgmt.h"
#include "vhttp_parse.h"

#include <cctype>
#include <cstring>

// Measures, copies, joins and compares bounded strings, decodes hex digits, and cuts words and
// form values out of received text. The functions keep no state between calls. Sizes include the
// terminator, so a limit of 8 means at most 7 characters.
int http_strlen(const char* s, int max) {
  if (s == nullptr || max < 2) {
    return 0;
  }
  int n = 0;
  while (n < max - 1 && s[n] != '\0') {
    ++n;
  }
  return n;
}

int http_strcmp(const char* a, const char* b, int max) {
  if (a == nullptr || b == nullptr) {
    return -1;
  }
  const int la = http_strlen(a, max);
  const int lb = http_strlen(b, max);
  // Comparing over the longer length makes a prefix differ from the full word: "ab" and "abc" are
  // compared over 3 characters.
  return std::strncmp(a, b, static_cast<size_t>(la > lb ? la : lb));
}

int http_strcpy(char* dst, const char* src, int size) {
  if (dst == nullptr || src == nullptr || size < 1) {
    return -1;
  }
  std::memset(dst, 0, static_cast<size_t>(size));
  int n = 0;
  while (n < size - 1 && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  return n;
}

int http_strcat(char* dst, const char* src, int size) {
  if (dst == nullptr || src == nullptr || size < 1) {
    return -1;
  }
  const size_t have = strnlen(dst, static_cast<size_t>(size));
  const size_t add = std::strlen(src);
  // With size 8 and 5 characters present, 2 more fit; 3 would need 5+3+1=9, and dst stays
  // unchanged.
  if (have + add + 1 > static_cast<size_t>(size)) {
    return -1;
  }
  std::memcpy(dst + have, src, add + 1);
  return 0;
}

int check_digit(int c) { return c >= '0' && c <= '9' ? 1 : 0; }

int is_hexa_code(int c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 ? 1 : 0; }

int vhttp_hex_digit(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

int vhttp_dotted_parts(const char* text) {
  int dots = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '.' && check_digit(*p) == 0) {
      return -1;
    }
    if (*p == '.' && check_digit(p[1]) != 0) {
      ++dots;
    }
  }
  return dots;
}

namespace {
// A character that is no hex digit counts as 0, so ascii2hex('4', 'g') is 64.
int hexValue(int c) {
  const int v = vhttp_hex_digit(c);
  return v < 0 ? 0 : v;
}

bool wordEnd(char c) { return c == ':' || c == ';' || c == '$' || c == ',' || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

int ascii2hex(int hi, int lo) { return hexValue(hi) * 16 + hexValue(lo); }

// The board's asc2int is the digit half of this pair.
int getbyte(int hi, int lo) { return ascii2hex(hi, lo); }

void convert_uint32_to_uint8_str(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 4); }

int parse_str_to_buf(const char* s, char* word, int wsize, char* rest, int rsize) {
  if (s == nullptr || word == nullptr || rest == nullptr || wsize < 1 || rsize < 1) {
    return -1;
  }
  while (*s != '\0' && blank(*s)) {
    ++s;
  }
  int n = 0;
  // Scanning continues after word is full, so rest still begins at the delimiter: " ab c;x" gives
  // "abc" and ";x".
  while (*s != '\0' && !wordEnd(*s)) {
    if (!blank(*s) && n < wsize - 1) {
      word[n++] = *s;
    }
    ++s;
  }
  word[n] = '\0';
  http_strcpy(rest, s, rsize);
  return n;
}

int verify_telnum_digit(const char* s, char* dst, int size) {
  if (s == nullptr || dst == nullptr || size < 1) {
    return -1;
  }
  int n = 0;
  for (; *s != '\0' && n < size - 1; ++s) {
    // Skipped characters take no room in dst.
    if (*s != '-' && *s != '\r' && *s != '\n') {
      dst[n++] = *s;
    }
  }
  dst[n] = '\0';
  return n;
}

int p_w_s_d(const char* line, char* out, const char* name) {
  if (line == nullptr || out == nullptr || name == nullptr) {
    return 0;
  }
  // Skips the name and the one character after it; the name's text is not compared, so line must
  // already start at it. For "aom_port=" that is 9.
  const size_t skip = std::strlen(name) + 1;
  if (strnlen(line, skip) < skip) {
    std::memcpy(out, VHTTP_VOID_TEXT, sizeof VHTTP_VOID_TEXT);
    return 0;
  }
  const char* p = line + skip;
  size_t n = 0;
  // Delimiters are sought in the raw text, before trans_specialchars works on the copy. out needs
  // VHTTP_VALUE_MAX + 1 bytes.
  while (p[n] != '\0' && p[n] != '&' && p[n] != ' ' && p[n] != '=' && p[n] != '\t' &&
         p[n] != '\n' && n < VHTTP_VALUE_MAX) {
    ++n;
  }
  if (n == 0) {
    std::memcpy(out, VHTTP_VOID_TEXT, sizeof VHTTP_VOID_TEXT);
    return 0;
  }
  std::memcpy(out, p, n);
  out[n] = '\0';
  trans_specialchars(out);
  return 1;
}
