// The table model's hot paths against plain vectors, side by side in one run:
// building a 1,000,000-row table of eight mixed columns cell by cell (what
// GetDataTable does), the same with numeric columns only, and walking every
// cell again (what WriteArch does). The baseline keeps its texts as the
// table does, all characters in one buffer and an extent per text, so that
// neither side pays an allocation per text. Memory is measured once, after
// the timed runs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {
namespace {

// Benchmarks that time filling and reading a column-typed table and its plain-vector counterpart
// with the same data. Source is generated once per process, and each benchmark fetches it before
// its timed loop, so generating it never counts. Builders copy it row by row into a BaselineTable
// or a DataTable, while the read benchmarks fill theirs first and time only the walk. The header
// pair works the same way on a shared list of names. main then pairs the benchmarks by their
// registered names, so a function, its BENCHMARK line and its entry in main have to change
// together.
constexpr std::size_t kRows = 1'000'000;

// The values a result array would deliver, prepared once so that both sides
// only copy them.
struct Source {
  // Every column follows from the row number, so runs are repeatable: row 5 gives 5, 2.5, 5, true,
  // 5, 1.25, the epoch plus 5 seconds and "value-5".
  Source() {
    for (std::size_t i = 0; i < kRows; ++i) {
      const auto n = static_cast<std::int32_t>(i);
      int32s.push_back(n);
      doubles.push_back(n * 0.5);
      // The mask keeps the value within 0 to 32767, so the narrowing cast never turns negative;
      // row 32768 starts again at 0.
      int16s.push_back(static_cast<std::int16_t>(i & 0x7fff));
      bools.push_back((i & 1) != 0);
      bytes.push_back(static_cast<std::uint8_t>(i & 0xff));
      singles.push_back(static_cast<float>(n) * 0.25f);
      // The row number is made signed first, so the sum stays in signed 64-bit arithmetic.
      dates.push_back(DateTime(DateTime::kUnixEpochTicks +
                               static_cast<std::int64_t>(i) * DateTime::kTicksPerSecond));
      texts.push_back("value-" + std::to_string(i));
    }
  }
  std::vector<std::int32_t> int32s;
  std::vector<double> doubles;
  std::vector<std::int16_t> int16s;
  std::vector<bool> bools;
  std::vector<std::uint8_t> bytes;
  std::vector<float> singles;
  std::vector<DateTime> dates;
  std::vector<std::string> texts;  // ANSI bytes, ASCII
};

const Source& TheSource() {
  // Built on the first call and shared by all later ones.
  static const Source source;
  return source;
}

struct BaselineTable {
  std::vector<std::int32_t> int32s;
  std::vector<double> doubles;
  std::vector<std::int16_t> int16s;
  // One byte per value, where the std::vector<bool> in Source packs its bits.
  std::vector<std::uint8_t> bools;
  std::vector<std::uint8_t> bytes;
  std::vector<float> singles;
  std::vector<DateTime> dates;
  // Texts as the table keeps them: one buffer, an (offset, length) per text.
  std::u16string textUnits;
  // Offsets rather than pointers, because textUnits may move to a new buffer as it grows.
  std::vector<std::pair<std::size_t, std::size_t>> textExtents;

  void Reserve(std::size_t rows, bool withText) {
    int32s.reserve(rows);
    doubles.reserve(rows);
    int16s.reserve(rows);
    bools.reserve(rows);
    bytes.reserve(rows);
    singles.reserve(rows);
    dates.reserve(rows);
    if (withText) {
      textExtents.reserve(rows);
      // A starting size, not a bound: the texts run from 7 to 12 units and total 11,888,890, so
      // the buffer grows past these 8,000,000 during the fill.
      textUnits.reserve(rows * 8);
    }
  }

