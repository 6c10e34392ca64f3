#include "upgrade_fixture.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "flash/flash_host.h"
#include "flash_fixture.h"
#include "os/bytes.h"
#include "os/kernel.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/fmm.h"
#include "storage/fwb.h"
#include "upgrade/upgrade.h"

#include <cstring>


// A range reaching past the array is cut: 60 to 70 writes entries 60 to 63.
void key_led_from_to(uint32_t from, uint32_t to, uint32_t state) {
  for (uint32_t i = from; i < to && i < 64; ++i) {
    upg_test::doubles().led[i] = static_cast<int>(state);
  }
}
void key_led_all(uint32_t state) { key_led_from_to(0, 64, state); }
int led_report_message(uint32_t event, uint32_t led, uint32_t colour, uint32_t rate) {
  upg_test::doubles().messages.push_back({event, led, colour, rate});
  return 1;
}
int kp_fn_wide_upgrade_lock(uint32_t lock) {
  upg_test::doubles().unlocks.push_back(lock);
  return 1;
}
[[noreturn]] void reset_reason(const char* reason) {
  upg_test::doubles().resets++;
  upg_test::doubles().resetTick = tickGet();
  upg_test::doubles().resetReason = reason;
  // Deletes the calling task, so the semaphore in taskBody is never given; the loop below keeps
  // the promise not to return.
  taskDelete(0);
  for (;;) {
    taskSuspend(0);
  }
}

namespace upg_test {

namespace {
int taskBody(os_arg_t a1, os_arg_t a2, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
             os_arg_t) {
  (*reinterpret_cast<const std::function<void()>*>(a1))();
  semGive(reinterpret_cast<SEM_ID>(a2));
  return 0;
}
} // namespace

// Text fields start at 0, 8 and 13 and are cut to 7, 4 and 10 bytes, so a zero byte stays behind
// each one.
Bytes Firmware::bytes() const {
  Bytes f(25, 0);
  std::memcpy(f.data(), vendor.data(), std::min<size_t>(vendor.size(), 7));
  std::memcpy(f.data() + 8, version.data(), std::min<size_t>(version.size(), 4));
  std::memcpy(f.data() + 13, date.data(), std::min<size_t>(date.size(), 10));
  const uint32_t len = codeLength >= 0 ? static_cast<uint32_t>(codeLength) : static_cast<uint32_t>(code.size());
  uint32_t sum = 0;
  for (uint8_t b : code) {
    sum += b;
  }
  // Sums wrap at 32 bits: with the default fields and 16 code bytes the header sum is 0x28000434.
  // A negative override means computed, so 0 can be forced as a wrong sum.
  const uint32_t words[9] = {magic,
                             len,
                             offset,
                             dest,
                             exec,
                             headerSum >= 0 ? static_cast<uint32_t>(headerSum) : len + offset + dest + exec,
                             codeSum >= 0 ? static_cast<uint32_t>(codeSum) : sum,
                             next,
                             options};
  for (uint32_t w : words) {
    uint8_t b[4];
    bytes::put_be32(b, w);
    f.insert(f.end(), b, b + 4);
  }
  f.insert(f.end(), code.begin(), code.end());
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  // Adding 1 keeps seed 0 from starting at zero.
  uint32_t x = 0x9E3779B9U * (seed + 1U);
  for (auto& v : b) {
    x = x * 1664525U + 1013904223U;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

Doubles& doubles() {
  static Doubles d;
  return d;
}

uint32_t sectionBase(const char* name) {
  uint32_t base = 0;
  FMMGetSectionInfo(name, &base, nullptr);
  return base;
}

uint32_t sectionSize(const char* name) {
  uint32_t size = 0;
  FMMGetSectionInfo(name, nullptr, &size);
  return size;
}

Bytes section(const char* name, uint32_t length) {
  const uint32_t base = sectionBase(name);
  // Length 0 asks for the whole section.
  const uint32_t n = length != 0 ? length : sectionSize(name);
  const uint8_t* p = FWBPtr(base);
  return Bytes(p, p + n);
}

void run(const std::function<void()>& body, const aom_test::RunOptions& options) {
  aom_test::ScratchFlash flash;
  aom_test::runInKernel([&] {
    doubles() = Doubles{};
    upgrade_power_on_reset();
    sys_initenv();
    ffs_init();
    body();
  }, options);
}

void inTask(const std::function<void()>& body) {
  SEM_ID done = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
  // The body is passed by address, which stays valid because this function waits for the task's
  // end.
  const int tid = taskSpawn("tUpg", 100, 0, 256 * 1024, &taskBody, reinterpret_cast<os_arg_t>(&body),
                            reinterpret_cast<os_arg_t>(done));
  // Ended by the task, or by the reset double (which deletes it).
  while (semTake(done, 50) != OK && taskIdVerify(tid) == OK) {
  }
  semDelete(done);
}

std::string console() { return aom_test::takeConsole(); }

} // namespace upg_test
