#include "tools/orvel/utf8.h"

#include "orvelnet/text/ansi.h"
#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

const ORVELNetLib::CodePage& Utf8CodePage() {
  static const ORVELNetLib::CodePage page = ORVELNetLib::CodePage::Named("UTF-8");
  return page;
}

constexpr std::u16string_view kReplacement = u"\uFFFD";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

}  // namespace

std::string Utf8(std::u16string_view text) { return Utf8CodePage().Encode(text); }

std::u16string Utf16(std::string_view utf8) {
  std::u16string text = Utf8CodePage().Decode(utf8);
  // The converter replaces what it cannot read; a replacement character that
  // the input did not spell out itself means the input was not UTF-8.
  if (text.find(kReplacement) != std::u16string::npos &&
      utf8.find(kReplacementUtf8) == std::string_view::npos) {
    throw CommandError("text is not valid UTF-8");
  }
  return text;
}

}  // namespace orvel
