// WriteArch over 1,000,000 rows against the limit: a loop that makes the same
// native calls with values already converted (numbers from plain vectors,
// Unix seconds precomputed, ASCII texts ready-made). Both call the same
// out-of-line no-op ZelMDE (bench/common/bench_zelmde.cc). Four tables:
//   archive    ID Int32, DT DateTime, VAL Double (the archive's own shape)
//   archive4   the same and STATE Int32
//   numeric    eight numeric columns of six types
//   text       the numeric table with a short text in place of one Int32
// Four more numeric tables (nulls, the procedure form, seventeen columns,
// three) run against baselines compiled for their shapes.
// The text table also runs with Cyrillic texts in a UTF-8 and a CP1251
// locale; there the baseline converts each text with iconv, as a program
// without the library would, into one buffer that outlives the block.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/common/iconv.h"
#include "bench/common/ratio_reporter.h"
#include "bench/common/text_kinds.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/unix_time.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/data_table.h"
#include "orvelnet/table/date_time.h"

namespace {

using orvelnet_bench::TextKind;
using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;
using ORVELNetLib::ORVELNet;

constexpr std::size_t kRows = 1'000'000;

enum class Shape : int { Archive = 0, Archive4 = 1, Numeric = 2, Text = 3 };

// The same cells twice: once in a DataTable for WriteArch, once in plain
// vectors, already in the form the setters take, for the baseline.
struct Workload {
  DataTable table{u"ARCH"};
  std::vector<std::string> names;  // ANSI column names
  std::vector<std::int32_t> id;
  std::vector<double> value;
  std::vector<double> unixSeconds;
  std::vector<std::int32_t> state;
  std::vector<std::uint8_t> flag;
  std::vector<std::uint8_t> quality;
  std::vector<float> ratio;
  std::vector<std::int32_t> count;
  std::vector<double> total;
  std::vector<std::u16string> text;   // the text table's texts
  std::vector<std::string> ansiText;  // and their ASCII bytes
};

Workload MakeWorkload(const ORVELNet& client, Shape shape, TextKind kind) {
  Workload w;
  auto& columns = w.table.Columns();
  const auto add = [&](const char* name, CellType type) {
    w.names.emplace_back(name);
    columns.Add(std::u16string(name, name + std::char_traits<char>::length(name)), type);
  };
  const bool archive = shape == Shape::Archive || shape == Shape::Archive4;
  if (archive) {
    add("ID", CellType::Int32);
    add("DT", CellType::DateTime);
    add("VAL", CellType::Double);
    if (shape == Shape::Archive4) add("STATE", CellType::Int32);
  } else {
    add("ID", CellType::Int32);
    add("VALUE", CellType::Double);
    add("DT", CellType::DateTime);
    add("FLAG", CellType::Boolean);
    add("QUALITY", CellType::Byte);
    add("RATIO", CellType::Single);
    add(shape == Shape::Text ? "NOTE" : "COUNT",
        shape == Shape::Text ? CellType::String : CellType::Int32);
    add("TOTAL", CellType::Double);
  }
  w.table.Reserve(kRows);
  const std::int64_t start = DateTime::FromParts(2024, 3, 1).Ticks();
  (void)client;
  const std::int64_t offset = ORVELNetLib::unix_time::LocalOffsetTicks();
  for (std::size_t i = 0; i < kRows; ++i) {
    const auto n = static_cast<std::int32_t>(i);
    const DateTime moment(start + static_cast<std::int64_t>(i) * DateTime::kTicksPerSecond);
    auto row = w.table.NewRow();
    w.id.push_back(n % 1000 + 1);
    w.value.push_back(n * 0.5);
    w.unixSeconds.push_back(
        static_cast<double>(ORVELNetLib::unix_time::DateTimeToUnixTime(moment, offset)));
    row.Set(0, w.id.back());
    if (archive) {
      row.Set(1, moment);
      row.Set(2, w.value.back());
      if (shape == Shape::Archive4) {
        w.state.push_back(n % 3);
        row.Set(3, w.state.back());
      }
      continue;
    }
    w.flag.push_back(static_cast<std::uint8_t>(i & 1));
    w.quality.push_back(static_cast<std::uint8_t>(i & 0xff));
    w.ratio.push_back(static_cast<float>(n) * 0.25f);
    w.total.push_back(n * 2.0);
    row.Set(1, w.value.back());
    row.Set(2, moment);
    row.Set(3, w.flag.back() != 0);
    row.Set(4, w.quality.back());
    row.Set(5, w.ratio.back());
    if (shape == Shape::Text) {
      w.text.push_back(orvelnet_bench::SampleText(kind, i));
      row.Set(6, w.text.back());
      if (kind == TextKind::Ascii)
        w.ansiText.emplace_back(w.text.back().begin(), w.text.back().end());
    } else {
      w.count.push_back(-n);
      row.Set(6, w.count.back());
    }
    row.Set(7, w.total.back());
  }
  return w;
}

ORVELNet& Client() {
  static ORVELNet client(1);
  static const bool connected = client.CreateSession();
  (void)connected;
  return client;
}

// Each workload is made when first asked for.
const Workload& TheWorkload(Shape shape, TextKind kind) {
  switch (shape) {
    case Shape::Archive: {
      static const Workload w = MakeWorkload(Client(), Shape::Archive, TextKind::Ascii);
      return w;
    }
    case Shape::Archive4: {
      static const Workload w = MakeWorkload(Client(), Shape::Archive4, TextKind::Ascii);
      return w;
    }
    case Shape::Numeric: {
      static const Workload w = MakeWorkload(Client(), Shape::Numeric, TextKind::Ascii);
      return w;
    }
    case Shape::Text:
      break;
  }
  if (kind == TextKind::Ascii) {
    static const Workload w = MakeWorkload(Client(), Shape::Text, TextKind::Ascii);
    return w;
  }
  static const Workload w = MakeWorkload(Client(), Shape::Text, TextKind::Utf8);
  return w;
}

// Every text of one block, converted by iconv into one buffer that is kept
// until the block has ended (ZelMDE may hold the pointers that long).
class IconvCopies {
 public:
  // The buffer is not zero-filled: the writer's arena is not either, and
  // filling 24 MB per block would charge the baseline for nothing.
  explicit IconvCopies(const char* codePage)
      : iconv_(codePage, "UTF-16LE"), buffer_(std::make_unique_for_overwrite<char[]>(kSize)) {}

