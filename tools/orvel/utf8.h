// Conversion between UTF-8, in which orvel reads its arguments and files and
// writes its output, and the library's UTF-16 texts.
//
// Threads: any thread. Failure: Utf16 throws CommandError for bytes that are
// not UTF-8 (the caller adds where they came from); Utf8 cannot fail beyond
// std::bad_alloc (a lone surrogate becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace orvel {

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view utf8);

}  // namespace orvel
