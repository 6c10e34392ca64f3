// Without the network platform in the build: the kept boot lines stay empty
// and no interface is attached; the start-up says so in one line.
#include "board/board_internal.h"
#include "board/bootline.h"

#include "os/console.h"

char* p_bootline[BOOTLINE_KEPT_SLOTS] = {};

void board_net_init(uint32_t /*type*/) {
  osPrintf("[BOOTMSG] usrNetInit2: network platform absent, no interface attached\n");
}

void net_init_power_on() {}
