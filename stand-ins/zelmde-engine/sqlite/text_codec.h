// Texts between the database's UTF-8 and the process's ANSI code page, by the
// rules of the library's text/ (the plain C or POSIX locale counts as UTF-8;
// characters a code page lacks become '?' one way and U+FFFD the other).
// When the code page is UTF-8 the bytes pass unchanged.
//
// Threads: any thread, any time.
#pragma once

#include <string>
#include <string_view>

namespace zelmde_engine {

// Whether the process's ANSI code page is UTF-8 right now.
bool AnsiIsUtf8();

std::string AnsiToUtf8(std::string_view ansi);
// Assigns the UTF-8 of `ansi` to `out`, reusing its buffer.
void AssignAnsiAsUtf8(std::string& out, std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// Appends the ANSI bytes of `utf8` to `out`.
void AppendUtf8AsAnsi(std::string_view utf8, std::string& out);

}  // namespace zelmde_engine
