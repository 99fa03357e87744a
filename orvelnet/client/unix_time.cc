// Unix time conversions. The arithmetic is done in double on purpose: the
// server side and existing hosts round exactly this way (a tick span beyond
// 2^53 rounds before it is scaled), and results must match theirs.
#include "orvelnet/client/unix_time.h"

#include <cfloat>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "orvelnet/client/orvel_net.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace ORVELNetLib::unix_time {
namespace {

constexpr double kSecondsPerTick = 1e-7;
constexpr double kTicksPerSecond = 10000000.0;
// 2^63 as a double; the signed 64-bit range is [-2^63, 2^63).
constexpr double kInt64Limit = 9223372036854775808.0;

bool FitsInt64(double value) { return value >= -kInt64Limit && value < kInt64Limit; }

// Every step must round to a 64-bit double, as the results are defined. Where
// the compiler keeps intermediates wider (x87 on 32-bit x86), a store to
// memory does the rounding; elsewhere this is the value itself.
inline double AsDouble(double value) {
#if FLT_EVAL_METHOD != 0
  volatile double stored = value;
  return stored;
#else
  return value;
#endif
}

}  // namespace

std::int64_t LocalOffsetTicks() {
#if defined(_WIN32)
  // One instant, converted by the zone rules in force for it.
  FILETIME utc;
  FILETIME local;
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  auto ticks = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                     t.dwLowDateTime);
  };
  return ticks(local) - ticks(utc);  // FILETIME counts 100 ns, as ticks do
#else
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * DateTime::kTicksPerSecond;
#endif
}

std::int64_t DateTimeToUnixTime(DateTime dt, std::int64_t offsetTicks) {
  double span = AsDouble(AsDouble(static_cast<double>(dt.Ticks() - DateTime::kUnixEpochTicks)) *
                         kSecondsPerTick);
  double offset = AsDouble(AsDouble(static_cast<double>(offsetTicks)) * kSecondsPerTick);
  double result = AsDouble(span - offset);
  // Always true for a zone's offset; guards the conversion against an absurd one.
  if (!FitsInt64(result)) throw std::overflow_error("offset outside the 64-bit range");
  return static_cast<std::int64_t>(result);
}

DateTime UnixTimeToDateTime(std::int64_t unixtime, std::int64_t offsetTicks) {
  double sum =
      AsDouble(AsDouble(static_cast<double>(unixtime)) + static_cast<double>(kEpochSeconds));
  if (!FitsInt64(sum)) throw std::overflow_error("Unix time outside the 64-bit range");
  auto seconds = static_cast<std::int64_t>(sum);
  double offset = AsDouble(AsDouble(static_cast<double>(offsetTicks)) * kSecondsPerTick);
  double product =
      AsDouble(AsDouble(AsDouble(static_cast<double>(seconds)) + offset) * kTicksPerSecond);
  if (!FitsInt64(product)) throw std::out_of_range("Unix time outside the DateTime range");
  auto ticks = static_cast<std::int64_t>(product);
  if (ticks < DateTime::kMinTicks || ticks > DateTime::kMaxTicks) {
    throw std::out_of_range("Unix time outside the DateTime range");
  }
  return DateTime(ticks);
}

}  // namespace ORVELNetLib::unix_time

namespace ORVELNetLib {

std::int64_t ORVELNet::DateTimeToUnixTime(DateTime dt) const {
  return unix_time::DateTimeToUnixTime(dt, unix_time::LocalOffsetTicks());
}

DateTime ORVELNet::UnixTimeToDateTime(std::int64_t unixtime) const {
  return unix_time::UnixTimeToDateTime(unixtime, unix_time::LocalOffsetTicks());
}

}  // namespace ORVELNetLib
