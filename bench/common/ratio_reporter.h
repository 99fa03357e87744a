// The one reporter of every benchmark program: Google Benchmark's console
// output, then one line per ratio, each side's median over repetitions that
// ran interleaved with the other's, so that both meet the same machine.
//
// A ratio is the median of the measured benchmark's repetitions over the
// median of its baseline's; the spread is the band the ratio moves in over
// the middle half of the repetitions (first quartile of one side against
// the third of the other, both ways). When ORVELNET_BENCH_RESULTS names a
// file, every ratio is also appended to it as one tab-separated line for
// scripts/bench.sh.
//
// Threads: main() only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvelnet_bench {

// One ratio to report.
struct Ratio {
  std::string id;        // short, stable name: the goal's name in scripts/bench.sh --check
  std::string what;      // what is measured, for the README's table
  std::string against;   // what the baseline does
  std::string measured;  // full benchmark names (with arguments, as printed)
  std::string baseline;
  std::optional<double> goal;  // the ratio that must not be exceeded; none: for reading
  // Empty: time per iteration. Otherwise the name of a user counter that
  // both benchmarks set (memory in bytes, say), compared instead of time.
  std::string counter = {};
};

// Which clock a program's ratios use: CPU time for work in the process (a
// shared machine's other load stays out of it), wall time for work that
// waits on a disk or another thread.
enum class Clock { Cpu, Real };

struct Options {
  int repetitions = 9;  // unless the benchmark or the command line says otherwise
  Clock clock = Clock::Cpu;
};

// Runs the registered benchmarks with interleaved repetitions (unless the
// command line chooses otherwise) and reports the ratios. Returns main()'s
// exit status: 0, also when a goal is missed (scripts/bench.sh --check
// judges the goals); 1 for an unknown argument.
int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios, Options options = {});

}  // namespace orvelnet_bench
