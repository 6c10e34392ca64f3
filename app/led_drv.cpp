// The LED driver and the range helpers.
#include "led.h"

#include "chip/chip.h"
#include "os/console.h"

namespace {

// Switches single LEDs or ranges of them by writing the hardware directly, through a register
// below LED 52 and through a GPIO pin from there on. The range helpers go through led_control,
// which narrows its arguments before the range checks. Nothing here stops a blink timer, so a
// blinking LED is overwritten at its next expiry.
constexpr uint32_t REG_LEDS = 52;
constexpr uint16_t LED_REG_ON = 0x0000;
constexpr uint16_t LED_REG_OFF = 0x8000;

// GPIO pins of LEDs 52-63, driven low for on.
constexpr int led_pins[LED_COUNT - REG_LEDS] = {44, 45, 46, 47, 41, 42, 49, 40, 48, 50, 2, 3};

} // namespace

void led_control_3817(uint32_t led, uint32_t state) {
  if (led >= LED_COUNT) {
    osPrintf("[ERROR] led_list is not matched\n");
    return;
  }
  if (state > 1) {
    osPrintf("[ERROR] led_color is not matched\n");
    return;
  }
  if (led < REG_LEDS) {
    chipRegWrite16(chipLedReg(led), state == 1 ? LED_REG_ON : LED_REG_OFF);
    return;
  }
  // LED 52 takes index 0, pin 44; LED 63 takes index 11, pin 3.
  const int pin = led_pins[led - REG_LEDS];
  tnetv1050_gpio_out(pin, state == 1 ? 0 : 1);
  tnetv1050_gpio_in(pin);
}

void led_control(uint32_t led, uint32_t state) { led_control_3817(led & 0xFF, state & 0xFF); }

// The end is exclusive and capped at LED_COUNT; a start at or past it writes nothing.
void key_led_from_to(uint32_t from, uint32_t to, uint32_t state) {
  const uint32_t end = to > LED_COUNT ? LED_COUNT : to;
  for (uint32_t led = from; led < end; ++led) {
    led_control(led, state);
  }
}

void key_led_all(uint32_t state) { key_led_from_to(0, LED_COUNT, state); }
// Covers LEDs 0 to 35.
void key_led_half(uint32_t state) { key_led_from_to(0, 36, state); }
