// How many terminal columns a UTF-8 text takes, as a terminal draws it: two
// for East Asian wide and fullwidth characters (CJK, Hangul, fullwidth
// forms, most emoji), none for combining marks and other zero-width
// characters, one for the rest. From utf8proc's Unicode tables, so the same
// in every locale (libc's wcwidth answers only under a UTF-8 LC_CTYPE).
//
// Threads: any. Failure: none (a byte that is not UTF-8 counts as one
// column, as a terminal shows its replacement character).
#pragma once

#include <cstddef>
#include <string_view>

namespace orvel {

std::size_t DisplayWidth(std::string_view text);

}  // namespace orvel
