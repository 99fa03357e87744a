/*
 * Picks round tick positions for the two axes of a chart and prints their labels. For values,
 * RoundValueTicks derives a step from the range and the wanted count, makes it finer until two
 * ticks fit, and then settles one number format for the labels. For times, CalendarTicks walks a
 * table of steps from fine to coarse, has StepMoments collect the moments of those that may fit,
 * and hands the first list within the limit to Label. The order of that table therefore decides
 * the result.
 */
#include "tools/orvel/plot_ticks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace orvel {
namespace {

using ORVELNetLib::DateTime;

constexpr std::array<double, 3> kRoundMantissas = {1, 2, 5};

// `decimals` counts significant digits when `general` is set, and digits after the point
// otherwise.
std::string PrintValue(double value, int decimals, bool general) {
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  if (general) {
    std::snprintf(buffer, sizeof buffer, "%.*g", decimals, value);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  }
  return buffer;
}

enum class TimeUnit { Second, Minute, Hour, Day, Week, Month, Year };

struct TimeStep {
  TimeUnit unit;
  int count;
};

constexpr std::int64_t kTicksPerMinute = 60 * DateTime::kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr std::int64_t kTicksPerWeek = 7 * DateTime::kTicksPerDay;
constexpr int kLastYear = 9999;

// From the finest to the coarsest; the first that fits is taken.
constexpr TimeStep kTimeSteps[] = {
    {TimeUnit::Second, 1},  {TimeUnit::Second, 2},  {TimeUnit::Second, 5},  {TimeUnit::Second, 10},
    {TimeUnit::Second, 15}, {TimeUnit::Second, 30}, {TimeUnit::Minute, 1},  {TimeUnit::Minute, 2},
    {TimeUnit::Minute, 5},  {TimeUnit::Minute, 10}, {TimeUnit::Minute, 15}, {TimeUnit::Minute, 30},
    {TimeUnit::Hour, 1},    {TimeUnit::Hour, 2},    {TimeUnit::Hour, 3},    {TimeUnit::Hour, 6},
    {TimeUnit::Hour, 12},   {TimeUnit::Day, 1},     {TimeUnit::Day, 2},     {TimeUnit::Week, 1},
    {TimeUnit::Month, 1},   {TimeUnit::Month, 2},   {TimeUnit::Month, 3},   {TimeUnit::Month, 6},
    {TimeUnit::Year, 1},    {TimeUnit::Year, 2},    {TimeUnit::Year, 5},    {TimeUnit::Year, 10},
    {TimeUnit::Year, 20},   {TimeUnit::Year, 50},   {TimeUnit::Year, 100},  {TimeUnit::Year, 200},
    {TimeUnit::Year, 500},  {TimeUnit::Year, 1000}, {TimeUnit::Year, 2000}, {TimeUnit::Year, 5000},
};

// Fixed-length steps; months and years have none (0).
std::int64_t FixedTicks(TimeStep step) {
  switch (step.unit) {
    case TimeUnit::Second:
      return step.count * DateTime::kTicksPerSecond;
    case TimeUnit::Minute:
      return step.count * kTicksPerMinute;
    case TimeUnit::Hour:
      return step.count * kTicksPerHour;
    case TimeUnit::Day:
      return step.count * DateTime::kTicksPerDay;
    case TimeUnit::Week:
      return step.count * kTicksPerWeek;
    // The 0 sends StepMoments to its calendar arithmetic and makes CalendarTicks skip its quick
    // estimate.
    case TimeUnit::Month:
    case TimeUnit::Year:
      return 0;
  }
  return 0;
}

// The fraction counts too: a moment just after midnight is already past the boundary, and its
// month or year gets no tick.
bool IsMidnightOfFirst(const DateTime::Parts& p) {
  return p.day == 1 && p.hour == 0 && p.minute == 0 && p.second == 0 && p.fraction == 0;
}

// The moments of `step` within [begin, end]; stops (returns false) once more
// than `maxTicks` are found.
bool StepMoments(DateTime begin, DateTime end, TimeStep step, int maxTicks,
                 std::vector<DateTime>& out) {
  // CalendarTicks passes the same vector for every attempt, so the moments of a rejected step must
  // go.
  out.clear();
  // The moment is stored before the count is checked, so after a failure `out` holds one more than
  // `maxTicks`.
  auto add = [&](DateTime at) {
    out.push_back(at);
    return static_cast<int>(out.size()) <= maxTicks;
  };
  if (const std::int64_t length = FixedTicks(step); length > 0) {
    // DateTime's day 0 (0001-01-01) is a midnight and a Monday, so multiples
    // of these lengths fall on whole seconds, minutes, hours, midnights and
    // Mondays of the local calendar.
    const std::int64_t first = (begin.Ticks() + length - 1) / length * length;
    // `first` is `begin` rounded up to a multiple of the length, so a `begin` on a boundary gets a
    // tick itself. `end` is included as well.
    for (std::int64_t t = first; t <= end.Ticks(); t += length) {
      if (!add(DateTime(t))) return false;
      // Checked before the increment, so that `t` never passes the last moment a DateTime can
      // hold.
      if (t > DateTime::kMaxTicks - length) break;
    }
    return true;
  }
  const DateTime::Parts from = begin.ToParts();
  if (step.unit == TimeUnit::Month) {
    // Months are counted through from year 0, so a step may cross New Year. From 15 March 2024
    // with a step of 3, the index 24290 moves on to 24291, which 3 divides: 1 April 2024. The
    // month counts in the table all divide 12, so the ticks fall on the same months every year.
    int index = from.year * 12 + (from.month - 1);
    if (!(IsMidnightOfFirst(from))) ++index;
    while (index % step.count != 0) ++index;
    for (; index / 12 <= kLastYear; index += step.count) {
      const DateTime at = DateTime::FromParts(index / 12, index % 12 + 1, 1);
      if (at > end) break;
      if (!add(at)) return false;
    }
    return true;
  }
  int year = from.year;
  // A year already begun has its New Year behind it, so the search starts with the next one.
  if (!(from.month == 1 && IsMidnightOfFirst(from))) ++year;
  while (year % step.count != 0) ++year;
  for (; year <= kLastYear; year += step.count) {
    const DateTime at = DateTime::FromParts(year, 1, 1);
    if (at > end) break;
    if (!add(at)) return false;
  }
  return true;
}

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Expects the moments in ascending order, as each is compared only with the one before. Six-hour
// ticks from noon on 4 March 2024 read "12:00" with "2024-03-04", "18:00" alone, then "00:00" with
// "2024-03-05".
std::vector<TimeTick> Label(const std::vector<DateTime>& moments, TimeUnit unit) {
  std::vector<TimeTick> ticks;
  DateTime::Parts previous;
  bool first = true;
  char buffer[32];
  for (const DateTime at : moments) {
    const DateTime::Parts p = at.ToParts();
    TimeTick tick{at, {}};
    // `first` comes first in both tests because `previous` holds no moment yet in the first round.
    const bool newDay =
        first || p.year != previous.year || p.month != previous.month || p.day != previous.day;
    const bool newYear = first || p.year != previous.year;
    switch (unit) {
      case TimeUnit::Second:
      case TimeUnit::Minute:
      case TimeUnit::Hour:
        if (unit == TimeUnit::Second) {
          std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", p.hour, p.minute, p.second);
        } else {
          std::snprintf(buffer, sizeof buffer, "%02d:%02d", p.hour, p.minute);
        }
        tick.lines.emplace_back(buffer);
        if (newDay) {
          std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.year, p.month, p.day);
          tick.lines.emplace_back(buffer);
        }
        break;
      case TimeUnit::Day:
      case TimeUnit::Week:
      case TimeUnit::Month:
        if (unit == TimeUnit::Month) {
          tick.lines.emplace_back(kMonthNames[p.month - 1]);
        } else {
          std::snprintf(buffer, sizeof buffer, "%s %d", kMonthNames[p.month - 1], p.day);
          tick.lines.emplace_back(buffer);
        }
        if (newYear) tick.lines.push_back(std::to_string(p.year));
        break;
      case TimeUnit::Year:
        tick.lines.push_back(std::to_string(p.year));
        break;
    }
    ticks.push_back(std::move(tick));
    previous = p;
    first = false;
  }
  return ticks;
}

}  // namespace