  std::size_t MemoryUsage() const {
    // Capacities are counted, not sizes, so reserved but unused room is included. The factors are
    // written out by hand and have to follow any change of an element type; the seven fixed-size
    // columns come to 28 bytes per row. The added unit is the string's terminator, which
    // capacity() leaves out.
    std::size_t total = int32s.capacity() * 4 + doubles.capacity() * 8 + int16s.capacity() * 2 +
                        bools.capacity() + bytes.capacity() + singles.capacity() * 4 +
                        dates.capacity() * 8 + textExtents.capacity() * sizeof(textExtents[0]) +
                        (textUnits.capacity() + 1) * sizeof(char16_t);
    return total;
  }
};

DataTable MakeTable(bool withText) {
  DataTable table(u"T");
  table.Columns().Add(u"I32", CellType::Int32);
  table.Columns().Add(u"F64", CellType::Double);
  table.Columns().Add(u"I16", CellType::Int16);
  table.Columns().Add(u"B", CellType::Boolean);
  table.Columns().Add(u"U8", CellType::Byte);
  table.Columns().Add(u"F32", CellType::Single);
  table.Columns().Add(u"DT", CellType::DateTime);
  // The text column comes last, so ordinals 0 to 6 mean the same with and without it. The builders
  // set cells by these ordinals, so the order here is binding.
  if (withText) table.Columns().Add(u"S", CellType::String);
  return table;
}

void BM_BuildBaseline(benchmark::State& state) {
  const Source& source = TheSource();
  // The Arg given at registration: 0 builds the numeric columns only, 1 adds the text.
  const bool withText = state.range(0) != 0;
  const auto build = [&] {
    BaselineTable table;
    table.Reserve(kRows, withText);
    for (std::size_t i = 0; i < kRows; ++i) {
      table.int32s.push_back(source.int32s[i]);
      table.doubles.push_back(source.doubles[i]);
      table.int16s.push_back(source.int16s[i]);
      table.bools.push_back(source.bools[i]);
      table.bytes.push_back(source.bytes[i]);
      table.singles.push_back(source.singles[i]);
      table.dates.push_back(source.dates[i]);
      if (withText) {
        const std::string& text = source.texts[i];  // ASCII: widened unit for byte
        // Taken before the append, while the size is still this text's start: "value-0" gets (0,
        // 7) and "value-1" then gets (7, 7).
        const std::size_t offset = table.textUnits.size();
        table.textUnits.append(text.begin(), text.end());
        table.textExtents.emplace_back(offset, text.size());
      }
    }
    return table;
  };
  for (auto _ : state) {
    BaselineTable table = build();
    // Keeps the build from being optimised away. The table is destroyed at the end of each pass,
    // so freeing it is part of the time, as it is in BM_BuildTable.
    benchmark::DoNotOptimize(table.textUnits.data());
  }
  // One more build outside the timed loop, just for its size. main asks for this counter by the
  // name "bytes", so both builders have to use that key.
  state.counters["bytes"] = static_cast<double>(build().MemoryUsage());
}

void BM_BuildTable(benchmark::State& state) {
  const Source& source = TheSource();
  const bool withText = state.range(0) != 0;
  // Looked up once, ahead of the timing, so that the loop pays only for using it.
  const CodePage codePage = CodePage::System();
  const auto build = [&] {
    DataTable table = MakeTable(withText);
    table.Reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      // No separate step adds the row: FilledTable fills its table the same way, and BM_ReadRows
      // then finds all kRows rows by index.
      DataRow row = table.NewRow();
      row.Set(0, source.int32s[i]);
      row.Set(1, source.doubles[i]);
      row.Set(2, source.int16s[i]);
      // The cast hands Set a plain bool, whatever type the packed vector returns for an element.
      row.Set(3, static_cast<bool>(source.bools[i]));
      row.Set(4, source.bytes[i]);
      row.Set(5, source.singles[i]);
      row.Set(6, source.dates[i]);
      if (withText) row.SetAnsi(7, source.texts[i], codePage);
    }
    return table;
  };
  for (auto _ : state) {
    DataTable table = build();
    benchmark::DoNotOptimize(&table);
  }
  state.counters["bytes"] = static_cast<double>(build().MemoryUsage());
}

