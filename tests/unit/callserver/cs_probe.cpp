// The call-server client alone in a kernel on the emulated clock, with the
// stand-ins of cs_doubles.h printing what it asks of the application core,
// for the tests that run it against the call-server simulator on loopback
// (tests/system/test_cs_probe.py):
//
//   cs_probe --flash IMAGE [--scale N] [--pnp-server] [--mcast-to ADDR] [KEY=VALUE ...]
//
// The settings are stored before the client starts; IPA is the module's
// address. Then it reads commands from its standard input:
//   up KEY | down KEY | wan 0|1 | conflict | release | status | quit
// and prints "LED event led colour rate", "KEYLED from to state", "RESET"
// and "REBOOT" lines besides the client's own console output.
#include "callserver/kp_internal.h"
#include "cs_doubles.h"
#include "flash/flash_host.h"
#include "mvx.h"
#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/log.h"
#include "storage/env.h"
#include "storage/ffs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string flash;
  unsigned scale = 10;
  bool pnpServer = false;
  std::string mcastTo;
  std::vector<std::pair<std::string, std::string>> settings;
};
Options g_opt;

void commands() {
  char line[256];
  while (osReadLine(0, line, sizeof line) >= 0) {
    char word[32] = "";
    unsigned value = 0;
    const int n = std::sscanf(line, "%31s %u", word, &value);
    const std::string cmd = n >= 1 ? word : "";
    if (cmd == "quit") {
      break;
    }
    if (cmd == "up") {
      osPrintf("KEYUP %d\n", kpi_uiu_report_key_up(value));
    } else if (cmd == "down") {
      kpi_uiu_report_key_down(value);
    } else if (cmd == "wan") {
      kpi_network_report_wan_link(value);
    } else if (cmd == "conflict") {
      kpi_network_report_conflict();
    } else if (cmd == "release") {
      kpi_network_report_conflict_release();
    } else if (cmd == "status") {
      osPrintf("STATUS auth=%u protocol=%u slot=%u lpm=%u\n", kp_mcb.auth_success, kp_mcb.protocol,
               current_server_index, kp_mcb.lpm_port);
    } else if (!cmd.empty()) {
      osPrintf("ERR unknown command %s\n", cmd.c_str());
    }
  }
}

void root(os_arg_t /*unused*/) {
  logTaskStart();
  sys_initenv();
  ffs_init();
  for (const auto& [k, v] : g_opt.settings) {
    if (sys_setenv(k.c_str(), v.c_str()) != 0) {
      osPrintf("ERR cannot store %s\n", k.c_str());
    }
  }
  char ipa[32] = "";
  sys_getenv_copy("IPA", ipa, sizeof ipa);
  mvxCreate();
  kp_power_on_reset();
  cs_test::doubles().echo = true;
  cs_test::doubles().ip = net::inet_addr(ipa);
  cs_test::doubles().pnpServer = g_opt.pnpServer ? 1 : 0;
  if (!g_opt.mcastTo.empty()) {
    kp_copy_text(mApi_group, sizeof mApi_group, g_opt.mcastTo.c_str());
  }
  kp_Task_create(6);
  // the media socket on the module's own address: the simulator holds 9000
  // on its slot addresses in this same namespace
  kp_sock_media.sin_addr.s_addr = net::inet_addr(ipa);
  osPrintf("PROBE READY\n");
  commands();
  kp_power_on_reset();
  logFlush();
  osKernelStop();
}

} // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--flash" && i + 1 < argc) {
      g_opt.flash = argv[++i];
    } else if (a == "--scale" && i + 1 < argc) {
      g_opt.scale = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--pnp-server") {
      g_opt.pnpServer = true;
    } else if (a == "--mcast-to" && i + 1 < argc) {
      g_opt.mcastTo = argv[++i];
    } else if (a.find('=') != std::string::npos) {
      g_opt.settings.emplace_back(a.substr(0, a.find('=')), a.substr(a.find('=') + 1));
    } else {
      std::fprintf(stderr, "cs_probe: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (g_opt.flash.empty()) {
    std::fprintf(stderr, "cs_probe: --flash IMAGE is needed\n");
    return 2;
  }
  if (flashOpen(g_opt.flash.c_str()) != 0) {
    return 2;
  }
  OsConfig cfg;
  cfg.clock = OsClockMode::scaled;
  cfg.scale = g_opt.scale;
  cfg.rootPriority = 100;
  osKernelRun(cfg, root, 0);
  flashClose();
  return 0;
}
