// A fresh flash image per test, the storage stack started on it in the
// test's kernel, and snapshots of what the stack holds (settings, files)
// for the old-or-new checks of the power-cut sweeps.
#pragma once

#include "flash_fixture.h"
#include "kernel_fixture.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stor_test {

// A fresh erased image opened as the flash for the object's life.
using TempImage = aom_test::ScratchFlash;

// Starts (or restarts, as after a reset) the storage stack on the image.
void startStorage();

using EnvMap = std::map<std::string, std::string>;
using FileMap = std::map<std::string, std::vector<uint8_t>>;
EnvMap envSnapshot();
FileMap fileSnapshot();

// The bytes of the "ENV" and "FFS" sections, to put back between cuts.
std::vector<uint8_t> sectionBytes();
void restoreSectionBytes(const std::vector<uint8_t>& bytes);

// Runs op once to count its flash operations, then, from the same image
// each time, cuts the power after, before and in the middle of every
// operation, restarts the stack and calls check. With a stride > 1 the
// long uniform runs (a record's body) are cut at every stride-th operation
// only; every operation near a change of phase is still cut.
// Gives the number of operations of op.
uint32_t sweepPowerCuts(const std::function<void()>& op, const std::function<void()>& check,
                        uint32_t stride = 1);

// Reads a file whole through the file system; empty vector when missing.
std::vector<uint8_t> readFile(const char* path, bool* found = nullptr);
// Writes a file whole (replacing it): the result of the close.
int writeFile(const char* path, const std::vector<uint8_t>& data);

// The "ENV" and "FFS" section bases and sizes of the standard map.
struct Sections {
  uint32_t envBase, envSize, ffsBase, ffsSize;
};
Sections sections();

} // namespace stor_test
