// The plug-and-play start of the client: the boot profile fetched from the
// provisioning host, and the upgrade set it asks for when the server
// expects another firmware version than the one running.
#include "kp_internal.h"
#include "kp_profile.h"

#include "app/app.h"
#include "os/console.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPathLen = 256;

// "/dir/file" of the provisioning directory, one "/" between the parts
// however the directory came (empty, with slashes at either end or doubled
// inside); the bare file name without a provisioning host.
void profilePath(char* out, size_t size) {
  if (main_mcb.prov_host[0] == '\0') {
    std::snprintf(out, size, "%s", KP_PROFILE_FILE);
    return;
  }
  size_t n = 0;
  const auto put = [&](char c) {
    if (n + 1 < size && !(c == '/' && n > 0 && out[n - 1] == '/')) {
      out[n++] = c;
    }
  };
  put('/');
  for (size_t i = 0; i < sizeof main_mcb.prov_dir && main_mcb.prov_dir[i] != '\0'; ++i) {
    put(main_mcb.prov_dir[i]);
  }
  put('/');
  for (const char* f = KP_PROFILE_FILE; *f != '\0'; ++f) {
    put(*f);
  }
  out[n] = '\0';
}

} // namespace

void get_Current_Ver() {
  int version = 0;
  for (const char* p = app_get_phone_ver(); *p >= '0' && *p <= '9' && version < 100000; ++p) {
    version = version * 10 + (*p - '0');
  }
  std::snprintf(gCurrent_Ver, sizeof gCurrent_Ver, "V%02d.%02d", version / 100, version % 100);
}

void kp_run_boot_profile() {
  kp_profile_power_on();
  char host[sizeof main_mcb.prov_host + 1] = {};
  std::memcpy(host, main_mcb.prov_host, sizeof main_mcb.prov_host);
  char path[kPathLen];
  profilePath(path, sizeof path);
  // A profile that cannot be had or read leaves the globals empty: no
  // version, so registration goes on.
  if (get_boot_profile(host, path) != 1) {
    return;
  }
  kp_profile_read(gBootFile, std::strlen(gBootFile), host);
  get_Current_Ver();
  osPrintf("Current_Version = %s, Received Version = %s\n", gCurrent_Ver, gImg_ver);
  // An empty version is none: the profile asks for no particular firmware.
  if (gImg_ver[0] == '\0' || util_strcmp(gImg_ver, gCurrent_Ver, sizeof gImg_ver) == 0) {
    return;
  }
  osPrintf("[%d] gUpg_serv = %s, gUpg_type = %s, gUpg_dir = %s\n", __LINE__, gUpg_serv, gUpg_type, gUpg_dir);
  const int written = util_strcmp(gUpg_type, "http", sizeof gUpg_type) == 0
                          ? kp_upgrade_by_http(gUpg_serv, gUpg_dir)
                          : kp_upgrade_by_tftp_2(gUpg_serv, gUpg_dir);
  // Only a written image is worth a restart: one after a failed set would
  // fail again at every start and the module would never register.
  if (written == 1) {
    reset_task_init();
  } else {
    osPrintf("[%s]:[%d] Upgrade Failed, registration goes on !! \n", "kp_Task_create", __LINE__);
  }
}
