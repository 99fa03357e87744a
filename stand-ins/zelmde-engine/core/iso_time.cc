/*
 * Walks the text once from left to right with a shared cursor, checks each calendar field, and
 * turns the result into Unix seconds plus a fraction. Digits may leave the cursor moved when it
 * fails, so its callers give up at once, while Take moves it only on a match and so lets them try
 * alternatives. The text counts as a time only if the cursor stops exactly at its end.
 */
#include "stand-ins/zelmde-engine/core/iso_time.h"

namespace zelmde_engine {

namespace {

// Reads exactly `count` digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    value = value * 10 + (text[pos] - '0');
  }
  return true;
}

bool Take(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the shifted year. For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306 and doe 135080,
  // so 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes year -1, era -1, yoe 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<IsoTime> ParseIsoTime(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!Digits(text, pos, 4, year) || !Take(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Take(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked first because it indexes kDays.
  if (month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0, offset = 0;
  double fraction = 0;
  if (pos < text.size()) {
    if (!Take(text, pos, 'T') && !Take(text, pos, ' ')) return std::nullopt;
    if (!Digits(text, pos, 2, hour) || !Take(text, pos, ':') || !Digits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (Take(text, pos, ':')) {
      if (!Digits(text, pos, 2, second)) return std::nullopt;
      if (Take(text, pos, '.')) {
        double scale = 0.1;
        std::size_t start = pos;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
          fraction += (text[pos] - '0') * scale;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (Take(text, pos, 'Z') || Take(text, pos, 'z')) {
      // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int sign = text[pos++] == '-' ? -1 : 1;
      int zoneHours = 0, zoneMinutes = 0;
      if (!Digits(text, pos, 2, zoneHours)) return std::nullopt;
      if (pos < text.size()) {
        // The colon is optional, but once anything follows the zone's hours, two minute digits
        // must come.
        Take(text, pos, ':');
        if (!Digits(text, pos, 2, zoneMinutes)) return std::nullopt;
      }
      if (zoneHours > 15 || zoneMinutes > 59) return std::nullopt;
      // Local time is ahead of UTC for a plus sign, so this is subtracted below: 12:30+01:00 gives
      // 11:30 UTC.
      offset = sign * (zoneHours * 3600 + zoneMinutes * 60);
    }
  }
  if (pos != text.size()) return std::nullopt;
  const long long seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  return IsoTime{seconds, fraction};
}

}  // namespace zelmde_engine
