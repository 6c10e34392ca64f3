/*
 * Runs an IPsec test body in a fresh kernel: storage starts first, then the executive, netattach
 * and the suite, and last the knobs that give esw3 its address. The two readers turn the console
 * and the suite's recorded calls into strings that tests can compare.
 */
#include "ipsec_fixture.h"

#include "../netattach/absent_owners.h"
#include "flash_fixture.h"
#include "ipsec/ipsec_host.h"
#include "kernel_fixture.h"
#include "mvx.h"
#include "netattach/netattach.h"
#include "os/log.h"
#include "storage_fixture.h"

namespace ipsec_test {

void run(const std::function<void()>& body, OsClockMode clock) {
  aom_test::ScratchFlash image;
  aom_test::RunOptions opt;
  opt.clock = clock;
  aom_test::runInKernel(
      [&] {
        stor_test::startStorage();
        mvxCreate();
        netattach_power_on_reset();
        ipsecSuitePowerOn();
        absent::knobs() = absent::Knobs{};
        absent::knobs().ifAddr["esw3"] = OWN;
        absent::knobs().ifMask["esw3"] = 0xFF000000U;
        // Drops the start-up output, so body sees just its own.
        console();
        body();
        mvxDeleteEnv();
      },
      opt);
  // The knobs outlive the kernel, so they are cleared for the next run.
  absent::knobs() = absent::Knobs{};
}

std::string console() {
  logFlush();
  return aom_test::takeConsole();
}

std::vector<std::string> calls() {
  std::vector<std::string> out;
  for (const IpsecSuiteCall& c : ipsecSuiteCalls()) {
    out.push_back(c.text.empty() ? c.name : c.name + " " + c.text);
  }
  return out;
}

} // namespace ipsec_test
