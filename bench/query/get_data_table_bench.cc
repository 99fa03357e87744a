// GetDataTable over 1,000,000 records beside a baseline that makes the same
// native calls in the same order and keeps the values in plain typed vectors,
// one per column (texts as std::vector<std::u16string>). Both read arrays of
// bench-zelmde, whose getters are out-of-line calls as ZelMDE's are.
//
// Prints, after the runs, the time ratio table / baseline (best repetition
// of each) and the memory ratio DataTable::MemoryUsage / the baseline
// vectors' capacities.

#include <benchmark/benchmark.h>

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/query/bench_zelmde.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/unix_time.h"

namespace {

using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;

constexpr std::int32_t kRecords = 1'000'000;

// Numeric fields only, and the mixed set: the same with a date-time and a
// short text.
const std::vector<std::int32_t> kNumericCodes = {MDT_INT,  MDT_DOUBLE, MDT_SMALL,
                                                 MDT_BOOL, MDT_BYTE,   MDT_FLOAT};
const std::vector<std::int32_t> kMixedCodes = {MDT_INT,  MDT_DOUBLE, MDT_SMALL,  MDT_BOOL,
                                               MDT_BYTE, MDT_FLOAT,  MDT_UNIXDT, MDT_TEXT};

// The arrays live for the whole program, like ZelMDE's would for one query.
MDArray* NumericArray() {
  static MDArray* array = bench_zelmde::MakeArray(kNumericCodes, kRecords);
  return array;
}
MDArray* MixedArray() {
  static MDArray* array = bench_zelmde::MakeArray(kMixedCodes, kRecords);
  return array;
}

ORVELNet& Client() {
  static ORVELNet client(1);
  return client;
}

// ---- The baseline -------------------------------------------------------------

// Plain typed vectors, one per column.
struct BaselineTable {
  std::vector<std::vector<std::uint8_t>> bools;  // one byte per value, as a bool
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::vector<std::int16_t>> smalls;
  std::vector<std::vector<std::int32_t>> ints;
  std::vector<std::vector<float>> floats;
  std::vector<std::vector<double>> doubles;
  std::vector<std::vector<DateTime>> times;
  std::vector<std::vector<std::u16string>> texts;

  template <typename T>
  static std::size_t Capacity(const std::vector<std::vector<T>>& columns) {
    std::size_t bytes = 0;
    for (const auto& column : columns) bytes += column.capacity() * sizeof(T);
    return bytes;
  }

