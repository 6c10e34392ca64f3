// Loading the Ethernet devices of the network type and attaching the IP
// stack to each interface from its boot line; the kept boot lines.
#include "board_internal.h"
#include "board/board.h"

#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/drv/mux.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Brings up the Ethernet side in two stages. board_net_init picks a device table by network type,
// and usrNetInit2 loads and starts its devices. Then, for each interface the QVP_ flags enable, it
// takes a boot line from the environment or the built-in text and passes it to sysNetInit, which
// attaches the IP stack and sets address and route. Lines of attached interfaces are kept in
// p_bootline, where the two Vqeboot functions read or replace them by interface name, such as
// "cpmac0".
char* p_bootline[BOOTLINE_KEPT_SLOTS] = {};

namespace {

char no_init_text[] = "";

// Fixed test addresses for a MAC unit 0 without its boot line.
constexpr const char* CPMAC0_BOOTLINE_BUILTIN = "cpmac(0,0)host:file e=192.168.1.3:ffffff00 g=192.168.1.1";
constexpr const char* CPMAC1_BOOTLINE_BUILTIN = "cpmac(1,0)host:file e=192.168.100.1:FFFFFF00";
constexpr const char* ESWITCH_BOOTLINE_BUILTIN =
    "esw(3,0)host:file h=192.168.1.2 e=192.168.1.3:FFFFFE00 g=192.168.1.1";

// Dotted IPv4 with four decimal parts of 0-255 and nothing else.
bool dottedIpv4(const char* text) {
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    int value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || *p != (part < 3 ? '.' : '\0')) {
      return false;
    }
    if (part < 3) {
      ++p;
    }
  }
  return true;
}

// False also when the variable is not set, so neither STATIC nor DHCP holds then.
bool networkModeIs(const char* mode) {
  char value[16] = {};
  return sys_getenv_copy("NETWORK_MODE", value, sizeof value) >= 0 && std::strcmp(value, mode) == 0;
}

// The interface name of a parsed boot line: device and unit.
void interfaceName(const BOOT_PARAMS& p, char* out, size_t size) {
  std::snprintf(out, size, "%s%d", p.bootDev, p.unitNum);
}

// Index of the kept line of an interface, or -1.
int keptSlot(const char* name, BOOT_PARAMS* parsed) {
  if (name == nullptr) {
    return -1;
  }
  // The walk ends at the first empty slot, so the lines must lie without gaps; sys_save_params
  // sees to that by filling the first null one.
  for (int i = 0; i < BOOTLINE_KEPT_SLOTS && p_bootline[i] != nullptr && p_bootline[i][0] != '\0'; ++i) {
    BOOT_PARAMS p{};
    const char* end = bootStringToStruct(p_bootline[i], &p);
    char n[BOOT_DEV_LEN + 12];
    interfaceName(p, n, sizeof n);
    if (end != nullptr && *end == '\0' && std::strcmp(n, name) == 0) {
      if (parsed != nullptr) {
        *parsed = p;
      }
      return i;
    }
  }
  return -1;
}

// Keeps the line of an attached interface, as written back from its parsed
// form, in the next free slot; nothing is kept without memory or a slot.
void sys_save_params(const BOOT_PARAMS* params) {
  for (char*& slot : p_bootline) {
    if (slot != nullptr) {
      continue;
    }
    // The buffer has the full BOOT_LINE_SIZE whatever the text's length, because
    // VqebootSturctToString later copies that many bytes over it. It belongs to p_bootline until
    // net_init_power_on frees it.
    auto* text = static_cast<char*>(std::malloc(BOOT_LINE_SIZE));
    if (text == nullptr) {
      return;
    }
    if (bootStructToString(text, params) != OK) {
      std::free(text);
      return;
    }
    slot = text;
    return;
  }
}

