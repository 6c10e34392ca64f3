// The trace ("spy") facility: lines under per-module keys and levels,
// formatted by the caller into a block of the "DGSG" pool and printed by the
// task "XSPY". Tracing never blocks; lost lines are counted and reported
// before the next line that gets through.
#pragma once

#include <cstddef>
#include <cstdint>

// Levels.
inline constexpr uint32_t INFO = 0;
inline constexpr uint32_t ENTER = 1;
inline constexpr uint32_t EVENT = 2;
inline constexpr uint32_t MINOR = 3;
inline constexpr uint32_t MAJOR = 4;
inline constexpr uint32_t FATAL = 5;
inline constexpr uint32_t OFF = 6;

inline constexpr uint32_t MX_SPY_KEYS = 75;

struct MXSpyEntry {
  const char* name; // "" ends the table
  uint32_t index;
  uint32_t level;
  uint32_t destination; // shown as "dbgPort", routes nothing
};

struct MXSpyLevelDesc {
  const char* name;
  const char* description;
};

extern MXSpyEntry MXSpyTable[MX_SPY_KEYS];
extern uint32_t MXSpyInitLevel[MX_SPY_KEYS];
extern uint32_t zizSpyDiscardCount;

// Registers a key under an upper-cased copy of name (the caller's text is
// not touched). Gives the index of an entry of that name, or the new one;
// 0 when the table is full.
uint16_t ql_spy_table_add_entry(const char* name, uint32_t level, uint32_t destination);
uint16_t ql_spy_table_add_entry_p(const char* name, uint32_t level, uint32_t destination);

// 0 (passed, filtered or lost for lack of a block), 9 (queue full, line
// lost) or 18 (formatting failed, line lost).
uint32_t Xspy(uint32_t key, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same without the system-level filter; levels 1 and 2 are marked.
uint32_t Xspy_p(uint32_t key, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Key 0 sets every key of the table. Keys of 75 or more are ignored.
uint32_t XspySetLevel(uint32_t key, uint32_t level);
uint32_t XspyGetLevel(uint32_t key); // OFF for an invalid key
uint32_t XspySetDest(uint32_t key, uint32_t destination);
uint32_t XspyGetDest(uint32_t key);
const MXSpyEntry* MXSpyKeyInfo(uint32_t key);          // NULL for an invalid key
const MXSpyLevelDesc* MXSpyLevelsDesc(uint32_t level); // empty text above OFF
uint32_t ql_spy_table_set_entry(uint32_t key, uint32_t level);
const char* ql_spy_get_name(uint32_t key);
// Index from 1 on of an entry with that name (any case), 0 when none.
uint32_t SpyKeyFromName(const char* text);
// The first level whose name the text (any case) contains, or -1.
int SpyLevelFromName(const char* text);
void ql_spy_reset_levels();

void ql_spy_key_hdr_show();
// 1 when the key's line was printed, 0 for an entry without a name.
int ql_spy_key_show(uint32_t key);
void ql_spy_table_display();

// Debug output to the console.
int XdbgPutS(const char* text);
int XdbgPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a buffer of size bytes (always terminated); gives the length
// written.
int Xsprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "HH:MM:SS[mmm]" (13 characters and a NUL); 1, or 0 when the clock cannot
// be read.
int time_xspy_show(char* buffer);

// Where the system trace level comes from (the configuration record's
// byte); without a source tracing is off (level 6).
void mvxSpySetSysLevelSource(uint8_t (*source)());

void mvxDbgInit();
void mvxDbgTerm();
