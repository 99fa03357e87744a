// Bytes between the system's ANSI code page and UTF-8, by the rules of
// CodePage::System() (ansi.h): what the code page lacks becomes '?' one way
// and U+FFFD the other, invalid UTF-8 decodes to U+FFFD, and a codeset
// without a converter keeps ASCII and replaces the rest. For programs that
// hold UTF-8 and speak ANSI, such as the engine behind ZelMDE's interface.
//
// Pure ASCII is copied without consulting the locale.
// Threads: any thread, any time. Failure: none beyond std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace ORVELNetLib {

// Whether the system code page is UTF-8 right now (POSIX: the current
// locale's codeset, the plain C locale counting as UTF-8).
bool AnsiIsUtf8();

std::string AnsiToUtf8(std::string_view ansi);
// Assigns the UTF-8 of `ansi` to `out`, reusing its buffer.
void AssignAnsiAsUtf8(std::string& out, std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// Appends the ANSI bytes of `utf8` to `out`.
void AppendUtf8AsAnsi(std::string_view utf8, std::string& out);

}  // namespace ORVELNetLib
