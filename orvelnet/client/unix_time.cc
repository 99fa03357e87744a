// Unix time conversions. The arithmetic is done in double on purpose: the
// server side and existing hosts round exactly this way (a tick span beyond
// 2^53 rounds before it is scaled), and results must match theirs.
#include "orvelnet/client/unix_time.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/win32.h"

namespace ORVELNetLib::unix_time {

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

void detail::UnixTimeOverflow() { throw std::overflow_error("Unix time outside the 64-bit range"); }

void detail::UnixTimeOutOfRange() {
  throw std::out_of_range("Unix time outside the DateTime range");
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
