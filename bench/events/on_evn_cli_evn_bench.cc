// onEvnCliEvn delivering 1,000,000 fields (events of 10 and of 100 mixed
// fields) against two baselines, each handing every field to an out-of-line
// sink:
// - reading the same records: name length, null marks, type code, value
//   (text length for texts);
// - forming what the host's record carries, the plain way: the names and
//   texts widened to UTF-16 into reused strings (the same ASCII widening the
//   library uses), the value's kind and member, a floating value's low 16
//   bits. The host receives UTF-16 texts, so a handler of its own would pay
//   for this too; the first baseline leaves it out.
// The receiver is the no-op CliEventServer of bench/common (not orvel-base's
// listener dispatch), so the figure is the handler's own cost. Events of 10
// fields also run with Cyrillic texts in a UTF-8 and a CP1251 locale; there
// both baselines decode each text with iconv.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/iconv.h"
#include "bench/common/ratio_reporter.h"
#include "bench/common/text_kinds.h"
#include "bench/events/field_read.h"
#include "orvelnet/client/handlers.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/table/numeric.h"
#include "orvelnet/text/ascii.h"

namespace {

using orvelnet_bench::FieldRead;
using orvelnet_bench::FormedField;
using orvelnet_bench::TextKind;

constexpr std::size_t kFields = 1'000'000;
constexpr std::size_t kPattern = 10;  // the fields repeat every kPattern records
constexpr const char* kEventName = "PLANT.UNIT_1.STATE";
constexpr const char16_t* kTexts[] = {u"RUNNING", u"OK", u"STOPPED BY OPERATOR"};
constexpr const char16_t* kCyrillicTexts[] = {u"\u0420\u0410\u0411\u041e\u0422\u0410",
                                              u"\u041e\u041a",
                                              u"\u041e\u0421\u0422\u0410\u041d\u041e\u0412"
                                              u"\u041b\u0415\u041d \u041e\u041f\u0415\u0420"
                                              u"\u0410\u0422\u041e\u0420\u041e\u041c"};

// The three texts' bytes in the kind's code page; they live for the program.
const std::vector<std::string>& TextBytes(TextKind kind) {
  static const auto make = [](TextKind k) {
    std::vector<std::string> bytes;
    for (int t = 0; t < 3; ++t) {
      bytes.push_back(
          orvelnet_bench::Encoded(k, k == TextKind::Ascii ? kTexts[t] : kCyrillicTexts[t]));
    }
    return bytes;
  };
  static const std::vector<std::string> ascii = make(TextKind::Ascii);
  static const std::vector<std::string> utf8 = make(TextKind::Utf8);
  static const std::vector<std::string> cp1251 = make(TextKind::Cp1251);
  return kind == TextKind::Ascii ? ascii : kind == TextKind::Utf8 ? utf8 : cp1251;
}
// Ten fields: every conversion path once, texts twice.
constexpr std::array<std::int32_t, kPattern> kCodes = {
    MDT_INT,  MDT_DOUBLE, MDT_BOOL,  MDT_TEXT,     MDT_UNIXDT,
    MDT_BYTE, MDT_SMALL,  MDT_FLOAT, MDT_CURRENCY, MDT_TEXT2};

std::vector<MDRFieldVal> MakeFields(TextKind kind) {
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
        f.Value.vText.Text = TextBytes(kind)[i % 3].c_str();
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

const std::vector<MDRFieldVal>& Fields(TextKind kind) {
  static const std::vector<MDRFieldVal> ascii = MakeFields(TextKind::Ascii);
  static const std::vector<MDRFieldVal> utf8 = MakeFields(TextKind::Utf8);
  static const std::vector<MDRFieldVal> cp1251 = MakeFields(TextKind::Cp1251);
  return kind == TextKind::Ascii ? ascii : kind == TextKind::Utf8 ? utf8 : cp1251;
}

// The baseline's text decoder for non-ASCII kinds: iconv, opened once per
// run, into a reused buffer.
class IconvDecoder {
 public:
  explicit IconvDecoder(const char* codePage) : iconv_("UTF-16LE", codePage) {}

  std::size_t Decode(const char* bytes, std::size_t length) {
    const std::size_t written = iconv_.Convert(bytes, length, units_, sizeof units_);
    benchmark::DoNotOptimize(units_);
    return written / sizeof(char16_t);
  }

  // Replaces `text` with the decoded bytes.
  void DecodeInto(const char* bytes, std::size_t length, std::u16string& text) {
    text.assign(units_, Decode(bytes, length));
  }

 private:
  orvelnet_bench::Iconv iconv_;
  char16_t units_[64];
};

// Arguments: fields per event, then the kind of text.
void BM_OnEvnCliEvn(benchmark::State& state) {
  const auto perEvent = static_cast<std::int32_t>(state.range(0));
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  std::vector<MDRFieldVal> fields = Fields(kind);  // the handler takes a mutable pointer
  for (auto _ : state) {
    for (std::size_t first = 0; first < kFields; first += static_cast<std::size_t>(perEvent)) {
      ORVELNetLib::onEvnCliEvn(7, 0, kEventName, perEvent, &fields[first]);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFields));
}

void BM_Baseline_ReadRecords(benchmark::State& state) {
  const auto perEvent = static_cast<std::int32_t>(state.range(0));
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const std::vector<MDRFieldVal>& fields = Fields(kind);
  std::unique_ptr<IconvDecoder> decoder;
  if (kind != TextKind::Ascii) {
    decoder = std::make_unique<IconvDecoder>(orvelnet_bench::CodePageName(kind));
  }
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
            if (decoder && read.textLength != 0) {
              read.textLength = decoder->Decode(f.Value.vText.Text, read.textLength);
            }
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

// ASCII bytes widened into `out`, or decoded by `decoder` (iconv) when the
// kind's texts are not ASCII.
void Form(const char* bytes, std::size_t length, IconvDecoder* decoder, std::u16string& out) {
  if (decoder != nullptr) {
    decoder->DecodeInto(bytes, length, out);
    return;
  }
  out.resize(length);
  if (!ORVELNetLib::text_detail::WidenAsciiInto(bytes, length, out.data())) {
    throw std::runtime_error("the ASCII kind has a byte beyond ASCII");
  }
}

// As the handler does it: the 32-bit truncation where the value fits one.
std::int16_t LowBits(double value) {
  if (std::fabs(value) < 2147483648.0) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(value));
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<std::uint64_t>(ORVELNetLib::numeric::TruncateSaturated(value))));
}