  const char* Copy(const std::u16string& text) {
    char* start = buffer_.get() + used_;
    const std::size_t written =
        iconv_.Convert(text.data(), text.size() * sizeof(char16_t), start, kSize - used_ - 1);
    start[written] = '\0';
    used_ += written + 1;
    return start;
  }

 private:
  static constexpr std::size_t kSize = kRows * 24;
  orvelnet_bench::Iconv iconv_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Out of line, so that instruction counts can name it.
[[gnu::noinline]] void BaselineLoop(const Workload& w, Shape shape, TextKind kind,
                                    std::uint32_t obj) {
  std::vector<const char*> n;
  for (const std::string& name : w.names) n.push_back(name.c_str());
  std::unique_ptr<IconvCopies> copies;
  if (shape == Shape::Text && kind != TextKind::Ascii) {
    copies = std::make_unique<IconvCopies>(orvelnet_bench::CodePageName(kind));
  }
  mMDBCliBlockBeg(obj, 1);
  for (std::size_t i = 0; i < kRows; ++i) {
    mMDBCliRowNew(obj, "ARCH", "");
    mMDBCliFldInt(obj, n[0], w.id[i]);
    if (shape == Shape::Archive || shape == Shape::Archive4) {
      mMDBCliFldUnixMDT(obj, n[1], w.unixSeconds[i]);
      mMDBCliFldDouble(obj, n[2], w.value[i]);
      if (shape == Shape::Archive4) mMDBCliFldInt(obj, n[3], w.state[i]);
      mMDBCliPost(obj);
      continue;
    }
    mMDBCliFldDouble(obj, n[1], w.value[i]);
    mMDBCliFldUnixMDT(obj, n[2], w.unixSeconds[i]);
    mMDBCliFldBool(obj, n[3], w.flag[i] != 0);
    mMDBCliFldByte(obj, n[4], w.quality[i]);
    mMDBCliFldFloat(obj, n[5], w.ratio[i]);
    if (shape != Shape::Text) {
      mMDBCliFldInt(obj, n[6], w.count[i]);
    } else {
      const auto length = static_cast<std::uint32_t>(w.text[i].size());
      mMDBCliFldText(obj, n[6], length, copies ? copies->Copy(w.text[i]) : w.ansiText[i].c_str());
    }
    mMDBCliFldDouble(obj, n[7], w.total[i]);
    mMDBCliPost(obj);
  }
  mMDBCliBlockEnd(obj, true, false);
}

// ---- Numeric tables of other shapes ---------------------------------------
//
// A shape is a string of one letter per column: I Int32, D Double,
// T DateTime, B Boolean, Y Byte, S Single; a lower-case letter is a column
// with nulls (about one cell in eight, at no fixed stride). Its baseline is
// compiled for the shape, as a loop written by hand for that table would be:
// one typed setter per column, a null check only in the columns that have
// nulls, every value read from a plain vector.

struct ShapeWorkload {
  DataTable table{u"ARCH"};
  std::vector<std::string> names;
  // Per column, in the form its setter takes (only the column's own vector
  // is filled): Int32; Double and the Unix seconds of DateTime; Boolean and
  // Byte as 0-255; Single. And 1 where the cell is null.
  std::vector<std::vector<std::int32_t>> ints;
  std::vector<std::vector<double>> doubles;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::vector<float>> singles;
  std::vector<std::vector<std::uint8_t>> nulls;
  // DateTime columns also as their ticks, for a baseline that converts.
  std::vector<std::vector<std::int64_t>> ticks;
};

ShapeWorkload MakeShapeWorkload(std::string_view shape) {
  ShapeWorkload w;
  const std::size_t n = shape.size();
  w.ints.resize(n);
  w.doubles.resize(n);
  w.bytes.resize(n);
  w.singles.resize(n);
  w.nulls.resize(n);
  w.ticks.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(shape[c])));
    const CellType type = letter == 'I'   ? CellType::Int32
                          : letter == 'D' ? CellType::Double
                          : letter == 'T' ? CellType::DateTime
                          : letter == 'B' ? CellType::Boolean
                          : letter == 'Y' ? CellType::Byte
                                          : CellType::Single;
    w.names.push_back("C" + std::to_string(c));
    w.table.Columns().Add(std::u16string(w.names.back().begin(), w.names.back().end()), type);
  }
  w.table.Reserve(kRows);
  const std::int64_t start = DateTime::FromParts(2024, 3, 1).Ticks();
  const std::int64_t offset = ORVELNetLib::unix_time::LocalOffsetTicks();
  std::uint32_t random = 12345;
  for (std::size_t i = 0; i < kRows; ++i) {
    auto row = w.table.NewRow();
    for (std::size_t c = 0; c < n; ++c) {
      random = random * 1103515245u + 12345u;
      const bool null =
          std::islower(static_cast<unsigned char>(shape[c])) && (random >> 16) % 8 == 0;
      w.nulls[c].push_back(null ? 1 : 0);
      const auto col = static_cast<int>(c);
      const auto v = static_cast<std::int32_t>(i + c);
      switch (std::toupper(static_cast<unsigned char>(shape[c]))) {
        case 'I':
          w.ints[c].push_back(v);
          if (!null) row.Set(col, v);
          break;
        case 'D':
          w.doubles[c].push_back(v * 0.5);
          if (!null) row.Set(col, v * 0.5);
          break;
        case 'T': {
          const DateTime moment(start + v * DateTime::kTicksPerSecond);
          w.doubles[c].push_back(
              static_cast<double>(ORVELNetLib::unix_time::DateTimeToUnixTime(moment, offset)));
          w.ticks[c].push_back(moment.Ticks());
          if (!null) row.Set(col, moment);
          break;
        }
        case 'B':
          w.bytes[c].push_back(static_cast<std::uint8_t>(v & 1));
          if (!null) row.Set(col, (v & 1) != 0);
          break;
        case 'Y':
          w.bytes[c].push_back(static_cast<std::uint8_t>(v));
          if (!null) row.Set(col, static_cast<std::uint8_t>(v));
          break;
        default:
          w.singles[c].push_back(static_cast<float>(v) * 0.25f);
          if (!null) row.Set(col, static_cast<float>(v) * 0.25f);
      }
    }
  }
  return w;
}

