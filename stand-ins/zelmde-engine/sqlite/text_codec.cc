#include "stand-ins/zelmde-engine/sqlite/text_codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>

namespace zelmde_engine {
namespace {

bool IsUtf8Name(const char* name) {
  return name && (strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0);
}

// ASCII passes unchanged through every code page the engine meets.
bool IsAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

struct IconvCloser {
  void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};

// A converter per thread and direction, made again when the codeset changes.
class Converter {
 public:
  Converter(bool toAnsi) : toAnsi_(toAnsi) {}

  void Convert(std::string_view in, std::string& out) {
    const char* codeset = nl_langinfo(CODESET);
    if (!cd_ || codeset_ != codeset) {
      codeset_ = codeset;
      iconv_t cd = toAnsi_ ? iconv_open(codeset, "UTF-8") : iconv_open("UTF-8", codeset);
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        cd_.reset();
        out.append(in);  // no converter for this codeset: keep the bytes
        return;
      }
      cd_.reset(cd);
    }
    auto cd = static_cast<iconv_t>(cd_.get());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[256];
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      std::size_t rc = iconv(cd, &src, &left, &dst, &room);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      // A character the target lacks, or bytes the source does not map:
      // replace it as the library's text conversion does.
      std::size_t skip = toAnsi_ ? Utf8Length(static_cast<unsigned char>(*src)) : 1;
      skip = std::min(skip, left);
      src += skip;
      left -= skip;
      out.append(toAnsi_ ? "?" : "\xef\xbf\xbd");
    }
  }

 private:
  bool toAnsi_;
  std::string codeset_;
  std::unique_ptr<void, IconvCloser> cd_;
};

Converter& ToAnsi() {
  thread_local Converter converter(true);
  return converter;
}
Converter& FromAnsi() {
  thread_local Converter converter(false);
  return converter;
}

}  // namespace

bool AnsiIsUtf8() {
  const char* locale = std::setlocale(LC_CTYPE, nullptr);
  if (!locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) return true;
  return IsUtf8Name(nl_langinfo(CODESET));
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  AssignAnsiAsUtf8(out, ansi);
  return out;
}

void AssignAnsiAsUtf8(std::string& out, std::string_view ansi) {
  if (IsAscii(ansi) || AnsiIsUtf8()) {
    out.assign(ansi);
    return;
  }
  out.clear();
  FromAnsi().Convert(ansi, out);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  AppendUtf8AsAnsi(utf8, out);
  return out;
}

void AppendUtf8AsAnsi(std::string_view utf8, std::string& out) {
  if (IsAscii(utf8) || AnsiIsUtf8()) {
    out.append(utf8);
    return;
  }
  ToAnsi().Convert(utf8, out);
}

}  // namespace zelmde_engine
