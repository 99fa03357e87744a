// DateTime: a moment as a signed 64-bit count of 100-nanosecond ticks since
// 0001-01-01 00:00:00 (proleptic Gregorian), with no time zone attached. The
// library takes every DateTime as local wall-clock time.
//
// Intentionally copyable. Constructing one outside the valid range throws
// std::out_of_range.
#pragma once

#include <compare>
#include <cstdint>

namespace ORVELNetLib {

class DateTime {
 public:
  static constexpr std::int64_t kTicksPerSecond = 10'000'000;
  static constexpr std::int64_t kTicksPerDay = 864'000'000'000;
  static constexpr std::int64_t kMinTicks = 0;                    // 0001-01-01 00:00:00
  static constexpr std::int64_t kMaxTicks = 3155378975999999999;  // 9999-12-31 23:59:59.9999999
  static constexpr std::int64_t kUnixEpochTicks = 621355968000000000;  // 1970-01-01

  // Calendar fields of a DateTime.
  struct Parts {
    int year = 1;
    int month = 1;              // 1..12
    int day = 1;                // 1..31
    int hour = 0;               // 0..23
    int minute = 0;             // 0..59
    int second = 0;             // 0..59
    std::int64_t fraction = 0;  // ticks within the second, 0..9999999
    friend bool operator==(const Parts&, const Parts&) = default;
  };

  constexpr DateTime() = default;  // 0001-01-01 00:00:00
  // REQUIRES nothing; throws std::out_of_range outside kMinTicks..kMaxTicks.
  explicit DateTime(std::int64_t ticks);

  // Throws std::out_of_range for fields outside the calendar (month 13,
  // February 30, year 0 or 10000, ...).
  static DateTime FromParts(const Parts& parts);
  static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0,
                            int second = 0, std::int64_t fraction = 0);

  constexpr std::int64_t Ticks() const { return ticks_; }
  Parts ToParts() const;

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  std::int64_t ticks_ = 0;
};

}  // namespace ORVELNetLib
