// The platform's half of the ANSI conversion (ansi_posix.cc or
// ansi_windows.cc). `codePage` is a CodePage's name; empty means the system's
// ANSI code page as it stands at this call.
// Threads: callable from any thread. Failure: none beyond std::bad_alloc;
// what the code page cannot express is replaced.
#pragma once

#include <string>
#include <string_view>

namespace ORVELNetLib::text_detail {

// Whether the system code page is UTF-8 at this call.
bool PlatformSystemIsUtf8();

void PlatformEncodeAppend(const std::string& codePage, std::u16string_view text, std::string& out);
void PlatformDecodeAppend(const std::string& codePage, std::string_view bytes, std::u16string& out);

#ifndef _WIN32
// POSIX, for the tests that hold the single-byte tables to iconv: whether the
// page converts through tables, and its conversion through iconv alone, as
// every page that is not UTF-8 did before the tables.
bool PlatformUsesSingleByteTables(const std::string& codePage);
// REQUIRES: PlatformUsesSingleByteTables(codePage). Whether its table encodes
// `unit` without iconv.
bool PlatformTableEncodes(const std::string& codePage, char16_t unit);
void PlatformEncodeAppendThroughIconv(const std::string& codePage, std::u16string_view text,
                                      std::string& out);
void PlatformDecodeAppendThroughIconv(const std::string& codePage, std::string_view bytes,
                                      std::u16string& out);
#endif

}  // namespace ORVELNetLib::text_detail
