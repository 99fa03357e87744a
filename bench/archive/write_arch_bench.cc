// WriteArch over 1,000,000 rows x 8 columns against the limit: a loop that
// makes the same native calls with values already converted (numbers from
// plain vectors, Unix seconds precomputed, ANSI texts ready-made). Both call
// the same out-of-line no-op ZelMDE (zelmde_noop.cc).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/archive/ratio_reporter.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"

namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;

constexpr std::size_t kRows = 1'000'000;

// The same cells twice: once in a DataTable for WriteArch, once in plain
// vectors, already in the form the setters take, for the limit.
struct Workload {
  DataTable table{u"ARCH"};
  std::vector<std::string> names;  // ANSI column names
  std::vector<std::int32_t> id;
  std::vector<double> value;
  std::vector<double> unixSeconds;
  std::vector<std::uint8_t> flag;
  std::vector<std::uint8_t> quality;
  std::vector<float> ratio;
  std::vector<std::int32_t> count;  // the numeric table's column 6
  std::vector<double> total;
  std::vector<std::string> ansiText;  // the text table's column 6
  std::vector<std::uint32_t> textLength;
};

// Column 6 is Int32 ("COUNT") in the numeric table and String ("NOTE") in the
// one with a text column; the other seven are the same in both.
Workload MakeWorkload(const ORVELNet& client, bool withText) {
  Workload w;
  const char* names[] = {
      "ID", "VALUE", "DT", "FLAG", "QUALITY", "RATIO", withText ? "NOTE" : "COUNT", "TOTAL"};
  w.names.assign(std::begin(names), std::end(names));
  auto& columns = w.table.Columns();
  columns.Add(u"ID", CellType::Int32);
  columns.Add(u"VALUE", CellType::Double);
  columns.Add(u"DT", CellType::DateTime);
  columns.Add(u"FLAG", CellType::Boolean);
  columns.Add(u"QUALITY", CellType::Byte);
  columns.Add(u"RATIO", CellType::Single);
  if (withText) {
    columns.Add(u"NOTE", CellType::String);
  } else {
    columns.Add(u"COUNT", CellType::Int32);
  }
  columns.Add(u"TOTAL", CellType::Double);
  w.table.Reserve(kRows);
  const std::int64_t start = DateTime::FromParts(2024, 3, 1).Ticks();
  for (std::size_t i = 0; i < kRows; ++i) {
    const auto n = static_cast<std::int32_t>(i);
    const DateTime moment(start + static_cast<std::int64_t>(i) * DateTime::kTicksPerSecond);
    auto row = w.table.NewRow();
    row.Set(0, n);
    row.Set(1, n * 0.5);
    row.Set(2, moment);
    row.Set(3, (i & 1) != 0);
    row.Set(4, static_cast<std::uint8_t>(i & 0xff));
    row.Set(5, static_cast<float>(n) * 0.25f);
    if (withText) {
      const std::string text = "value-" + std::to_string(i);
      row.Set(6, std::u16string(text.begin(), text.end()));
      w.ansiText.push_back(text);
      w.textLength.push_back(static_cast<std::uint32_t>(text.size()));
    } else {
      row.Set(6, -n);
      w.count.push_back(-n);
    }
    row.Set(7, n * 2.0);
    w.id.push_back(n);
    w.value.push_back(n * 0.5);
    w.unixSeconds.push_back(static_cast<double>(client.DateTimeToUnixTime(moment)));
    w.flag.push_back(static_cast<std::uint8_t>(i & 1));
    w.quality.push_back(static_cast<std::uint8_t>(i & 0xff));
    w.ratio.push_back(static_cast<float>(n) * 0.25f);
    w.total.push_back(n * 2.0);
  }
  return w;
}

ORVELNet& Client() {
  static ORVELNet client(1);
  static const bool connected = client.CreateSession();
  (void)connected;
  return client;
}

const Workload& Numeric() {
  static const Workload w = MakeWorkload(Client(), false);
  return w;
}

const Workload& WithText() {
  static const Workload w = MakeWorkload(Client(), true);
  return w;
}

void BaselineLoop(const Workload& w, bool withText, std::uint32_t obj) {
  const char* n[8];
  for (std::size_t k = 0; k < 8; ++k) n[k] = w.names[k].c_str();
  mMDBCliBlockBeg(obj, 1);
  for (std::size_t i = 0; i < kRows; ++i) {
    mMDBCliRowNew(obj, "ARCH", "");
    mMDBCliFldInt(obj, n[0], w.id[i]);
    mMDBCliFldDouble(obj, n[1], w.value[i]);
    mMDBCliFldUnixMDT(obj, n[2], w.unixSeconds[i]);
    mMDBCliFldBool(obj, n[3], w.flag[i] != 0);
    mMDBCliFldByte(obj, n[4], w.quality[i]);
    mMDBCliFldFloat(obj, n[5], w.ratio[i]);
    if (withText) {
      mMDBCliFldText(obj, n[6], w.textLength[i], w.ansiText[i].c_str());
    } else {
      mMDBCliFldInt(obj, n[6], w.count[i]);
    }
    mMDBCliFldDouble(obj, n[7], w.total[i]);
    mMDBCliPost(obj);
  }
  mMDBCliBlockEnd(obj, true, false);
}

void BM_WriteArch_Numeric(benchmark::State& state) {
  const Workload& w = Numeric();
  for (auto _ : state) Client().WriteArch(w.table, false, u"");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_Baseline_Numeric(benchmark::State& state) {
  const Workload& w = Numeric();
  for (auto _ : state) BaselineLoop(w, false, Client().ObjId);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_WriteArch_OneTextColumn(benchmark::State& state) {
  const Workload& w = WithText();
  for (auto _ : state) Client().WriteArch(w.table, false, u"");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_Baseline_OneTextColumn(benchmark::State& state) {
  const Workload& w = WithText();
  for (auto _ : state) BaselineLoop(w, true, Client().ObjId);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// Interleaved pairs, so that both sides of a ratio see the same machine load.
BENCHMARK(BM_Baseline_Numeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteArch_Numeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_OneTextColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteArch_OneTextColumn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {{"BM_WriteArch_Numeric", "BM_Baseline_Numeric", 1.3},
       {"BM_WriteArch_OneTextColumn", "BM_Baseline_OneTextColumn", 2.0}});
}
