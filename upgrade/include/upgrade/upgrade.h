// The firmware upgrade's interface for the other subsystems: the state
// every upgrade path shares, whose busy word the key reports and the
// call-server client read (while an upgrade runs they stand still, and
// every other starter of an upgrade refuses), the upgrade sets and the
// start-up's registration of the "dl" command.
#pragma once

#include <cstdint>

inline constexpr uint32_t UPGRADE_TEXT_LEN = 256;

struct upgrade_param_t {
  char project_dir[UPGRADE_TEXT_LEN];
  char upgrade_dir[UPGRADE_TEXT_LEN];
  char mainapp_name[UPGRADE_TEXT_LEN];
  char bootrom_name[UPGRADE_TEXT_LEN];
  char dsp_name[UPGRADE_TEXT_LEN];
  uint32_t want_main;
  uint32_t want_dsp;
  uint32_t want_boot;
  uint32_t ok_main;
  uint32_t ok_dsp;
  uint32_t ok_boot;
  uint32_t busy; // 1 while an upgrade runs
};

extern upgrade_param_t upgrade_param;

// Claims the busy word in one indivisible test-and-set (also against
// interrupt level): 1 claimed, 0 another upgrade holds it.
int upgrade_busy_claim();
void upgrade_busy_release();

// The upgrade set against a TFTP server (dotted text): 1 when a part was written.
int kp_upgrade_by_tftp(const char* server);
// The same with the files under directory dir of the server (the web
// upgrade task): 1 when a part was written, 0 otherwise.
int kp_upgrade_by_tftp_2(const char* server, const char* dir);
// 1 when no upgrade holds the busy word (the status lines then say
// "READY"), 0 while one runs.
int check_upgrade_process();

// 1 while an upgrade started from the web pages runs (the page polls it).
extern uint32_t upgrade_processing;
// Status lines of the boot, main and DSP parts of the running upgrade
// (the web page shows the first two).
inline constexpr uint32_t UPGRADE_STATUS_LEN = 32;
extern char module_str_boot[UPGRADE_STATUS_LEN];
extern char module_str_main[UPGRADE_STATUS_LEN];
extern char module_str_dsp[UPGRADE_STATUS_LEN];
// Registers the "dl" command once.
void sw_upgrade_init();

// The upgrade's statics as at power-on, for a kernel started again in the
// same process (tests).
void upgrade_power_on_reset();
