// The 10 ms key-matrix scan: detection, debounce, long press and repeat
// counting at interrupt level; only presses and releases reach the
// application's handlers.
#include "board_internal.h"
#include "app/app.h"
#include "keypad.h"
#include "os/console.h"
#include "os/kernel.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

// Turns the column levels of the key matrix into debounced key events. The timer interrupt enters
// timer_func_10ms, which counts the tick and runs tvr_keypad_scan; that polls once, splits the
// code into event, column and row, and calls the handlers in kp_slot. The key being followed lives
// in kp_scan between polls, so a second key is not looked for until the first is released.
// kpad_drv_init starts the scan; kpad_drv_task polls the same state from a task and therefore
// refuses to run beside the timer.
uint32_t timer1_count = 0;

namespace {

constexpr uint32_t KPAD_TIMER_BASE = TIMER16_KEYS_BASE;
constexpr int KPAD_TIMER_LINE = 6;
constexpr int KPAD_RESET_LINE = 4;
constexpr uint32_t KPAD_DEBOUNCE = 5;
constexpr uint16_t col_map = 0xFF00;
constexpr uint16_t row_map = 0x00FF;
constexpr int KPAD_SETTLE_ROUNDS = 40;

constexpr int16_t KP_IDLE = 0;
constexpr int16_t KP_PRESSED = 1;
constexpr int16_t KP_LONG = 2;
constexpr int16_t KP_DEBOUNCE = 3;
// Thresholds count scans, so their length follows the polling pace: at 10 ms, 3 scans are 30 ms,
// 42 are 420 ms and 30 are 300 ms.
constexpr int16_t KP_PRESS_COUNT = 3;
constexpr int16_t KP_LONG_COUNT = 42;
constexpr int16_t KP_REPEAT_COUNT = 30;
constexpr uint32_t KP_RELEASE_COUNT = 3;

// Scan state, touched only by the timer interrupt (and the debug loop).
struct kpad_scan_state {
  int16_t state;
  int16_t press_cnt;
  uint32_t release_cnt;
  uint32_t current; // (column << 8) | row
  int8_t row;
  int8_t col;
  uint32_t col_bit;
};
kpad_scan_state kp_scan{};

// A null down marks the slot as free; up may be null, and releases are then dropped.
struct kpad_callback_slot {
  KPAD_DOWN_FN down;
  KPAD_UP_FN up;
};
kpad_callback_slot kp_slot{};

TI_KPAD_HAL* kp_handle = nullptr;
bool kp_scan_running = false;

// The matrix needs a moment after a row changes before the column settles.
volatile int kp_settle_round = 0;
void settle() {
  for (int i = 0; i < KPAD_SETTLE_ROUNDS; ++i) {
    // The volatile store keeps the compiler from removing an otherwise empty loop.
    kp_settle_round = i;
  }
}

// Drives only one row high and reads whether the column follows it.
bool columnFollowsRow(TI_KPAD_HAL* h, uint32_t rowIndex, uint32_t colBit) {
  chipRegWrite32(h->reg_output, 1U << h->row_bit[rowIndex]);
  settle();
  const bool high = (chipRegRead32(h->reg_input) & colBit) != 0;
  // Outputs go back to 0 because the next poll recognises a pressed key by its column being pulled
  // low.
  chipRegWrite32(h->reg_output, 0);
  return high;
}

void timerIsr(os_arg_t /*unused*/) { timer_func_10ms(); }

// Leaves current and col_bit as they are, so tvr_kpad_poll goes on reporting the last column in
// det_col_bit until another key is detected.
void resetCounters() {
  kp_scan.state = KP_IDLE;
  kp_scan.press_cnt = 0;
  kp_scan.release_cnt = 0;
}

int32_t detect(TI_KPAD_HAL* h, uint32_t active) {
  // the highest-numbered active column wins
  uint32_t bits = active >> h->col_bit[0];
  uint32_t col = 0;
  // Shifts the next column's bit down to position 0 until nothing is left above it. With col_bit
  // 8, 9, 10 and active 0x0500, bits goes 5, 2, 1 and col ends at 2. The num_cols test keeps col +
  // 1 inside the table.
  while (bits > 1 && col + 1 < h->num_cols) {
    bits >>= h->col_bit[col + 1] - h->col_bit[col];
    ++col;
  }
  const uint32_t colBit = 1U << h->col_bit[col];
  for (uint32_t row = 0; row < h->num_rows; ++row) {
    if (columnFollowsRow(h, row, colBit)) {
      kp_scan.col_bit = colBit;
      kp_scan.current = (col << 8) | row;
      kp_scan.row = static_cast<int8_t>(row);
      kp_scan.col = static_cast<int8_t>(col);
      kp_scan.state = KP_DEBOUNCE;
      return static_cast<int32_t>(kp_scan.current);
    }
  }
  return -1; // no single row answers (two keys of one column)
}

// Probes just the remembered row and column. A key detected on scan 0 and answering without a miss
// is reported as pressed on scan 3, as long on scan 45 and as repeating on scans 75, 105 and so
// on.
int32_t follow(TI_KPAD_HAL* h, uint32_t active) {
  int32_t reading = -1;
  if ((active & kp_scan.col_bit) != 0 &&
      columnFollowsRow(h, static_cast<uint32_t>(kp_scan.row), kp_scan.col_bit)) {
    reading = static_cast<int32_t>(kp_scan.current);
  }
  const auto current = static_cast<int32_t>(kp_scan.current);
  if (active != 0 && reading == current) {
    switch (kp_scan.state) {
    case KP_DEBOUNCE:
      if (++kp_scan.press_cnt >= KP_PRESS_COUNT) {
        kp_scan.state = KP_PRESSED;
        kp_scan.press_cnt = 0;
        return current | (KPAD_EVENT_PRESS << 16);
      }
      return reading;
    case KP_PRESSED:
      if (++kp_scan.press_cnt >= KP_LONG_COUNT) {
        kp_scan.state = KP_LONG;
        kp_scan.press_cnt = 0;
        return current | (KPAD_EVENT_LONG << 16);
      }
      return reading;
    default: // long
      if (++kp_scan.press_cnt >= KP_REPEAT_COUNT) {
        kp_scan.press_cnt = 0;
        return current | (KPAD_EVENT_REPEAT << 16);
      }
      return reading;
    }
  }
  if (kp_scan.state == KP_PRESSED || kp_scan.state == KP_LONG) {
    // misses need not be consecutive: only a release or a bounce clears the count
    if (++kp_scan.release_cnt >= KP_RELEASE_COUNT) {
      resetCounters();
      return current | (KPAD_EVENT_RELEASE << 16);
    }
    return reading;
  }
  resetCounters(); // a bounce while debouncing
  return reading;
}

} // namespace

