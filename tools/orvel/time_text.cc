/*
 * Reads times from text into a TimePoint, which holds either a local clock time or Unix seconds
 * with a rest in ticks, and prints DateTime values as text. Parsing tries the fixed 19-character
 * form first, then whole Unix seconds, then the general ISO form. Conversions between the two
 * kinds go through the client, and TodayOffset derives its offset from that same conversion, so
 * printing and reading agree. SeasonCheck stands beside this: Note compares each time with the
 * system's zone rules, and Warn sums up what was counted, so it belongs after the last Note.
 */
#include "tools/orvel/time_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "tools/orvel/command_error.h"

namespace orvel {
namespace {

using ORVELNetLib::DateTime;

constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kSecondsPerHour = 3600;

// Since this never returns, callers go straight on after a failed check and may rely on the values
// having been read.
[[noreturn]] void BadTime(std::string_view text) {
  throw UsageError("invalid time \"" + std::string(text) +
                   "\": expected ISO 8601 local time such as 2024-03-01T12:30:00, "
                   "or Unix seconds");
}

// Reads exactly `digits` decimal digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t digits, int& value) {
  // `pos` moves only on success. `value` may be left partly filled when a character is no digit,
  // so it counts only when the result is true.
  if (pos + digits > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return true;
}

// Steps over `c` only if it comes next. Callers test the result where the character is required
// and ignore it where it is optional, as with the colon in a zone.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Checks the shape only: an optional minus and at least one digit, so "" and "-" fail. A bare
// "2024" is therefore second 2024, not a year. Numbers too large for 64 bits pass here and are
// refused by the caller.
bool IsUnixSeconds(std::string_view text) {
  std::size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// C++ division rounds towards zero, which would put moments before 1970 a second late.
// FloorDiv(-7, 2) starts with -3, finds a remainder and unlike signs, and returns -4. `b` must not
// be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

namespace {

// The shape of nearly every time in a file, "2024-03-01T12:30:00" (or a
// space for the T), as the general reading below takes it; false for any
// other text, and for a date that is none (the general reading words the
// error).
bool ReadPlainLocalTime(std::string_view text, DateTime& local) {
  // The length is tested first, which keeps the fixed positions here and below within the text.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return false;
  }
  // `pos` is taken by value, so the step ReadDigits makes is dropped and each field is read at its
  // own fixed place.
  const auto at = [text](std::size_t pos, std::size_t digits, int& value) {
    return ReadDigits(text, pos, digits, value);
  };
  DateTime::Parts parts;
  if (!at(0, 4, parts.year) || !at(5, 2, parts.month) || !at(8, 2, parts.day) ||
      !at(11, 2, parts.hour) || !at(14, 2, parts.minute) || !at(17, 2, parts.second)) {
    return false;
  }
  try {
    local = DateTime::FromParts(parts);
  } catch (const std::out_of_range&) {
    return false;
  }
  return true;
}

}  // namespace

TimePoint ParseTimePoint(std::string_view text, bool utc) {
  TimePoint point;
  if (DateTime local; ReadPlainLocalTime(text, local)) {
    if (!utc) {
      point.kind = TimePoint::Kind::LocalTime;
      point.local = local;
    } else {
      point.kind = TimePoint::Kind::UnixSeconds;
      // The written clock counts as UTC, so its distance from the epoch is the answer:
      // 1970-01-01T00:01:00 gives 60. fractionTicks stays 0, as this form has no fraction.
      point.unixSeconds =
          FloorDiv(local.Ticks() - DateTime::kUnixEpochTicks, DateTime::kTicksPerSecond);
    }
    return point;
  }
  if (IsUnixSeconds(text)) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), point.unixSeconds);
    // from_chars reports a number outside the 64-bit range as an error, so it is refused rather
    // than wrapped.
    if (ec != std::errc() || end != text.data() + text.size()) BadTime(text);
    point.kind = TimePoint::Kind::UnixSeconds;
    return point;
  }

  // From here `pos` walks the text, each part starting where the last ended. Only the date is
  // required; once a T or a space follows, hours and minutes are too, while seconds and fraction
  // may be missing.
  DateTime::Parts parts;
  std::size_t pos = 0;
  if (!ReadDigits(text, pos, 4, parts.year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, parts.month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, parts.day)) {
    BadTime(text);
  }
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!ReadDigits(text, pos, 2, parts.hour) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, parts.minute)) {
      BadTime(text);
    }
    if (Expect(text, pos, ':')) {
      if (!ReadDigits(text, pos, 2, parts.second)) BadTime(text);
      if (Expect(text, pos, '.') || Expect(text, pos, ',')) {
        // Up to seven digits are ticks; further digits are below a tick.
        std::int64_t scale = DateTime::kTicksPerSecond;
        std::size_t digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
          // For ".25" the digits add 2 * 1,000,000 and 5 * 100,000, giving 2,500,000 ticks. After
          // seven digits the scale becomes 0, so an eighth is read but adds nothing: the fraction
          // is cut, not rounded.
          scale /= 10;
          parts.fraction += (text[pos] - '0') * scale;
          ++pos;
          ++digits;
        }
        if (digits == 0) BadTime(text);
      }
    }
  }

  // An optional zone makes the moment absolute.
  bool zoned = utc;
  // Stays 0 for Z and for `utc` without a written zone. An offset in the text takes precedence
  // over `utc`.
  std::int64_t offsetSeconds = 0;
  if (Expect(text, pos, 'Z')) {
    zoned = true;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int hours = 0;
    int minutes = 0;
    if (!ReadDigits(text, pos, 2, hours)) BadTime(text);
    // The colon and the minutes are optional, so "+03:00", "+0300" and "+03" mean the same.
    Expect(text, pos, ':');
    if (pos < text.size() && !ReadDigits(text, pos, 2, minutes)) BadTime(text);
    if (hours > 23 || minutes > 59) BadTime(text);
    zoned = true;
    offsetSeconds = sign * (hours * kSecondsPerHour + minutes * kSecondsPerMinute);
  }
  // Anything left over, such as a letter after the date or text after Z, makes the whole time
  // invalid.
  if (pos != text.size()) BadTime(text);

  DateTime local;
  try {
    local = DateTime::FromParts(parts);
  } catch (const std::out_of_range&) {
    BadTime(text);
  }
  if (!zoned) {
    point.kind = TimePoint::Kind::LocalTime;
    point.local = local;
    return point;
  }
  const std::int64_t sinceEpoch = local.Ticks() - DateTime::kUnixEpochTicks;
  point.kind = TimePoint::Kind::UnixSeconds;
  // A zone east of UTC is ahead of it, so its offset is subtracted: 1970-01-01T01:00:00.5+01:00 is
  // 3600 - 3600 = 0 seconds and 5,000,000 ticks.
  point.unixSeconds = FloorDiv(sinceEpoch, DateTime::kTicksPerSecond) - offsetSeconds;
  // Measured from the floored second, so the rest is never negative: half a second before the
  // epoch is second -1 plus 5,000,000 ticks.
  point.fractionTicks =
      sinceEpoch - FloorDiv(sinceEpoch, DateTime::kTicksPerSecond) * DateTime::kTicksPerSecond;
  return point;
}

