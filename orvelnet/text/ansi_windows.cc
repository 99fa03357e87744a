// Windows: the system code page is CP_ACP; a named page is "CP" followed by
// its number, or one of the usual codeset names (UTF-8, KOI8-R, ISO-8859-5,
// ...). Conversion is the platform's own, with its default replacements (the
// code page's default character for each unit it lacks when encoding, its
// best fit when decoding). A name Windows has no page for converts ASCII
// only, as on POSIX.

#include <windows.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvelnet/text/ascii.h"
#include "orvelnet/text/platform.h"

namespace ORVELNetLib::text_detail {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The number after `prefix` (case ignored), as in "CP1251" or "ISO-8859-5".
std::optional<UINT> NumberAfter(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !EqualsIgnoringCase(name.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  UINT number = 0;
  for (const char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9' || number > 100000) return std::nullopt;
    number = number * 10 + static_cast<UINT>(c - '0');
  }
  return number;
}

// The Windows code page of a name; nullopt when Windows has none for it.
std::optional<UINT> CodePageNumber(const std::string& name) {
  if (name.empty()) return CP_ACP;
  struct Alias {
    std::string_view name;
    UINT page;
  };
  constexpr Alias kAliases[] = {
      {"UTF-8", CP_UTF8}, {"UTF8", CP_UTF8},   {"KOI8-R", 20866},
      {"KOI8-U", 21866},  {"US-ASCII", 20127}, {"ASCII", 20127},
  };
  for (const Alias& alias : kAliases) {
    if (EqualsIgnoringCase(name, alias.name)) return alias.page;
  }
  if (auto number = NumberAfter(name, "CP")) return *number;
  if (auto number = NumberAfter(name, "WINDOWS-")) return *number;
  if (auto number = NumberAfter(name, "IBM")) return *number;
  if (auto part = NumberAfter(name, "ISO-8859-"); part && *part >= 1 && *part <= 15) {
    return 28590 + *part;
  }
  return std::nullopt;
}

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("text too long for the Windows code page conversion");
  }
  return static_cast<int>(size);
}

}  // namespace

bool PlatformSystemIsUtf8() { return GetACP() == CP_UTF8; }

void PlatformEncodeAppend(const std::string& codePage, std::u16string_view text, std::string& out) {
  if (text.empty()) return;
  const std::optional<UINT> page = CodePageNumber(codePage);
  if (!page || (*page != CP_ACP && !IsValidCodePage(*page))) {
    return AsciiOnlyEncodeAppend(text, out);
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int units = CheckedLength(text.size());
  const int needed = WideCharToMultiByte(*page, 0, wide, units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return AsciiOnlyEncodeAppend(text, out);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(needed));
  const int written =
      WideCharToMultiByte(*page, 0, wide, units, out.data() + start, needed, nullptr, nullptr);
  out.resize(start + static_cast<std::size_t>(written > 0 ? written : 0));
}

void PlatformDecodeAppend(const std::string& codePage, std::string_view bytes,
                          std::u16string& out) {
  if (bytes.empty()) return;
  const std::optional<UINT> page = CodePageNumber(codePage);
  if (!page || (*page != CP_ACP && !IsValidCodePage(*page))) {
    return AsciiOnlyDecodeAppend(bytes, out);
  }
  const int size = CheckedLength(bytes.size());
  const int needed = MultiByteToWideChar(*page, 0, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return AsciiOnlyDecodeAppend(bytes, out);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(needed));
  const int written = MultiByteToWideChar(*page, 0, bytes.data(), size,
                                          reinterpret_cast<wchar_t*>(out.data() + start), needed);
  out.resize(start + static_cast<std::size_t>(written > 0 ? written : 0));
}

}  // namespace ORVELNetLib::text_detail
