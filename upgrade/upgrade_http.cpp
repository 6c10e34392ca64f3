// The image download over HTTP, and the boot-profile fetch (TFTP first,
// then HTTP).
#include "upgrade_internal.h"

#include "os/console.h"

#include <cstdlib>
#include <cstring>

// Both fetches end in fixed places: an image in a heap buffer that goes on to the flash write, a
// boot profile in gBootFile. The image path takes length, version and date from globals the HTTP
// client fills only on a successful body, so the write may follow nothing but HTTP_RESULT_BODY.
// The profile path fills gBootFile straight from TFTP, or through the HTTP client's text reader on
// the fallback.
char gBootFile[UPGRADE_BOOT_FILE_LEN];

int upgrade_by_http(int type, const char* server, const char* path, int reboot, int report) {
  osPrintf("[UPGRADE]Start Upgrade(HTTP)...\n");
  auto* buffer = static_cast<uint8_t*>(std::malloc(UPGRADE_BUF_SIZE));
  if (buffer == nullptr) {
    osPrintf("Allocate memory error!\n");
    return 0;
  }
  char request[HTTP_REQUEST_LEN];
  // path goes into the request line as given, while prov_download_http puts a slash before its
  // own.
  const bool built = http_build_request(request, sizeof request, path != nullptr ? path : "",
                                        server != nullptr ? server : "", nullptr) >= 0;
  osPrintf("[%s: %d] http_ip = %s, http_filename = %s\n", "upgrade_by_http", __LINE__, server != nullptr ? server : "",
           path != nullptr ? path : "");
  if (!built || image_http_get(server, 80, 1, request, buffer) != HTTP_RESULT_BODY) {
    osPrintf("[UPGRADE]WARNING: Download fail\n");
    std::free(buffer);
    return 0;
  }
  osPrintf("\n[UPGRADE]Download Success!\n");
  const auto version = static_cast<uint16_t>(std::atoi(gVersion));
  osPrintf("[%s: %d] gUpgrade_date = %s, gImageSize = %d, swVersion = %d !!!\n", "upgrade_by_http", __LINE__,
           gUpgrade_date, static_cast<int>(gImageSize), version);
  // 0 means not written, 1 written with no reboot asked, 2 written with a reboot due. The reboot
  // waits until the buffer is freed.
  const int result = upgrade_write_and_finish(buffer, gImageSize, version, type, reboot, report, gUpgrade_date);
  std::free(buffer);
  if (result == 2) {
    upgrade_reboot();
  }
  return result;
}

int get_boot_profile(const char* server, const char* path) {
  osPrintf("[%s] server ip = %s, file_name = %s\n", "get_boot_profile", server != nullptr ? server : "",
           path != nullptr ? path : "");
  // TFTP may fill all but the last byte, so the zeroes leave the profile terminated. They also let
  // an empty first byte mean that no data came.
  std::memset(gBootFile, 0, sizeof gBootFile);
  const long got =
      upgrade_tftp_get(server, path, reinterpret_cast<uint8_t*>(gBootFile), UPGRADE_BOOT_FILE_LEN - 1);
  if (got > 0) {
    osPrintf("[%s: %d] image_length = %d\n", "get_boot_profile", __LINE__, static_cast<int>(got));
    return 1;
  }
  // HTTP only when TFTP did not start or brought nothing; a server error
  // after some data, or a profile too long to hold, is the answer.
  const bool nothing = got == -1 || got == 0 || (got == -2 && gBootFile[0] == '\0');
  if (nothing && prov_download_http(server, 80, path, nullptr) == 0) {
    osPrintf("[%s: %d] HTTP get Success !! \n", "get_boot_profile", __LINE__);
    return 1;
  }
  // A failed fetch may have left part of a profile here; callers must find none.
  std::memset(gBootFile, 0, sizeof gBootFile);
  osPrintf("[%s: %d] Fail to get boot profile [%s] !!\n", "get_boot_profile", __LINE__, path != nullptr ? path : "");
  return 0;
}