void kpad_drv_power_on() {
  timer1_count = 0;
  kp_scan = kpad_scan_state{};
  kp_slot = kpad_callback_slot{};
  kp_handle = nullptr;
  kp_scan_running = false;
}

// The input is read before any probe, because detect and follow rewrite reg_output and so change
// the column levels. Gives -1 when no key answers, the plain key code on detection or while a key
// is held without news, and otherwise the code with an event from bit 16 up.
int32_t tvr_kpad_poll(TI_KPAD_HAL* h) {
  const uint32_t input = chipRegRead32(h->reg_input);
  const uint32_t active = ~input & h->col_mask; // a pressed key pulls its column low
  chipRegWrite32(h->reg_ctrl, chipRegRead32(h->reg_ctrl) & 0xFFFFU);
  int32_t result = -1;
  if (kp_scan.state == KP_IDLE) {
    if (active != 0) {
      result = detect(h, active);
    }
  } else {
    result = follow(h, active);
  }
  h->last_input = input;
  h->det_col_bit = kp_scan.col_bit;
  return result;
}

void tvr_keypad_scan() {
  if (kp_handle == nullptr) {
    return;
  }
  const int32_t code = tvr_kpad_poll(kp_handle);
  if (code < 0) {
    return;
  }
  // Example: 0x20203 is event 2, a release, of column 2, row 3. Detection, long and repeat codes
  // match neither branch below and are dropped.
  const int event = code >> 16;
  const int col = (code >> 8) & 0xFF;
  const int row = code & 0xFF;
  if (event == KPAD_EVENT_PRESS && kp_slot.down != nullptr) {
    kp_slot.down(row, col);
  } else if (event == KPAD_EVENT_RELEASE && kp_slot.up != nullptr) {
    kp_slot.up(row, col, KPAD_RELEASE_DURATION);
  }
}

