// POSIX: the system code page is the codeset of the current C locale, as the
// host's setlocale left it; the plain C/POSIX locale (codeset ANSI_X3.4-1968)
// counts as UTF-8. UTF-8 goes through our own codec, every other codeset
// through iconv with converters cached per thread.

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/text/ascii.h"
#include "orvelnet/text/platform.h"
#include "orvelnet/text/utf8.h"

namespace ORVELNetLib::text_detail {
namespace {

constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacement = u'\uFFFD';
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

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

// One iconv descriptor; closed with its owner.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (IsOpen()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool IsOpen() const { return cd_ != kNoConverter; }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A growing output window at the end of a string, handed to iconv as bytes.
template <typename String>
class OutputWindow {
 public:
  OutputWindow(String& out, std::size_t expectedUnits) : out_(out), used_(out.size()) {
    out_.resize(used_ + std::max<std::size_t>(expectedUnits, 16));
  }
  char** Cursor() {
    cursor_ = reinterpret_cast<char*>(out_.data() + used_);
    return &cursor_;
  }
  std::size_t* Left() {
    left_ = (out_.size() - used_) * sizeof(typename String::value_type);
    return &left_;
  }
  // Takes what iconv wrote through Cursor()/Left().
  void Commit() {
    used_ = static_cast<std::size_t>(reinterpret_cast<typename String::value_type*>(cursor_) -
                                     out_.data());
  }
  void Grow() { out_.resize(out_.size() * 2); }
  void Put(typename String::value_type unit) {
    if (used_ == out_.size()) Grow();
    out_[used_++] = unit;
  }
  void Finish() { out_.resize(used_); }

 private:
  String& out_;
  std::size_t used_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

void IconvEncode(iconv_t cd, std::u16string_view text, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  OutputWindow<std::string> window(out, text.size() + 8);
  const char16_t* unit = text.data();
  const char16_t* const end = text.data() + text.size();
  while (unit < end) {
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(unit));
    std::size_t inLeft = static_cast<std::size_t>(end - unit) * sizeof(char16_t);
    char** cursor = window.Cursor();
    const std::size_t result = iconv(cd, &in, &inLeft, cursor, window.Left());
    const int error = errno;
    window.Commit();
    unit = reinterpret_cast<const char16_t*>(in);
    if (result != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) {
      window.Grow();
    } else {
      // A character the codeset lacks, an unpaired surrogate, or anything
      // else iconv refuses: one '?' for the character, pairs included.
      window.Put('?');
      const bool pair = IsHighSurrogate(*unit) && unit + 1 < end && IsLowSurrogate(unit[1]);
      unit += pair ? 2 : 1;
    }
  }
  // Return a stateful codeset to its initial shift state.
  for (;;) {
    char** cursor = window.Cursor();
    const std::size_t result = iconv(cd, nullptr, nullptr, cursor, window.Left());
    const int error = errno;
    window.Commit();
    if (result != static_cast<std::size_t>(-1) || error != E2BIG) break;
    window.Grow();
  }
  window.Finish();
}

void IconvDecode(iconv_t cd, std::string_view bytes, std::u16string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  OutputWindow<std::u16string> window(out, bytes.size() + 8);
  const char* byte = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  while (byte < end) {
    char* in = const_cast<char*>(byte);
    std::size_t inLeft = static_cast<std::size_t>(end - byte);
    char** cursor = window.Cursor();
    const std::size_t result = iconv(cd, &in, &inLeft, cursor, window.Left());
    const int error = errno;
    window.Commit();
    byte = in;
    if (result != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) {
      window.Grow();
    } else {
      // A byte the codeset leaves unmapped, or a truncated sequence.
      window.Put(kReplacement);
      ++byte;
    }
  }
  window.Finish();
}

// The converters of one codeset, opened once per thread.
struct Converters {
  explicit Converters(std::string_view codesetName)
      : codeset(codesetName),
        encoder(codeset.c_str(), kUtf16Native),
        decoder(kUtf16Native, codeset.c_str()) {
    asciiCompatible = !encoder.IsOpen() || !decoder.IsOpen() || MapsAsciiToItself();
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

}  // namespace

bool PlatformSystemIsUtf8() { return IsUtf8(CodesetOf(std::string())); }

void PlatformEncodeAppend(const std::string& codePage, std::u16string_view text, std::string& out) {
  const std::string_view codeset = CodesetOf(codePage);
  if (IsUtf8(codeset)) return Utf8EncodeAppend(text, out);
  Converters& converters = ThreadConverters().For(codeset);
  if (converters.asciiCompatible) {
    const std::size_t prefix = AsciiPrefix(text);
    NarrowAsciiAppend(text.substr(0, prefix), out);
    text.remove_prefix(prefix);
    if (text.empty()) return;
  }
  if (!converters.encoder.IsOpen()) return AsciiOnlyEncodeAppend(text, out);
  IconvEncode(converters.encoder.Get(), text, out);
}

void PlatformDecodeAppend(const std::string& codePage, std::string_view bytes,
                          std::u16string& out) {
  const std::string_view codeset = CodesetOf(codePage);
  if (IsUtf8(codeset)) return Utf8DecodeAppend(bytes, out);
  Converters& converters = ThreadConverters().For(codeset);
  if (converters.asciiCompatible) {
    const std::size_t prefix = AsciiPrefix(bytes);
    WidenAsciiAppend(bytes.substr(0, prefix), out);
    bytes.remove_prefix(prefix);
    if (bytes.empty()) return;
  }
  if (!converters.decoder.IsOpen()) return AsciiOnlyDecodeAppend(bytes, out);
  IconvDecode(converters.decoder.Get(), bytes, out);
}

}  // namespace ORVELNetLib::text_detail
