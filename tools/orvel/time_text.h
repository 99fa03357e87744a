// Moments as orvel reads them from the command line and CSV files and writes
// them in its output.
//
// Input is ISO 8601 local time ("2024-03-01T12:30:00", "2024-03-01 12:30",
// "2024-03-01", with an optional fraction of a second), ISO 8601 with a zone
// ("...Z", "...+03:00"), or whole Unix seconds ("1709296200", "-60"). With
// --utc, a time without a zone is read as UTC.
//
// Local times go to the server through the library's own conversion, which
// applies the zone's offset of *now* to every date; orvel uses the same rule
// so that what it prints and what it sends agree. Output that programs read
// (CSV, JSON) therefore carries that offset ("2024-03-01T12:00:00+01:00"), so
// every printed moment is exact; --utc prints UTC ("...Z") instead.
// SeasonCheck tells the user when a local time lies where the zone's offset
// differs from today's, since such a time does not mean that day's clock.
//
// Threads: any thread. Failure: ParseTimePoint throws UsageError.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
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
  ORVELNetLib::DateTime local;     // Kind::LocalTime
  std::int64_t unixSeconds = 0;    // Kind::UnixSeconds: whole seconds
  std::int64_t fractionTicks = 0;  // Kind::UnixSeconds: ticks past unixSeconds (0 to 9,999,999)
};

// Throws UsageError naming `text` when it is neither form or not a date.
// With `utc`, a time without a zone is read as UTC (Kind::UnixSeconds).
TimePoint ParseTimePoint(std::string_view text, bool utc = false);
// A moment on the command line: what ParseTimePoint reads, or "now" (the
// whole second of the system clock). CSV cells take no "now": a file means
// the same whenever it is written.
TimePoint ParseCommandLineTime(std::string_view text, bool utc = false);

// The offset that the library applies to every local date-time: the zone's
// offset now, in seconds east of UTC. Intentionally copyable.
struct TodayOffset {
  std::int64_t seconds = 0;
  static TodayOffset Of(const ORVELNetLib::ORVELNet& client);
};

// The moment as the library's local DateTime (the fraction kept). Throws
// std::out_of_range for a Unix time outside the DateTime range.
ORVELNetLib::DateTime ToDateTime(const TimePoint& time, const ORVELNetLib::ORVELNet& client);
// The moment as Unix seconds; a fraction of a second is dropped.
std::int64_t ToUnixSeconds(const TimePoint& time, const ORVELNetLib::ORVELNet& client);
// Ticks past the whole second of the moment (0 when there is no fraction).
std::int64_t FractionTicks(const TimePoint& time);

// How date-times are printed. Intentionally copyable.
struct TimeStyle {
  enum class Kind {
    Local,        // "2024-03-01T12:00:00": for a person, the wall clock
    LocalOffset,  // "2024-03-01T12:00:00+01:00": today's offset, exact
    Utc,          // "2024-03-01T11:00:00Z"
  };
  Kind kind = Kind::Local;
  TodayOffset offset;
};

// ISO 8601 without a zone: "2024-03-01T12:30:00", and ".25" and so on when
// the fraction of a second is not zero.
std::string FormatDateTime(ORVELNetLib::DateTime time);
// The library's local date-time `time` printed as `style` says.
std::string FormatMoment(ORVELNetLib::DateTime time, const TimeStyle& style);
// "+01:00", "-05:30", "+00:00".
std::string FormatOffset(std::int64_t seconds);

// Notes the local date-times that lie in a season whose offset differs from
// today's, and warns once on stderr. Not copyable; one thread.
class SeasonCheck {
 public:
  explicit SeasonCheck(TodayOffset today) : today_(today) {}
  SeasonCheck(const SeasonCheck&) = delete;
  SeasonCheck& operator=(const SeasonCheck&) = delete;

  // Notes `time` (a library local date-time); `where` names it in the
  // warning ("--from", "values.csv:5").
  void Note(ORVELNetLib::DateTime time, std::string_view where);
  // As Note, with `where` "NAME:LINE" ("values.csv:5"), made only when it
  // is kept: a file's reader notes a time per line.
  void Note(ORVELNetLib::DateTime time, std::string_view name, std::size_t line);
  // Prints "orvel: warning: ..." on stderr when any noted time lies in
  // another season; `reading` says whether they were read or printed.
  void Warn(bool reading) const;
  std::size_t Count() const { return count_; }

 private:
  // Whether `time` lies in another season than today's; counts it.
  bool CountsOtherSeason(ORVELNetLib::DateTime time);

  TodayOffset today_;
  // The zone's offset of the last quarter hour looked up: values come in
  // time order, so one look-up serves many.
  std::int64_t lastHour_ = INT64_MIN;
  std::optional<std::int64_t> lastOffset_;
  std::size_t count_ = 0;
  std::string first_;       // the first such time, as written
  std::string firstWhere_;  // where it came from
  std::int64_t firstOffset_ = 0;
};

}  // namespace orvel
