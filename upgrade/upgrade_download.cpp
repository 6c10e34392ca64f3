// What the image downloads over TFTP and HTTP share: the checks of the
// texts that reach a request, the wrapper check and LED pacing while the
// file arrives, and the end once it is in.
#include "upgrade_internal.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "os/bytes.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstring>

bool upgrade_server_ok(const char* server) {
  if (server == nullptr || net::inet_addr(server) == NET_INADDR_NONE) {
    osPrintf("[UPGRADE]WARNING: Invalid server address\n");
    return false;
  }
  return true;
}

bool upgrade_path_ok(const char* path) {
  if (path == nullptr) {
    osPrintf("[UPGRADE]WARNING: Invalid file name\n");
    return false;
  }
  for (const char* p = path; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F) {
      osPrintf("[UPGRADE]WARNING: Invalid file name\n");
      return false;
    }
  }
  return true;
}

int upgrade_rx_step(upgrade_rx* rx, uint32_t n, const uint8_t* buffer, uint32_t length, const char* server) {
  if (n % 80 == 0) {
    osPrintf(".");
  }
  if (rx->checked && n >= 1 && n % rx->step == 0) {
    rx->percent += 10;
    KPLED_Upgrade(2, static_cast<int>(rx->percent));
  }
  // The wrapper is checked as soon as its bytes are in, however the reads
  // cut the file.
  if (rx->checked || length < UPGRADE_WRAPPER_CHECK_LEN) {
    return 1;
  }
  std::memcpy(rx->version_text, buffer + UPGRADE_VERSION_AT, 4);
  rx->version_text[4] = '\0';
  uint32_t version = 0;
  for (int i = 0; i < 4 && rx->version_text[i] >= '0' && rx->version_text[i] <= '9'; ++i) {
    version = version * 10 + static_cast<uint32_t>(rx->version_text[i] - '0');
  }
  rx->version = static_cast<uint16_t>(version);
  std::memcpy(rx->date, buffer + UPGRADE_DATE_AT, UPGRADE_DATE_LEN);
  rx->date[UPGRADE_DATE_LEN] = '\0';
  if (std::memcmp(buffer, UPGRADE_VENDOR, UPGRADE_VENDOR_LEN) != 0) {
    osPrintf("[UPGRADE]Wrong vendor image... Cancel download!\n");
    kp_fn_wide_upgrade_lock(0);
    return 0;
  }
  const uint32_t codeLength = bytes::get_be32(buffer + UPGRADE_CODE_LENGTH_AT);
  rx->blocks = codeLength / rx->block;
  rx->step = rx->blocks / 10 > 0 ? rx->blocks / 10 : 1; // a short image still gets its bands
  rx->checked = true;
  if (rx->say_size) {
    osPrintf(" image_size = %d, download_count = %d\n", static_cast<int>(codeLength), static_cast<int>(rx->blocks));
  }
  sys_setenv(KEY_UPGRADE, VAL_UPGRADE_PROGRESS);
  sys_setenv(KEY_IPA_SVR, server);
  return 1;
}

bool upgrade_rx_complete(const upgrade_rx& rx, uint32_t percent) {
  // Short images and files shorter than the wrapper have no band count to
  // reach; the length and header checks catch a cut file.
  return !rx.checked || rx.blocks < 10 || rx.percent >= percent;
}

int upgrade_write_and_finish(const uint8_t* file, uint32_t length, uint16_t version, int type, int reboot,
                             int report, const char* date) {
  if (upgrade_image_write_flash(file + UPGRADE_WRAPPER_LEN, length, version, type, report, date) == 0) {
    osPrintf("\n[UPGRADE]Fail to write image\n");
    return 0;
  }
  sys_setenv(KEY_UPGRADE, VAL_UPGRADE_SUCCESS);
  if (reboot == 0) {
    kp_fn_wide_upgrade_lock(0);
    return 1;
  }
  return 2;
}

void upgrade_reboot() {
  char mode[16];
  if (sys_getenv_copy(KEY_NETWORK_MODE, mode, sizeof mode) >= 0 && std::strcmp(mode, VAL_MODE_DHCP) == 0) {
    osPrintf("\n[UPGRADE]DHCPC Shutdown!!!\n");
    dhcpcShutdown();
  }
  osPrintf("\n[UPGRADE]Reboot... for Restart!\n");
  taskDelay(2 * sysClkRateGet());
  reset_reason("Upgrade");
}
