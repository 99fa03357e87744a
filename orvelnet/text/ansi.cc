#include "orvelnet/text/ansi.h"

#include <cstddef>

#include "orvelnet/text/ascii.h"
#include "orvelnet/text/platform.h"

namespace ORVELNetLib {

CodePage CodePage::System() { return CodePage(std::string()); }

CodePage CodePage::Named(std::string_view name) { return CodePage(std::string(name)); }

std::string CodePage::Encode(std::u16string_view text) const {
  std::string out;
  EncodeAppend(text, out);
  return out;
}

void CodePage::EncodeAppend(std::u16string_view text, std::string& out) const {
  // Every system code page keeps ASCII as it is, so the common all-ASCII text
  // never asks the locale which page is in use. A named page may not (UTF-16,
  // EBCDIC): the platform decides for it.
  if (name_.empty()) {
    const std::size_t start = out.size();
    out.resize(start + text.size());
    if (text_detail::NarrowAsciiInto(text.data(), text.size(), out.data() + start)) return;
    out.resize(start);
  }
  text_detail::PlatformEncodeAppend(name_, text, out);
}

std::u16string CodePage::Decode(std::string_view bytes) const {
  std::u16string out;
  DecodeAppend(bytes, out);
  return out;
}

void CodePage::DecodeAppend(std::string_view bytes, std::u16string& out) const {
  if (name_.empty()) {
    const std::size_t start = out.size();
    out.resize(start + bytes.size());
    if (text_detail::WidenAsciiInto(bytes.data(), bytes.size(), out.data() + start)) return;
    out.resize(start);
  }
  text_detail::PlatformDecodeAppend(name_, bytes, out);
}

std::string ToAnsi(std::u16string_view text) { return CodePage::System().Encode(text); }

std::u16string FromAnsi(const char* text) {
  if (text == nullptr) return {};
  return CodePage::System().Decode(std::string_view(text));
}

std::u16string FromAnsiBytes(std::string_view bytes) { return CodePage::System().Decode(bytes); }

}  // namespace ORVELNetLib
