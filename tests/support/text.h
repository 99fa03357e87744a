// UTF-8 texts to the library's UTF-16 and back, for tests whose own texts
// are written in UTF-8. Independent of the process's locale and ANSI code
// page. Threads: any. Failure: what is not valid UTF-8 (or UTF-16) is
// replaced, as the library's conversion does.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

std::u16string U(std::string_view utf8);
std::string Narrow(std::u16string_view text);

}  // namespace test_support
