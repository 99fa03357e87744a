// POSIX: one codeset's conversion through glibc iconv, by the library's rules
// (ansi.h): a character the codeset lacks, an unpaired surrogate or anything
// else iconv refuses becomes one '?' (a surrogate pair is one character); a
// byte it leaves unmapped, or a truncated sequence, one U+FFFD.
// Threads: an Iconv descriptor is used by one thread at a time.
// Failure: none beyond std::bad_alloc; refused input is replaced.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace ORVELNetLib::text_detail {

// The native-endian UTF-16 name iconv knows.
const char* IconvUtf16Name();

// One iconv descriptor, closed with its owner. Not copyable.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (IsOpen()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool IsOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Appends the bytes of `text` through `cd` (UTF-16 -> codeset), starting from
// and returning to the initial shift state.
void IconvEncode(iconv_t cd, std::u16string_view text, std::string& out);
// Appends the text of `bytes` through `cd` (codeset -> UTF-16), with what a
// composing codeset holds back for combining marks given up at the end.
void IconvDecode(iconv_t cd, std::string_view bytes, std::u16string& out);

}  // namespace ORVELNetLib::text_detail
