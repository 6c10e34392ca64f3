// Writing a 1.7 MB application image into the flash model: the whole
// upgrade write (checks, erase, byte programs, read-back, keys) against the
// flash writer alone programming the same bytes into the same bank, as a
// ratio of times; and the peak memory the write adds, against the image's
// own size (the write reads the download buffer in place).
#include "bench_rows.h"
#include "flash_fixture.h"
#include "kernel_fixture.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "os/bytes.h"
#include "os/console.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/fmm.h"
#include "storage/fwb.h"
#include "upgrade/upgrade_internal.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

void key_led_all(uint32_t /*state*/) {}
void key_led_from_to(uint32_t /*from*/, uint32_t /*to*/, uint32_t /*state*/) {}
int led_report_message(uint32_t /*event*/, uint32_t /*led*/, uint32_t /*colour*/, uint32_t /*rate*/) { return 1; }
int kp_fn_wide_upgrade_lock(uint32_t /*lock*/) { return 1; }
[[noreturn]] void reset_reason(const char* /*reason*/) { __builtin_trap(); }

namespace {

constexpr uint32_t kCode = 1700000;

std::vector<uint8_t> firmware() {
  std::vector<uint8_t> f(25 + 36 + kCode, 0);
  std::memcpy(f.data(), "TAVIRON", 7);
  std::memcpy(f.data() + 8, "0123", 4);
  std::memcpy(f.data() + 13, "2024-05-06", 10);
  std::mt19937 rng(7);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kCode; ++i) {
    f[61 + i] = static_cast<uint8_t>(rng());
    sum += f[61 + i];
  }
  const uint32_t w[9] = {0, kCode, 36, 0x94000000, 0x94000400, kCode + 36 + 0x94000000 + 0x94000400, sum, 0, 2};
  for (int i = 0; i < 9; ++i) {
    bytes::put_be32(f.data() + 25 + 4 * i, w[i]);
  }
  return f;
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void quiet(const char* /*text*/, size_t /*length*/) {}

} // namespace

int main() {
  const std::vector<uint8_t> file = firmware();
  aom_test::ScratchFlash flash;
  double upgrade = 0;
  double raw = 0;
  long before = 0;
  long after = 0;
  int ok = 0;
  aom_test::runInKernel([&] {
    sys_initenv();
    ffs_init();
    osConsoleSetSink(quiet);
    uint32_t base = 0;
    uint32_t size = 0;
    FMMGetSectionInfo("IMG2", &base, &size);
    // the reference: the writer alone, the same bank erased and programmed
    auto t0 = std::chrono::steady_clock::now();
    FWBErase(base, size - 1, 0);
    FWBWriteBytes(base, file.data() + 61, kCode);
    raw = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sys_setenv("IMAGE_INDEX", "1");
    before = peakKb();
    t0 = std::chrono::steady_clock::now();
    ok = upgrade_image_write_flash(file.data() + 25, static_cast<uint32_t>(file.size()), 123, 1, 0, "2024-05-06");
    upgrade = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    after = peakKb();
  });
  std::printf("application image of %u bytes into the flash model (written: %d)\n", kCode, ok);
  std::printf("  upgrade write %.3f s, flash writer alone %.3f s: ratio %.2f\n", upgrade, raw, upgrade / raw);
  std::printf("  peak memory added by the write %ld KB, the image itself %u KB: ratio %.3f\n", after - before,
              kCode / 1024, static_cast<double>(after - before) / (kCode / 1024.0));
  char a[64];
  char b[64];
  std::snprintf(a, sizeof a, "%.3f s", upgrade);
  std::snprintf(b, sizeof b, "flash writer alone %.3f s", raw);
  bench_rows::row("firmware image write into the flash model", a, b, upgrade / raw);
  return ok == 1 ? 0 : 1;
}
