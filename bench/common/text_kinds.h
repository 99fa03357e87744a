// The kinds of text every benchmark that moves text runs with: short ASCII
// (the fast path), and short Cyrillic texts in a UTF-8 locale and, where the
// machine has it, in a CP1251 locale. A benchmark takes the kind as its
// argument and enters the kind's locale before it starts timing.
//
// Threads: main thread only (setlocale).
#pragma once

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstddef>
#include <string>

#include "orvelnet/text/ansi.h"

namespace orvelnet_bench {

enum class TextKind : int { Ascii = 0, Utf8 = 1, Cp1251 = 2 };

inline TextKind KindOf(const benchmark::State& state, int argument = 0) {
  return static_cast<TextKind>(state.range(argument));
}

// The code page of the kind's locale, by name.
inline const char* CodePageName(TextKind kind) {
  return kind == TextKind::Cp1251 ? "CP1251" : "UTF-8";
}

// Enters the kind's locale for its character set, LC_CTYPE (the plain C
// locale for ASCII); false, with the
// benchmark skipped, when the machine lacks it.
inline bool EnterLocale(benchmark::State& state, TextKind kind) {
  const char* name = kind == TextKind::Ascii  ? "C"
                     : kind == TextKind::Utf8 ? "C.UTF-8"
                                              : "ru_RU.CP1251";
  if (std::setlocale(LC_CTYPE, name) != nullptr) return true;
  state.SkipWithError("locale not installed");
  return false;
}

// Text number i of a kind: "value-<i>", or "знач-<i>" for the others
// (four Cyrillic letters, which CP1251 holds, and the digits).
inline std::u16string SampleText(TextKind kind, std::size_t i) {
  const std::string digits = std::to_string(i);
  std::u16string text = kind == TextKind::Ascii ? u"value-" : u"\u0437\u043d\u0430\u0447-";
  text.append(digits.begin(), digits.end());
  return text;
}

// The bytes of `text` in the kind's code page.
inline std::string Encoded(TextKind kind, const std::u16string& text) {
  return ORVELNetLib::CodePage::Named(CodePageName(kind)).Encode(text);
}

// The benchmark's name suffix for a kind.
inline const char* KindLabel(TextKind kind) {
  return kind == TextKind::Ascii ? "ascii" : kind == TextKind::Utf8 ? "utf8" : "cp1251";
}

}  // namespace orvelnet_bench
