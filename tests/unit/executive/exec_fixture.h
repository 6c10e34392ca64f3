// Runs a test body over a fresh executive in virtual time.
#pragma once

#include "kernel_fixture.h"
#include "mvx.h"

#include <cstdint>
#include <functional>
#include <string>

namespace exec_test {

// The system trace level the trace filter sees (6 = off).
extern uint8_t g_sysSpyLevel;

// A fresh executive (mvxCreate) around body, run in the root task "tUsrRoot"
// (not an executive task); the trace tables and shell tables start as on a
// fresh system.
void runExec(const std::function<void()>& body, int rootPriority = 100);

// Runs body in an executive task "TEST" of the given priority and waits
// (in virtual time) until it returns. False when it never did.
bool inZizTask(const std::function<void()>& body, uint8_t priority = 50);

// The console text so far, after the deferred logger has printed.
std::string console();

// Executive task attributes in one line.
XtAttr taskAttr(const char* name, uint8_t priority, uint32_t stack = 8192);
XqAttr queueAttr(const char* name, uint32_t depth, uint32_t owner = 0, uint32_t events = 0);

} // namespace exec_test