// The same build, the text decoded into a scratch string first and then set.
void BM_BuildTableViaScratch(benchmark::State& state) {
  const Source& source = TheSource();
  const CodePage codePage = CodePage::System();
  for (auto _ : state) {
    // Text is always included and no Arg is registered, so this benchmark's name has no suffix;
    // main sets it against BM_BuildBaseline/1.
    DataTable table = MakeTable(true);
    table.Reserve(kRows);
    // Declared outside the row loop so that its buffer is reused from row to row instead of being
    // allocated for each text.
    std::u16string scratch;
    for (std::size_t i = 0; i < kRows; ++i) {
      DataRow row = table.NewRow();
      row.Set(0, source.int32s[i]);
      row.Set(1, source.doubles[i]);
      row.Set(2, source.int16s[i]);
      row.Set(3, static_cast<bool>(source.bools[i]));
      row.Set(4, source.bytes[i]);
      row.Set(5, source.singles[i]);
      row.Set(6, source.dates[i]);
      // Without this the texts would pile up: row 1 would set "value-0value-1" instead of
      // "value-1".
      scratch.clear();
      codePage.DecodeAppend(source.texts[i], scratch);
      row.Set(7, std::u16string_view(scratch));
    }
    benchmark::DoNotOptimize(&table);
  }
}

// Reading every cell back: the plain vectors, the column readers, and the
// checked per-cell getters.
void BM_ReadBaseline(benchmark::State& state) {
  const Source& source = TheSource();
  // Only the three vectors and the texts that the loop below reads are filled, matching the four
  // columns of FilledTable.
  BaselineTable table;
  table.Reserve(kRows, true);
  for (std::size_t i = 0; i < kRows; ++i) {
    table.int32s.push_back(source.int32s[i]);
    table.doubles.push_back(source.doubles[i]);
    table.dates.push_back(source.dates[i]);
    const std::string& text = source.texts[i];
    // The extent has to be recorded before the append; the other way round, the offset would point
    // at the text's end.
    table.textExtents.emplace_back(table.textUnits.size(), text.size());
    table.textUnits.append(text.begin(), text.end());
  }
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::u16string_view text(table.textUnits.data() + table.textExtents[i].first,
                                     table.textExtents[i].second);
      // Every value goes into the sum so that no read can be dropped. A text adds only its length,
      // so its characters are not touched; the table readers below sum the same four quantities.
      sum += table.int32s[i] + table.doubles[i] + static_cast<double>(table.dates[i].Ticks()) +
             static_cast<double>(text.size());
    }
    benchmark::DoNotOptimize(sum);
  }
}

DataTable FilledTable() {
  const Source& source = TheSource();
  DataTable table(u"T");
  // This layout is its own: the date is ordinal 2 and the text ordinal 3, not 6 and 7 as in
  // MakeTable. Both table read benchmarks rely on it.
  table.Columns().Add(u"I32", CellType::Int32);
  table.Columns().Add(u"F64", CellType::Double);
  table.Columns().Add(u"DT", CellType::DateTime);
  table.Columns().Add(u"S", CellType::String);
  table.Reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    DataRow row = table.NewRow();
    row.Set(0, source.int32s[i]);
    row.Set(1, source.doubles[i]);
    row.Set(2, source.dates[i]);
    row.SetAnsi(3, source.texts[i], CodePage::System());
  }
  return table;
}

