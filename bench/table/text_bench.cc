// The per-text cost of the system code page on short texts, as the
// result-table conversion (decode) and the archive writer (encode) pay it
// once per text cell. ASCII runs against a plain widening or narrowing copy
// into a reused string (which knows without looking that its input is
// ASCII); Cyrillic texts in a UTF-8 and a CP1251 locale against iconv with a
// descriptor opened once, into a reused buffer.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/iconv.h"
#include "bench/common/ratio_reporter.h"
#include "bench/common/text_kinds.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {
namespace {

using orvelnet_bench::TextKind;

// Measures decoding and encoding one short text per iteration, with a baseline and a system code
// page version of each. A benchmark takes its text kind from its argument, enters the matching
// locale, fetches the prepared texts and only then starts the timed loop, which cycles through
// them and writes into one reused string. main pairs the versions with equal arguments, so a ratio
// compares the same texts on both sides.
constexpr std::size_t kTexts = 1024;

// Both lists are built on the first call. Any kind but ASCII gets the Cyrillic list, so the UTF-8
// and CP1251 runs work on the same characters and differ only in their encoding. The step of 977
// spreads the sample numbers from 0 to 999,471.
const std::vector<std::u16string>& Texts(TextKind kind) {
  static const auto make = [](TextKind k) {
    std::vector<std::u16string> made;
    for (std::size_t i = 0; i < kTexts; ++i) made.push_back(orvelnet_bench::SampleText(k, i * 977));
    return made;
  };
  static const std::vector<std::u16string> ascii = make(TextKind::Ascii);
  static const std::vector<std::u16string> cyrillic = make(TextKind::Utf8);
  return kind == TextKind::Ascii ? ascii : cyrillic;
}

// Encodes the lists of Texts one for one: entry i here is entry i there in the bytes of the given
// kind, so decoding and encoding are timed on the same texts.
const std::vector<std::string>& AnsiTexts(TextKind kind) {
  static const auto make = [](TextKind k) {
    std::vector<std::string> made;
    for (const std::u16string& text : Texts(k)) made.push_back(orvelnet_bench::Encoded(k, text));
    return made;
  };
  static const std::vector<std::string> ascii = make(TextKind::Ascii);
  static const std::vector<std::string> utf8 = make(TextKind::Utf8);
  static const std::vector<std::string> cp1251 = make(TextKind::Cp1251);
  return kind == TextKind::Ascii ? ascii : kind == TextKind::Utf8 ? utf8 : cp1251;
}

using orvelnet_bench::Iconv;

void BM_DecodeBaseline(benchmark::State& state) {
  const TextKind kind = orvelnet_bench::KindOf(state);
  // When the locale cannot be entered, the benchmark ends before its loop and yields no timing.
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const auto& texts = AnsiTexts(kind);
  std::u16string out(64, u'\0');
  std::size_t i = 0;
  if (kind == TextKind::Ascii) {
    for (auto _ : state) {
      // The counter runs on and the remainder wraps it to the first text after 1,024. As that is a
      // constant power of two, the remainder costs a mask, not a division.
      const std::string& text = texts[i++ % kTexts];
      out.resize(text.size());
      for (std::size_t k = 0; k < text.size(); ++k) {
        // Going through unsigned char keeps a signed char from being sign-extended: byte 0xE9
        // would otherwise become 0xFFE9 instead of 0x00E9.
        out[k] = static_cast<char16_t>(static_cast<unsigned char>(text[k]));
      }
      benchmark::DoNotOptimize(out.data());
    }
    return;
  }
  // The target comes first, then the source, as in iconv_open. Naming the byte order in UTF-16LE
  // keeps iconv from writing a byte order mark in front of each text.
  Iconv decoder("UTF-16LE", orvelnet_bench::CodePageName(kind));
  for (auto _ : state) {
    const std::string& text = texts[i++ % kTexts];
    // The previous round shrank the string, so it must be brought back to 64 units, the 128 bytes
    // that Convert is told it may fill. The result is counted in bytes, so 20 bytes leave 10
    // units.
    out.resize(64);
    const std::size_t bytes = decoder.Convert(text.data(), text.size(), out.data(), 128);
    out.resize(bytes / 2);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DecodeSystem(benchmark::State& state) {
  const TextKind kind = orvelnet_bench::KindOf(state);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const auto& texts = AnsiTexts(kind);
  // Taken after EnterLocale, since the page wanted is that of the locale under test.
  const CodePage page = CodePage::System();
  std::u16string out;
  std::size_t i = 0;
  for (auto _ : state) {
    // DecodeAppend adds to the string, so it has to be emptied for each text; clearing it lets
    // later rounds reuse the room of earlier ones.
    out.clear();
    page.DecodeAppend(texts[i++ % kTexts], out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_EncodeBaseline(benchmark::State& state) {
  const TextKind kind = orvelnet_bench::KindOf(state);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const auto& texts = Texts(kind);
  std::string out(128, '\0');
  std::size_t i = 0;
  if (kind == TextKind::Ascii) {
    for (auto _ : state) {
      const std::u16string& text = texts[i++ % kTexts];
      out.resize(text.size());
      // Keeps the low byte only, which is right for ASCII alone: U+041F would come out as 0x1F.
      for (std::size_t k = 0; k < text.size(); ++k) out[k] = static_cast<char>(text[k]);
      benchmark::DoNotOptimize(out.data());
    }
    return;
  }
  Iconv encoder(orvelnet_bench::CodePageName(kind), "UTF-16LE");
  for (auto _ : state) {
    const std::u16string& text = texts[i++ % kTexts];
    out.resize(128);
    // The argument is evaluated first, so Convert writes into the full 128 bytes and the string is
    // then cut to the count it returns. The input length is in bytes too, two per unit.
    out.resize(encoder.Convert(text.data(), text.size() * 2, out.data(), 128));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_EncodeSystem(benchmark::State& state) {
  const TextKind kind = orvelnet_bench::KindOf(state);
  if (!orvelnet_bench::EnterLocale(state, kind)) return;
  const auto& texts = Texts(kind);
  const CodePage page = CodePage::System();
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    page.EncodeAppend(texts[i++ % kTexts], out);
    benchmark::DoNotOptimize(out.data());
  }
}

// DenseRange(0, 2) runs the arguments 0, 1 and 2, which main's entries describe as ASCII, UTF-8
// and CP1251.
BENCHMARK(BM_DecodeBaseline)->DenseRange(0, 2);
BENCHMARK(BM_DecodeSystem)->DenseRange(0, 2);
BENCHMARK(BM_EncodeBaseline)->DenseRange(0, 2);
BENCHMARK(BM_EncodeSystem)->DenseRange(0, 2);

}  // namespace
}  // namespace ORVELNetLib

// Figures for reading, without goals: the per-text cost shows inside the
// query and archive benchmarks, whose goals count.
int main(int argc, char** argv) {
  const std::string one = "system code page, one short text: ";
  const std::string copy = "a plain copy into a reused string";
  const std::string iconv = "iconv into a reused buffer";
  // A changed benchmark name or argument has to be changed in these strings as well, since the
  // pairs are given by registered name.
  return orvelnet_bench::RunWithRatios(
      argc, argv,
      {
          {"text.decode_ascii", one + "decoding ASCII", copy, "BM_DecodeSystem/0",
           "BM_DecodeBaseline/0", std::nullopt},
          {"text.encode_ascii", one + "encoding ASCII", copy, "BM_EncodeSystem/0",
           "BM_EncodeBaseline/0", std::nullopt},
          {"text.decode_utf8", one + "decoding Cyrillic, UTF-8 locale", iconv, "BM_DecodeSystem/1",
           "BM_DecodeBaseline/1", std::nullopt},
          {"text.encode_utf8", one + "encoding Cyrillic, UTF-8 locale", iconv, "BM_EncodeSystem/1",
           "BM_EncodeBaseline/1", std::nullopt},
          {"text.decode_cp1251", one + "decoding Cyrillic, CP1251 locale", iconv,
           "BM_DecodeSystem/2", "BM_DecodeBaseline/2", std::nullopt},
          {"text.encode_cp1251", one + "encoding Cyrillic, CP1251 locale", iconv,
           "BM_EncodeSystem/2", "BM_EncodeBaseline/2", std::nullopt},
      });
}
