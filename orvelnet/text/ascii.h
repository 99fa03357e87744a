// Pure-ASCII fast paths shared by every code page: the bytes 0x00-0x7F mean
// the same characters in every ANSI code page the library converts with, so
// ASCII runs are copied unit for byte without asking the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Widens `size` bytes into `out` (room for `size` units) if every one of
// them is ASCII, and returns true; returns false, `out` partly written,
// when one is not. Sixteen bytes at a time where SSE2 is there, and texts
// under eight bytes from four on as two overlapping runs of four.
inline bool WidenAsciiInto(const char* in, std::size_t size, char16_t* out) {
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i zero = _mm_setzero_si128();
    const auto sixteen = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
      if (_mm_movemask_epi8(bytes) != 0) return false;  // a byte with its high bit set
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 8), _mm_unpackhi_epi8(bytes, zero));
      return true;
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
      if (!sixteen(at)) return false;
    }
    // The last few bytes: the sixteen that end the text, overlapping.
    return at == size || sixteen(size - 16);
  }
  if (size >= 8) {
    const __m128i zero = _mm_setzero_si128();
    const auto eight = [&](std::size_t at) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + at));
      if (_mm_movemask_epi8(bytes) != 0) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_unpacklo_epi8(bytes, zero));
      return true;
    };
    return eight(0) && eight(size - 8);
  }
  if (size >= 4) {
    // The first four bytes and the last four, overlapping.
    std::int32_t first, last;
    std::memcpy(&first, in, sizeof first);
    std::memcpy(&last, in + size - 4, sizeof last);
    if (((first | last) & static_cast<std::int32_t>(0x80808080U)) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(first), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size - 4),
                     _mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero));
    return true;
  }
#endif
  unsigned char seen = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    seen |= byte;
    out[i] = static_cast<char16_t>(byte);
  }
  return seen < 0x80;
}

// Narrows `size` units into `out` (room for `size` bytes) if every one of
// them is ASCII, and returns true; returns false, `out` partly written,
// when one is not. Eight units at a time where SSE2 is there.
inline bool NarrowAsciiInto(const char16_t* in, std::size_t size, char* out) {
#if defined(__SSE2__)
  if (size >= 8) {
    const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const auto eight = [&](std::size_t at) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
      const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, notAscii), zero);
      if (_mm_movemask_epi8(ascii) != 0xFFFF) return false;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(units, units));
      return true;
    };
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
      if (!eight(at)) return false;
    }
    // The last few units: the eight that end the text, overlapping.
    return at == size || eight(size - 8);
  }
#endif
  char16_t seen = 0;
  for (std::size_t i = 0; i < size; ++i) {
    seen |= in[i];
    out[i] = static_cast<char>(in[i]);
  }
  return seen < 0x80;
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
