// GPIO pins and what the board wires to them: the hook switch on pin 0, the
// key matrix while pin-multiplex group 5 lends it to the GPIO block, LEDs
// 52-63, and the external watchdog's input on pin 51. Also the LED state of
// the whole board, read by the control socket.
#include "chip/chip_model.h"

#include <utility>

namespace chip {

namespace {

// Works out pin levels on demand from the shared model, and finds LED and watchdog-input changes
// by comparing against the last recorded state. The pin setters alter a pin under the model lock,
// then hand that lock to afterPinChange, which records the differences and unlocks before calling
// out. Observers live under a separate mutex and are copied before use, so callbacks run with
// neither lock held here.
constexpr int kMatrixGroup = 5;
constexpr int kFirstRowPin = 8;
constexpr int kFirstColPin = 16;
constexpr int kHookPin = 0;
constexpr int kFeedPin = 51;

// GPIO pins of LEDs 52-63.
constexpr std::array<int, CHIP_LEDS - CHIP_LED_REGS> kLedPins = {44, 45, 46, 47, 41, 42,
                                                                 49, 40, 48, 50, 2,  3};

ChipMutex g_obsM;
std::function<void(int, int)> g_gpioObserver;
std::function<void(int, int)> g_ledObserver;

// An input, or a pin given to its other function, drives nothing even if its stored output is 0.
bool drivenLow(const Pin& p) { return p.gpio && !p.input && p.out == 0; }

// The order of the tests is the precedence: an output reads back its own drive, even on pin 0,
// before the hook or matrix counts. The caller holds the model lock and has checked the range.
int padLevel(const Model& md, int pin) {
  const Pin& p = md.pins[static_cast<size_t>(pin)];
  if (p.gpio && !p.input) {
    return p.out;
  }
  if (pin == kHookPin) {
    return md.hookLevel;
  }
  const int col = pin - kFirstColPin;
  if ((md.pinmux & (1U << kMatrixGroup)) != 0 && col >= 0 && col < CHIP_KEY_COLS) {
    for (int row = 0; row < CHIP_KEY_ROWS; ++row) {
      // With the key at row 3, column 2 held, pin 18 reads 0 while pin 11 is an output at 0.
      if (md.held[static_cast<size_t>(row)][static_cast<size_t>(col)] &&
          drivenLow(md.pins[static_cast<size_t>(kFirstRowPin + row)])) {
        return 0;
      }
    }
  }
  return 1; // pulled up
}

bool ledLitNow(const Model& md, int led) {
  if (led < static_cast<int>(CHIP_LED_REGS)) {
    return (md.ledReg[static_cast<size_t>(led)] & 0x8000U) == 0;
  }
  return drivenLow(md.pins[static_cast<size_t>(kLedPins[static_cast<size_t>(led) - CHIP_LED_REGS])]);
}

} // namespace

// Takes the model locked and returns with it unlocked, so callers must not touch the model
// afterwards.
void afterPinChange(Lock& lk, Model& md) {
  std::array<int, CHIP_LEDS> changed{};
  int n = 0;
  for (int led = 0; led < CHIP_LEDS; ++led) {
    const bool lit = ledLitNow(md, led);
    if (lit != md.ledLit[static_cast<size_t>(led)]) {
      md.ledLit[static_cast<size_t>(led)] = lit;
      // Bit 8 carries the new state above the LED number: LED 52 lit is 0x134.
      changed[static_cast<size_t>(n++)] = lit ? led | 0x100 : led;
    }
  }
  const int feed = padLevel(md, kFeedPin);
  const bool fed = feed != md.ext.level;
  md.ext.level = feed;
  // Callbacks may query the model, which takes this lock again.
  lk.unlock();
  if (n > 0) {
    std::function<void(int, int)> obs;
    {
      const ChipGuard g(g_obsM);
      obs = g_ledObserver;
    }
    for (int i = 0; i < n; ++i) {
      const int led = changed[static_cast<size_t>(i)] & 0xFF;
      const int lit = (changed[static_cast<size_t>(i)] >> 8) & 1;
      controlLedChanged(led, lit);
      if (obs) {
        obs(led, lit);
      }
    }
  }
  if (fed) {
    extWdtChanged();
  }
}

} // namespace chip

