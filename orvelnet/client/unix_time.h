// The two halves of the Unix time conversions: the local offset of now, and
// the arithmetic with a given offset. ORVELNet::DateTimeToUnixTime and
// UnixTimeToDateTime are these with the offset taken at the call; code that
// converts many values in one operation takes the offset once and reuses the
// arithmetic, so both paths round alike to the bit.
//
// Threads: every function may be called from any thread at once.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "orvelnet/table/date_time.h"
#include "orvelnet/table/numeric.h"

namespace ORVELNetLib::unix_time {

// Seconds from 0001-01-01 to 1970-01-01 (719,162 days).
inline constexpr std::int64_t kEpochSeconds = DateTime::kUnixEpochTicks / DateTime::kTicksPerSecond;

// Local wall-clock time minus UTC now, in ticks (positive east of Greenwich),
// taken in one reading of the clock and the zone.
std::int64_t LocalOffsetTicks();

namespace detail {

inline constexpr double kTicksPerSecond = static_cast<double>(DateTime::kTicksPerSecond);
inline constexpr double kSecondsPerTick = 1.0 / kTicksPerSecond;

}  // namespace detail

// The offset's part of DateTimeToUnixTime, for a caller that converts many
// date-times under one offset and takes it once.
inline double OffsetSeconds(std::int64_t offsetTicks) {
  using numeric::AsDouble;
  return AsDouble(AsDouble(static_cast<double>(offsetTicks)) * detail::kSecondsPerTick);
}

// DateTimeToUnixTime with the offset as OffsetSeconds gave it.
inline std::int64_t DateTimeToUnixTimeAt(DateTime dt, double offsetSeconds) {
  using numeric::AsDouble;
  double span = AsDouble(AsDouble(static_cast<double>(dt.Ticks() - DateTime::kUnixEpochTicks)) *
                         detail::kSecondsPerTick);
  // Both terms are 64-bit tick counts in seconds, below 2^63 * 1e-7 < 1e12
  // each, so their difference always fits the result.
  return static_cast<std::int64_t>(AsDouble(span - offsetSeconds));
}

// `dt` (local wall-clock time) as Unix seconds under `offsetTicks`; the
// fraction of a second is dropped toward zero. Cannot fail.
// Inline: the writer converts every date-time cell of a table with it.
inline std::int64_t DateTimeToUnixTime(DateTime dt, std::int64_t offsetTicks) {
  return DateTimeToUnixTimeAt(dt, OffsetSeconds(offsetTicks));
}

namespace detail {
// The throws of UnixTimeToDateTime, out of line.
[[noreturn]] void UnixTimeOverflow();
[[noreturn]] void UnixTimeOutOfRange();
}  // namespace detail

// Unix seconds as local wall-clock time under `offsetTicks`. Throws
// std::overflow_error when unixtime + kEpochSeconds leaves the signed 64-bit
// range, std::out_of_range when the tick count falls outside DateTime's range.
// Inline: the result-table conversion converts every date-time cell with it.
inline DateTime UnixTimeToDateTime(std::int64_t unixtime, std::int64_t offsetTicks) {
  using numeric::AsDouble;
  using numeric::FitsInt64;
  double sum =
      AsDouble(AsDouble(static_cast<double>(unixtime)) + static_cast<double>(kEpochSeconds));
  if (!FitsInt64(sum)) [[unlikely]]
    detail::UnixTimeOverflow();
  auto seconds = static_cast<std::int64_t>(sum);
  double offset = AsDouble(AsDouble(static_cast<double>(offsetTicks)) * detail::kSecondsPerTick);
  double product =
      AsDouble(AsDouble(AsDouble(static_cast<double>(seconds)) + offset) * detail::kTicksPerSecond);
  if (!FitsInt64(product)) [[unlikely]]
    detail::UnixTimeOutOfRange();
  auto ticks = static_cast<std::int64_t>(product);
  if (ticks < DateTime::kMinTicks || ticks > DateTime::kMaxTicks) [[unlikely]] {
    detail::UnixTimeOutOfRange();
  }
  // The range is checked just above: the value is made without the
  // constructor's second, out-of-line check.
  return std::bit_cast<DateTime>(ticks);
}

// UnixTimeToDateTime of 32-bit seconds under one offset, for a caller that
// converts a column of them: the same arithmetic, so the same result to the
// bit, with the work that no 32-bit value needs taken once. The sum with
// the epoch is exact for every such value, and since each step of the
// arithmetic is monotonic, the whole 32-bit range lands inside DateTime's
// range when both of its ends do; then a value needs no check of its own.
// Under an offset that puts an end outside, every value takes the checked
// path and throws as UnixTimeToDateTime does. Threads: const, callable from
// any thread at once.
class Int32UnixTimes {
 public:
  explicit Int32UnixTimes(std::int64_t offsetTicks)
      : offsetTicks_(offsetTicks),
        offsetSeconds_(numeric::AsDouble(numeric::AsDouble(static_cast<double>(offsetTicks)) *
                                         detail::kSecondsPerTick)),
        checked_(!InRange(std::numeric_limits<std::int32_t>::min()) ||
                 !InRange(std::numeric_limits<std::int32_t>::max())) {}

  DateTime operator()(std::int32_t unixtime) const {
    if (checked_) [[unlikely]]
      return UnixTimeToDateTime(unixtime, offsetTicks_);
    return std::bit_cast<DateTime>(static_cast<std::int64_t>(Product(unixtime)));
  }

 private:
  // The tick count of UnixTimeToDateTime before its truncation.
  double Product(std::int32_t unixtime) const {
    using numeric::AsDouble;
    const std::int64_t seconds = std::int64_t{unixtime} + kEpochSeconds;  // exact: below 2^37
    return AsDouble(AsDouble(AsDouble(static_cast<double>(seconds)) + offsetSeconds_) *
                    detail::kTicksPerSecond);
  }
  bool InRange(std::int32_t unixtime) const {
    const double product = Product(unixtime);
    if (!numeric::FitsInt64(product)) return false;
    const auto ticks = static_cast<std::int64_t>(product);
    return ticks >= DateTime::kMinTicks && ticks <= DateTime::kMaxTicks;
  }

  std::int64_t offsetTicks_;
  double offsetSeconds_;
  bool checked_;
};

}  // namespace ORVELNetLib::unix_time
