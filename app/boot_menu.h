// The boot-key menu: with a boot key held at power-on the main task hands
// every key event here instead of to the normal key actions. Self test
// (mode 1): key 67 steps through the LED and keypad test, the link test
// and a reboot. Set-up menu (mode 2): key 71 factory reset, key 75 set-up
// with a fixed address, key 127 reboot. Test mode (3): nothing.
#pragma once

#include <cstdint>

// The set-up address and its gateway.
inline constexpr const char* MENU_SETUP_ADDRESS = "10.0.0.3";
inline constexpr const char* MENU_SETUP_GATEWAY = "10.0.0.1";

extern uint32_t setup_key_pressed;

void uiu_menu_api(uint32_t event, uint32_t key, uint32_t data);
void menu_diag_keyup(uint32_t key);
void menu_diag_keydown(uint32_t key);
void menu_eim_keyup(uint32_t key);
void menu_eim_keydown(uint32_t key);
