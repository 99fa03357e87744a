// The per-text cost of the system code page on short ASCII texts, as the
// result-table conversion (decode) and the archive writer (encode) pay it
// once per text cell, against a plain widening or narrowing copy into a
// reused string (which knows without looking that its input is ASCII).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/archive/ratio_reporter.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {
namespace {

const std::vector<std::string>& AnsiTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> made;
    for (int i = 0; i < 1024; ++i) made.push_back("value-" + std::to_string(i * 977));
    return made;
  }();
  return texts;
}

const std::vector<std::u16string>& Texts() {
  static const std::vector<std::u16string> texts = [] {
    std::vector<std::u16string> made;
    for (const std::string& text : AnsiTexts()) made.emplace_back(text.begin(), text.end());
    return made;
  }();
  return texts;
}

void BM_WidenBaseline(benchmark::State& state) {
  const auto& texts = AnsiTexts();
  std::u16string out;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ & 1023];
    out.resize(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      out[k] = static_cast<char16_t>(static_cast<unsigned char>(text[k]));
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DecodeSystem(benchmark::State& state) {
  const auto& texts = AnsiTexts();
  const CodePage page = CodePage::System();
  std::u16string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    page.DecodeAppend(texts[i++ & 1023], out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_NarrowBaseline(benchmark::State& state) {
  const auto& texts = Texts();
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::u16string& text = texts[i++ & 1023];
    out.resize(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) out[k] = static_cast<char>(text[k]);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_EncodeSystem(benchmark::State& state) {
  const auto& texts = Texts();
  const CodePage page = CodePage::System();
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    page.EncodeAppend(texts[i++ & 1023], out);
    benchmark::DoNotOptimize(out.data());
  }
}

// A named single-byte page: the same ASCII texts, through the thread's
// converter lookup (no iconv call for pure ASCII).
void BM_EncodeCp1251(benchmark::State& state) {
  const auto& texts = Texts();
  const CodePage page = CodePage::Named("CP1251");
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    out.clear();
    page.EncodeAppend(texts[i++ & 1023], out);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_WidenBaseline);
BENCHMARK(BM_DecodeSystem);
BENCHMARK(BM_NarrowBaseline);
BENCHMARK(BM_EncodeSystem);
BENCHMARK(BM_EncodeCp1251);

}  // namespace
}  // namespace ORVELNetLib

int main(int argc, char** argv) {
  return orvelnet_bench::RunWithRatios(argc, argv,
                                       {
                                           {"BM_DecodeSystem", "BM_WidenBaseline", 1.5},
                                           {"BM_EncodeSystem", "BM_NarrowBaseline", 1.5},
                                           {"BM_EncodeCp1251", "BM_NarrowBaseline", 3.0},
                                       });
}