TimePoint ParseCommandLineTime(std::string_view text, bool utc) {
  if (text == "now") {
    TimePoint point;
    point.kind = TimePoint::Kind::UnixSeconds;
    point.unixSeconds = static_cast<std::int64_t>(std::time(nullptr));
    return point;
  }
  // The error is worded anew because ParseTimePoint's message does not offer "now".
  try {
    return ParseTimePoint(text, utc);
  } catch (const UsageError&) {
    throw UsageError("invalid time \"" + std::string(text) +
                     "\": expected ISO 8601 local time such as 2024-03-01T12:30:00, "
                     "Unix seconds, or now");
  }
}

TodayOffset TodayOffset::Of(const ORVELNetLib::ORVELNet& client) {
  // The library's own conversion of a whole-second moment shows its offset.
  const DateTime reference = DateTime::FromParts(2000, 1, 1);
  // The reference read as UTC is 946,684,800. If the client answers 946,681,200, the difference is
  // 3600, an offset of one hour east.
  const std::int64_t localSeconds =
      (reference.Ticks() - DateTime::kUnixEpochTicks) / DateTime::kTicksPerSecond;
  return TodayOffset{localSeconds - client.DateTimeToUnixTime(reference)};
}

DateTime ToDateTime(const TimePoint& time, const ORVELNetLib::ORVELNet& client) {
  if (time.kind == TimePoint::Kind::LocalTime) return time.local;
  const DateTime whole = client.UnixTimeToDateTime(time.unixSeconds);
  if (time.fractionTicks == 0) return whole;
  // The client is given whole seconds only, so the ticks are added after its conversion.
  return DateTime(whole.Ticks() + time.fractionTicks);
}

std::int64_t ToUnixSeconds(const TimePoint& time, const ORVELNetLib::ORVELNet& client) {
  if (time.kind == TimePoint::Kind::UnixSeconds) return time.unixSeconds;
  return client.DateTimeToUnixTime(time.local);
}

// Offsets here are whole seconds and leave the ticks within a second alone, so a local time's own
// remainder serves without the client.
std::int64_t FractionTicks(const TimePoint& time) {
  if (time.kind == TimePoint::Kind::UnixSeconds) return time.fractionTicks;
  return time.local.Ticks() % DateTime::kTicksPerSecond;
}