  std::size_t MemoryUsage() const {
    std::size_t total = Capacity(bools) + Capacity(bytes) + Capacity(smalls) + Capacity(ints) +
                        Capacity(floats) + Capacity(doubles) + Capacity(times) + Capacity(texts);
    for (const auto& column : texts) {
      for (const auto& text : column) {
        const auto* data = reinterpret_cast<const char*>(text.data());
        const auto* self = reinterpret_cast<const char*>(&text);
        const bool inline_ = data >= self && data < self + sizeof text;
        if (!inline_) total += (text.capacity() + 1) * sizeof(char16_t);
      }
    }
    return total;
  }
};

// The same native calls as GetDataTable, in the same order: descriptors once,
// the count once, then per record the record and per field its getter.
BaselineTable BaselineConvert(MDArray* array) {
  BaselineTable table;
  const auto n = static_cast<std::size_t>(std::max(array->Type.FldCount, 0));
  std::vector<MDRField*> fields(n, nullptr);
  std::vector<std::size_t> slot(n, 0);  // the column's place among those of its type
  for (std::size_t i = 0; i < n; ++i) {
    MDRTypFldN(&array->Type, static_cast<std::uint32_t>(i), &fields[i]);
    switch (fields[i]->TypeId) {
      case MDT_BOOL:
        slot[i] = table.bools.size();
        table.bools.emplace_back();
        break;
      case MDT_BYTE:
        slot[i] = table.bytes.size();
        table.bytes.emplace_back();
        break;
      case MDT_SMALL:
        slot[i] = table.smalls.size();
        table.smalls.emplace_back();
        break;
      case MDT_INT:
        slot[i] = table.ints.size();
        table.ints.emplace_back();
        break;
      case MDT_FLOAT:
        slot[i] = table.floats.size();
        table.floats.emplace_back();
        break;
      case MDT_DOUBLE:
        slot[i] = table.doubles.size();
        table.doubles.emplace_back();
        break;
      case MDT_UNIXDT:
        slot[i] = table.times.size();
        table.times.emplace_back();
        break;
      case MDT_TEXT:
        slot[i] = table.texts.size();
        table.texts.emplace_back();
        break;
      default:
        break;
    }
  }
  const std::int32_t count = MDARecCount(array);
  const auto reserve = [&](auto& columns) {
    for (auto& column : columns) column.reserve(static_cast<std::size_t>(count));
  };
  reserve(table.bools);
  reserve(table.bytes);
  reserve(table.smalls);
  reserve(table.ints);
  reserve(table.floats);
  reserve(table.doubles);
  reserve(table.times);
  reserve(table.texts);
  const std::int64_t offset = ORVELNetLib::unix_time::LocalOffsetTicks();
  for (std::int32_t r = 0; r < count; ++r) {
    MDRData* record = MDARec(array, 0, r);
    for (std::size_t i = 0; i < n; ++i) {
      MDRField* field = fields[i];
      switch (field->TypeId) {
        case MDT_BOOL: {
          NativeBool v = 0;
          MDRGetAsBool(field, record, &v);
          table.bools[slot[i]].push_back(v != 0);
          break;
        }
        case MDT_BYTE: {
          std::uint8_t v = 0;
          MDRGetAsByte(field, record, &v);
          table.bytes[slot[i]].push_back(v);
          break;
        }
        case MDT_SMALL: {
          std::int16_t v = 0;
          MDRGetAsSmall(field, record, &v);
          table.smalls[slot[i]].push_back(v);
          break;
        }
        case MDT_INT: {
          std::int32_t v = 0;
          MDRGetAsInt(field, record, &v);
          table.ints[slot[i]].push_back(v);
          break;
        }
        case MDT_FLOAT: {
          float v = 0;
          MDRGetAsFloat(field, record, &v);
          table.floats[slot[i]].push_back(v);
          break;
        }
        case MDT_DOUBLE: {
          double v = 0;
          MDRGetAsDouble(field, record, &v);
          table.doubles[slot[i]].push_back(v);
          break;
        }
        case MDT_UNIXDT: {
          std::int32_t v = 0;
          MDRGetAsUnixDT(field, record, &v);
          table.times[slot[i]].push_back(ORVELNetLib::unix_time::UnixTimeToDateTime(v, offset));
          break;
        }
        case MDT_TEXT: {
          std::uint32_t length = 0;
          MDRGetTextLen(field, record, &length);
          const char* text = nullptr;
          MDRGetTextPtr(field, record, &text);
          const std::string_view bytes(text);
          table.texts[slot[i]].emplace_back(bytes.begin(), bytes.end());  // ASCII widened
          break;
        }
        default:
          break;
      }
    }
  }
  return table;
}

// ---- The runs -----------------------------------------------------------------

void RunTable(benchmark::State& state, MDArray* array) {
  std::size_t memory = 0;
  for (auto _ : state) {
    DataTable table = Client().GetDataTable(array, u"T");
    memory = table.MemoryUsage();
    benchmark::DoNotOptimize(table);
  }
  state.counters["bytes"] = static_cast<double>(memory);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void RunBaseline(benchmark::State& state, MDArray* array) {
  std::size_t memory = 0;
  for (auto _ : state) {
    BaselineTable table = BaselineConvert(array);
    memory = table.MemoryUsage();
    benchmark::DoNotOptimize(table);
  }
  state.counters["bytes"] = static_cast<double>(memory);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_NumericTable(benchmark::State& state) { RunTable(state, NumericArray()); }
void BM_NumericBaseline(benchmark::State& state) { RunBaseline(state, NumericArray()); }
void BM_MixedTable(benchmark::State& state) { RunTable(state, MixedArray()); }
void BM_MixedBaseline(benchmark::State& state) { RunBaseline(state, MixedArray()); }

// Each pair runs side by side, many times, its repetitions interleaved at
// random (see main) so that both meet the same machine; the best repetition
// of each enters the ratio.
constexpr int kRepetitions = 12;
BENCHMARK(BM_NumericBaseline)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_NumericTable)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_MixedBaseline)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(BM_MixedTable)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);

// Keeps the best time and the memory of every benchmark while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double bestNs = 0;
    double bytes = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      Result& result = results_[run.run_name.function_name];
      if (result.bestNs == 0 || ns < result.bestNs) result.bestNs = ns;
      if (auto it = run.counters.find("bytes"); it != run.counters.end()) {
        result.bytes = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\n%-8s %12s %12s %7s %6s   %10s %10s %7s %6s\n", "set", "table ms", "base ms",
                "time", "goal", "table MB", "base MB", "memory", "goal");
    Print("numeric", "BM_NumericTable", "BM_NumericBaseline", 1.3);
    Print("mixed", "BM_MixedTable", "BM_MixedBaseline", 1.5);
  }

 private:
  void Print(const char* label, const std::string& table, const std::string& baseline,
             double timeGoal) const {
    const auto t = results_.find(table);
    const auto b = results_.find(baseline);
    if (t == results_.end() || b == results_.end()) return;
    const double timeRatio = t->second.bestNs / b->second.bestNs;
    const double memoryRatio = t->second.bytes / b->second.bytes;
    std::printf("%-8s %12.2f %12.2f %6.2fx %5.1fx   %10.1f %10.1f %6.2fx %5.1fx\n", label,
                t->second.bestNs / 1e6, b->second.bestNs / 1e6, timeRatio, timeGoal,
                t->second.bytes / 1e6, b->second.bytes / 1e6, memoryRatio, 1.5);
  }

  std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // glibc moves its mmap and trim thresholds with the sizes a program frees,
  // so whether a run gives its tens of megabytes back to the system (and
  // pays page faults for them next time) depends on the largest single block
  // it happened to free. Fixed thresholds keep the heap for both sides alike.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
  // Interleaved repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  const bool chosen = std::any_of(args.begin(), args.end(), [](const char* arg) {
    return std::string_view(arg).starts_with("--benchmark_enable_random_interleaving");
  });
  if (!chosen) args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
