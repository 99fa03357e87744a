#include "orvelnet/text/iconv_codec.h"

#include <errno.h>

#include <algorithm>
#include <bit>
#include <cstddef>

namespace ORVELNetLib::text_detail {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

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

// Writes what `cd` still holds at the end of the input.
template <typename String>
void Flush(iconv_t cd, OutputWindow<String>& window) {
  for (;;) {
    char** cursor = window.Cursor();
    const std::size_t result = iconv(cd, nullptr, nullptr, cursor, window.Left());
    const int error = errno;
    window.Commit();
    if (result != static_cast<std::size_t>(-1) || error != E2BIG) break;
    window.Grow();
  }
}

}  // namespace

const char* IconvUtf16Name() {
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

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
  Flush(cd, window);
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
  // A composing codeset (CP1255, CP1258) holds the last letter back for the
  // marks that may follow it: take it.
  Flush(cd, window);
  window.Finish();
}

}  // namespace ORVELNetLib::text_detail
