// Firmware files as a server may send them: the header checks of the image
// write on any bytes and any length, for each image type. Without a
// section map the checks end before anything is erased.
#include "upgrade_fuzz_doubles.h"

#include "upgrade/upgrade_internal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  constexpr int kTypes[] = {0, 1, 9, 5};
  const int type = kTypes[data[0] % 4];
  // the file alone in a buffer of its size: a read past it is a fault
  const std::vector<uint8_t> file(data + 1, data + size);
  const auto length = static_cast<uint32_t>(file.size());
  const uint8_t* image = file.size() >= 25 ? file.data() + 25 : file.data();
  upgrade_image_write_flash(image, length, 1, type, 0, "2024-05-06");
  return 0;
}
