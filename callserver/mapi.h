// Plug-and-play registration by multicast: the group's receive socket and
// the task "MAPI" that keeps the membership (started by the DHCP
// completion in plug-and-play call-server mode), and the per-request send.
#pragma once

#include "callserver/callserver.h"

// One request to the group on a socket of its own: the close's result, or -1.
int mAPI_MCastSend(const char* data, int length);
int mAPI_Close();
