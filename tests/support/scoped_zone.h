// Makes a time zone the process's local zone for one scope and restores the
// zone it had (TZ set or unset) when the scope ends.
//
// POSIX switches zones inside the process (TZ, then tzset). Windows reads
// the zone the process started in, whatever TZ says later (the wine runner
// starts every test in UTC): there a ScopedZone changes only the C runtime's
// view, and a test that needs another zone checks the offset it really runs in.
//
// Ownership: the process environment is global, so at most one ScopedZone
// should be alive at a time. Threads: the test's thread, with no other thread
// reading the zone. Not copyable.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class ScopedZone {
 public:
  // `zone` in TZ's syntax ("UTC", "<+03>-3", "Europe/Berlin").
  explicit ScopedZone(const char* zone);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

  // True where the local zone can change inside a running process.
  static constexpr bool kCanSwitchZones =
#if defined(_WIN32)
      false;
#else
      true;
#endif

 private:
  std::optional<std::string> saved_;
};

}  // namespace test_support
