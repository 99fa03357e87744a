#include "orvelnet/text/ansi_utf8.h"

#include "orvelnet/text/ascii.h"
#include "orvelnet/text/platform.h"
#include "orvelnet/text/utf8.h"

namespace ORVELNetLib {
namespace {

bool IsAscii(std::string_view bytes) { return text_detail::AsciiPrefix(bytes) == bytes.size(); }

}  // namespace

bool AnsiIsUtf8() { return text_detail::PlatformSystemIsUtf8(); }

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  AssignAnsiAsUtf8(out, ansi);
  return out;
}

void AssignAnsiAsUtf8(std::string& out, std::string_view ansi) {
  if (IsAscii(ansi)) {
    out.assign(ansi);
    return;
  }
  // Through UTF-16 in every code page, UTF-8 included, so that ill-formed
  // bytes come out as U+FFFD exactly as the library decodes them.
  std::u16string wide;
  text_detail::PlatformDecodeAppend(std::string(), ansi, wide);
  out.clear();
  text_detail::Utf8EncodeAppend(wide, out);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  AppendUtf8AsAnsi(utf8, out);
  return out;
}

void AppendUtf8AsAnsi(std::string_view utf8, std::string& out) {
  if (IsAscii(utf8)) {
    out.append(utf8);
    return;
  }
  std::u16string wide;
  text_detail::Utf8DecodeAppend(utf8, wide);
  text_detail::PlatformEncodeAppend(std::string(), wide, out);
}

}  // namespace ORVELNetLib