void timer_func_10ms() {
  ++timer1_count;
  tvr_keypad_scan();
  if (timer1_count % 3 == 0) {
    new_titan_hookswitch_scan();
  }
}

int kpad_drv_init(uint32_t base, uint32_t clock, int /*unused1*/, int /*unused2*/) {
  // Started once: a second start would connect the interrupt again and reset
  // the controller in the middle of a scan.
  if (kp_scan_running) {
    return 0;
  }
  const TI_KPAD_HAL_PARAMS params{base, KPAD_DEBOUNCE, clock, col_map, row_map};
  kp_handle = ti_kpad_hal_init(&params);
  if (kp_handle == nullptr) {
    osPrintf("[KEYPAD] key controller set-up failed\n");
    return 0;
  }
  ti_kpad_hal_start(kp_handle);
  // The slot is filled before the interrupt is enabled, so the first tick already finds its
  // handlers. This also makes kpad_drv_open give -1 until kpad_drv_close is called.
  kp_slot.down = KeypadDownHandler;
  kp_slot.up = KeypadUpHandler;
  tnetv1050_reset_ctrl(KPAD_RESET_LINE, 0);
  tnetv1050_reset_ctrl(KPAD_RESET_LINE, 1);
  sysHwIntConnect(KPAD_TIMER_LINE, timerIsr, 0);
  sysHwIntEnable(KPAD_TIMER_LINE);
  timer16_set_params(KPAD_TIMER_BASE, clock, TIMER16_MODE_RELOAD, 10000);
  timer16_ctrl(KPAD_TIMER_BASE, 1);
  titan_hookswitch_dev_init();
  titan_hookswitch_callback_install(myHookSwitchHandler);
  kp_scan_running = true;
  return 0;
}

int kpad_drv_open(KPAD_DOWN_FN down, KPAD_UP_FN up) {
  if (down == nullptr || kp_slot.down != nullptr) {
    return -1;
  }
  kp_slot.down = down;
  kp_slot.up = up;
  return 0;
}

int kpad_drv_close(int index) {
  if (index != 0 || kp_slot.down == nullptr) {
    return -1;
  }
  kp_slot.down = nullptr;
  return 0;
}

int kpad_drv_task() {
  if (kp_scan_running) {
    osPrintf("kpad_drv_task: the 10 ms scan owns the key matrix\n");
    return -1;
  }
  if (kp_handle == nullptr) {
    const TI_KPAD_HAL_PARAMS params{TI_KPAD_BASE, KPAD_DEBOUNCE, tnetv1050_vbus_freq, col_map, row_map};
    kp_handle = ti_kpad_hal_init(&params);
    if (kp_handle == nullptr) {
      return -1;
    }
    ti_kpad_hal_start(kp_handle);
  }
  // Calls tvr_kpad_poll directly, so the handlers in the slot are not involved. The thresholds now
  // count these slower polls: a press is printed about 300 ms after detection instead of 30 ms.
  for (;;) {
    taskDelay(50);
    const int32_t code = tvr_kpad_poll(kp_handle);
    if (code < 0) {
      continue;
    }
    const int col = (code >> 8) & 0xFF;
    const int row = code & 0xFF;
    switch (code >> 16) {
    case KPAD_EVENT_PRESS:
      osPrintf("p[%d][%d]\n", col, row);
      break;
    case KPAD_EVENT_RELEASE:
      osPrintf("release[col=%d][row=%d]\n", col, row);
      break;
    case KPAD_EVENT_LONG:
      osPrintf("long[col=%d][row=%d]\n", col, row);
      break;
    case KPAD_EVENT_REPEAT:
      osPrintf("cont[col=%d][row=%d]\n", col, row);
      break;
    default:
      break;
    }
  }
}

uint32_t currentTime() {
  timespec ts{};
  osTimeOfDay(&ts);
  // The sum is formed in 64 bits and then cut to 32, so it wraps after about 49.7 days: 4294968 s
  // gives 704.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000U +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000U);
}

void* os_platform_malloc(uint32_t size) { return std::malloc(size); }

void os_platform_free(void* p) { std::free(p); }

void* os_platform_memset(void* p, int value, uint32_t n) { return std::memset(p, value, n); }
