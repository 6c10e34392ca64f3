// Dial-address utilities.
#include "tsg_dial.h"

#include <cstring>

namespace {

// A count read from a block that may be damaged never reaches past the digits.
int countOf(const tsg_dial_addr* a) {
  return a->count < TSG_DIAL_DIGITS ? a->count : TSG_DIAL_DIGITS;
}

} // namespace

// Letters map in either case, so 'b' and 'B' both give 11. '*' shares 14 with 'e', and '#' shares
// 15 with 'f'. TSG_DIAL_NONE marks a character that is no digit, which tsg_ascii_to_dial_addr
// skips.
uint8_t tsg_ascii_to_dial_digit(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'd') {
    return static_cast<uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'D') {
    return static_cast<uint8_t>(c - 'A' + 10);
  }
  switch (c) {
  case '*':
  case 'e':
  case 'E':
    return 14;
  case '#':
  case 'f':
  case 'F':
    return 15;
  case ',':
    return TSG_DIAL_PAUSE;
  case '!':
    return 129;
  case '%':
    return 127;
  default:
    return TSG_DIAL_NONE;
  }
}

// Gives one spelling per value: 12 becomes 'c', while 14 and 15 become '*' and '#' even if they
// were entered as 'e' and 'f'. Values above 15 give '\0'.
char tsg_dial_digit_to_ascii(uint8_t d) {
  if (d <= 9) {
    return static_cast<char>('0' + d);
  }
  if (d <= 13) {
    return static_cast<char>('a' + d - 10);
  }
  if (d == 14) {
    return '*';
  }
  return d == 15 ? '#' : '\0';
}

// Unknown characters are skipped and take no room, so "555-1234" stores seven digits. Reading
// stops when the block is full, and the zero after the last digit is written only if there is room
// for it.
int tsg_ascii_to_dial_addr(const char* text, tsg_dial_addr* address) {
  if (text == nullptr || address == nullptr) {
    return 0;
  }
  int n = 0;
  for (; *text != '\0' && n < TSG_DIAL_DIGITS; ++text) {
    const uint8_t d = tsg_ascii_to_dial_digit(*text);
    if (d != TSG_DIAL_NONE) {
      address->digits[n++] = d;
    }
  }
  address->count = static_cast<uint8_t>(n);
  if (n < TSG_DIAL_DIGITS) {
    address->digits[n] = 0;
  }
  return n;
}

// The text buffer needs room for TSG_DIAL_DIGITS characters and the ending zero. Values above 15
// other than the pause leave no character, so the text can be shorter than the count.
int tsg_dial_addr_to_ascii(const tsg_dial_addr* address, char* text) {
  if (address == nullptr || text == nullptr) {
    return 1;
  }
  int len = 0;
  const int n = countOf(address);
  for (int i = 0; i < n; ++i) {
    const uint8_t d = address->digits[i];
    if (d <= 15) {
      text[len++] = tsg_dial_digit_to_ascii(d);
    } else if (d == TSG_DIAL_PAUSE) {
      text[len++] = ',';
    }
  }
  text[len] = '\0';
  return len;
}

// A source whose count is TSG_DIAL_DIGITS or more is not copied; the target becomes empty instead.
void tsg_copy_dial_addr(tsg_dial_addr* to, const tsg_dial_addr* from) {
  if (to == nullptr || from == nullptr) {
    return;
  }
  if (from->count < TSG_DIAL_DIGITS) {
    std::memcpy(to, from, sizeof *to);
  } else {
    to->count = 0;
  }
}

// Compares only as many digits as the shorter address has, and reports that length in *n. So 911
// against 9115 gives 0 with *n = 3, and an empty address matches any other.
int tsg_dial_addr_match(const tsg_dial_addr* a, const tsg_dial_addr* b, int* n) {
  const int ca = countOf(a);
  const int cb = countOf(b);
  const int m = ca < cb ? ca : cb;
  if (n != nullptr) {
    *n = m;
  }
  for (int i = 0; i < m; ++i) {
    if (a->digits[i] != b->digits[i]) {
      return static_cast<int>(a->digits[i]) - static_cast<int>(b->digits[i]);
    }
  }
  return 0;
}

int tsg_dial_addr_compare(const tsg_dial_addr* a, const tsg_dial_addr* b) {
  int n = TSG_DIAL_DIGITS;
  return tsg_dial_addr_match(a, b, &n);
}

// Appends all of b or nothing: the joined length must stay below TSG_DIAL_DIGITS. A result of 0
// means either no room or an empty b.
int tsg_dial_addr_append(tsg_dial_addr* a, const tsg_dial_addr* b) {
  const int ca = countOf(a);
  const int cb = countOf(b);
  if (ca + cb >= TSG_DIAL_DIGITS) {
    return 0;
  }
  std::memcpy(a->digits + ca, b->digits, static_cast<size_t>(cb));
  a->count = static_cast<uint8_t>(ca + cb);
  return cb;
}

// Cuts n down to what is left: with 7 digits, start 3 and n 10, it takes 4. The two blocks must
// not overlap, as memcpy requires.
int tsg_dial_addr_extract(const tsg_dial_addr* from, tsg_dial_addr* to, int start, int n) {
  const int c = countOf(from);
  if (start < 0 || start > c || n <= 0) {
    to->count = 0;
    return 0;
  }
  const int take = n < c - start ? n : c - start;
  std::memcpy(to->digits, from->digits + start, static_cast<size_t>(take));
  to->count = static_cast<uint8_t>(take);
  return take;
}
