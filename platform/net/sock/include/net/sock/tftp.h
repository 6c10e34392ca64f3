// TFTP client (binary "get" transfers).
#pragma once

#include <cstdint>

// Starts fetching file from host (a dotted address or a name) at port (0 =
// the TFTP port, 69 unless tftpDefaultPortSet changed it). command must be
// "get" and mode "binary" (or "octet"). A task of the caller's priority runs
// the transfer and gives the file's bytes on *dataFd; on failure it writes
// the server's error text (or its own) on *errorFd before *dataFd reaches
// its end. The caller reads *dataFd to its end, then *errorFd: any byte
// there means the transfer failed. *errorFd always reaches its end too. The
// caller closes both with net::close. Gives 0, or -1 when the transfer could
// not start (bad argument: EINVAL; unknown host; no socket or task).
int tftpXfer(const char* host, int port, const char* file, const char* command, const char* mode,
             int* dataFd, int* errorFd);

// The port used when tftpXfer is given 0 (tests run their server elsewhere).
void tftpDefaultPortSet(uint16_t port);
