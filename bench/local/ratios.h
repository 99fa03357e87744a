// Google Benchmark's console output, then each measured benchmark's ratio to
// its baseline from the same run. Each side is its fastest repetition: on a
// machine shared with other work, the slower repetitions measure that work
// more than the code. A pair with a goal says whether the goal was met; one
// without is shown for information.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace local_bench {

struct Ratio {
  std::string measured;
  std::string baseline;
  std::optional<double> goal;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto [it, added] = times_.try_emplace(run.run_name.function_name, run.GetAdjustedRealTime());
      if (!added) it->second = std::min(it->second, run.GetAdjustedRealTime());
    }
  }

  void PrintRatios(const std::vector<Ratio>& ratios) const {
    std::printf("\n%-36s %-28s %8s %6s\n", "measured", "baseline", "ratio", "goal");
    for (const Ratio& r : ratios) {
      auto measured = times_.find(r.measured);
      auto baseline = times_.find(r.baseline);
      if (measured == times_.end() || baseline == times_.end()) continue;  // filtered out
      double ratio = measured->second / baseline->second;
      if (r.goal) {
        std::printf("%-36s %-28s %7.2fx %5.1fx %s\n", r.measured.c_str(), r.baseline.c_str(), ratio,
                    *r.goal, ratio <= *r.goal ? "met" : "MISSED");
      } else {
        std::printf("%-36s %-28s %7.2fx %6s\n", r.measured.c_str(), r.baseline.c_str(), ratio, "-");
      }
    }
  }

 private:
  std::map<std::string, double> times_;  // by function name
};

}  // namespace local_bench