using namespace chip;

int tnetv1050_gpio_ctrl(int pin, int on, int dir) {
  if (pin < 0 || pin >= CHIP_GPIO_PINS || (on != 0 && on != 1) || (dir != 0 && dir != 1)) {
    return -1;
  }
  Model& md = model();
  Lock lk(md.m);
  Pin& p = md.pins[static_cast<size_t>(pin)];
  p.gpio = on == 1;
  p.input = dir == 1;
  // A direction change alone can light an LED: pin 44 holding output 0 lights LED 52 once it
  // becomes an output.
  afterPinChange(lk, md);
  return 0;
}

int tnetv1050_gpio_out(int pin, int level) {
  if (pin < 0 || pin >= CHIP_GPIO_PINS) {
    return TNETV1050_GPIO_ERR_NOT_GPIO;
  }
  osPreemptPoint(); // pin accesses are the firmware's I/O: a scheduling point
  Model& md = model();
  Lock lk(md.m);
  Pin& p = md.pins[static_cast<size_t>(pin)];
  if (!p.gpio) {
    return TNETV1050_GPIO_ERR_NOT_GPIO;
  }
  if (p.input) {
    return TNETV1050_GPIO_ERR_INPUT;
  }
  p.out = level != 0 ? 1 : 0;
  afterPinChange(lk, md);
  std::function<void(int, int)> obs;
  {
    const ChipGuard g(g_obsM);
    obs = g_gpioObserver;
  }
  if (obs) {
    // Reports each accepted write, even one that leaves the level unchanged, unlike the LED
    // observer.
    obs(pin, level != 0 ? 1 : 0);
  }
  return 0;
}

int tnetv1050_gpio_in(int pin) {
  if (pin < 0 || pin >= CHIP_GPIO_PINS) {
    return TNETV1050_GPIO_ERR_NOT_GPIO;
  }
  osPreemptPoint();
  Model& md = model();
  const Lock lk(md.m);
  return padLevel(md, pin);
}

void chipHookSet(int onHook) {
  Model& md = model();
  const Lock lk(md.m);
  // No afterPinChange is needed, as no LED or watchdog input depends on pin 0.
  md.hookLevel = onHook != 0 ? 1 : 0;
}

int chipHookGet() {
  Model& md = model();
  const Lock lk(md.m);
  return md.hookLevel;
}

int chipLedLit(int led) {
  if (led < 0 || led >= CHIP_LEDS) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  // Gives the state last recorded by afterPinChange, not a fresh computation.
  return md.ledLit[static_cast<size_t>(led)] ? 1 : 0;
}

int chipLedPin(int led) {
  if (led < static_cast<int>(CHIP_LED_REGS) || led >= CHIP_LEDS) {
    return -1;
  }
  return kLedPins[static_cast<size_t>(led) - CHIP_LED_REGS];
}

int chipPinInfo(int pin, ChipPinInfo* info) {
  if (pin < 0 || pin >= CHIP_GPIO_PINS || info == nullptr) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  const Pin& p = md.pins[static_cast<size_t>(pin)];
  info->gpio = p.gpio ? 1 : 0;
  info->input = p.input ? 1 : 0;
  info->level = padLevel(md, pin);
  return 0;
}

void chipGpioObserve(std::function<void(int pin, int level)> observer) {
  // There is one slot, so a new observer replaces the old; an empty function stops the reports.
  const ChipGuard g(g_obsM);
  g_gpioObserver = std::move(observer);
}

void chipLedObserve(std::function<void(int led, int lit)> observer) {
  const ChipGuard g(g_obsM);
  g_ledObserver = std::move(observer);
}
