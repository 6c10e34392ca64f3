// What the upgrade's checks call outside themselves, for the fuzz targets:
// no LEDs, no call server, no reset, and a silent console.
#pragma once

#include "app/app.h"
#include "callserver/callserver.h"
#include "os/console.h"
#include "os/host.h"

void key_led_all(uint32_t /*state*/) {}
void key_led_from_to(uint32_t /*from*/, uint32_t /*to*/, uint32_t /*state*/) {}
int led_report_message(uint32_t /*event*/, uint32_t /*led*/, uint32_t /*colour*/, uint32_t /*rate*/) { return 1; }
int kp_fn_wide_upgrade_lock(uint32_t /*lock*/) { return 1; }
[[noreturn]] void reset_reason(const char* /*reason*/) { __builtin_trap(); }

namespace {
void quiet(const char* /*text*/, size_t /*length*/) {}
struct Silence {
  Silence() { osConsoleSetSink(quiet); }
} g_silence;
} // namespace
