// The key-matrix controller: a port whose row bits drive the matrix rows
// and whose column bits read the columns, held high. A held key connects
// its row to its column, so a column reads low while one of its held keys
// has its row driven low.
#include "chip/chip_model.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace chip {

namespace {

// Simulates the key matrix around one table of held keys, kept in the shared model under its lock.
// Presses arrive through chipKeySet or as a timed tap, which presses at interrupt level and leaves
// the release to that key's own watchdog; createTaps must therefore run before the first tap.
// Reading the input register recomputes the columns from the table and the row output. The
// register handlers take no lock themselves and return false for an address they do not handle or
// before ti_kpad_hal_init.
constexpr uint32_t kRegCtrl = 0x00;
constexpr uint32_t kRegDebounce = 0x04;
constexpr uint32_t kRegInput = 0x08;
constexpr uint32_t kRegOutput = 0x0C;

// Lists the set bits in ascending order: mask 0x0105 gives 0, 2, 8 and returns 3. Entries past the
// count are left alone, and bits needs room for 16.
uint32_t bitList(uint16_t mask, uint8_t* bits) {
  uint32_t n = 0;
  for (uint8_t b = 0; b < 16; ++b) {
    if ((mask & (1U << b)) != 0) {
      bits[n++] = b;
    }
  }
  return n;
}

// Row 3, column 2 gives 19; the remainder and quotient by CHIP_KEY_ROWS undo it.
int keyIndex(int row, int col) { return row + CHIP_KEY_ROWS * col; }

bool positionOk(int row, int col) {
  return row >= 0 && row < CHIP_KEY_ROWS && col >= 0 && col < CHIP_KEY_COLS;
}

void tapEnd(os_arg_t index) {
  chipKeySet(static_cast<int>(index) % CHIP_KEY_ROWS, static_cast<int>(index) / CHIP_KEY_ROWS, 0);
}

// Interrupt level: press, and let go after the given ticks.
void tapStart(os_arg_t packed) {
  // Undoes the packing in chipKeyTap: 0x513 is key 19 for 5 ticks.
  const int index = static_cast<int>(packed & 0xFF);
  const int ticks = static_cast<int>(packed >> 8);
  Model& md = model();
  WDOG_ID wd = nullptr;
  {
    const Lock lk(md.m);
    md.held[static_cast<size_t>(index % CHIP_KEY_ROWS)][static_cast<size_t>(index / CHIP_KEY_ROWS)] =
        true;
    wd = md.tapWd[static_cast<size_t>(index)];
  }
  // One watchdog per key lets taps on different keys overlap without cutting each other short.
  wdStart(wd, ticks, tapEnd, index);
}

} // namespace

void resetKpad(Model& md) {
  // The held keys stay as they are, since they belong to the matrix and not to the controller.
  md.kpad = Kpad{};
}

// Echoes the row outputs, then raises each column that no held key pulls low. With rows on bits
// 0-7, columns on bits 8-15, output 0xFE and the key at row 0, column 1 held, the word is 0xFDFE.
uint32_t kpadInput(const Model& md) {
  const TI_KPAD_HAL& h = md.kpad.hal;
  uint32_t word = md.kpad.output & h.row_mask;
  for (uint32_t c = 0; c < h.num_cols; ++c) {
    bool low = false;
    // The masks may name up to 16 rows or columns; the bounds keep the index inside the matrix,
    // and surplus columns read high.
    for (uint32_t r = 0; r < h.num_rows && c < CHIP_KEY_COLS; ++r) {
      if (r < CHIP_KEY_ROWS && md.held[r][c] && (md.kpad.output & (1U << h.row_bit[r])) == 0) {
        low = true;
      }
    }
    if (!low) {
      word |= 1U << h.col_bit[c];
    }
  }
  return word;
}

bool kpadRegRead(Model& md, uint32_t address, uint32_t* value) {
  if (!md.kpad.initialised || address < TI_KPAD_BASE || address > TI_KPAD_BASE + kRegOutput) {
    return false;
  }
  switch (address - TI_KPAD_BASE) {
  case kRegCtrl:
    *value = md.kpad.ctrl;
    return true;
  case kRegDebounce:
    *value = md.kpad.debounce;
    return true;
  case kRegInput:
    *value = kpadInput(md);
    return true;
  case kRegOutput:
    *value = md.kpad.output;
    return true;
  default:
    return false;
  }
}

bool kpadRegWrite(Model& md, uint32_t address, uint32_t value) {
  if (!md.kpad.initialised || address < TI_KPAD_BASE || address > TI_KPAD_BASE + kRegOutput) {
    return false;
  }
  switch (address - TI_KPAD_BASE) {
  case kRegCtrl:
    md.kpad.ctrl = value;
    return true;
  case kRegDebounce:
    md.kpad.debounce = value;
    return true;
  case kRegInput:
    // Returns true although the value is dropped, because the address is still the controller's.
    return true; // read-only
  case kRegOutput:
    md.kpad.output = value & md.kpad.hal.row_mask;
    return true;
  default:
    return false;
  }
}

void createTaps(Model& md) {
  std::array<WDOG_ID, CHIP_KEY_ROWS * CHIP_KEY_COLS> wds{};
  for (WDOG_ID& wd : wds) {
    // The watchdogs are made before the lock is taken, then installed as one set.
    wd = wdCreate();
  }
  const Lock lk(md.m);
  md.tapWd = wds;
}

} // namespace chip

