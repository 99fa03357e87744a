// onEvnCliEvn delivering 1,000,000 fields (events of 10 and of 100 mixed
// fields) against a baseline that only reads the same records: name length, null
// marks, type code, value (text length for texts), handed to an out-of-line
// sink. The receiver is the no-op CliEventServer defined below (not
// orvel-base's listener dispatch), so the figure is the handler's own cost.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/archive/ratio_reporter.h"
#include "bench/events/field_read.h"
#include "orvelnet/client/handlers.h"
#include "orvelnet/host/manager_server_helper.h"
#include "orvelnet/native/zelmde.h"

namespace ORVELBase {
// The receiver that does the minimum.
void ManagerServerHelper::CliEventServer(const EventCliEvn& evn) {
  benchmark::DoNotOptimize(evn.FldCurrent);
}
}  // namespace ORVELBase

namespace {

using orvelnet_bench::FieldRead;

constexpr std::size_t kFields = 1'000'000;
constexpr std::size_t kPattern = 10;  // the fields repeat every kPattern records
constexpr const char* kEventName = "PLANT.UNIT_1.STATE";
constexpr const char* kTexts[] = {"RUNNING", "OK", "STOPPED BY OPERATOR"};
// Ten fields: every conversion path once, texts twice.
constexpr std::array<std::int32_t, kPattern> kCodes = {
    MDT_INT,  MDT_DOUBLE, MDT_BOOL,  MDT_TEXT,     MDT_UNIXDT,
    MDT_BYTE, MDT_SMALL,  MDT_FLOAT, MDT_CURRENCY, MDT_TEXT2};

std::vector<MDRFieldVal> MakeFields() {
  std::vector<MDRFieldVal> fields(kFields);
  for (std::size_t i = 0; i < kFields; ++i) {
    MDRFieldVal& f = fields[i];
    std::memset(&f, 0, sizeof f);
    const std::string name = "FIELD_NAME_" + std::to_string(i % kPattern);
    std::memcpy(f.Name, name.c_str(), name.size() + 1);
    f.TypeId = kCodes[i % kPattern];
    f.NullInd = (i % 97 == 0) ? -1 : 0;
    switch (f.TypeId) {
      case MDT_TEXT:
      case MDT_TEXT2:
        f.Value.vText.Text = kTexts[i % 3];
        break;
      case MDT_DOUBLE:
      case MDT_CURRENCY:
        f.Value.vDouble = static_cast<double>(i) * 0.125;
        break;
      case MDT_FLOAT:
        f.Value.vFloat = static_cast<float>(i) * 0.5f;
        break;
      default:
        f.Value.vInt = static_cast<std::int32_t>(i);
        break;
    }
  }
  return fields;
}

const std::vector<MDRFieldVal>& Fields() {
  static const std::vector<MDRFieldVal> fields = MakeFields();
  return fields;
}

void BM_OnEvnCliEvn(benchmark::State& state) {
  const auto perEvent = static_cast<std::int32_t>(state.range(0));
  std::vector<MDRFieldVal> fields = Fields();  // the handler takes a mutable pointer
  for (auto _ : state) {
    for (std::size_t first = 0; first < kFields; first += static_cast<std::size_t>(perEvent)) {
      ORVELNetLib::onEvnCliEvn(7, 0, kEventName, perEvent, &fields[first]);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFields));
}

void BM_Baseline_ReadRecords(benchmark::State& state) {
  const auto perEvent = static_cast<std::int32_t>(state.range(0));
  const std::vector<MDRFieldVal>& fields = Fields();
  for (auto _ : state) {
    for (std::size_t first = 0; first < kFields; first += static_cast<std::size_t>(perEvent)) {
      benchmark::DoNotOptimize(std::strlen(kEventName));
      for (std::int32_t i = 0; i < perEvent; ++i) {
        const MDRFieldVal& f = fields[first + static_cast<std::size_t>(i)];
        FieldRead read{};
        read.position = i;
        read.nameLength = std::strlen(f.Name);
        read.isNull = f.NullInd < 0 || f.NullFlag != 0;
        read.code = f.TypeId;
        switch (f.TypeId) {
          case MDT_BOOL:
          case MDT_BYTE:
            read.integer = f.Value.vByte;
            break;
          case MDT_SMALL:
            read.integer = f.Value.vSmall;
            break;
          case MDT_INT:
          case MDT_UNIXDT:
            read.integer = f.Value.vInt;
            break;
          case MDT_FLOAT:
            read.floating = f.Value.vFloat;
            break;
          case MDT_DOUBLE:
          case MDT_UNIXMDT:
          case MDT_CURRENCY:
            read.floating = f.Value.vDouble;
            break;
          case MDT_TEXT:
          case MDT_TEXT2:
          case MDT_BLOB:
            read.textLength = f.Value.vText.Text ? std::strlen(f.Value.vText.Text) : 0;
            break;
          default:
            break;
        }
        orvelnet_bench::BaselineSink(read);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFields));
}

BENCHMARK(BM_Baseline_ReadRecords)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnEvnCliEvn)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_ReadRecords)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnEvnCliEvn)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {{"BM_OnEvnCliEvn/10", "BM_Baseline_ReadRecords/10", 2.0},
       {"BM_OnEvnCliEvn/100", "BM_Baseline_ReadRecords/100", 2.0}});
}