// For 0.3 to 9.7 and 5 ticks, the raw step 1.88 is rounded up to 2, and the multiples 1 to 4 of it
// give 2, 4, 6 and 8. The count can exceed `maxTicks`: 0 to 10 with the same limit has a step of 2
// and six ticks.
ValueTicks RoundValueTicks(double low, double high, int maxTicks) {
  maxTicks = std::max(2, maxTicks);
  ValueTicks ticks;
  const double span = high - low;
  if (!std::isfinite(span) || !(span > 0)) {
    // Beyond what a double's difference holds: the two ends.
    ticks.step = span;
    ticks.values = {low, high};
    ticks.labels = {PrintValue(low, 6, true), PrintValue(high, 6, true)};
    return ticks;
  }
  const double raw = span / maxTicks;
  // The power of ten at or below `raw`, where the search starts: 0.03 gives -2, so 0.01, 0.02 and
  // then 0.05 are tried.
  int exponent = static_cast<int>(std::floor(std::log10(raw)));
  std::size_t mantissa = 0;
  // The smallest round step of at least `raw`.
  while (kRoundMantissas[mantissa] * std::pow(10.0, exponent) < raw) {
    if (++mantissa == kRoundMantissas.size()) {
      mantissa = 0;
      ++exponent;
    }
  }
  double first = 0;
  double last = 0;
  for (;;) {
    ticks.step = kRoundMantissas[mantissa] * std::pow(10.0, exponent);
    // `first` and `last` are multiples of the step, not values. They stay doubles because they may
    // be too large for an int.
    first = std::ceil(low / ticks.step);
    last = std::floor(high / ticks.step);
    if (last - first >= 1) break;
    // Fewer than two ticks: one round step finer.
    if (mantissa == 0) {
      // For 1 to 9 and 2 ticks, step 5 has only the tick 5, so step 2 is taken and gives 2, 4, 6
      // and 8.
      mantissa = kRoundMantissas.size() - 1;
      --exponent;
    } else {
      --mantissa;
    }
  }
  const double magnitude = std::max(std::fabs(low), std::fabs(high));
  const bool general = magnitude >= 1e9 || ticks.step < 1e-6;
  int decimals = 0;
  if (general) {
    // Enough significant digits to tell neighbours apart: near 1000000040 with a step of 10, the
    // ratio needs 9 and one is added, so 10 digits show every tick in full.
    decimals =
        std::clamp(static_cast<int>(std::ceil(std::log10(magnitude / ticks.step))) + 1, 1, 17);
  } else {
    // A step of 0.05 has a logarithm of about -1.3, hence 2 decimals. The small addend keeps a
    // power of ten whose logarithm comes out a hair low from gaining a needless digit.
    decimals = std::max(0, -static_cast<int>(std::floor(std::log10(ticks.step) + 1e-9)));
  }
  // Each value is multiplied out afresh, so rounding errors do not add up along the axis.
  for (double k = first; k <= last; ++k) {
    const double value = k * ticks.step;
    ticks.values.push_back(value);
    ticks.labels.push_back(PrintValue(value, decimals, general));
  }
  return ticks;
}

std::vector<TimeTick> CalendarTicks(DateTime begin, DateTime end, int maxTicks) {
  maxTicks = std::max(2, maxTicks);
  std::vector<DateTime> moments;
  for (const TimeStep step : kTimeSteps) {
    // Skip steps that plainly give too many ticks before counting them.
    const std::int64_t length = FixedTicks(step);
    // A period holds either this quotient of ticks or one more, so no fitting step is skipped. One
    // day from midnight with a limit of 8: three-hour steps pass here with 8 but have 9 ticks,
    // both midnights included, so six-hour steps win with 5.
    if (length > 0 && (end.Ticks() - begin.Ticks()) / length > maxTicks) continue;
    if (StepMoments(begin, end, step, maxTicks, moments)) return Label(moments, step.unit);
  }
  // The coarsest step has a single possible tick, the year 5000, so with a limit of at least 2 the
  // loop has returned before this.
  return Label(moments, TimeUnit::Year);
}

}  // namespace orvel
