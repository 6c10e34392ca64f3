// The upgrade sets: three set files name the directories and the images
// and which parts to upgrade; the set then downloads and writes each
// wanted part in the order DSP, boot loader, application.
#include "upgrade_internal.h"

#include "app/app.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstdio>
#include <cstring>

namespace {

// The three runners differ in their paths and their transport.
enum class Runner { tftp, tftp_dir, http };
// The order carries meaning: buildPath compares with >= to decide how many directories a path
// gets, and the first three values index kFileNames. IMAGE has to stay last, as it has no fixed
// file name.
enum PathOf { FIRST, SECOND, THIRD, IMAGE };

// Indexed by FIRST, SECOND and THIRD.
constexpr const char* kFileNames[] = {"loadrun.ini", "qvppath.ini", "qvpfile.ini"};
// Whether a path starts with "/", by runner and path; the directory runners
// put the set's directory in front.
constexpr bool kLeadingSlash[3][4] = {
    {false, false, false, false}, // kp_upgrade_by_tftp
    {true, true, false, false},   // kp_upgrade_by_tftp_2
    {true, true, false, true},    // kp_upgrade_by_http
};

// Counts the NUL, so a path has at most 511 characters.
constexpr size_t kPathLen = 512;

// Module numbers of the status lines.
constexpr uint32_t kModuleBoot = 1;
constexpr uint32_t kModuleDsp = 2;
constexpr uint32_t kModuleMain = 3;
constexpr uint32_t kModuleAll = 4;
constexpr uint32_t kReady = 1;
constexpr uint32_t kNone = 0;
constexpr uint32_t kDownloading = 2;
constexpr uint32_t kSuccess = 3;
constexpr uint32_t kFailed = 4;

// Turns seconds into the clock ticks taskDelay expects.
int seconds(int n) { return n * sysClkRateGet(); }

// Builds one path of the set: [/][D/]P/U/F as far as the path goes. false
// (and said) when it does not fit.
bool buildPath(Runner r, PathOf which, const char* dir, const char* p, const char* u, const char* f, char* out) {
  // Collects the parts first and joins them with "/" afterwards. With dir D, project P and upgrade
  // directory U, tftp_dir gives "/D/P/qvppath.ini" for SECOND and "D/P/U/qvpfile.ini" for THIRD;
  // plain tftp leaves D out and gives "P/qvppath.ini".
  const char* parts[5];
  int n = 0;
  if (r != Runner::tftp) {
    parts[n++] = dir;
  }
  if (which >= SECOND) {
    parts[n++] = p;
  }
  if (which >= THIRD) {
    parts[n++] = u;
  }
  parts[n++] = which == IMAGE ? f : kFileNames[which];
  size_t len = 0;
  const auto add = [&](const char* text) {
    const size_t t = std::strlen(text);
    // Using >= keeps a byte for the NUL. A part that does not fit is not copied and len stays put,
    // so the termination below is in bounds after a failure too.
    if (len + t >= kPathLen) {
      return false;
    }
    std::memcpy(out + len, text, t);
    len += t;
    return true;
  };
  // The runner's enum value selects the row of kLeadingSlash, so the rows must follow the order of
  // Runner.
  bool ok = !kLeadingSlash[static_cast<int>(r)][which] || add("/");
  for (int i = 0; ok && i < n; ++i) {
    ok = (i == 0 || add("/")) && add(parts[i]);
  }
  out[len] = '\0';
  if (!ok) {
    osPrintf("[UPGRADE]WARNING: Path too long\n");
  }
  return ok;
}

int fetchFile(Runner r, const char* server, const char* path, int mode) {
  return r == Runner::http ? config_download_by_http(server, path, mode) : config_download(server, path, mode);
}

// Passes 0 for reboot, so a written image comes back as 1 and the set can go on to its next part.
int fetchImage(Runner r, int type, const char* server, const char* path, const char* name) {
  upgrade_image_name_set(name);
  const int ok = r == Runner::http ? upgrade_by_http(type, server, path, 0, 0) : upgrade_by_tftp(type, server, path, 0, 0);
  // A download that fails before the flash write would leave the name set, and a later image could
  // then be recorded under it.
  upgrade_image_name_set(nullptr);
  return ok;
}

// A setting read as a directory: a missing key is an empty one.
void dirSetting(const char* key, char* out) {
  if (sys_getenv_copy(key, out, UPGRADE_TEXT_LEN) < 0) {
    out[0] = '\0';
  }
}

// Ties an image type to its status module and to its fields in upgrade_param, so one loop can
// handle each part alike.
struct Part {
  int type;
  uint32_t module;
  uint32_t upgrade_param_t::*wanted;
  uint32_t upgrade_param_t::*ok;
  char (upgrade_param_t::*name)[UPGRADE_TEXT_LEN];
};
constexpr Part kOrder[] = {
    {UPGRADE_TYPE_DSP, kModuleDsp, &upgrade_param_t::want_dsp, &upgrade_param_t::ok_dsp, &upgrade_param_t::dsp_name},
    {UPGRADE_TYPE_PSP, kModuleBoot, &upgrade_param_t::want_boot, &upgrade_param_t::ok_boot,
     &upgrade_param_t::bootrom_name},
    {UPGRADE_TYPE_IMAGE, kModuleMain, &upgrade_param_t::want_main, &upgrade_param_t::ok_main,
     &upgrade_param_t::mainapp_name},
};

// Gives back the claim taken at the start of runSet, so each exit after that claim must pass
// through here. When nothing was written, LEDs 12 to 23 are set flickering.
void ending(bool written) {
  upgrade_busy_release();
  upgrade_processing = 0;
  if (written) {
    return;
  }
  key_led_all(0);
  for (uint32_t led = 12; led < 24; ++led) {
    osPrintf("upgrade fail led blink...\n");
    led_report_message(LED_FLICKER_EVENT, led, 1, 2);
  }
}

int runSet(Runner r, const char* name, const char* server, const char* dir) {
  // A refused claim returns without ending(), which would otherwise release a claim this call does
  // not hold.
  if (upgrade_busy_claim() == 0) {
    return 0;
  }
  KPLED_Upgrade(1, 0);
  // Every fetch of the set goes to the server it was given.
  const bool serverOk = upgrade_server_ok(server);
  // A server that fails the check is neither recorded in KEY_IPA_SVR nor passed on to a fetch.
  if (serverOk) {
    sys_setenv(KEY_IPA_SVR, server);
  }
  const char* srv = serverOk ? server : "";
  const char* d = dir != nullptr ? dir : "";
  // The results at the end are read from these flags, so successes of an earlier set must be
  // cleared first.
  upgrade_param.ok_main = 0;
  upgrade_param.ok_dsp = 0;
  upgrade_param.ok_boot = 0;
  char path[kPathLen];
  char third[kPathLen];

  // The first file is required: without it the set stops here, after a five-second wait with the
  // failed state showing.
  if (!buildPath(r, FIRST, d, "", "", "", path) || fetchFile(r, srv, path, UPGRADE_INI_FIRST) == 0) {
    update_upgrade_status(kModuleAll, kFailed);
    osPrintf("## UPGRADE FAIL\n");
    taskDelay(seconds(5));
    ending(false);
    return 0;
  }
  // project_dir was filled by the first file, or still holds its earlier value if that file lacked
  // the key.
  bool second = buildPath(r, SECOND, d, upgrade_param.project_dir, "", "", path);
  if (second) {
    if (r != Runner::tftp) {
      osPrintf("[%s: %d] tmp = %s\n", name, __LINE__, path);
    }
    second = fetchFile(r, srv, path, UPGRADE_INI_SECOND) != 0;
  }
  char p[UPGRADE_TEXT_LEN];
  char u[UPGRADE_TEXT_LEN];
  // A missing second file does not end the set: the directories then come from the stored
  // settings, which earlier files wrote. Copying into p and u fixes them for the remaining paths.
  if (second) {
    std::snprintf(p, sizeof p, "%s", upgrade_param.project_dir);
    std::snprintf(u, sizeof u, "%s", upgrade_param.upgrade_dir);
  } else {
    dirSetting(KEY_PROJECT_DIR, p);
    dirSetting(KEY_UPGRADE_DIR, u);
  }
  bool ok = buildPath(r, THIRD, d, p, u, "", third);
  if (ok) {
    if (r != Runner::tftp) {
      osPrintf("[%s: %d] tmp = %s\n", name, __LINE__, third);
    }
    ok = fetchFile(r, srv, third, UPGRADE_INI_THIRD) != 0;
  }
  // The third file has no fallback, since it says which parts are wanted and what their images are
  // called.
  if (!ok) {
    update_upgrade_status(kModuleAll, kFailed);
    ending(false);
    return 0;
  }
  // Each part gets its ready or none status before the first download starts.
  for (const Part& part : kOrder) {
    update_upgrade_status(part.module, upgrade_param.*part.wanted != 0 ? kReady : kNone);
  }
  osPrintf("[UPGRADE] PATH: %s\n", third);

  for (const Part& part : kOrder) {
    if (upgrade_param.*part.wanted == 0) {
      continue;
    }
    const char* file = upgrade_param.*part.name;
    // path is reused for each image; built is checked before the fetch, so a path that was too
    // long fails this part alone.
    const bool built = buildPath(r, IMAGE, d, p, u, file, path);
    if (part.type == UPGRADE_TYPE_PSP) {
      osPrintf("[UPGRADE] PATH: %s\n", path);
    } else if (part.type == UPGRADE_TYPE_IMAGE) {
      if (r == Runner::http) {
        osPrintf("[UPGRADE:%d] PATH: %s\n", __LINE__, path);
      } else {
        osPrintf("[UPGRADE] PATH: %s\n", path);
      }
    }
    update_upgrade_status(part.module, kDownloading);
    // A failed part does not stop the loop, so the parts after it are still tried.
    if (built && fetchImage(r, part.type, srv, path, file) == 1) {
      upgrade_param.*part.ok = 1;
      update_upgrade_status(part.module, kSuccess);
      taskDelay(seconds(3));
      // The application is last in kOrder, so LEDs 12 to 23 light up after the other parts have
      // had their turn.
      if (part.type == UPGRADE_TYPE_IMAGE) {
        key_led_all(0);
        for (uint32_t led = 12; led < 24; ++led) {
          led_report_message(LED_ON_EVENT, led, 1, 2);
        }
      }
    } else {
      upgrade_param.*part.ok = 0;
      display_fail_reason();
      update_upgrade_status(part.module, kFailed);
    }
    if (part.type == UPGRADE_TYPE_IMAGE) {
      osPrintf("Main Upgrading Server : %s\nImage Name : %s\n", srv, path);
      osPrintf("## MAIN IS UPGRADED\n");
    }
  }
  if (upgrade_param.want_dsp != 0) {
    osPrintf("## DSP IS UPGRADED\n");
  }
  if (upgrade_param.want_boot != 0) {
    osPrintf("## BOOT IS UPGRADED\n");
  }
  taskDelay(seconds(2));
  if (upgrade_param.want_main != 0 && upgrade_param.ok_main != 0) {
    osPrintf("## MAIN : SUCCESS\n");
  }
  if (upgrade_param.want_dsp != 0 && upgrade_param.ok_dsp != 0) {
    osPrintf("## DSP : SUCCESS\n");
  }
  if (upgrade_param.want_boot != 0 && upgrade_param.ok_boot != 0) {
    osPrintf("## BOOT : SUCCESS\n");
  }
  // One written part is enough for success: with DSP written and the application failed, the set
  // returns 1 and no LED is set flickering.
  const bool written = upgrade_param.ok_main != 0 || upgrade_param.ok_dsp != 0 || upgrade_param.ok_boot != 0;
  ending(written);
  return written ? 1 : 0;
}

} // namespace

// The delay is a plain tick count, not scaled by seconds(), so its length depends on the clock
// rate. It runs before the part's failed status is posted.
void display_fail_reason() { taskDelay(2500); }

// The directory argument has no effect here, because buildPath leaves it out for Runner::tftp.
int kp_upgrade_by_tftp(const char* server) { return runSet(Runner::tftp, "kp_upgrade_by_tftp", server, ""); }

// A null dir is accepted; runSet replaces it with an empty one.
int kp_upgrade_by_tftp_2(const char* server, const char* dir) {
  return runSet(Runner::tftp_dir, "kp_upgrade_by_tftp_2", server, dir);
}

// Takes the same steps as the TFTP runners; fetchFile and fetchImage switch the transport for set
// files and images.
int kp_upgrade_by_http(const char* server, const char* dir) {
  return runSet(Runner::http, "kp_upgrade_by_http", server, dir);
}