// One cell of a column of this letter, as a hand-written loop has it. With
// ConvertTimes a DateTime column's values are its ticks, converted here at
// the call's one offset as the writer converts them.
template <char Letter, bool ConvertTimes>
[[gnu::always_inline]] inline void ShapeCell(std::uint32_t obj, const char* name,
                                             const void* values, const std::uint8_t* nulls,
                                             double offsetSeconds, std::size_t i) {
  if constexpr (Letter >= 'a') {
    if (nulls[i] != 0) return;
  }
  constexpr char kType = Letter >= 'a' ? static_cast<char>(Letter - 'a' + 'A') : Letter;
  if constexpr (kType == 'I') {
    mMDBCliFldInt(obj, name, static_cast<const std::int32_t*>(values)[i]);
  } else if constexpr (kType == 'D') {
    mMDBCliFldDouble(obj, name, static_cast<const double*>(values)[i]);
  } else if constexpr (kType == 'T' && ConvertTimes) {
    // The writer's arithmetic on the ticks held, inline: no DateTime is made
    // (its constructor is out of line and checks the range, which the
    // writer never pays for).
    using ORVELNetLib::numeric::AsDouble;
    const std::int64_t ticks = static_cast<const std::int64_t*>(values)[i];
    const double span = AsDouble(AsDouble(static_cast<double>(ticks - DateTime::kUnixEpochTicks)) *
                                 ORVELNetLib::unix_time::detail::kSecondsPerTick);
    mMDBCliFldUnixMDT(
        obj, name, static_cast<double>(static_cast<std::int64_t>(AsDouble(span - offsetSeconds))));
  } else if constexpr (kType == 'T') {
    mMDBCliFldUnixMDT(obj, name, static_cast<const double*>(values)[i]);
  } else if constexpr (kType == 'B') {
    mMDBCliFldBool(obj, name, static_cast<const std::uint8_t*>(values)[i] != 0);
  } else if constexpr (kType == 'Y') {
    mMDBCliFldByte(obj, name, static_cast<const std::uint8_t*>(values)[i]);
  } else {
    static_assert(kType == 'S');
    mMDBCliFldFloat(obj, name, static_cast<const float*>(values)[i]);
  }
}

