// The application started in-process on the board, the chip models and a
// scratch flash image, for the application's benchmarks. Real time.
#pragma once

#include "board/board.h"
#include "flash/flash_host.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace app_bench {

using Clock = std::chrono::steady_clock;

inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A fresh flash image file, removed at the end.
class Flash {
public:
  Flash() : path_("/tmp/aom-app-bench-" + std::to_string(getpid()) + ".img") {
    std::remove(path_.c_str());
    flashOpen(path_.c_str());
  }
  ~Flash() {
    flashClose();
    std::remove(path_.c_str());
  }
  Flash(const Flash&) = delete;
  Flash& operator=(const Flash&) = delete;

private:
  std::string path_;
};

inline int linkAfterLoad(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                         os_arg_t, os_arg_t, os_arg_t) {
  while (dhcpc_end_obj == nullptr) {
    taskDelay(1);
  }
  DrvPhyStatus = DRV_PHY_LINK | DRV_PHY_100M | DRV_PHY_FULL;
  return 0;
}

// Board start-up hooks in static mode with the LAN link up, appCreate last.
inline void bootModule() {
  netDrvWiresSet(nullptr, nullptr, false);
  sysHwInit();
  sys_setenv("NETWORK_MODE", "STATIC");
  sys_setenv("BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000");
  sysHwInit2();
  taskSpawn("tBenchLink", 250, 0, 8192, linkAfterLoad);
  usrSystemInit();
}

} // namespace app_bench
