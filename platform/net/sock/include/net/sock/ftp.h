// FTP client (binary transfers over passive data connections).
//
// Reply results are the first digit of the server's reply code: 1
// preliminary, 2 complete, 3 more needed, 4 transient failure, 5 failure;
// -1 when the control connection failed or a command was refused locally.
// Every call waits through the reactor (task level only); descriptors are
// closed with net::close.
#pragma once

#include "os/os_types.h"

#include <cstdint>

inline constexpr int FTP_PRELIM = 1;
inline constexpr int FTP_COMPLETE = 2;
inline constexpr int FTP_CONTINUE = 3;
inline constexpr int FTP_TRANSIENT = 4;
inline constexpr int FTP_ERROR = 5;

// Opens the control connection to host (a dotted address or a name) and
// reads the greeting. Gives the control descriptor, or -1.
int ftpHookup(const char* host);
// USER, then PASS and ACCT as the server asks. OK or ERROR.
STATUS ftpLogin(int ctrlFd, const char* user, const char* password, const char* account);
// Sends one command (printf format) and gives the class of the reply. A
// command that would hold a CR or LF is not sent (-1, EINVAL): texts from
// settings cannot add commands of their own.
int ftpCommand(int ctrlFd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Reads one complete reply (all lines of a multi-line one) and gives its
// class. expectEom is kept for the callers; the whole reply is always read.
int ftpReplyGet(int ctrlFd, BOOL expectEom);
// Asks for a passive data connection and connects it. Gives its descriptor
// or -1.
int ftpDataConnInit(int ctrlFd);
// The data connection made by ftpDataConnInit, ready for the transfer that
// a command started; -1 for a bad descriptor.
int ftpDataConnGet(int dataFd);

// Connects, logs in, switches to binary, changes to dirname (when not empty)
// and sends cmd, whose "%s" (at most one, no other conversion) stands for
// filename. With dataFd: over a passive data connection, the command must
// answer 1 and *dataFd is the connection to read or write. Without: the
// command must answer 2. OK with *ctrlFd set, or ERROR with both
// descriptors closed and -1.
STATUS ftpXfer(const char* host, const char* user, const char* password, const char* account,
               const char* cmd, const char* dirname, const char* filename, int* ctrlFd,
               int* dataFd);

// The server port (21 unless a test runs its server elsewhere).
void ftpDefaultPortSet(uint16_t port);
