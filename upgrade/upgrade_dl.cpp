// The "dl" debug command, which writes one image by hand, the shell's
// upgrade test, and the start-up's registration of both.
#include "upgrade_internal.h"
#include "mgmt/mgmt.h"

#include "mvx_dbg.h"
#include "os/console.h"
#include "os/shell.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstdlib>
#include <cstring>

namespace {

bool g_registered = false;

// A decimal type word: 0, 1 or 9; -1 for anything else.
int typeOf(const char* word) {
  if (word[0] < '0' || word[0] > '9') {
    return -1; // a sign or no digit
  }
  const int t = std::atoi(word);
  return t == UPGRADE_TYPE_PSP || t == UPGRADE_TYPE_IMAGE || t == UPGRADE_TYPE_DSP ? t : -1;
}

} // namespace

void sw_upgrade_dbg_usage() {
  osPrintf("Software upgrade commands:\n");
  osPrintf("  dl tftp <Image Type(0=PSP,1=APP,9=DSP)> <TFTP server ip> <Filename>\n");
  osPrintf("  or\n");
  osPrintf("  dl ftp <Image Type(0=PSP,1=APP,9=DSP)> <FTP server ip> <Filename> <User ID> <User Password>\n");
}


int sw_upgrade_dbg_cmd(int argc, char** argv) {
  const int type = argc >= 5 ? typeOf(argv[2]) : -1;
  if (argc < 5 || std::strcmp(argv[1], "tftp") != 0 || type < 0 || check_ip_valid(argv[3]) == 0 ||
      std::strlen(argv[4]) < 2) {
    sw_upgrade_dbg_usage();
    return 0;
  }
  if (upgrade_busy_claim() == 0) {
    return 0;
  }
  upgrade_image_name_set(argv[4]); // the keys name the file written, not the last set's
  const int result = upgrade_by_tftp(type, argv[3], argv[4], 1, 0);
  upgrade_image_name_set(nullptr);
  upgrade_busy_release();
  return result;
}

// The test server is the upgrade server of the settings.
int upgrade_test() {
  osPrintf("## UPGRADE_TEST: START\n");
  char server[UPGRADE_TEXT_LEN];
  if (sys_getenv_copy(KEY_IPA_SVR, server, sizeof server) < 0) {
    server[0] = '\0';
  }
  const int result = kp_upgrade_by_tftp(server);
  osPrintf(" SUCCESS(1)/FAIL(0): %d\n", result);
  osPrintf("## UPGRADE_TEST: END\n");
  return result;
}

void sw_upgrade_init() {
  if (g_registered) {
    return;
  }
  g_registered = true;
  ql_add_cmd("dl", &sw_upgrade_dbg_cmd, "Upgrade Software(PSP,DSP,Application)");
  osShellAdd<&upgrade_test>("upgrade_test", "an upgrade set from the server IPA_SVR names");
  osShellAdd<&check_upgrade_process>("check_upgrade_process");
  osShellAdd<&kp_upgrade_by_tftp>("kp_upgrade_by_tftp", "kp_upgrade_by_tftp \"server\"");
  osShellAdd<&kp_upgrade_by_tftp_2>("kp_upgrade_by_tftp_2", "kp_upgrade_by_tftp_2 \"server\", \"dir\"");
  osShellAdd<&kp_upgrade_by_http>("kp_upgrade_by_http", "kp_upgrade_by_http \"server\", \"dir\"");
  osShellAdd<&get_boot_profile>("get_boot_profile", "get_boot_profile \"server\", \"path\"");
  osShellAdd<&yconnect_2>("yconnect_2");
  osShellAdd<&prov_http_get_2>("prov_http_get_2", "prov_http_get_2 socket, auth, \"request\"");
  osShellAdd<&KPLCD_Upgrade>("KPLCD_Upgrade");
  upld_shell_register();
}

void upgrade_dl_power_on() { g_registered = false; }
