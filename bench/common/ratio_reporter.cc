/*
 * Runs the registered benchmarks and turns their repetitions into a table of ratios. RunWithRatios
 * completes the command line, then hands a Collector to the benchmark library, which feeds it
 * finished runs while the console output goes on as usual. PrintRatios afterwards looks up both
 * sides of each ratio by name, reduces them to quartiles and prints the quotient. Ratios can
 * therefore only be printed once the run has ended, and a name that matches no collected run drops
 * its row without an error.
 */
#include "bench/common/ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvelnet_bench {
namespace {

// The value of quantile q (0 to 1) of sorted values, interpolated.
double Quantile(const std::vector<double>& sorted, double q) {
  // Must come first: size() - 1 is unsigned and would wrap for an empty vector.
  if (sorted.empty()) return 0;
  // For four values and q = 0.25, at is 0.75, so the result lies three quarters of the way from
  // sorted[0] to sorted[1].
  const double at = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  // Clamped because q = 1 puts below on the last element, and below + 1 would read past the end.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = at - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

struct Summary {
  double median = 0;
  double q1 = 0;
  double q3 = 0;
  std::size_t count = 0;
};

// Takes a copy, so sorting leaves the collector's vectors as they are; one baseline may serve
// several ratios.
Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75), values.size()};
}

// Keeps every repetition of every benchmark while printing as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(Clock clock) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregate runs (mean, median and so on) would count as extra repetitions; failed runs,
      // such as those skipped for a lacking locale, have no usable time, and zero iterations would
      // divide by zero below.
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      // The name as written in a Ratio: the function and its arguments,
      // without the repetition, time and threads suffixes.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      // Accumulated times are seconds over all iterations: 0.5 s in 100 iterations is stored as
      // 5,000,000 ns.
      const double seconds =
          clock_ == Clock::Cpu ? run.cpu_accumulated_time : run.real_accumulated_time;
      times_[name].push_back(seconds * 1e9 / static_cast<double>(run.iterations));
      for (const auto& [counter, value] : run.counters) {
        counters_[name + "#" + counter].push_back(value.value);
      }
    }
  }

  // An empty counter selects the times. The pointer refers to the collector's own vector; nullptr
  // means that no run was kept under that name.
  const std::vector<double>* Values(const std::string& name, const std::string& counter) const {
    const auto& map = counter.empty() ? times_ : counters_;
    const auto found = map.find(counter.empty() ? name : name + "#" + counter);
    return found == map.end() ? nullptr : &found->second;
  }

 private:
  Clock clock_;
  std::map<std::string, std::vector<double>> times_;     // ns per iteration
  std::map<std::string, std::vector<double>> counters_;  // "name#counter"
};

// Matches by prefix, so "--benchmark_repetitions=3" is found without its value being known. Starts
// at 1 to pass over the program's name.
bool HasFlag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(flag)) return true;
  }
  return false;
}

// Times are in nanoseconds, and 1,500,000 gives "1.50 ms"; counters are taken as bytes, with 1 MB
// as 1,000,000.
std::string Quantity(double value, bool isTime) {
  char text[32];
  if (!isTime) {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  } else if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", value / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", value);
  }
  return text;
}

void PrintRatios(const Collector& collector, const std::vector<Ratio>& ratios) {
  std::FILE* results = nullptr;
  if (const char* path = std::getenv("ORVELNET_BENCH_RESULTS"); path != nullptr && *path) {
    // If the file cannot be opened, results stays null and only the console table is written.
    results = std::fopen(path, "a");
  }
  std::printf("\n%-34s %12s %12s %4s %8s %15s %6s\n", "ratio", "measured", "baseline", "reps",
              "ratio", "middle half", "goal");
  for (const Ratio& ratio : ratios) {
    const std::vector<double>* measuredValues = collector.Values(ratio.measured, ratio.counter);
    const std::vector<double>* baselineValues = collector.Values(ratio.baseline, ratio.counter);
    if (measuredValues == nullptr || baselineValues == nullptr) continue;  // filtered out
    const Summary measured = Summarise(*measuredValues);
    const Summary baseline = Summarise(*baselineValues);
    // Both values are divisors below; q3 needs no check, being at least q1.
    if (baseline.median <= 0 || baseline.q1 <= 0) continue;
    const double value = measured.median / baseline.median;
    // With quartiles 90, 100, 110 against 45, 50, 55 the ratio is 2.0, low is 90 / 55 = 1.636 and
    // high is 110 / 45 = 2.444.
    const double low = measured.q1 / baseline.q3;
    const double high = measured.q3 / baseline.q1;
    // Compares the unrounded ratio, so 1.7004 against a goal of 1.7 prints as 1.700x and still
    // counts as missed.
    const char* verdict = !ratio.goal ? "" : value <= *ratio.goal ? "met" : "MISSED";
    char goal[16] = "-";
    if (ratio.goal) std::snprintf(goal, sizeof goal, "%.2fx", *ratio.goal);
    const bool isTime = ratio.counter.empty();
    std::printf("%-34s %12s %12s %4zu %7.3fx %7.3f-%-7.3f %6s %s\n", ratio.id.c_str(),
                Quantity(measured.median, isTime).c_str(),
                Quantity(baseline.median, isTime).c_str(), std::min(measured.count, baseline.count),
                value, low, high, goal, verdict);
    if (results != nullptr) {
      std::fprintf(results, "%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%s\t%s\t%zu\n", ratio.id.c_str(),
                   ratio.what.c_str(), ratio.against.c_str(), value, low, high,
                   ratio.goal ? goal : "-",
                   !ratio.goal            ? "-"
                   : value <= *ratio.goal ? "met"
                                          : "missed",
                   std::min(measured.count, baseline.count));
    }
  }
  if (results != nullptr) std::fclose(results);
}

}  // namespace

int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios, Options options) {
  // Interleaved repetitions unless the command line says otherwise.
  std::vector<std::string> added;
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    added.push_back("--benchmark_enable_random_interleaving=true");
  }
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) {
    added.push_back("--benchmark_repetitions=" + std::to_string(options.repetitions));
  }
  std::vector<char*> args(argv, argv + argc);
  // Goes in after the program's name and before the user's arguments. The pointers refer to the
  // strings in added, which must not grow or go away while args is in use.
  for (std::string& flag : added) args.insert(args.begin() + 1, flag.data());
  int count = static_cast<int>(args.size());
  // Removes the flags it recognises and lowers count, so whatever remains is unknown to the
  // library.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector(options.clock);
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::setlocale(LC_ALL, "C");  // figures with a decimal point, whatever a benchmark chose
  PrintRatios(collector, ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvelnet_bench
