// The TFTP transfer that serves images, set files and the boot profile,
// and the image download over it.
#include "upgrade_internal.h"

#include "net/sock/tftp.h"
#include "os/console.h"

#include <cstdlib>

namespace {

// Fetches a file over TFTP into a caller's buffer and, for an image, checks it while it arrives
// and hands it on to be written. upgrade_tftp_transfer moves the bytes and calls an optional look
// function after each read; upgrade_by_tftp passes lookAtImage there and sorts the outcome by the
// transfer's return code.
constexpr uint32_t kReadBytes = 513;
constexpr uint32_t kErrorBytes = 512;

struct TftpImage {
  upgrade_rx rx;
  const uint8_t* buffer;
  const char* server;
  int report;
  uint32_t uploads = 0; // the progress lines sent to the uploader
};

bool lookAtImage(void* context, uint32_t read, uint32_t length) {
  auto* t = static_cast<TftpImage*>(context);
  // Reads count from 0, so lines go out at reads 0, 750 and 1500 with 0, 10 and 20.
  if (t->report != 0 && read % 750 == 0) {
    UPLD_upgrading_status(static_cast<int>(10 * t->uploads++));
  }
  return upgrade_rx_step(&t->rx, read, t->buffer, length, t->server) != 0;
}

} // namespace

// Returns the byte count, or -1 when the transfer can't start, -2 for a server error, -3 for too
// much data, -4 for a refused server or path, -5 when look stops it. No NUL is added to the
// buffer.
long upgrade_tftp_transfer(const char* server, const char* file, uint8_t* buffer, uint32_t size,
                           upgrade_tftp_look look, void* context) {
  if (!upgrade_server_ok(server) || !upgrade_path_ok(file)) {
    return -4;
  }
  int data = -1;
  int error = -1;
  if (tftpXfer(server, 0, file, "get", "binary", &data, &error) == -1) {
    return -1;
  }
  uint32_t length = 0;
  uint32_t reads = 0;
  long result = 0;
  for (;;) {
    char spare[kReadBytes];
    const uint32_t room = size - length;
    // With 900 of 1000 bytes held, the read asks for 100. Once the buffer is full, one more read
    // goes into spare, which tells a file that fits exactly from one too long.
    char* into = room > 0 ? reinterpret_cast<char*>(buffer) + length : spare;
    const int n = net::read(data, into, room > 0 && room < kReadBytes ? room : kReadBytes);
    if (n <= 0) {
      break;
    }
    if (room == 0) {
      result = -3; // more than the buffer holds: nothing is cut silently
      break;
    }
    length += static_cast<uint32_t>(n);
    if (look != nullptr && !look(context, reads, length)) {
      result = -5;
      break;
    }
    ++reads;
  }
  // The end of the data doesn't prove a whole file, so the error socket decides; -3 and -5 keep
  // their codes.
  if (result == 0) {
    char text[kErrorBytes + 1];
    const int n = net::read(error, text, kErrorBytes);
    if (n > 0) {
      text[n] = '\0';
      result = -2; // the server's error text, whatever data came before it
    } else {
      result = static_cast<long>(length);
    }
  }
  net::close(data);
  net::close(error);
  return result;
}

long upgrade_tftp_get(const char* server, const char* file, uint8_t* buffer, uint32_t size) {
  return upgrade_tftp_transfer(server, file, buffer, size, nullptr, nullptr);
}

int upgrade_by_tftp(int type, const char* server, const char* file, int reboot, int report) {
  osPrintf("[UPGRADE]Start Upgrade(TFTP)...\n");
  auto* buffer = static_cast<uint8_t*>(std::malloc(UPGRADE_BUF_SIZE));
  if (buffer == nullptr) {
    osPrintf("Allocate memory error!\n");
    return 0;
  }
  osPrintf("[%s: %d] tftp_ip = %s, tftp_filename = %s\n", "upgrade_by_tftp", __LINE__, server != nullptr ? server : "",
           file != nullptr ? file : "");
  TftpImage t{};
  t.buffer = buffer;
  t.server = server;
  t.report = report;
  const long got = upgrade_tftp_transfer(server, file, buffer, UPGRADE_BUF_SIZE, &lookAtImage, &t);
  int result = 0;
  if (got == -1 || got == -4) {
    osPrintf("[UPGRADE]WARNING: Download fail\n");
  } else if (got == -3) {
    osPrintf("[UPGRADE]WARNING: Wrong image length(too long).\n");
  } else if (got >= 0 && upgrade_rx_complete(t.rx, 90)) {
    if (got <= 1000) {
      osPrintf("[UPGRADE]WARNING: Wrong image length(too short).\n");
    } else {
      osPrintf("\n[UPGRADE]Download Success!\n");
      if (report != 0) {
        UPLD_upgrading_status(40);
      }
      osPrintf("[%s: %d] upgrade_date = %s, image_length = %d, swVersion = %d !!!\n", "upgrade_by_tftp", __LINE__,
               t.rx.date, static_cast<int>(got), t.rx.version);
      result = upgrade_write_and_finish(buffer, static_cast<uint32_t>(got), t.rx.version, type, reboot, report,
                                        t.rx.date);
    }
  }
  // A wrong vendor (-5) has said so; a server error (-2) or a short file has no line of its own.
  std::free(buffer);
  // result starts at 0, so a failed download can't reboot; the buffer is freed before this call.
  if (result == 2) {
    upgrade_reboot();
  }
  return result;
}