void BM_Baseline_FormRecords(benchmark::State& state) {
  const auto perEvent = static_cast<std::int32_t>(state.range(0));
  const TextKind kind = orvelnet_bench::KindOf(state, 1);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const std::vector<MDRFieldVal>& fields = Fields(kind);
  std::unique_ptr<IconvDecoder> decoder;
  if (kind != TextKind::Ascii) {
    decoder = std::make_unique<IconvDecoder>(orvelnet_bench::CodePageName(kind));
  }
  FormedField formed;
  const char* eventName = kEventName;
  benchmark::DoNotOptimize(eventName);  // measured at run time, as the handler must
  for (auto _ : state) {
    for (std::size_t first = 0; first < kFields; first += static_cast<std::size_t>(perEvent)) {
      // Names of events and fields are ASCII in every kind.
      Form(eventName, std::strlen(eventName), nullptr, formed.event);
      for (std::int32_t i = 0; i < perEvent; ++i) {
        const MDRFieldVal& f = fields[first + static_cast<std::size_t>(i)];
        formed.position = i;
        Form(f.Name, std::strlen(f.Name), nullptr, formed.name);
        formed.isNull = f.NullInd < 0 || f.NullFlag != 0;
        formed.kind = f.TypeId;
        switch (f.TypeId) {
          case MDT_BOOL:
          case MDT_BYTE:
            formed.integer = f.Value.vByte;
            break;
          case MDT_SMALL:
            formed.integer = f.Value.vSmall;
            break;
          case MDT_INT:
          case MDT_UNIXDT:
            formed.integer = f.Value.vInt;
            break;
          case MDT_FLOAT:
            formed.floating = f.Value.vFloat;
            formed.small = LowBits(formed.floating);
            break;
          case MDT_DOUBLE:
          case MDT_UNIXMDT:
          case MDT_CURRENCY:
            formed.floating = f.Value.vDouble;
            formed.small = LowBits(formed.floating);
            break;
          case MDT_TEXT:
          case MDT_TEXT2:
          case MDT_BLOB:
            if (f.Value.vText.Text == nullptr) {
              formed.text.clear();
            } else {
              Form(f.Value.vText.Text, std::strlen(f.Value.vText.Text), decoder.get(), formed.text);
            }
            break;
          default:
            formed.kind = 0;
            formed.isNull = true;
            break;
        }
        orvelnet_bench::BaselineSink(formed);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFields));
}

void Cases(benchmark::internal::Benchmark* b) {
  b->Args({10, 0})->Args({100, 0})->Args({10, 1})->Args({10, 2})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Baseline_ReadRecords)->Apply(Cases);
BENCHMARK(BM_Baseline_FormRecords)->Apply(Cases);
BENCHMARK(BM_OnEvnCliEvn)->Apply(Cases);

}  // namespace

int main(int argc, char** argv) {
  const std::string fields = "`onEvnCliEvn`, 1,000,000 fields as events of ";
  const std::string reading = "reading the same records";
  const std::string forming = "forming the host's record's contents (UTF-16 names and texts)";
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"events.fields10", fields + "10 fields", reading, "BM_OnEvnCliEvn/10/0",
           "BM_Baseline_ReadRecords/10/0", 1.05},
          {"events.fields100", fields + "100 fields", reading, "BM_OnEvnCliEvn/100/0",
           "BM_Baseline_ReadRecords/100/0", 1.05},
          {"events.fields10_utf8", fields + "10 fields, Cyrillic texts, UTF-8 locale",
           reading + ", texts decoded by iconv", "BM_OnEvnCliEvn/10/1",
           "BM_Baseline_ReadRecords/10/1", std::nullopt},
          {"events.fields10_cp1251", fields + "10 fields, Cyrillic texts, CP1251 locale",
           reading + ", texts decoded by iconv", "BM_OnEvnCliEvn/10/2",
           "BM_Baseline_ReadRecords/10/2", std::nullopt},
          {"events.fields10_formed", fields + "10 fields", forming, "BM_OnEvnCliEvn/10/0",
           "BM_Baseline_FormRecords/10/0", std::nullopt},
          {"events.fields100_formed", fields + "100 fields", forming, "BM_OnEvnCliEvn/100/0",
           "BM_Baseline_FormRecords/100/0", std::nullopt},
          {"events.fields10_utf8_formed", fields + "10 fields, Cyrillic texts, UTF-8 locale",
           forming + ", texts decoded by iconv", "BM_OnEvnCliEvn/10/1",
           "BM_Baseline_FormRecords/10/1", std::nullopt},
          {"events.fields10_cp1251_formed", fields + "10 fields, Cyrillic texts, CP1251 locale",
           forming + ", texts decoded by iconv", "BM_OnEvnCliEvn/10/2",
           "BM_Baseline_FormRecords/10/2", std::nullopt},
      });
}
