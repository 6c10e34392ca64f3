// The board on a fresh chip in a test's kernel, the application's side
// recorded instead of run, and a scratch flash image.
#pragma once

#include "flash_fixture.h"
#include "kernel_fixture.h"
#include "os/kernel.h"

#include <string>
#include <vector>

namespace board_test {

// What reached the application: key down ('d'), key up ('u'), hook ('h').
struct AppEvent {
  char kind;
  int row;
  int col;
  int value; // duration of an up, state of a hook report
  ULONG tick;
  bool operator==(const AppEvent&) const = default;
};
std::vector<AppEvent> takeEvents();
// Calls of set_key_mapping and appCreate; appCreate gives appCreateResult.
extern int keyMappingCalls;
extern int appCreateCalls;
extern int appCreateResult;

// Inside runInKernel: the chip powered on, the board's state as at power-on,
// the network devices of an earlier kernel gone, the records cleared.
void startBoard();

// An erased flash image file opened as the flash for the test's life.
using FlashImage = aom_test::ScratchFlash;

} // namespace board_test
