// A scratch flash image file for a test: a name of its own, removed before
// and after the test, opened as the module's flash.
#pragma once

#include <string>

namespace aom_test {

class ScratchFlash {
public:
  enum class Open { now, later };
  // Open::now powers the flash model on and opens the image (erased) at
  // once; Open::later leaves that to open(), for tests that power the
  // module on and off on one image. With shareVar the path is kept in that
  // environment variable, so that a death test's child (which runs the test
  // again) works on the same file and the parent can read what it left.
  explicit ScratchFlash(Open when = Open::now, const char* shareVar = nullptr);
  ~ScratchFlash();
  ScratchFlash(const ScratchFlash&) = delete;
  ScratchFlash& operator=(const ScratchFlash&) = delete;

  const std::string& path() const { return path_; }
  // Powers the model on (faults cleared) and opens the image, created
  // erased when missing; a failure fails the test.
  void open();
  // Closes the image and removes the file: the next open starts erased.
  void erase();

private:
  std::string path_;
};

} // namespace aom_test