const char* deviceKind(int unit) {
  switch (unit) {
  case 0:
    return "CPMAC0\n";
  case 1:
    return "CPMAC1\n";
  case 2:
    return "USB_SLAVE\n";
  case 3:
    return "ESWITCH\n";
  default:
    return "NONE\n";
  }
}

// The key's boot line, or the built-in one; found and missing print their own lines.
void bootLineOf(const char* key, const char* builtin, const char* found, const char* missing, char* out,
                size_t size) {
  if (sys_getenv_copy(key, out, size) >= 0) {
    osPrintf("%s", found);
    return;
  }
  osPrintf("%s", missing);
  std::snprintf(out, size, "%s", builtin);
}

} // namespace

// The loops over both tables stop at the row with a null load function, so that row must stay
// last.
END_TBL_ENTRY usrSwitchEndDevTbl[] = {
    {3, eSwitch_END_load, no_init_text, TRUE, nullptr, FALSE},
    {0, nullptr, nullptr, FALSE, nullptr, FALSE},
};

END_TBL_ENTRY usrNatEndDevTbl[] = {
    {0, cpmacEndLoad, no_init_text, TRUE, nullptr, FALSE},
    {1, cpmacEndLoad, no_init_text, TRUE, nullptr, FALSE},
    {0, nullptr, nullptr, FALSE, nullptr, FALSE},
};

int sysNetInit(const char* bootLine) {
  if (bootLine == nullptr || bootLine[0] == '\0') {
    return -1;
  }
  BOOT_PARAMS params{};
  if (usrBootLineCrack(bootLine, &params) != OK) {
    return -1;
  }
  const char* dev = params.bootDev;
  const int unit = params.unitNum;
  if (endFindByName(dev, unit) == nullptr) {
    osPrintf("Interface %s%d Not Found. Could not attach to IP stack.\n", dev, unit);
    return -1;
  }
  osPrintf("[BOOTMSG] Found %s%d interface. Attaching IP stack to it.\n", dev, unit);
  if (ipAttach(unit, dev) != OK) {
    osPrintf("Failed to attach to device %s", dev);
    return -1;
  }
  char address[BOOT_ADDR_LEN] = {};
  std::memcpy(address, params.ead, sizeof address);
  int mask = 0;
  if (bootNetmaskExtract(address, &mask) != 1) {
    mask = 0;
  }
  osPrintf("[BOOTMSG] Setting IP address %s for %s%d interface.\n", address, dev, unit);
  // In other modes the address printed above is not set here. The mask is set before the address
  // so that the address takes effect with it; a mask of 0, meaning none was extracted, is not set
  // at all.
  if (networkModeIs("STATIC")) {
    char ifName[BOOT_DEV_LEN + 12];
    interfaceName(params, ifName, sizeof ifName);
    char command[96];
    std::snprintf(command, sizeof command, "%s%d inet add %s netmask 0x%x", dev, unit, address,
                  static_cast<unsigned>(mask));
    osPrintf("bring %s up.\n", command);
    // The address goes to the interface as a checked dotted address, never
    // as a command text.
    const bool ok = dottedIpv4(address) && (mask == 0 || ifMaskSet(ifName, mask) == OK) &&
                    ifAddrSet(ifName, address) == OK;
    if (!ok) {
      osPrintf("Failed to bring %s up.\n", command);
      return -1;
    }
  }
  osPrintf("[BOOTMSG] Attached TCP/IP interface to %s unit %d\n", dev, unit);
  // An unset NETWORK_MODE counts as not DHCP, so the route is added then too. A gateway that is no
  // IPv4 address costs just the route; the call still succeeds.
  if (!networkModeIs("DHCP") && params.gad[0] != '\0') {
    if (dottedIpv4(params.gad)) {
      routeAdd("0.0.0.0", params.gad);
    } else {
      osPrintf("[BOOTMSG] Gateway %s of %s%d is no IPv4 address: no default route\n", params.gad, dev, unit);
    }
  }
  sys_save_params(&params);
  return 0;
}

