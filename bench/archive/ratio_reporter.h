// RatioReporter: Google Benchmark's console output followed by the ratio of
// each measured benchmark to its baseline, both from the same run.
//
// Usage: main() registers the pairs and calls RunWithRatios(argc, argv,
// pairs). A pair names two benchmarks by their full names; with repetitions
// the medians are compared, otherwise the single runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orvelnet_bench {

struct RatioPair {
  std::string measured;
  std::string baseline;
  double goal;  // the ratio that must not be exceeded
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        // Kept unless a median of the same benchmark arrives.
        times_.try_emplace(run.run_name.str(), run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }

  // Prints one line per pair; returns false when a goal was missed.
  bool PrintRatios(const std::vector<RatioPair>& pairs) const {
    bool allMet = true;
    std::printf("\n%-44s %-44s %8s %6s\n", "measured", "baseline", "ratio", "goal");
    for (const RatioPair& pair : pairs) {
      const auto measured = times_.find(pair.measured);
      const auto baseline = times_.find(pair.baseline);
      if (measured == times_.end() || baseline == times_.end()) continue;  // filtered out
      const double ratio = measured->second / baseline->second;
      const bool met = ratio <= pair.goal;
      allMet = allMet && met;
      std::printf("%-44s %-44s %7.3fx %5.1fx %s\n", pair.measured.c_str(), pair.baseline.c_str(),
                  ratio, pair.goal, met ? "met" : "MISSED");
    }
    return allMet;
  }

 private:
  std::map<std::string, double> times_;
};

// Runs the registered benchmarks and prints the ratios; exit status 0 even
// when a goal is missed (the figures are for reading, not for a gate).
inline int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvelnet_bench
