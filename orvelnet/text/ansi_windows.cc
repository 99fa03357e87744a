// Windows: the system code page is CP_ACP; a named page is "CP" followed by
// its number, or "UTF-8". Conversion is the platform's own, with its default
// replacements (the code page's default character when encoding, its
// best-fit or U+FFFD when decoding).

#include <windows.h>

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvelnet/text/platform.h"

namespace ORVELNetLib::text_detail {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The code page number of a name: "" -> CP_ACP, "UTF-8" -> CP_UTF8,
// "CP1251" -> 1251. A name of any other form means CP_ACP.
UINT CodePageNumber(const std::string& name) {
  if (name.empty()) return CP_ACP;
  if (EqualsIgnoringCase(name, "UTF-8") || EqualsIgnoringCase(name, "UTF8")) return CP_UTF8;
  if (name.size() > 2 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'P' || name[1] == 'p')) {
    UINT number = 0;
    for (std::size_t i = 2; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9' || number > 100000) return CP_ACP;
      number = number * 10 + static_cast<UINT>(name[i] - '0');
    }
    return number;
  }
  return CP_ACP;
}

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("text too long for the Windows code page conversion");
  }
  return static_cast<int>(size);
}

}  // namespace

void PlatformEncodeAppend(const std::string& codePage, std::u16string_view text,
                          std::string& out) {
  if (text.empty()) return;
  const UINT page = CodePageNumber(codePage);
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int units = CheckedLength(text.size());
  const int needed = WideCharToMultiByte(page, 0, wide, units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(needed));
  const int written =
      WideCharToMultiByte(page, 0, wide, units, out.data() + start, needed, nullptr, nullptr);
  out.resize(start + static_cast<std::size_t>(written > 0 ? written : 0));
}

void PlatformDecodeAppend(const std::string& codePage, std::string_view bytes,
                          std::u16string& out) {
  if (bytes.empty()) return;
  const UINT page = CodePageNumber(codePage);
  const int size = CheckedLength(bytes.size());
  const int needed = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  if (needed <= 0) return;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(needed));
  const int written = MultiByteToWideChar(page, 0, bytes.data(), size,
                                          reinterpret_cast<wchar_t*>(out.data() + start), needed);
  out.resize(start + static_cast<std::size_t>(written > 0 ? written : 0));
}

}  // namespace ORVELNetLib::text_detail
