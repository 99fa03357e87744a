// POSIX: the system code page is the codeset of the current C locale, as the
// host's setlocale left it; the plain C/POSIX locale (codeset ANSI_X3.4-1968)
// counts as UTF-8. UTF-8 goes through our own codec, a single-byte codeset
// through tables read off iconv (single_byte.h), every other codeset through
// iconv with converters cached per thread.

#include <langinfo.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/text/ascii.h"
#include "orvelnet/text/iconv_codec.h"
#include "orvelnet/text/platform.h"
#include "orvelnet/text/single_byte.h"
#include "orvelnet/text/utf8.h"

namespace ORVELNetLib::text_detail {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool IsUtf8(std::string_view codeset) {
  return EqualsIgnoringCase(codeset, "UTF-8") || EqualsIgnoringCase(codeset, "UTF8");
}

// The codeset a code page name stands for: the current locale's for the
// system page, where the plain C locale's ASCII reads as UTF-8 so that a
// host that never calls setlocale loses no text.
std::string_view CodesetOf(const std::string& codePage) {
  if (!codePage.empty()) return codePage;
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0') return "UTF-8";
  const std::string_view name(codeset);
  if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") return "UTF-8";
  return name;
}

// The converters of one codeset, opened once per thread.
struct Converters {
  explicit Converters(std::string_view codesetName)
      : codeset(codesetName),
        encoder(codeset.c_str(), IconvUtf16Name()),
        decoder(IconvUtf16Name(), codeset.c_str()) {
    asciiCompatible = !encoder.IsOpen() || !decoder.IsOpen() || MapsAsciiToItself();
    if (encoder.IsOpen() && decoder.IsOpen()) tables = SingleByteTablesFor(codeset);
  }

  // Whether the 128 ASCII characters are the same bytes in this codeset, in
  // both directions (not so in UTF-16, UTF-7 or EBCDIC).
  bool MapsAsciiToItself() {
    std::u16string characters(128, u'\0');
    std::string bytes(128, '\0');
    for (int i = 0; i < 128; ++i) {
      characters[static_cast<std::size_t>(i)] = static_cast<char16_t>(i);
      bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    std::string encoded;
    IconvEncode(encoder.Get(), characters, encoded);
    std::u16string decoded;
    IconvDecode(decoder.Get(), bytes, decoded);
    return encoded == bytes && decoded == characters;
  }

  std::string codeset;
  Iconv encoder;  // UTF-16 -> codeset
  Iconv decoder;  // codeset -> UTF-16
  bool asciiCompatible = true;
  const SingleByteTables* tables = nullptr;  // shared; null unless single-byte
};

// The converters one thread has opened, the most recently used first. A few
// codesets at most are in use at once (the system's, a named test page).
class ConverterCache {
 public:
  Converters& For(std::string_view codeset) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i]->codeset == codeset) {
        if (i != 0) std::rotate(entries_.begin(), entries_.begin() + i, entries_.begin() + i + 1);
        return *entries_.front();
      }
    }
    if (entries_.size() == kCapacity) entries_.pop_back();
    entries_.insert(entries_.begin(), std::make_unique<Converters>(codeset));
    return *entries_.front();
  }

 private:
  static constexpr std::size_t kCapacity = 4;
  std::vector<std::unique_ptr<Converters>> entries_;
};

ConverterCache& ThreadConverters() {
  thread_local ConverterCache cache;
  return cache;
}

void EncodeThroughIconv(Converters& converters, std::u16string_view text, std::string& out) {
  if (converters.asciiCompatible) {
    const std::size_t prefix = AsciiPrefix(text);
    NarrowAsciiAppend(text.substr(0, prefix), out);
    text.remove_prefix(prefix);
    if (text.empty()) return;
  }
  if (!converters.encoder.IsOpen()) return AsciiOnlyEncodeAppend(text, out);
  IconvEncode(converters.encoder.Get(), text, out);
}

void DecodeThroughIconv(Converters& converters, std::string_view bytes, std::u16string& out) {
  if (converters.asciiCompatible) {
    const std::size_t prefix = AsciiPrefix(bytes);
    WidenAsciiAppend(bytes.substr(0, prefix), out);
    bytes.remove_prefix(prefix);
    if (bytes.empty()) return;
  }
  if (!converters.decoder.IsOpen()) return AsciiOnlyDecodeAppend(bytes, out);
  IconvDecode(converters.decoder.Get(), bytes, out);
}

}  // namespace

bool PlatformSystemIsUtf8() { return IsUtf8(CodesetOf(std::string())); }

void PlatformEncodeAppend(const std::string& codePage, std::u16string_view text, std::string& out) {
  const std::string_view codeset = CodesetOf(codePage);
  if (IsUtf8(codeset)) return Utf8EncodeAppend(text, out);
  Converters& converters = ThreadConverters().For(codeset);
  if (converters.tables != nullptr) {
    return converters.tables->EncodeAppend(text, converters.encoder.Get(), out);
  }
  EncodeThroughIconv(converters, text, out);
}

void PlatformDecodeAppend(const std::string& codePage, std::string_view bytes,
                          std::u16string& out) {
  const std::string_view codeset = CodesetOf(codePage);
  if (IsUtf8(codeset)) return Utf8DecodeAppend(bytes, out);
  Converters& converters = ThreadConverters().For(codeset);
  if (converters.tables != nullptr) return converters.tables->DecodeAppend(bytes, out);
  DecodeThroughIconv(converters, bytes, out);
}

bool PlatformUsesSingleByteTables(const std::string& codePage) {
  const std::string_view codeset = CodesetOf(codePage);
  return !IsUtf8(codeset) && ThreadConverters().For(codeset).tables != nullptr;
}

bool PlatformTableEncodes(const std::string& codePage, char16_t unit) {
  const auto* tables = ThreadConverters().For(CodesetOf(codePage)).tables;
  assert(tables != nullptr);  // PlatformUsesSingleByteTables(codePage)
  return tables->Encodes(unit);
}

void PlatformEncodeAppendThroughIconv(const std::string& codePage, std::u16string_view text,
                                      std::string& out) {
  const std::string_view codeset = CodesetOf(codePage);
  if (IsUtf8(codeset)) return Utf8EncodeAppend(text, out);
  EncodeThroughIconv(ThreadConverters().For(codeset), text, out);
}

void PlatformDecodeAppendThroughIconv(const std::string& codePage, std::string_view bytes,
                                      std::u16string& out) {
  const std::string_view codeset = CodesetOf(codePage);
  if (IsUtf8(codeset)) return Utf8DecodeAppend(bytes, out);
  DecodeThroughIconv(ThreadConverters().For(codeset), bytes, out);
}

}  // namespace ORVELNetLib::text_detail
