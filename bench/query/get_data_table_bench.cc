// GetDataTable over 1,000,000 records beside a baseline that makes the same
// native calls in the same order and keeps the values in plain typed vectors,
// one per column (texts as std::vector<std::u16string>, each decoded from the
// length the array reports). Both read arrays of bench-zelmde, whose getters
// are out-of-line calls as ZelMDE's are.
//
// The mixed set also runs with Cyrillic texts in a UTF-8 and a CP1251
// locale; there the baseline decodes each text with iconv. Memory
// (DataTable::MemoryUsage against the baseline vectors' capacities) is
// measured once after the timed runs, never inside them.

#include <benchmark/benchmark.h>

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/bench_zelmde.h"
#include "bench/common/iconv.h"
#include "bench/common/ratio_reporter.h"
#include "bench/common/text_kinds.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/unix_time.h"

namespace {

using orvelnet_bench::TextKind;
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

// "тег0" to "тег999" in a code page: as short as the ASCII "tag0".
std::vector<std::string> CyrillicTexts(TextKind kind) {
  std::vector<std::string> texts;
  for (int t = 0; t < 1000; ++t) {
    const std::string digits = std::to_string(t);
    std::u16string text = u"\u0442\u0435\u0433";
    text.append(digits.begin(), digits.end());
    texts.push_back(orvelnet_bench::Encoded(kind, text));
  }
  return texts;
}

// The arrays live for the whole program, like ZelMDE's would for one query.
MDArray* NumericArray() {
  static MDArray* array = bench_zelmde::MakeArray(kNumericCodes, kRecords);
  return array;
}
MDArray* MixedArray(TextKind kind) {
  static MDArray* ascii = bench_zelmde::MakeArray(kMixedCodes, kRecords);
  static MDArray* utf8 =
      bench_zelmde::MakeArray(kMixedCodes, kRecords, CyrillicTexts(TextKind::Utf8));
  static MDArray* cp1251 =
      bench_zelmde::MakeArray(kMixedCodes, kRecords, CyrillicTexts(TextKind::Cp1251));
  return kind == TextKind::Ascii ? ascii : kind == TextKind::Utf8 ? utf8 : cp1251;
}

// A text decoder for the baseline: iconv from the locale's code page, its
// descriptor opened once per conversion.
class IconvDecoder {
 public:
  explicit IconvDecoder(const char* codePage) : iconv_("UTF-16LE", codePage) {}

  std::u16string Decode(const char* bytes, std::size_t length) {
    char16_t units[256];
    const std::size_t written = iconv_.Convert(
        bytes, std::min<std::size_t>(length, sizeof units / sizeof units[0]), units, sizeof units);
    return std::u16string(units, written / sizeof(char16_t));
  }

 private:
  orvelnet_bench::Iconv iconv_;
};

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
BaselineTable BaselineConvert(MDArray* array, TextKind kind) {
  BaselineTable table;
  std::unique_ptr<IconvDecoder> decoder;
  if (kind != TextKind::Ascii) {
    decoder = std::make_unique<IconvDecoder>(orvelnet_bench::CodePageName(kind));
  }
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
          if (decoder) {
            table.texts[slot[i]].push_back(decoder->Decode(text, length));
          } else {
            table.texts[slot[i]].emplace_back(text, text + length);  // ASCII widened
          }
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

// Arguments: the field set (0 numeric, 1 mixed), then the kind of text.
MDArray* ArrayOf(const benchmark::State& state) {
  return state.range(0) == 0 ? NumericArray() : MixedArray(orvelnet_bench::KindOf(state, 1));
}

void BM_Table(benchmark::State& state) {
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  MDArray* array = ArrayOf(state);
  for (auto _ : state) {
    DataTable table = Client().GetDataTable(array, u"T");
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["bytes"] = static_cast<double>(Client().GetDataTable(array, u"T").MemoryUsage());
}

void BM_Baseline(benchmark::State& state) {
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  MDArray* array = ArrayOf(state);
  for (auto _ : state) {
    BaselineTable table = BaselineConvert(array, kind);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["bytes"] = static_cast<double>(BaselineConvert(array, kind).MemoryUsage());
}

void Cases(benchmark::internal::Benchmark* b) {
  b->Args({0, 0})->Args({1, 0})->Args({1, 1})->Args({1, 2})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Baseline)->Apply(Cases);
BENCHMARK(BM_Table)->Apply(Cases);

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
  const std::string records = "`GetDataTable`, 1,000,000 records x ";
  const std::string vectors = "the same out-of-line getters into plain typed vectors";
  const std::string texts = ", texts into `std::vector<std::u16string>`";
  const std::string memory = "memory of that table (`DataTable::MemoryUsage`)";
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"get_data_table.numeric", records + "6 numeric fields", vectors, "BM_Table/0/0",
           "BM_Baseline/0/0", 1.15},
          {"get_data_table.mixed_ascii", records + "8 mixed fields with a short ASCII text",
           vectors + texts, "BM_Table/1/0", "BM_Baseline/1/0", 1.20},
          {"get_data_table.mixed_utf8", records + "the same, Cyrillic text, UTF-8 locale",
           vectors + texts + " decoded by iconv", "BM_Table/1/1", "BM_Baseline/1/1", std::nullopt},
          {"get_data_table.mixed_cp1251", records + "the same, Cyrillic text, CP1251 locale",
           vectors + texts + " decoded by iconv", "BM_Table/1/2", "BM_Baseline/1/2", std::nullopt},
          {"get_data_table.numeric_memory", memory + ", numeric",
           "the baseline vectors' capacities", "BM_Table/0/0", "BM_Baseline/0/0", 1.5, "bytes"},
          {"get_data_table.mixed_memory", memory + ", mixed ASCII",
           "the baseline vectors' capacities and text buffers", "BM_Table/1/0", "BM_Baseline/1/0",
           1.5, "bytes"},
      });
}
