// The telnet server: the target shell for one session at a time, only when
// a telnet login is configured. The password is never kept in clear: the
// board passes the stored form made by telnetPasswordHash.
#pragma once

#include "os/os_types.h"

#include <cstddef>

inline constexpr int OS_TELNET_PORT = 23;
// Room for a stored password form with its NUL.
inline constexpr size_t OS_TELNET_HASH_LEN = 128;

// Starts the task "tTelnetd" listening on port (OS_TELNET_PORT on the
// module). A connection logs in with user and a password whose stored form
// is passwordHash; three wrong logins, each answered after a 2 s delay, end
// the connection, and a login not finished within 60 s of the connection is
// dropped, however the client sends or fails to read. Up to three
// connections may be logging in at once; the first to log in gets the
// session. While a session is open a further connection is refused and the
// console's output goes to the session; it goes back to the standard output
// when the session ends ("logout", "exit" or the end of the connection).
// ERROR (no server) when user is empty, the hash is not a stored form (or
// asks for more than 100,000 iterations), the server runs already or the
// port cannot be had.
STATUS telnetdStart(const char* user, const char* passwordHash, int port);
// Ends the server and any session.
void telnetdStop();
// TRUE while a session is logged in.
BOOL telnetdSessionActive();

// The stored form of a password: "pbkdf2-sha256$<iterations>$<salt in
// hex>$<key in hex>" (PBKDF2 with HMAC-SHA-256, 32-byte key). salt NULL
// takes 16 random bytes; iterations 0 takes the default (20,000), at most
// 100,000 (what a login can afford). The derivation lets higher-priority
// tasks run. ERROR when out is too small.
STATUS telnetPasswordHash(const char* password, const char* salt, unsigned iterations, char* out,
                          size_t outSize);
// TRUE when password matches a stored form.
BOOL telnetPasswordCheck(const char* password, const char* stored);
