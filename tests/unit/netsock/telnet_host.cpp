// Hosts the telnet server alone in scaled time, for tests that drive it with
// a real telnet client: telnet_host PORT USER PASSWORD SECONDS. An empty
// USER configures no login. Prints "listening" or "no server", then serves
// until SECONDS of host time have passed.
#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/shell.h"
#include "os/telnet.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned kScale = 10;

struct Args {
  int port;
  std::string user;
  std::string password;
  int seconds;
};

int echoTwice(int n) {
  osPrintf("twice %d\n", n);
  return 2 * n;
}

void root(os_arg_t arg) {
  const auto* a = reinterpret_cast<const Args*>(arg);
  sysClkRateSet(500);
  osShellAdd<&echoTwice>("twice");
  char hash[OS_TELNET_HASH_LEN] = "";
  if (!a->user.empty()) {
    telnetPasswordHash(a->password.c_str(), nullptr, 0, hash, sizeof hash);
  }
  const bool up = telnetdStart(a->user.c_str(), hash, a->port) == OK;
  const char* state = up ? "listening\n" : "no server\n";
  (void)!::write(STDOUT_FILENO, state, std::char_traits<char>::length(state));
  taskDelay(a->seconds * 500 * static_cast<int>(kScale));
  telnetdStop();
  osKernelStop();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: telnet_host PORT USER PASSWORD SECONDS\n");
    return 2;
  }
  Args a{std::atoi(argv[1]), argv[2], argv[3], std::atoi(argv[4])};
  OsConfig cfg;
  cfg.clock = OsClockMode::scaled;
  cfg.scale = kScale; // the 2 s delay after a wrong login passes in 0.2 s
  cfg.rootPriority = 100;
  osKernelRun(cfg, root, reinterpret_cast<os_arg_t>(&a));
  return 0;
}
