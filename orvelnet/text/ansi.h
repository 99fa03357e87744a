// Conversion between the library's Unicode texts (UTF-16) and the system's
// ANSI code page, which is what ZelMDE and its server speak.
//
// Windows: CP_ACP through WideCharToMultiByte / MultiByteToWideChar.
// POSIX: the codeset of the current C locale (whatever the host's setlocale
// chose); the plain C or POSIX locale counts as UTF-8. The library never
// calls setlocale. Characters a code page lacks are replaced as the platform
// replaces them ('?' when encoding, U+FFFD when decoding on POSIX).
//
// Pure ASCII is copied unit for byte without consulting the locale, so
// converting a short ASCII text costs a scan and a copy. Other texts in a
// UTF-8 codeset go through our own codec (invalid sequences decode to U+FFFD,
// unpaired surrogates encode to '?'); a single-byte codeset (CP1251, KOI8-R,
// ...) through tables read off iconv once per process, which give what iconv
// gives; every other codeset through iconv.
//
// Threads: every function may be called from any thread at any time; the
// converters are cached per thread, the tables shared read-only.
// Failure: none beyond std::bad_alloc; unconvertible input is replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ORVELNetLib {

// A code page to convert with. Intentionally copyable.
class CodePage {
 public:
  // The system's ANSI code page, read afresh at each conversion.
  static CodePage System();
  // A code page by name: "UTF-8", "CP1251", ... (POSIX: an iconv codeset;
  // Windows: "CP" followed by the code page number, or one of "UTF-8",
  // "KOI8-R", "KOI8-U", "ISO-8859-1" to "-15", "WINDOWS-nnnn", "IBMnnn").
  // A name the platform has no converter for keeps ASCII and replaces the
  // rest ('?' per character, U+FFFD per byte).
  static CodePage Named(std::string_view name);

  // The ANSI bytes of `text`, without a terminating NUL (std::string keeps one
  // after its end).
  std::string Encode(std::u16string_view text) const;
  // Appends the ANSI bytes of `text` to `out`.
  void EncodeAppend(std::u16string_view text, std::string& out) const;
  // The text of exactly these bytes (a NUL byte becomes U+0000).
  std::u16string Decode(std::string_view bytes) const;
  // Appends the text of these bytes to `out`.
  void DecodeAppend(std::string_view bytes, std::u16string& out) const;

  const std::string& Name() const { return name_; }  // empty for System()

 private:
  explicit CodePage(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// The system code page's bytes of `text`.
std::string ToAnsi(std::u16string_view text);
// The text of NUL-terminated ANSI bytes, up to the first NUL; null gives "".
std::u16string FromAnsi(const char* text);
// The text of exactly these ANSI bytes.
std::u16string FromAnsiBytes(std::string_view bytes);

// A NUL-terminated ANSI copy of an optional text, as handed to ZelMDE:
// an unset text gives a null pointer, a set one (also empty) its copy.
// Intentionally movable and copyable; c_str() stays valid while the copy lives
// and is neither assigned to nor moved from or to (short texts live inline).
class AnsiCopy {
 public:
  AnsiCopy() = default;  // unset
  explicit AnsiCopy(std::u16string_view text) : bytes_(ToAnsi(text)) {}
  // These two make AnsiCopy(someString) and AnsiCopy(u"literal") unambiguous
  // between the text and the optional-text forms. A null pointer is unset.
  explicit AnsiCopy(const std::u16string& text) : bytes_(ToAnsi(text)) {}
  explicit AnsiCopy(const char16_t* text) {
    if (text != nullptr) bytes_ = ToAnsi(text);
  }
  explicit AnsiCopy(const std::optional<std::u16string>& text) {
    if (text) bytes_ = ToAnsi(*text);
  }
  const char* c_str() const { return bytes_ ? bytes_->c_str() : nullptr; }
  bool IsSet() const { return bytes_.has_value(); }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }

 private:
  std::optional<std::string> bytes_;
};

}  // namespace ORVELNetLib
