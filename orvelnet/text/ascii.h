// Pure-ASCII fast paths shared by every code page: the bytes 0x00-0x7F mean
// the same characters in every ANSI code page the library converts with, so
// ASCII runs are copied unit for byte without asking the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ORVELNetLib::text_detail {

// The length of the leading run of bytes below 0x80.
inline std::size_t AsciiPrefix(std::string_view bytes) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  // Eight bytes at a time while no high bit is set.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i;
}

// The length of the leading run of units below 0x80.
inline std::size_t AsciiPrefix(std::u16string_view text) {
  const char16_t* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if ((word & 0xFF80FF80FF80FF80ULL) != 0) break;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

// Appends ASCII bytes as the same UTF-16 units. REQUIRES every byte < 0x80.
inline void WidenAsciiAppend(std::string_view ascii, std::u16string& out) {
  const std::size_t start = out.size();
  out.resize(start + ascii.size());
  char16_t* target = out.data() + start;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    target[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii[i]));
  }
}

// Appends ASCII units as the same bytes. REQUIRES every unit < 0x80.
inline void NarrowAsciiAppend(std::u16string_view ascii, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + ascii.size());
  char* target = out.data() + start;
  for (std::size_t i = 0; i < ascii.size(); ++i) target[i] = static_cast<char>(ascii[i]);
}

// A code page the platform does not know: ASCII passes, every other
// character becomes one '?' (a surrogate pair included), every other byte
// U+FFFD.
inline void AsciiOnlyEncodeAppend(std::u16string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    out.push_back('?');
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                      text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) ++i;
  }
}

inline void AsciiOnlyDecodeAppend(std::string_view bytes, std::u16string& out) {
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out.push_back(value < 0x80 ? static_cast<char16_t>(value) : u'\uFFFD');
  }
}

}  // namespace ORVELNetLib::text_detail