void usrNetInit2(END_TBL_ENTRY* table) {
  for (int i = 0; table[i].endLoadFunc != nullptr; ++i) {
    END_TBL_ENTRY& e = table[i];
    if (e.processed != FALSE) {
      continue;
    }
    osPrintf("%s", deviceKind(e.unit));
    void* cookie = muxDevLoad(e.unit, e.endLoadFunc, e.endLoadString, e.endLoan, e.pBSP);
    if (cookie == nullptr) {
      osPrintf("muxDevLoad failed for device entry %d!\n", i);
      continue;
    }
    // Marked on load, before the start: a device that loaded but did not start is not loaded
    // again, while a failed load can be tried by a later call.
    e.processed = TRUE;
    if (muxDevStart(cookie) != OK) {
      osPrintf("muxDevStart failed for device entry %d!\n", i);
    }
  }
  char line[BOOT_LINE_SIZE + 1];
  if (QVP_TNETV1050_CPMAC0 != 0) {
    bootLineOf("BLINE_MAC0", CPMAC0_BOOTLINE_BUILTIN, "[BOOTMSG] CPMAC0 Bootline found\n",
               "CPMAC0 Bootline is NULL\n", line, sizeof line);
    sysNetInit(line);
  }
  if (QVP_TNETV1050_CPMAC1 != 0) {
    bootLineOf("BLINE_MAC1", CPMAC1_BOOTLINE_BUILTIN, "[BOOTMSG] CPMAC1 Bootline found\n",
               "CPMAC1 Bootline is NULL\n", line, sizeof line);
    sysNetInit(line);
  }
  if (QVP_TNETV1050_ESWITCH != 0) {
    bootLineOf("BLINE_ESWITCH", ESWITCH_BOOTLINE_BUILTIN, "[BOOTMSG] ESWITCH Bootline found\n",
               "ESWITCH Bootline NULL\n", line, sizeof line);
    // The results for the two MAC units above are ignored, but without the switch interface
    // control goes to the boot monitor. BOOTCFG is removed first because sysToMonitor is not
    // expected to come back.
    if (sysNetInit(line) != 0) {
      osPrintf("[BOOTMSG] sysNetInit() Error !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n\n\n\n\n\n");
      sys_unsetenv("BOOTCFG");
      sysToMonitor(0);
    }
  }
}

int VqebootStringToSturct(const char* name, BOOT_PARAMS* params) {
  return params != nullptr && keptSlot(name, params) >= 0 ? 1 : 0;
}

int VqebootSturctToString(const char* name, const BOOT_PARAMS* params) {
  const int slot = params != nullptr ? keptSlot(name, nullptr) : -1;
  // The text is built locally first, so a failure leaves the kept line whole. Later look-ups parse
  // the new text: a changed device or unit also changes the name it is found under.
  char text[BOOT_LINE_SIZE];
  if (slot < 0 || bootStructToString(text, params) != OK) {
    return 0;
  }
  std::memcpy(p_bootline[slot], text, BOOT_LINE_SIZE);
  return 1;
}

void board_net_init(uint32_t type) {
  // Registered before the devices load, so drivers can ask for their MAC address. The type must
  // agree with the QVP_ flags usrNetInit2 reads, or sysNetInit looks for devices that were not
  // loaded.
  netEnetAddrRtnSet(sysEnetAddrGet);
  usrNetInit2(type != 0 ? usrNatEndDevTbl : usrSwitchEndDevTbl);
}

void net_init_power_on() {
  for (char*& slot : p_bootline) {
    std::free(slot); // a test's kernel start; the module keeps them for its life
    slot = nullptr;
  }
  for (END_TBL_ENTRY* t : {usrSwitchEndDevTbl, usrNatEndDevTbl}) {
    for (int i = 0; t[i].endLoadFunc != nullptr; ++i) {
      // Otherwise the next usrNetInit2 would skip the devices as already loaded.
      t[i].processed = FALSE;
    }
  }
}