template <bool Proc, bool ConvertTimes, char... Letters>
[[gnu::noinline]] void ShapeBaseline(const ShapeWorkload& w, std::uint32_t obj) {
  constexpr std::size_t kCount = sizeof...(Letters);
  const char* names[kCount];
  const void* values[kCount];
  const std::uint8_t* nulls[kCount];
  for (std::size_t c = 0; c < kCount; ++c) {
    names[c] = w.names[c].c_str();
    nulls[c] = w.nulls[c].data();
    values[c] = ConvertTimes && !w.ticks[c].empty() ? static_cast<const void*>(w.ticks[c].data())
                : !w.ints[c].empty()                ? static_cast<const void*>(w.ints[c].data())
                : !w.doubles[c].empty()             ? static_cast<const void*>(w.doubles[c].data())
                : !w.bytes[c].empty()               ? static_cast<const void*>(w.bytes[c].data())
                                                    : static_cast<const void*>(w.singles[c].data());
  }
  const double offsetSeconds = ORVELNetLib::unix_time::OffsetSeconds(
      ConvertTimes ? ORVELNetLib::unix_time::LocalOffsetTicks() : 0);
  mMDBCliBlockBeg(obj, 1);
  for (std::size_t i = 0; i < kRows; ++i) {
    if constexpr (Proc) {
      mMDBCliProc(obj, "WRITE", "TABLE_NAME=ARCH", nullptr, false, false);
    } else {
      mMDBCliRowNew(obj, "ARCH", "");
    }
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      (ShapeCell<Letters, ConvertTimes>(obj, names[K], values[K], nulls[K], offsetSeconds, i), ...);
    }
    (std::make_index_sequence<kCount>{});
    mMDBCliPost(obj);
  }
  mMDBCliBlockEnd(obj, true, false);
}

// The shapes: each with the row form, its letters and its baseline.
struct ShapeCase {
  const char* letters;
  bool proc;
  void (*baseline)(const ShapeWorkload&, std::uint32_t);
};
const ShapeCase kShapeCases[] = {
    // The numeric table with nulls in four of its columns.
    {"IdTbYsId", false, &ShapeBaseline<false, false, 'I', 'd', 'T', 'b', 'Y', 's', 'I', 'd'>},
    // The numeric table written through the procedure.
    {"IDTBYSID", true, &ShapeBaseline<true, false, 'I', 'D', 'T', 'B', 'Y', 'S', 'I', 'D'>},
    // Seventeen columns: runs of one type, every type, a lone last column.
    {"DDDIISSTYYBBIDSTD", false,
     &ShapeBaseline<false, false, 'D', 'D', 'D', 'I', 'I', 'S', 'S', 'T', 'Y', 'Y', 'B', 'B', 'I',
                    'D', 'S', 'T', 'D'>},
    // Three columns, not the archive's: the row's own calls weigh most.
    {"DID", false, &ShapeBaseline<false, false, 'D', 'I', 'D'>},
    // Date-times only: each cell's conversion is work the baseline never does.
    {"TTTTTT", false, &ShapeBaseline<false, false, 'T', 'T', 'T', 'T', 'T', 'T'>},
    // The same, the baseline converting each cell's ticks as the writer does.
    {"TTTTTT", false, &ShapeBaseline<false, true, 'T', 'T', 'T', 'T', 'T', 'T'>},
};