void BM_ReadColumnReaders(benchmark::State& state) {
  const DataTable table = FilledTable();
  for (auto _ : state) {
    // Readers are fetched inside the timed loop, but once per pass, so their cost is spread over a
    // million rows.
    const ColumnReader int32s = table.Reader(0);
    const ColumnReader doubles = table.Reader(1);
    const ColumnReader dates = table.Reader(2);
    const ColumnReader texts = table.Reader(3);
    double sum = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
      // FilledTable sets every cell, so these null tests always pass here; they stay in the loop
      // because their cost is part of what is measured.
      if (!int32s.IsNull(i)) sum += int32s.Get<std::int32_t>(i);
      if (!doubles.IsNull(i)) sum += doubles.Get<double>(i);
      if (!dates.IsNull(i)) sum += static_cast<double>(dates.Get<DateTime>(i).Ticks());
      if (!texts.IsNull(i)) sum += static_cast<double>(texts.Get<std::u16string_view>(i).size());
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ReadRows(benchmark::State& state) {
  const DataTable table = FilledTable();
  for (auto _ : state) {
    double sum = 0;
    const DataRowCollection& rows = table.Rows();
    for (std::size_t i = 0; i < kRows; ++i) {
      // The row is looked up once and its four cells are then read by ordinal, whereas the column
      // readers fix the column first and vary the row.
      const DataRow row = rows[i];
      if (!row.IsNull(0)) sum += row.Get<std::int32_t>(0);
      if (!row.IsNull(1)) sum += row.Get<double>(1);
      if (!row.IsNull(2)) sum += static_cast<double>(row.Get<DateTime>(2).Ticks());
      if (!row.IsNull(3)) sum += static_cast<double>(row.Get<std::u16string_view>(3).size());
    }
    benchmark::DoNotOptimize(sum);
  }
}

// A CSV header of many columns: 20,000 names added one by one, against the
// same names kept in a list beside a hash set (what any header check costs).
constexpr std::size_t kHeaderColumns = 20'000;

const std::vector<std::u16string>& HeaderNames() {
  // The lambda runs once, on the first call, which both header benchmarks make before timing
  // starts.
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> made;
    for (std::size_t i = 0; i < kHeaderColumns; ++i) {
      std::u16string name = u"PARAMETER_";
      // Decimal digits are ASCII, so each char widens to one UTF-16 unit. The names run from
      // PARAMETER_0 to PARAMETER_19999, all distinct.
      for (const char digit : std::to_string(i)) name += static_cast<char16_t>(digit);
      made.push_back(std::move(name));
    }
    return made;
  }();
  return names;
}

void BM_HeaderBaseline(benchmark::State& state) {
  const std::vector<std::u16string>& names = HeaderNames();
  for (auto _ : state) {
    std::vector<std::u16string> list;
    std::unordered_set<std::u16string> seen;
    for (const std::u16string& name : names) {
      // insert reports false in second for a name already present. The names are distinct, so this
      // branch is not taken, but the check is paid for each name.
      if (!seen.insert(name).second) state.SkipWithError("duplicate");
      list.push_back(name);
    }
    benchmark::DoNotOptimize(list.data());
  }
}

void BM_HeaderColumns(benchmark::State& state) {
  const std::vector<std::u16string>& names = HeaderNames();
  for (auto _ : state) {
    // A fresh table for each pass, since the same names are added again every time.
    DataTable table;
    for (const std::u16string& name : names) table.Columns().Add(name);
    benchmark::DoNotOptimize(table.Columns().Count());
  }
}

// Each Arg becomes a suffix of the name, giving BM_BuildBaseline/0 and BM_BuildBaseline/1, the
// strings main looks for.
BENCHMARK(BM_BuildBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTableViaScratch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadColumnReaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeaderColumns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ORVELNetLib

// The table model's own micro-benchmarks: figures for reading, without
// goals. Their loops do nothing but fill or read cells, so the fixed
// per-cell checks show at full size; the goals that count are those of the
// query and archive benchmarks, whose loops make a native call per cell.
int main(int argc, char** argv) {
  // The row count is spelled out as text here, so it has to be changed along with kRows.
  const std::string rows = "table model, 1,000,000 rows: ";
  // Each entry names the measured benchmark first and its baseline second. The last one adds
  // "bytes" to compare that counter of the two text builds.
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"table.build_numeric", rows + "building 7 numeric columns cell by cell",
           "plain typed vectors", "BM_BuildTable/0", "BM_BuildBaseline/0", std::nullopt},
          {"table.build_text", rows + "the same and a short ASCII text (`SetAnsi`)",
           "plain typed vectors, texts in one buffer", "BM_BuildTable/1", "BM_BuildBaseline/1",
           std::nullopt},
          {"table.build_text_scratch", rows + "the same, text decoded into a scratch string",
           "plain typed vectors, texts in one buffer", "BM_BuildTableViaScratch",
           "BM_BuildBaseline/1", std::nullopt},
          {"table.read_readers", rows + "reading 4 columns by `ColumnReader`",
           "the same from plain vectors", "BM_ReadColumnReaders", "BM_ReadBaseline", std::nullopt},
          {"table.read_rows", rows + "reading 4 columns by `DataRow::Get`",
           "the same from plain vectors", "BM_ReadRows", "BM_ReadBaseline", std::nullopt},
          {"table.header_columns", "a header of 20,000 columns added one by one",
           "the names in a list beside a hash set", "BM_HeaderColumns", "BM_HeaderBaseline",
           std::nullopt},
          {"table.memory_text", rows + "memory of the table with text", "the baseline's capacities",
           "BM_BuildTable/1", "BM_BuildBaseline/1", std::nullopt, "bytes"},
      });
}
