// The archive reads that the local and the server engine's benchmarks both
// run (latest-value look-ups and a period of one id): the ids they ask for,
// and the library's side of the measurement, so that the two engines are
// timed doing the same work.
//
// Threads: the benchmark's own thread. Failure: a table with other than the
// rows asked for ends the benchmark with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"

namespace orvelnet_bench {

// The ids 1 to `count`, scattered, so that the look-ups do not walk the
// archive's key in order.
inline std::vector<std::int32_t> ScatteredIds(int count) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = (i * 7919) % count + 1;
  return ids;
}

// One ProcQuery (READ_ARCH) of every id at `at` per iteration.
inline void ProcQueryLookups(benchmark::State& state, ORVELNetLib::ORVELNet& client,
                             const std::vector<std::int32_t>& ids, std::int64_t at,
                             std::u16string_view table) {
  for (auto _ : state) {
    ORVELNetLib::DataTable result = client.ProcQuery(ids, at, table);
    if (result.Rows().Count() != ids.size()) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}

// One ProcQueryPeriod of id 1 over the Unix seconds [first, last] per
// iteration, which must give `rows` values.
inline void ProcQueryPeriodRead(benchmark::State& state, ORVELNetLib::ORVELNet& client,
                                std::int64_t first, std::int64_t last, int rows,
                                std::u16string_view table) {
  const ORVELNetLib::DateTime begin = client.UnixTimeToDateTime(first);
  const ORVELNetLib::DateTime end = client.UnixTimeToDateTime(last);
  for (auto _ : state) {
    ORVELNetLib::DataTable result = client.ProcQueryPeriod(1, begin, end, table, rows);
    if (result.Rows().Count() != static_cast<std::size_t>(rows)) {
      state.SkipWithError("wrong row count");
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

}  // namespace orvelnet_bench
