// The firmware upgrade's interface for the other subsystems: the state
// every upgrade path shares, whose busy word the key reports and the
// call-server client read (while an upgrade runs they stand still, and
// every other starter of an upgrade refuses), the status lines of the web
// upgrade page, the upgrade sets, the boot-profile fetch and the start-up's
// registration of the "dl" command.
#pragma once

#include <cstddef>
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

// ---- for the web upgrade page ----------------------------------------------------------

// Set by the web form once it has started a set; every set clears it at its end.
extern uint32_t upgrade_processing;
inline constexpr size_t UPGRADE_STATUS_LEN = 32;
extern char module_str_boot[UPGRADE_STATUS_LEN];
extern char module_str_main[UPGRADE_STATUS_LEN];
extern char module_str_dsp[UPGRADE_STATUS_LEN];

// Modules: 0 or 4 all three lines, 1 boot, 2 DSP, 3 main; statuses 0 "NONE",
// 1 "READY", 2 "DOWNLOADING", 3 "SUCCESS", 4 "FAILED". Others do nothing.
void update_upgrade_status(uint32_t module, uint32_t status);
// 0 while an upgrade runs; otherwise every line "READY" and 1.
int check_upgrade_process();

// ---- upgrade sets --------------------------------------------------------------------------
// Each runs one set in the caller's task against server (a dotted address):
// 1 when at least one part was written, 0 when none was or another upgrade
// holds the busy word. None reboots; the caller decides.

int kp_upgrade_by_tftp(const char* server);
// dir: the directory on the server the set lives in (may be empty).
int kp_upgrade_by_tftp_2(const char* server, const char* dir);
int kp_upgrade_by_http(const char* server, const char* dir);

// ---- the plug-and-play boot profile -------------------------------------------------------

inline constexpr size_t UPGRADE_BOOT_FILE_LEN = 1024 * 1024;
// The last profile or HTTP text body fetched, NUL-terminated.
extern char gBootFile[UPGRADE_BOOT_FILE_LEN];
// Fetches path from server (a dotted address) into gBootFile, by TFTP and,
// when that delivered nothing, by HTTP: 1 when it holds a profile, else 0.
int get_boot_profile(const char* server, const char* path);

// ---- start-up ---------------------------------------------------------------------------------

// Registers the "dl" command and the upgrade's shell entries once.
void sw_upgrade_init();

// The upgrade's statics as at power-on, for a kernel started again in the
// same process (tests).
void upgrade_power_on_reset();