std::string FormatDateTime(DateTime time) {
  const DateTime::Parts p = time.ToParts();
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", p.year,
                             p.month, p.day, p.hour, p.minute, p.second);
  std::string text(buffer, static_cast<std::size_t>(length));
  if (p.fraction != 0) {
    // Padding to seven digits keeps leading zeros: 50,000 ticks become ".0050000", then ".005".
    // The trimming stops before the point because the fraction is not zero.
    std::snprintf(buffer, sizeof buffer, ".%07lld", static_cast<long long>(p.fraction));
    std::string fraction(buffer);
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  return text;
}

// The sign is split off first, since dividing a negative number would put a minus in both parts.
// -19800 prints as "-05:30"; seconds below a full minute are dropped.
std::string FormatOffset(std::int64_t seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", sign,
                static_cast<long long>(magnitude / kSecondsPerHour),
                static_cast<long long>(magnitude % kSecondsPerHour / kSecondsPerMinute));
  return buffer;
}

std::string FormatMoment(DateTime time, const TimeStyle& style) {
  switch (style.kind) {
    case TimeStyle::Kind::Local:
      return FormatDateTime(time);
    case TimeStyle::Kind::LocalOffset:
      return FormatDateTime(time) + FormatOffset(style.offset.seconds);
    case TimeStyle::Kind::Utc: {
      // Local time less the offset is UTC: 12:00 at +3600 prints as 11:00 with Z. The range is
      // checked on plain ticks, before a DateTime is made of them.
      const std::int64_t ticks = time.Ticks() - style.offset.seconds * DateTime::kTicksPerSecond;
      // A moment so near the ends of the range that UTC leaves it prints as it is.
      if (ticks < DateTime::kMinTicks || ticks > DateTime::kMaxTicks) {
        return FormatDateTime(time) + FormatOffset(style.offset.seconds);
      }
      return FormatDateTime(DateTime(ticks)) + "Z";
    }
  }
  return FormatDateTime(time);
}

namespace {

// The zone's offset (seconds east of UTC) at the Unix time `seconds`.
std::optional<std::int64_t> ZoneOffsetAt(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // localtime_r fails when the year does not fit its result; the caller then treats the offset as
  // unknown.
  if (::localtime_r(&t, &parts) == nullptr) return std::nullopt;
  return parts.tm_gmtoff;
}

}  // namespace

void SeasonCheck::Note(DateTime time, std::string_view where) {
  // The call must stand first: it raises count_, so count_ == 1 holds only for the first time
  // counted, and `where` is copied just once.
  if (CountsOtherSeason(time) && count_ == 1) firstWhere_ = std::string(where);
}

void SeasonCheck::Note(DateTime time, std::string_view name, std::size_t line) {
  if (CountsOtherSeason(time) && count_ == 1) {
    firstWhere_ = std::string(name) + ":" + std::to_string(line);
  }
}

bool SeasonCheck::CountsOtherSeason(DateTime time) {
  const std::int64_t local =
      FloorDiv(time.Ticks() - DateTime::kUnixEpochTicks, DateTime::kTicksPerSecond);
  // Takes off today's offset, as the library does, to find the moment that the local time stands
  // for.
  const std::int64_t utc = local - today_.seconds;
  // Zones change their offset on a quarter hour of UTC (Newfoundland: :30).
  const std::int64_t hour = FloorDiv(utc, 15 * kSecondsPerMinute);
  // lastHour_ holds the number of a quarter hour, not of an hour. Its starting value lies beyond
  // any quotient by 900, so the first call looks the zone up.
  if (hour != lastHour_) {
    lastHour_ = hour;
    lastOffset_ = ZoneOffsetAt(utc);
  }
  const auto& offset = lastOffset_;
  // An unknown offset is not counted as another season.
  if (!offset || *offset == today_.seconds) return false;
  if (count_++ == 0) {
    first_ = FormatDateTime(time);
    firstOffset_ = *offset;
  }
  return true;
}

// Changes no state, so a second call would print the same warning again.
void SeasonCheck::Warn(bool reading) const {
  if (count_ == 0) return;
  const std::string today = FormatOffset(today_.seconds);
  std::string message = "orvel: warning: ";
  message += count_ == 1 ? "a local time" : std::to_string(count_) + " local times";
  message += " (" + (firstWhere_.empty() ? "" : firstWhere_ + " ") + first_ +
             (count_ == 1 ? "" : " and more") + ") " + (count_ == 1 ? "lies" : "lie") +
             " where the zone's offset was " + FormatOffset(firstOffset_) + ", not today's " +
             today + "; " + (reading ? "read" : "printed") + " under today's offset " + today +
             " as the library does, so " + (count_ == 1 ? "it is" : "they are") +
             " off that day's wall clock. " +
             (reading ? "Give times with a zone (Z, +02:00) or use --utc to be exact."
                      : "Use --format csv or json (with the offset) or --utc to be exact.") +
             "\n";
  std::fputs(message.c_str(), stderr);
}

}  // namespace orvel
