// The key map and the key and hook reports. The board's 10 ms scan calls
// the handlers at interrupt level with matrix positions; they turn them
// into key ids and post UIU events to "MAIQ", except while an upgrade
// holds the busy word. The handlers themselves are declared with the
// board's scan (board/keypad.h): KeypadDownHandler, KeypadUpHandler,
// hook_report, set_key_mapping.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t KEY_ID_FIRST = 0x40;
inline constexpr uint32_t KEY_ID_NONE = 0x90; // ends a key map; a position the map does not hold
inline constexpr int KEY_MAP_ENTRIES = 128;

// Hook states of the hook-switch scan.
inline constexpr int HOOK_STATE_ON = 1;
inline constexpr int HOOK_STATE_OFF = 2;

struct key_map_entry {
  uint32_t key;
  uint16_t row;
  uint16_t column;
};

// The built-in map, and the working copy the look-up uses.
extern const std::array<key_map_entry, KEY_MAP_ENTRIES> g_keymap_m3817;
extern std::array<key_map_entry, KEY_MAP_ENTRIES> g_keymap;

uint8_t GetKeyPadByRowColumn(uint32_t row, uint32_t column);
void key_down_report(uint32_t key);
void key_up_report(uint32_t key, uint32_t duration);
