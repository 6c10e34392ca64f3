// The "ZIZ>" debug command shell, entered from the target shell with
// `dbgcmd`. Handlers get the tokens of the line as (argc, argv), argv[0]
// being the command name.
#pragma once

#include <cstddef>
#include <cstdint>

using XdbgHandler = int (*)(int argc, char** argv);

struct XdbgCmdEntry {
  const char* name; // "" ends a table
  XdbgHandler handler;
  const char* help;
};

inline constexpr int XDBG_USER_SLOTS = 50;  // 49 commands and the end entry
inline constexpr int XDBG_LINE_BYTES = 256; // 255 characters and a NUL
inline constexpr int XDBG_MAX_TOKENS = 100;

extern XdbgCmdEntry MXDebugCmdTable[];
extern XdbgCmdEntry UserDebugCmdTable[XDBG_USER_SLOTS];
extern int dbgCmdCount;
extern int MXCmdEcho;

// Without a line: the interactive shell until "exit" or "dbgexit" (or the
// end of input). With a line: runs that one line. Gives 0.
int dbgcmd(const char* line);
// Outside the shell: says so.
int dbgexit();

// Adds a user command, keeping the user entries sorted (strcmp order, a new
// entry before equal ones). 1, or 0 when the table is full.
int ql_add_cmd(const char* name, XdbgHandler handler, const char* help);

int XdbgProcCmdLine(const char* line);
// Splits text in place at blanks and white-space controls; ";" ends the
// line. At most slots - 1 tokens; argv[argc] is NULL.
int XdbgParseLine(char* text, int slots, int* argc, char** argv);
int XdbgCmdExecute(int argc, char** argv);
int XdbgHelpDisp();
int XdbgEchoCmd(int argc, char** argv);

// Compares with A-Z folded to lower case.
int stricmp(const char* a, const char* b);
// Digits of value in base (2-16, upper-case letters) without leading zeros,
// then a NUL; gives the number of digits.
int ziz_int_conv(char* buffer, uint32_t value, uint32_t base);

void MXdbgSetEcho();
void MXdbgBanner();
int MXdbgGetCmdLine();
int XdbgCheckBreak();

// Where the interactive shell reads its lines: a source stores one line
// without its end, cut to size - 1 bytes and NUL-terminated, consumes the
// rest of a longer line, and gives the length stored, or -1 at the end of
// input (osReadLine's contract). The shell asks for one byte more than it
// takes, so a line that fills it is known to be too long. NULL restores the
// console's standard input.
using XdbgLineSource = int (*)(char* line, size_t size);
void XdbgSetLineSource(XdbgLineSource source);

// Entry points that "exe" may call: exe refuses any other address.
using XdbgExeFunc = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);
// 1, or 0 when the table is full.
int XdbgExeAdd(const char* name, XdbgExeFunc fn);

// The built-in user commands.
int dbg_break_cmd(int argc, char** argv);
int dbg_dump_cmd(int argc, char** argv);
int dbg_exe_cmd(int argc, char** argv);
int dbg_mod_cmd(int argc, char** argv);
int dbg_spy_cmd(int argc, char** argv);
int dbg_wait_cmd(int argc, char** argv);
void ql_spy_cmd_usage();

// Registers the executive's debug entry points (dbgcmd, dbgexit,
// mvxCheckEnv, ql_idle_create, ...) with the target shell.
void mvxShellRegister();
