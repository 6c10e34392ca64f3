// Dial addresses: the digits of a telephone number as values.
// 0-9 digits, 10-13 "a"-"d", 14 "*", 15 "#", 128 pause (","), 129 "!", 127 "%".
#pragma once

#include <cstdint>

inline constexpr uint8_t TSG_DIAL_DIGITS = 30;
inline constexpr uint8_t TSG_DIAL_PAUSE = 128;
inline constexpr uint8_t TSG_DIAL_NONE = 255;

struct tsg_dial_addr {
  uint8_t count;
  uint8_t digits[TSG_DIAL_DIGITS];
};
static_assert(sizeof(tsg_dial_addr) == 31);

// The digit value of a character, 255 for any other.
uint8_t tsg_ascii_to_dial_digit(char c);
// The character of a digit value, 0 for a value without one.
char tsg_dial_digit_to_ascii(uint8_t d);
// Takes up to 30 valid characters, skipping the others; gives the count.
int tsg_ascii_to_dial_addr(const char* text, tsg_dial_addr* address);
// Writes digits 0-15 and pauses as text with a NUL (text holds 31 bytes);
// 1 when a pointer is NULL, else the length written (0 for an empty address).
int tsg_dial_addr_to_ascii(const tsg_dial_addr* address, char* text);
// A count of 30 or more copies as an empty address.
void tsg_copy_dial_addr(tsg_dial_addr* to, const tsg_dial_addr* from);
int tsg_dial_addr_compare(const tsg_dial_addr* a, const tsg_dial_addr* b);
// n = the smaller count; 0 when the first n digits are equal, else the
// difference of the first unequal digits.
int tsg_dial_addr_match(const tsg_dial_addr* a, const tsg_dial_addr* b, int* n);
// Appends b when the total stays below 30: gives b's count, else 0.
int tsg_dial_addr_append(tsg_dial_addr* a, const tsg_dial_addr* b);
// At most n digits from position start; gives the count copied.
int tsg_dial_addr_extract(const tsg_dial_addr* from, tsg_dial_addr* to, int start, int n);
