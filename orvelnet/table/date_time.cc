/*
 * Converts between calendar fields and tick counts: std::chrono handles whole days, integer
 * arithmetic the time of day. Both directions shift by kEpochDays, because chrono counts days from
 * 1970 and ticks start at year 1. FromParts checks its fields and builds its result through the
 * range-checking constructor, so ToParts can rely on a count within range.
 */
#include "orvelnet/table/date_time.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace ORVELNetLib {
namespace {

namespace chrono = std::chrono;

constexpr std::int64_t kTicksPerMinute = 60 * DateTime::kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;

// Days from 0001-01-01 to 1970-01-01, the epoch of std::chrono::sys_days.
constexpr std::int64_t kEpochDays = DateTime::kUnixEpochTicks / DateTime::kTicksPerDay;

[[noreturn]] void ThrowField(const char* what, std::int64_t value) {
  throw std::out_of_range(std::string("DateTime: ") + what + " " + std::to_string(value) +
                          " is outside the calendar");
}

void CheckField(const char* what, std::int64_t value, std::int64_t low, std::int64_t high) {
  if (value < low || value > high) ThrowField(what, value);
}

}  // namespace

DateTime::DateTime(std::int64_t ticks) : ticks_(ticks) {
  if (ticks < kMinTicks || ticks > kMaxTicks) {
    throw std::out_of_range("DateTime: " + std::to_string(ticks) + " ticks lie outside " +
                            "0001-01-01 to 9999-12-31");
  }
}

DateTime DateTime::FromParts(const Parts& parts) {
  // These checks must come before the chrono values are built: chrono::month and chrono::day need
  // not keep a number above 255, so a bad field could otherwise turn into a valid one.
  CheckField("year", parts.year, 1, 9999);
  CheckField("month", parts.month, 1, 12);
  CheckField("hour", parts.hour, 0, 23);
  CheckField("minute", parts.minute, 0, 59);
  CheckField("second", parts.second, 0, 59);
  CheckField("fraction", parts.fraction, 0, kTicksPerSecond - 1);
  // Day 0, and days past the month's end (February 29 of a common year among
  // them), are what year_month_day::ok() refuses.
  CheckField("day", parts.day, 1, 31);
  const chrono::year_month_day date{chrono::year{parts.year},
                                    chrono::month{static_cast<unsigned>(parts.month)},
                                    chrono::day{static_cast<unsigned>(parts.day)}};
  if (!date.ok()) ThrowField("day", parts.day);

  // Dates before 1970 count negative here, and the shift makes 0001-01-01 day 0; 1970-01-02 gives
  // 1 + 719162 = 719163.
  const std::int64_t days =
      static_cast<std::int64_t>(chrono::sys_days{date}.time_since_epoch().count()) + kEpochDays;
  // The tick constants are 64-bit, so the int fields widen before multiplying; 23 hours alone is
  // 828000000000 ticks.
  return DateTime(days * kTicksPerDay + parts.hour * kTicksPerHour +
                  parts.minute * kTicksPerMinute + parts.second * kTicksPerSecond + parts.fraction);
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                             std::int64_t fraction) {
  return FromParts(Parts{year, month, day, hour, minute, second, fraction});
}

DateTime::Parts DateTime::ToParts() const {
  // Ticks are never negative, so division rounds down to the day and the remainder is the time
  // since midnight.
  const std::int64_t days = ticks_ / kTicksPerDay;
  std::int64_t rest = ticks_ % kTicksPerDay;
  const chrono::year_month_day date{
      chrono::sys_days{chrono::days{static_cast<chrono::days::rep>(days - kEpochDays)}}};
  Parts parts;
  parts.year = static_cast<int>(date.year());
  parts.month = static_cast<int>(static_cast<unsigned>(date.month()));
  parts.day = static_cast<int>(static_cast<unsigned>(date.day()));
  // Each unit is divided out and the remainder passed on: 37230000000 ticks give 1 hour, 2
  // minutes, 3 seconds, fraction 0.
  parts.hour = static_cast<int>(rest / kTicksPerHour);
  rest %= kTicksPerHour;
  parts.minute = static_cast<int>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  parts.second = static_cast<int>(rest / kTicksPerSecond);
  parts.fraction = rest % kTicksPerSecond;
  return parts;
}

}  // namespace ORVELNetLib
