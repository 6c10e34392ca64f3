// The flash dump to an FTP server and the flash write-and-verify test of
// the settings sections.
#include "prod_test.h"

#include "flash/flash.h"
#include "net/sock/ftp.h"
#include "net/sock/sock.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/fmm.h"
#include "storage/fwb.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t DUMP_BLOCK = 4096;
constexpr uint32_t MEGABYTE = 0x100000;
// Bytes written between preemption points: the external watchdog's feed
// runs there, and a section is long.
constexpr uint32_t WRITE_STRIDE = 1024;

uint8_t* g_flash_block = nullptr;
uint8_t* g_swapped_block = nullptr;

bool missing(const char* text) { return text == nullptr || *text == '\0'; }

// ---- memory test -------------------------------------------------------------------

struct mem_section {
  const char* name;
  const char* title;
  const char* no_memory;
  uint32_t base;
  uint32_t size;
  uint8_t* copy;
};

// Erases the section and writes the copy back: 0, or the memory test's
// error code (3 erase or write, 4 verify).
int rewrite(const mem_section& s, int finished, bool report) {
  if (FWBErase(s.base, s.size, 0) != 1) {
    if (report) {
      osPrintf("Erase Error(count=%d)\n", finished);
    }
    return 3;
  }
  if (report) {
    osPrintf("\nErase OK... ");
  }
  FWBOpen(s.base);
  for (uint32_t i = 0; i < s.size; ++i) {
    if (FWBWriteByte(s.base + i, s.copy[i]) != 1) {
      FWBClose();
      if (report) {
        osPrintf("Write Error(count=%d)\n", finished);
      }
      return 3;
    }
    if ((i + 1) % WRITE_STRIDE == 0) {
      osPreemptPoint();
    }
  }
  if (report) {
    osPrintf("Write OK... ");
  }
  if (std::memcmp(FWBPtr(s.base), s.copy, s.size) != 0) {
    FWBClose();
    if (report) {
      osPrintf("Verify Error(count=%d)\n", finished);
    }
    return 4;
  }
  if (report) {
    osPrintf("Verify OK... ");
  }
  FWBClose();
  return 0;
}

// n rounds on one section. Each round takes the section's content afresh
// under the flash lock, so a setting written between rounds is kept; after
// a failed round the content is written back before the lock is let go.
int test_section(const mem_section& s, int n) {
  osPrintf("%s", s.title);
  for (int round = 0; round < n; ++round) {
    FlashLockGuard lock;
    std::memcpy(s.copy, FWBPtr(s.base), s.size);
    const int r = rewrite(s, round, true);
    if (r != 0) {
      if (rewrite(s, round, false) != 0) {
        osPrintf("%s section could not be written back\n", s.name);
      }
      return r;
    }
  }
  return 0;
}

} // namespace

int Fread(const char* file, const char* server, const char* login, const char* password,
          int megabytes) {
  if (missing(file) || missing(server) || missing(login) || missing(password)) {
    osPrintf("usage: Fread \"file\", \"server\", \"login\", \"password\", megabytes\n");
    return 1;
  }
  if (g_flash_block == nullptr) {
    g_flash_block = static_cast<uint8_t*>(std::malloc(DUMP_BLOCK));
  }
  if (g_swapped_block == nullptr) {
    g_swapped_block = static_cast<uint8_t*>(std::malloc(DUMP_BLOCK));
  }
  if (g_flash_block == nullptr || g_swapped_block == nullptr) {
    osPrintf("Can't allocate buffer\n");
    return 2;
  }
  // past the flash nothing is mapped
  const uint32_t flashMb = FWBGet_flash_type() / MEGABYTE;
  uint32_t mb = megabytes > 0 ? static_cast<uint32_t>(megabytes) : 0;
  if (mb > flashMb) {
    osPrintf("The flash holds %u MB: reading those\n", static_cast<unsigned>(flashMb));
    mb = flashMb;
  }
  osPrintf("Reading flash into %s, this may take a while...\n", file);
  int ctrl = -1;
  int data = -1;
  if (ftpXfer(server, login, password, "", "STOR %s", "", file, &ctrl, &data) != OK) {
    // ftpXfer closed both connections
    osPrintf("Read failure.\n");
    return 0;
  }
  const uint32_t total = mb * MEGABYTE;
  for (uint32_t at = 0; at < total; at += DUMP_BLOCK) {
    const uint32_t n = total - at < DUMP_BLOCK ? total - at : DUMP_BLOCK;
    std::memset(g_flash_block, 0xFF, DUMP_BLOCK);
    std::memset(g_swapped_block, 0, DUMP_BLOCK);
    std::memcpy(g_flash_block, FWBPtr(FLASH_WINDOW_BASE + at), n);
    // the even byte of a bus word is its high byte; the dump holds the
    // words low byte first
    for (uint32_t k = 0; k + 1 < n; k += 2) {
      g_swapped_block[k] = g_flash_block[k + 1];
      g_swapped_block[k + 1] = g_flash_block[k];
    }
    if (net::write(data, reinterpret_cast<const char*>(g_swapped_block), n) != static_cast<int>(n)) {
      osPrintf("error writing ftp file\n");
      net::close(data);
      net::close(ctrl);
      return 5;
    }
    osPrintf(".");
  }
  net::close(data);
  const bool ok = ftpReplyGet(ctrl, 1) == FTP_COMPLETE && ftpCommand(ctrl, "QUIT") == FTP_COMPLETE;
  net::close(ctrl);
  osPrintf("%s", ok ? "\nRead complete.\n" : "Error in closing ftp connection.\n");
  return 0;
}

int qvp_memory_test(int n) {
  osPrintf("\n\n  <<<Memory Test>>>\n");
  mem_section env{"ENV", "\n1. ENV Section\n", "Allocate env section error!\n", 0, 0, nullptr};
  mem_section ffs{"FFS", "\n2. FFS Section\n", "Allocate ffs section error!\n", 0, 0, nullptr};
  FMMGetSectionInfo("ENV", &env.base, &env.size);
  FMMGetSectionInfo("FFS", &ffs.base, &ffs.size);
  osPrintf(" - ENV Section : 0x%x(size : 0x%x)\n", static_cast<unsigned>(env.base),
           static_cast<unsigned>(env.size));
  osPrintf(" - FFS Section : 0x%x(size : 0x%x)\n", static_cast<unsigned>(ffs.base),
           static_cast<unsigned>(ffs.size));
  int r = 0;
  for (mem_section* s : {&env, &ffs}) {
    if (s->size == 0 || !FWBInFlash(s->base, s->size)) {
      osPrintf("%s section missing\n", s->name);
      r = 1;
    } else if ((s->copy = static_cast<uint8_t*>(std::malloc(s->size))) == nullptr) {
      osPrintf("%s", s->no_memory);
      r = 1;
    }
    if (r != 0) {
      break;
    }
    FlashLockGuard lock;
    std::memcpy(s->copy, FWBPtr(s->base), s->size);
  }
  if (r == 0) {
    r = test_section(env, n);
  }
  if (r == 0) {
    r = test_section(ffs, n);
  }
  std::free(env.copy);
  std::free(ffs.copy);
  return r;
}

void prod_flash_power_on() {
  std::free(g_flash_block);
  std::free(g_swapped_block);
  g_flash_block = nullptr;
  g_swapped_block = nullptr;
}
