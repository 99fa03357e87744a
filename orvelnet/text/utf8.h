// A UTF-8 <-> UTF-16 codec for the UTF-8 code page (and the plain C locale,
// which the library takes as UTF-8).
//
// Decoding replaces every maximal ill-formed subsequence (a stray
// continuation byte, a truncated sequence, an overlong form, an encoded
// surrogate, a value above U+10FFFF) by one U+FFFD, as Unicode recommends.
// Encoding writes '?' for an unpaired surrogate, the same replacement as a
// character that an ANSI code page lacks.
// Threads: pure functions. Failure: none beyond std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace ORVELNetLib::text_detail {

void Utf8DecodeAppend(std::string_view bytes, std::u16string& out);
void Utf8EncodeAppend(std::u16string_view text, std::string& out);

}  // namespace ORVELNetLib::text_detail
