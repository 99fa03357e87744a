/*
 * Adds up column widths in one pass, counting ASCII bytes directly and handing the rest to
 * utf8proc one code point at a time.
 */
#include "tools/orvel/display_width.h"

#include <utf8proc.h>

namespace orvel {

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    if (bytes[at] < 0x80) {  // ASCII, the common case, without a table look-up
      ++width;
      ++at;
      continue;
    }
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
    // Skipping a single byte keeps the loop moving and lets decoding resume at the next valid
    // character.
    if (length <= 0) {
      ++width;
      ++at;
      continue;
    }
    width += static_cast<std::size_t>(utf8proc_charwidth(codepoint));
    at += static_cast<std::size_t>(length);
  }
  return width;
}

}  // namespace orvel
