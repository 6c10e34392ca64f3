// The rows a benchmark gives bench/run-all besides its own lines (see
// bench/rows.py): "ROW", path, module, reference, ratio, goal, tab-separated.
#pragma once

#include <cstdio>

namespace bench_rows {

// goal: "<= 1.1", ">= 0.8", or "-" where there is none.
inline void row(const char* path, const char* module, const char* reference, double ratio,
                const char* goal = "-") {
  std::printf("ROW\t%s\t%s\t%s\t%.2f\t%s\n", path, module, reference, ratio, goal);
  std::fflush(stdout);
}

} // namespace bench_rows
