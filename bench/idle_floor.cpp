// The floor of an idle module's host cost: a bare host loop that wakes on
// the same timers as the idle module (the receive task's 2-tick poll, the
// 10 ms key scan, the 100 ms watchdog feed), each wake-up doing nothing.
// Coinciding expiries are one wake-up, about 300 a second. Runs for the
// given seconds; the benchmark reads its CPU and context switches.
//
//   bench_idle_floor SECONDS [PERIOD_US ...]   (default periods 4000 10000 100000)
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::vector<uint64_t> periods;
  for (int a = 2; a < argc; ++a) {
    periods.push_back(static_cast<uint64_t>(std::atoll(argv[a])) * 1000ULL);
  }
  if (periods.empty()) {
    periods = {4000000ULL, 10000000ULL, 100000000ULL};
  }
  const uint64_t start = nowNs();
  const uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
  std::vector<uint64_t> next(periods.size());
  for (size_t i = 0; i < periods.size(); ++i) {
    next[i] = start + periods[i];
  }
  for (;;) {
    uint64_t due = next[0];
    for (const uint64_t n : next) {
      due = n < due ? n : due;
    }
    if (due >= end) {
      break;
    }
    const timespec ts{static_cast<time_t>(due / 1000000000ULL),
                      static_cast<long>(due % 1000000000ULL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    for (size_t i = 0; i < next.size(); ++i) {
      if (next[i] <= due) {
        next[i] += periods[i];
      }
    }
  }
  return 0;
}
