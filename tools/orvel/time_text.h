// Moments as orvel reads them from the command line and CSV files and writes
// them in its output.
//
// Input is ISO 8601 local time ("2024-03-01T12:30:00", "2024-03-01 12:30",
// "2024-03-01", with an optional fraction of a second), ISO 8601 with a zone
// ("...Z", "...+03:00"), or whole Unix seconds ("1709296200", "-60").
// Local times go to the server through the library's own conversion, which
// applies the zone's offset of now to every date; orvel uses the same rule so
// that what it prints and what it sends agree.
//
// Threads: any thread. Failure: ParseTimePoint throws UsageError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/date_time.h"

namespace orvel {

// A moment as written: local wall-clock time or an absolute moment.
// Intentionally copyable.
struct TimePoint {
  enum class Kind { LocalTime, UnixSeconds };
  Kind kind = Kind::UnixSeconds;
  ORVELNetLib::DateTime local;   // Kind::LocalTime
  std::int64_t unixSeconds = 0;  // Kind::UnixSeconds
};

// Throws UsageError naming `text` when it is neither form or not a date.
TimePoint ParseTimePoint(std::string_view text);

// The moment as the library's local DateTime. Throws std::out_of_range for a
// Unix time outside the DateTime range.
ORVELNetLib::DateTime ToDateTime(const TimePoint& time, const ORVELNetLib::ORVELNet& client);
// The moment as Unix seconds; a local fraction of a second is dropped.
std::int64_t ToUnixSeconds(const TimePoint& time, const ORVELNetLib::ORVELNet& client);

// ISO 8601 without a zone: "2024-03-01T12:30:00", and ".25" and so on when
// the fraction of a second is not zero.
std::string FormatDateTime(ORVELNetLib::DateTime time);

}  // namespace orvel
