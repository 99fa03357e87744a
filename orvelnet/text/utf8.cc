/*
 * Converts between UTF-8 bytes and UTF-16 units, appending to the caller's string. Each direction
 * hands the leading ASCII run to the ascii.h helpers and returns if that was everything. Otherwise
 * it grows the output to the largest size the rest can need, writes through a raw pointer and cuts
 * the string back to what was written. Ill-formed input is replaced on the way, so neither
 * direction reports an error.
 */
#include "orvelnet/text/utf8.h"

#include <cstddef>
#include <cstdint>

#include "orvelnet/text/ascii.h"

namespace ORVELNetLib::text_detail {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// What a lead byte promises: how many continuation bytes follow, and the
// range the first of them must lie in (which rules out overlong forms,
// surrogates and values above U+10FFFF). `count` 0 marks an invalid lead.
struct Lead {
  int count;
  unsigned char low;
  unsigned char high;
};

constexpr Lead LeadOf(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  // Must come before the 0xE1-0xEF test, which also contains 0xED. The 0x9F bound refuses ED A0
  // 80, which would otherwise decode to the surrogate 0xD800.
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

void Utf8DecodeAppend(std::string_view bytes, std::u16string& out) {
  const std::size_t prefix = AsciiPrefix(bytes);
  WidenAsciiAppend(bytes.substr(0, prefix), out);
  if (prefix == bytes.size()) return;

  // Every byte gives at most one unit, a four-byte sequence two.
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() - prefix));
  char16_t* target = out.data() + start;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = prefix;
  while (i < size) {
    const unsigned char byte = data[i];
    if (byte < 0x80) {
      *target++ = byte;
      ++i;
      continue;
    }
    const Lead lead = LeadOf(byte);
    // Keeps the lead's payload bits: the mask is 0x1F for one continuation byte, 0x0F for two and
    // 0x07 for three. For an invalid lead the value is never used.
    std::uint32_t point = byte & (0x3F >> lead.count);
    std::size_t next = i + 1;
    bool complete = lead.count > 0;
    for (int k = 0; complete && k < lead.count; ++k) {
      const unsigned char low = k == 0 ? lead.low : 0x80;
      const unsigned char high = k == 0 ? lead.high : 0xBF;
      if (next >= size || data[next] < low || data[next] > high) {
        // `next` stays on the byte that did not fit, so the outer loop reads it again as a
        // possible lead: E2 82 41 gives one U+FFFD and then 'A'.
        complete = false;
        break;
      }
      point = (point << 6) | (data[next] & 0x3F);
      ++next;
    }
    if (!complete) {
      // The valid bytes read so far form one maximal subpart.
      *target++ = kReplacement;
    } else if (point < 0x10000) {
      *target++ = static_cast<char16_t>(point);
    } else {
      // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose top bits 0x3D and low ten
      // bits 0x200 make D83D DE00.
      point -= 0x10000;
      *target++ = static_cast<char16_t>(0xD800 + (point >> 10));
      *target++ = static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    }
    i = next;
  }
  out.resize(static_cast<std::size_t>(target - out.data()));
}

void Utf8EncodeAppend(std::u16string_view text, std::string& out) {
  const std::size_t prefix = AsciiPrefix(text);
  NarrowAsciiAppend(text.substr(0, prefix), out);
  if (prefix == text.size()) return;

  // A unit gives at most three bytes; a pair (two units) gives four.
  const std::size_t start = out.size();
  out.resize(start + 3 * (text.size() - prefix));
  char* target = out.data() + start;
  const std::size_t size = text.size();
  auto put = [&target](std::uint32_t byte) { *target++ = static_cast<char>(byte); };
  for (std::size_t i = prefix; i < size; ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {
      put(unit);
    } else if (unit < 0x800) {
      // For example, 0x0416 splits into 0x10 and 0x16 and is written as D0 96.
      put(0xC0 | (unit >> 6));
      put(0x80 | (unit & 0x3F));
    } else if (IsHighSurrogate(unit) && i + 1 < size && IsLowSurrogate(text[i + 1])) {
      // The reverse of the split in decoding: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const std::uint32_t point =
          0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      put(0xF0 | (point >> 18));
      put(0x80 | ((point >> 12) & 0x3F));
      put(0x80 | ((point >> 6) & 0x3F));
      put(0x80 | (point & 0x3F));
      // Steps over the low surrogate, which would otherwise be met again on its own and add a '?'.
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      put('?');
    } else {
      put(0xE0 | (unit >> 12));
      put(0x80 | ((unit >> 6) & 0x3F));
      put(0x80 | (unit & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(target - out.data()));
}

}  // namespace ORVELNetLib::text_detail
