// The console: one output sink for all printing and the input line of the
// target shell. Telnet takes the sink over while a session is open.
#pragma once

#include <cstddef>

// Formatted print to the console sink.
int osPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void osConsoleWrite(const char* text, size_t length);
void osPuts(const char* text);

// Where console output goes; NULL restores the standard output.
using OsConsoleSink = void (*)(const char* text, size_t length);
void osConsoleSetSink(OsConsoleSink sink);
// The sink now in use (NULL: the standard output).
OsConsoleSink osConsoleGetSink();

// Waits (at most ms) until the console output buffered for the standard
// output is written; the exit paths call it so the last lines are seen.
void osConsoleFlush(unsigned ms);

// Reads one line from descriptor fd at task level (the CPU is given up while
// waiting), without the line end, cut to size - 1 bytes. Gives the length,
// or -1 at end of input or on error.
int osReadLine(int fd, char* line, size_t size);