const ShapeWorkload& TheShapeWorkload(std::size_t shape) {
  static std::vector<std::unique_ptr<ShapeWorkload>> made(std::size(kShapeCases));
  if (!made[shape]) {
    made[shape] = std::make_unique<ShapeWorkload>(MakeShapeWorkload(kShapeCases[shape].letters));
  }
  return *made[shape];
}

// Argument: the shape's place in kShapeCases.
void BM_WriteArchShape(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const ShapeWorkload& w = TheShapeWorkload(shape);
  for (auto _ : state) Client().WriteArch(w.table, kShapeCases[shape].proc, u"WRITE");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_BaselineShape(benchmark::State& state) {
  const auto shape = static_cast<std::size_t>(state.range(0));
  const ShapeWorkload& w = TheShapeWorkload(shape);
  for (auto _ : state) kShapeCases[shape].baseline(w, Client().ObjId);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void ShapeArguments(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < std::size(kShapeCases); ++i) b->Arg(static_cast<std::int64_t>(i));
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_BaselineShape)->Apply(ShapeArguments);
BENCHMARK(BM_WriteArchShape)->Apply(ShapeArguments);

// Arguments: the shape, then the kind of text.
void BM_WriteArch(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const Workload& w = TheWorkload(shape, kind);
  for (auto _ : state) Client().WriteArch(w.table, false, u"");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_Baseline(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const Workload& w = TheWorkload(shape, kind);
  for (auto _ : state) BaselineLoop(w, shape, kind, Client().ObjId);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void Cases(benchmark::internal::Benchmark* b) {
  b->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({3, 1})->Args({3, 2});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Baseline)->Apply(Cases);
BENCHMARK(BM_WriteArch)->Apply(Cases);

}  // namespace

int main(int argc, char** argv) {
  const std::string rows = "`WriteArch`, 1,000,000 rows: ";
  const std::string limit = "the same no-op setters fed from plain vectors";
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"write_arch.archive", rows + "ID Int32, DT DateTime, VAL Double", limit,
           "BM_WriteArch/0/0", "BM_Baseline/0/0", 1.05},
          {"write_arch.archive_state", rows + "ID, DT, VAL and STATE Int32", limit,
           "BM_WriteArch/1/0", "BM_Baseline/1/0", 1.05},
          {"write_arch.numeric", rows + "8 numeric columns of 6 types", limit, "BM_WriteArch/2/0",
           "BM_Baseline/2/0", 1.20},
          {"write_arch.text_ascii", rows + "7 numeric columns and a short ASCII text",
           limit + ", ASCII texts ready-made", "BM_WriteArch/3/0", "BM_Baseline/3/0", 1.20},
          {"write_arch.text_utf8", rows + "the same, Cyrillic text, UTF-8 locale",
           limit + ", each text converted by iconv", "BM_WriteArch/3/1", "BM_Baseline/3/1",
           std::nullopt},
          {"write_arch.text_cp1251", rows + "the same, Cyrillic text, CP1251 locale",
           limit + ", each text converted by iconv", "BM_WriteArch/3/2", "BM_Baseline/3/2",
           std::nullopt},
          {"write_arch.numeric_nulls", rows + "the 8 numeric columns, nulls in 4 of them",
           limit + ", a null check in those 4", "BM_WriteArchShape/0", "BM_BaselineShape/0", 1.20},
          {"write_arch.numeric_proc", rows + "the 8 numeric columns, procedure form", limit,
           "BM_WriteArchShape/1", "BM_BaselineShape/1", 1.20},
          {"write_arch.numeric_wide", rows + "17 numeric columns of 6 types", limit,
           "BM_WriteArchShape/2", "BM_BaselineShape/2", 1.25},
          {"write_arch.numeric_short", rows + "Double, Int32, Double", limit, "BM_WriteArchShape/3",
           "BM_BaselineShape/3", 1.20},
          // For reading: the baseline's Unix seconds are precomputed, the
          // writer converts every cell. The next row's baseline converts too,
          // with the same inline arithmetic: the work a user pays for. (It
          // runs as many instructions as the writer, give or take 5%, yet
          // takes longer; the 8-column rows keep the stricter precomputed
          // baseline.)
          {"write_arch.datetimes", rows + "6 DateTime columns", limit, "BM_WriteArchShape/4",
           "BM_BaselineShape/4", std::nullopt},
          {"write_arch.datetimes_converted", rows + "6 DateTime columns",
           limit + ", ticks converted to Unix seconds as the writer does", "BM_WriteArchShape/5",
           "BM_BaselineShape/5", 1.20},
      });
}
