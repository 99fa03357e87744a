// Pure-ASCII fast paths shared by every code page: the bytes 0x00-0x7F mean
// the same characters in every ANSI code page the library converts with, so
// ASCII runs are copied unit for byte without asking the platform.
//
// The scans that use SSE2 where the compiler targets it have their portable
// twin in this file (namespace `portable`), compiled on every platform: the
// accelerated function falls back to it where SSE2 is missing, and the tests
// hold both to the same results. ORVELNET_PORTABLE (the "portable" build)
// leaves SSE2 out even where it is there.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__) && !defined(ORVELNET_PORTABLE)
#define ORVELNET_TEXT_SSE2 1
#include <emmintrin.h>
#else
#define ORVELNET_TEXT_SSE2 0
#endif

namespace ORVELNetLib::text_detail {

// The plain code of each scan below: what they do where SSE2 is missing.
namespace portable {

// As text_detail::WidenAsciiInto.
inline bool WidenAsciiInto(const char* in, std::size_t size, char16_t* out) {
  unsigned char seen = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    seen |= byte;
    out[i] = static_cast<char16_t>(byte);
  }
  return seen < 0x80;
}

// As text_detail::NarrowAsciiInto.
inline bool NarrowAsciiInto(const char16_t* in, std::size_t size, char* out) {
  char16_t seen = 0;
  for (std::size_t i = 0; i < size; ++i) {
    seen |= in[i];
    out[i] = static_cast<char>(in[i]);
  }
  return seen < 0x80;
}

// As text_detail::BoundedLength: eight bytes at a time.
inline std::size_t BoundedLength(const char* bytes, std::size_t size) {
  constexpr std::uint64_t kLow = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
      // The lowest flagged byte is the first NUL (bytes after it may be
      // flagged falsely, which does not matter).
      if (const std::uint64_t zero = (word - kLow) & ~word & kHigh) {
        return at + static_cast<std::size_t>(std::countr_zero(zero) / 8);
      }
    } else if (const void* nul = std::memchr(bytes + at, 0, 8)) {
      return static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    }
  }
  for (; at < size; ++at) {
    if (bytes[at] == '\0') return at;
  }
  return size;
}

}  // namespace portable

// The number of bytes before the first NUL among `size` readable bytes
// (`size` when there is none): a text in a fixed field that a damaged
// record may leave unterminated. Sixteen bytes at a time where SSE2 is there.
inline std::size_t BoundedLength(const char* bytes, std::size_t size) {
#if ORVELNET_TEXT_SSE2
  const __m128i zero = _mm_setzero_si128();
  std::size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    if (const int nul = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero))) {
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(nul)));
    }
  }
  return at + portable::BoundedLength(bytes + at, size - at);
#else
  return portable::BoundedLength(bytes, size);
#endif
}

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
#if ORVELNET_TEXT_SSE2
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
  return portable::WidenAsciiInto(in, size, out);
}

// Narrows `size` units into `out` (room for `size` bytes) if every one of
// them is ASCII, and returns true; returns false, `out` partly written,
// when one is not. Eight units at a time where SSE2 is there.
inline bool NarrowAsciiInto(const char16_t* in, std::size_t size, char* out) {
#if ORVELNET_TEXT_SSE2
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
  return portable::NarrowAsciiInto(in, size, out);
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
