// Helpers of a keypad-and-display device menu: address and value checks,
// multi-tap text entry, settings getters and setters, the menu key
// helpers, display-driver and voice-channel entry points without hardware
// behind them, a menu task that nothing starts, and shell helpers. The
// running system uses IPisValid (NAT set-up) and index_valid (command line).
#pragma once

#include "app/app.h"

#include <cstdint>

// ---- checks and text helpers ---------------------------------------------------------
// IPisValid with '*' typed for '.' (the star key as the dot).
int check_ip_format(const char* text);
int ip_valid(const char* text);
// The four numbers written again as "%d.%d.%d.%d" (a static buffer).
const char* ip_check(const char* text);
// "%d %d %d": enable 0 is valid (off); else enable 1, id 2-4094, priority 0-7.
int vlan_valid(const char* text);
int tos_valid(const char* text);
// Multi-tap: the digit key's next character, or its first after another key.
int key_dial_digit_to_ascii(uint32_t key);
int confirm_key(uint32_t key, uint32_t offset);
int Char_param_clear();
// The own address as dotted text into buffer (18 bytes); gives 1.
int app_get_ip_addr(char* buffer);

extern uint8_t key_shift_flag;
extern uint8_t INPUT_KEY;
extern char Addr_char[64];
extern char Dspy_char[64];
extern uint32_t Addr_count;
extern uint8_t CURSOR_POSITION;
extern uint8_t CURSOR_UP;
extern uint8_t MENU_STATE;
extern uint32_t agc_option;

// ---- settings getters and setters (values are copies) ----------------------------------
const char* show_ip_addr();
const char* show_netmask();
const char* show_gateway();
// Write the key (through ip_check), then rebuild BLINE_MAC0 and BLINE_ESWITCH.
int set_ip_addr(const char* text);
int set_netmask(const char* text);
int set_gateway(const char* text);
const char* show_system_ip();
int set_system_ip(const char* text);
const char* show_phone_id();
int set_phone_id(const char* text);
const char* show_phone_pass();
int set_phone_pass(const char* text);
const char* show_pppoe_id();
int set_pppoe_id(const char* text);
const char* show_pppoe_pass();
int set_pppoe_pass(const char* text);

// ---- menu key helpers ----------------------------------------------------------------
void menu_config_keyup(uint32_t key);
void menu_config_keydown();
void menu_easy_keyup(uint32_t key);
void menu_easy_keydown(uint32_t key);

// ---- display driver (no display exists) -----------------------------------------------
void KPLCD_Driver_Init();
void KPLCD_HW_Init();
void KPLCD_Clear(uint32_t line);
void KPLCD_XY_Set(uint32_t x, uint32_t y);
void KPLCD_KPMenu_Csr_Set();
void KPLCD_Scroll_off();
void KPLCD_Scroll_Control();
void KPLCD_Shift_Control();
void KPLCD_Display(const char* text);
int KPLCD_Read_DDRAM();
int register_read();
int char_to_hex();
void KPLCD_0xff_Fill();
void KPLCD_InstRegWrite();
void KPLCD_Send_Data();
void KPLCD_Read_Data();
void KPLCD_Send_DDRAM();
void KPLCD_Busy_Check();
void KPLCD_Busy_Check_Init();
void KPLCD_Emulator_Display();
void KPLCD_2CH_Display();
void KPLCD_2CH_Display_1CH();
void KPLCD_1CH_Display();
void KPLCD_Data_Verify();
void outhan();
void outhan1();
void test();
void register_write();
void han_display();

// ---- voice channel (no voice path) -----------------------------------------------------
int app_open_channel();
int app_dtmf_mode();
int app_idle_mode();
int app_close_channel();
void app_speaker_listen();

// ---- menu task -------------------------------------------------------------------------
extern uint32_t umenu_tid;
extern uint32_t umenu_qid;
void umenu_ready();
void umenu_task(uint32_t unused);
void umenu_event_handler();
// 1 posted; 0 before umenu_ready or when the post failed.
int umenu_send_message(uint32_t value);

// ---- shell helpers -----------------------------------------------------------------------
void set_opp_device(uint32_t type);
void set_opp_device_KP(uint32_t type);
void set_agc_enable();
void set_agc_disable();
void show_agc();