using namespace chip;

TI_KPAD_HAL* ti_kpad_hal_init(const TI_KPAD_HAL_PARAMS* params) {
  if (params == nullptr || params->base != TI_KPAD_BASE || params->ref_clock == 0 ||
      params->col_map == 0 || params->row_map == 0 || (params->col_map & params->row_map) != 0) {
    return nullptr;
  }
  Model& md = model();
  const Lock lk(md.m);
  // Clears the bit lists too, since bitList would leave old entries behind a shorter new list.
  resetKpad(md);
  TI_KPAD_HAL& h = md.kpad.hal;
  h.base = params->base;
  h.col_mask = params->col_map;
  h.row_mask = params->row_map;
  h.num_cols = bitList(params->col_map, h.col_bit);
  h.num_rows = bitList(params->row_map, h.row_bit);
  h.reg_ctrl = params->base + kRegCtrl;
  h.reg_input = params->base + kRegInput;
  h.reg_output = params->base + kRegOutput;
  md.kpad.debounce = params->debounce;
  md.kpad.initialised = true;
  // The matrix is the controller's now: whoever held a key through the
  // power-on lets it go.
  for (const int id : md.bootKeys) {
    // Key ids start at 0x40: 0x53 becomes 19, which is row 3, column 2.
    const int n = id - 0x40;
    md.held[static_cast<size_t>(n % CHIP_KEY_ROWS)][static_cast<size_t>(n / CHIP_KEY_ROWS)] = false;
  }
  // Emptied so that a second set-up does not release keys pressed since.
  md.bootKeys.clear();
  return &h;
}

int ti_kpad_hal_start(TI_KPAD_HAL* handle) {
  Model& md = model();
  const Lock lk(md.m);
  // The address is compared before the handle is read, so a null or foreign pointer is never
  // followed.
  if (handle != &md.kpad.hal || !md.kpad.initialised) {
    return -1;
  }
  // The column mask fills the upper half and bit 0 is set: mask 0xFF00 gives 0xFF000001.
  md.kpad.ctrl = (static_cast<uint32_t>(handle->col_mask) << 16) | 1U;
  return 0;
}

int chipKeySet(int row, int col, int held) {
  if (!positionOk(row, col)) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  md.held[static_cast<size_t>(row)][static_cast<size_t>(col)] = held != 0;
  return 0;
}

int chipKeyHeld(int row, int col) {
  if (!positionOk(row, col)) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  return md.held[static_cast<size_t>(row)][static_cast<size_t>(col)] ? 1 : 0;
}

// Running tap watchdogs are not stopped; they still fire and release their keys later.
void chipKeyReleaseAll() {
  Model& md = model();
  const Lock lk(md.m);
  for (auto& row : md.held) {
    row.fill(false);
  }
}

int chipKeyTap(int row, int col, unsigned ms) {
  if (!positionOk(row, col) || ms == 0 || ms > 60000) {
    return -1;
  }
  Model& md = model();
  {
    // The lock ends with this block because tapStart takes it again.
    const Lock lk(md.m);
    if (!md.powered) {
      return -1;
    }
  }
  const uint64_t rate = static_cast<uint64_t>(sysClkRateGet());
  // Rounds up so that a short tap lasts at least one tick: at 60 ticks a second, 20 ms becomes 2
  // ticks and 1 ms becomes 1.
  const auto ticks = static_cast<os_arg_t>((ms * rate + 999) / 1000);
  osIntRaise(tapStart, (ticks << 8) | keyIndex(row, col));
  return 0;
}

// Both "0x53" and "83" give row 3, column 2. Leading spaces and signs are refused here because
// strtoul would accept them. On failure row and col are left unwritten.
bool chipKeyParse(const std::string& text, int* row, int* col) {
  if (text.empty() || text.size() > 8 || std::isspace(static_cast<unsigned char>(text[0])) != 0 ||
      text[0] == '-' || text[0] == '+') {
    return false;
  }
  // decimal or 0x hexadecimal; a leading 0 is not octal
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || id < 0x40 || id > 0x7F) {
    return false;
  }
  const int n = static_cast<int>(id) - 0x40;
  *row = n % CHIP_KEY_ROWS;
  *col = n / CHIP_KEY_ROWS;
  return true;
}

// Empty text succeeds with no ids, and one trailing comma is accepted, but an empty item elsewhere
// fails. Duplicates are kept. On failure the list is emptied and bad holds the offending item.
bool chipKeyListParse(const std::string& text, std::vector<int>* ids, std::string* bad) {
  ids->clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) {
      comma = text.size();
    }
    const std::string item = text.substr(at, comma - at);
    int row = 0;
    int col = 0;
    if (!chipKeyParse(item, &row, &col)) {
      *bad = item;
      ids->clear();
      return false;
    }
    ids->push_back(chipKeyId(row, col));
    // Without a further comma this lands past the end and stops the loop.
    at = comma + 1;
  }
  return true;
}

std::vector<int> chipBootKeys() {
  Model& md = model();
  const Lock lk(md.m);
  // Returns a copy, which is empty once ti_kpad_hal_init has released the boot keys.
  return md.bootKeys;
}
