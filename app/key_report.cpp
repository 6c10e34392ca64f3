// Key map, key and hook reports. Everything but set_key_mapping runs at
// interrupt level: no blocking, output only through the deferred logger.
#include "key_report.h"

#include "app_internal.h"
#include "appmain.h"
#include "app/app.h"
#include "upgrade/upgrade.h"
#include "board/board.h"
#include "os/log.h"

#include <array>

namespace {

// Turns key-matrix positions into key ids and passes key and hook changes on as UIU events. The
// keypad handlers look a position up in g_keymap, log the result and call the matching report
// function, which posts the event unless an upgrade is busy. set_key_mapping must fill g_keymap
// from the constant map built here before look-ups give useful ids. A failed post is logged and
// dropped, not retried.
constexpr std::array<key_map_entry, KEY_MAP_ENTRIES> built_in_map() {
  std::array<key_map_entry, KEY_MAP_ENTRIES> m{};
  for (uint32_t id = 0; id < 64; ++id) {
    // Row is the low three bits of the index and column the rest: index 19 gives key 0x53 at row
    // 3, column 2.
    m[id] = {KEY_ID_FIRST + id, static_cast<uint16_t>(id % 8), static_cast<uint16_t>(id / 8)};
  }
  m[64] = {KEY_ID_NONE, 0, 0};
  return m;
}

// Read afresh by each report, so the down and the up of one key press are held back independently.
bool upgrade_running() { return upgrade_param.busy != 0; }

} // namespace

// The 64 keys in id order (0x40 + row + 8 x column), then the terminator.
const std::array<key_map_entry, KEY_MAP_ENTRIES> g_keymap_m3817 = built_in_map();
std::array<key_map_entry, KEY_MAP_ENTRIES> g_keymap{};

void set_key_mapping() { g_keymap = g_keymap_m3817; }

// Scans in map order up to the terminator, so the first entry for a position wins. Row and column
// are narrowed to 16 bits to match the entry fields. A position not in the map gives 0x90, which
// still fits the returned byte.
uint8_t GetKeyPadByRowColumn(uint32_t row, uint32_t column) {
  const auto r = static_cast<uint16_t>(row);
  const auto c = static_cast<uint16_t>(column);
  for (const key_map_entry& e : g_keymap) {
    if (e.key == KEY_ID_NONE) {
      break;
    }
    if (e.row == r && e.column == c) {
      return static_cast<uint8_t>(e.key);
    }
  }
  return static_cast<uint8_t>(KEY_ID_NONE);
}

// An unmapped position is still reported, with key 0x90 (144 in the log).
int KeypadDownHandler(int row, int column) {
  const uint8_t key =
      GetKeyPadByRowColumn(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
  logMsg("[KEYPAD]Down(row:%d, col:%d), key=%d\n", row, column, key);
  key_down_report(key);
  return 0;
}

int KeypadUpHandler(int row, int column, int duration) {
  const uint8_t key =
      GetKeyPadByRowColumn(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
  logMsg("[KEYPAD]UP(row:%d, col:%d, duration:%d), key=%d\n", row, column, duration, key);
  key_up_report(key, static_cast<uint32_t>(duration));
  return 0;
}

void key_down_report(uint32_t key) {
  if (upgrade_running()) {
    return;
  }
  if (cm_send_to_uiu_message(UIU_EVENT_KEY_DOWN, key & 0xFF, 0) == 0) {
    logMsg("Can't send UIU_EVENT_KEY_DOWN message\n");
  }
}

void key_up_report(uint32_t key, uint32_t duration) {
  if (upgrade_running()) {
    return;
  }
  if (cm_send_to_uiu_message(UIU_EVENT_KEY_UP, key & 0xFF, duration) == 0) {
    logMsg("Can't send UIU_EVENT_KEY_UP message\n");
  }
}

// States other than HOOK_STATE_ON and HOOK_STATE_OFF are ignored without a log line.
void hook_report(int state) {
  if (upgrade_running()) {
    return;
  }
  if (state == HOOK_STATE_ON) {
    if (cm_send_to_uiu_message(UIU_EVENT_HOOK_ON, 0, 0) == 0) {
      logMsg("Can't send UIU_EVENT_HOOK_ON message\n");
    }
  } else if (state == HOOK_STATE_OFF) {
    if (cm_send_to_uiu_message(UIU_EVENT_HOOK_OFF, 0, 0) == 0) {
      logMsg("Can't send UIU_EVENT_HOOK_OFF message\n");
    }
  }
}

// Clears the terminator too, so set_key_mapping has to run again before the next look-up.
void key_report_power_on() { g_keymap = {}; }
