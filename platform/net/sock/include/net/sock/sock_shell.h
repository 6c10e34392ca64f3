// Debug entry points of the sockets and clients for the target shell: each
// prints what it saw, so a lab test can check the platform against real
// peers from the console.
#pragma once

// Sends a line to an echo server at host:port over UDP (udp non-zero) or
// TCP and prints what came back. 0 when the same bytes came back, -1
// otherwise (no answer within 5 s, short or different answer).
int sockEchoTest(const char* host, int port, int udp);
// Fetches file from a TFTP server with tftpXfer and prints its size and
// Adler-32, or the error descriptor's text. The size, or -1.
int tftpGetTest(const char* host, const char* file);
// Resolves name with the resolver's current servers and prints the first
// address. 0, or -1 with the cause printed.
int resolvTest(const char* name);

// Registers the entry points above and resolvInit.
void sockShellRegister();
