/*
 * Chooses the path of a test's flash image, its own or one inherited through an environment
 * variable, and removes that file on construction and destruction.
 */
#include "flash_fixture.h"

#include "flash/flash_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace aom_test {

ScratchFlash::ScratchFlash(Open when, const char* shareVar) {
  const char* shared = shareVar != nullptr ? std::getenv(shareVar) : nullptr;
  if (shared != nullptr) {
    path_ = shared;
  } else {
    static int n = 0;
    // The process id separates test programs running side by side, and the counter separates
    // images within one process.
    path_ = ::testing::TempDir() + "aom-flash-" + std::to_string(getpid()) + "-" +
            std::to_string(++n) + ".img";
    if (shareVar != nullptr) {
      setenv(shareVar, path_.c_str(), 1);
    }
  }
  erase();
  if (when == Open::now) {
    open();
  }
}

ScratchFlash::~ScratchFlash() { erase(); }

void ScratchFlash::open() {
  flashPowerOn();
  if (flashOpen(path_.c_str()) != 0) {
    ADD_FAILURE() << "cannot open the flash image " << path_;
  }
}

void ScratchFlash::erase() {
  flashClose();
  std::remove(path_.c_str());
}

} // namespace aom_test
