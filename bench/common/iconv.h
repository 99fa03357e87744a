// One iconv descriptor for the baselines that convert non-ASCII texts the
// plain way: opened once, converting a whole text per call.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <stdexcept>

namespace orvelnet_bench {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter");
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Converts [in, in + size) into `out` (`room` bytes, enough for the text
  // the benchmarks convert); returns the bytes written.
  std::size_t Convert(const void* in, std::size_t size, void* out, std::size_t room) {
    char* from = static_cast<char*>(const_cast<void*>(in));
    char* to = static_cast<char*>(out);
    iconv(cd_, &from, &size, &to, &room);
    return static_cast<std::size_t>(to - static_cast<char*>(out));
  }

 private:
  iconv_t cd_;
};

}  // namespace orvelnet_bench
