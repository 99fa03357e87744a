// Restores the process's locale (LC_ALL) when the scope ends, for tests that
// switch the system code page. Threads: the locale is the process's; use it
// in tests that run alone in their process or on one thread.
#pragma once

#include <clocale>
#include <string>

namespace test_support {

class ScopedLocale {
 public:
  ScopedLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string saved_;
};

}  // namespace test_support
