/*
 * Checks the conversion between calendar fields and tick counts in both directions, first on fixed
 * moments and then day by day over the whole range. The walk keeps a calendar of its own beside
 * the class, so an error that both conversions share, which a plain round trip would miss, still
 * shows. The other tests hold the edges: fields or ticks out of range must throw std::out_of_range
 * instead of rolling over into a neighbouring moment.
 */
#include "orvelnet/table/date_time.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ORVELNetLib {
namespace {

TEST(DateTimeParts, KnownMomentsHaveTheirTicks) {
  struct Case {
    DateTime::Parts parts;
    std::int64_t ticks;
  };
  const std::vector<Case> cases = {
      {{1, 1, 1, 0, 0, 0, 0}, DateTime::kMinTicks},
      {{9999, 12, 31, 23, 59, 59, 9999999}, DateTime::kMaxTicks},
      {{1970, 1, 1, 0, 0, 0, 0}, DateTime::kUnixEpochTicks},
      {{1970, 1, 2, 0, 0, 1, 5},
       DateTime::kUnixEpochTicks + DateTime::kTicksPerDay + DateTime::kTicksPerSecond + 5},
      {{2000, 3, 1, 0, 0, 0, 0}, 630874656000000000},  // after the leap day of a 400-year
      {{1900, 3, 1, 0, 0, 0, 0}, 599317056000000000},  // 1900 had no February 29
      {{2024, 2, 29, 13, 45, 30, 1234567}, 638448111301234567},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    const DateTime moment = DateTime::FromParts(c.parts);
    EXPECT_EQ(moment.Ticks(), c.ticks);
    EXPECT_EQ(DateTime(c.ticks).ToParts(), c.parts);
    EXPECT_EQ(DateTime::FromParts(c.parts.year, c.parts.month, c.parts.day, c.parts.hour,
                                  c.parts.minute, c.parts.second, c.parts.fraction),
              moment);
  }
}

// Walks every day of the range and checks each against the one before by
// the plain Gregorian rules, so that no conversion trusts itself.
TEST(DateTimeParts, EveryDayFollowsTheOneBefore) {
  const auto isLeap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const auto daysIn = [&](int y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
  };
  DateTime::Parts expected{1, 1, 1, 0, 0, 0, 0};
  std::int64_t days = 0;
  // Each step lands on a midnight. kMaxTicks is the last tick of 9999-12-31, so that day is still
  // visited and one more step ends the loop.
  for (std::int64_t ticks = 0; ticks <= DateTime::kMaxTicks; ticks += DateTime::kTicksPerDay) {
    const DateTime::Parts parts = DateTime(ticks).ToParts();
    // FAIL returns from the test, so one wrong day is reported once and not again for each day
    // after it.
    if (parts != expected) {
      FAIL() << "day " << days << ": " << parts.year << "-" << parts.month << "-" << parts.day
             << " instead of " << expected.year << "-" << expected.month << "-" << expected.day;
    }
    if (DateTime::FromParts(parts).Ticks() != ticks) FAIL() << "day " << days;
    // Advances by the calendar rules alone, never from `parts`: 1900-02-28 steps to day 29, above
    // the 28 of that month, and becomes 1900-03-01.
    if (++expected.day > daysIn(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
    ++days;
  }
  // 9999 years of 365 days make 3649635, plus 2499 - 99 + 24 = 2424 leap days.
  EXPECT_EQ(days, 3652059);
  EXPECT_EQ(expected.year, 10000);
}

TEST(DateTimeParts, FieldsOutsideTheCalendarAreRefused) {
  // Each row breaks a single field. A fraction of kTicksPerSecond is one past the largest,
  // 9999999, and would otherwise carry into the seconds.
  const std::vector<DateTime::Parts> invalid = {
      {0, 1, 1, 0, 0, 0, 0},
      {10000, 1, 1, 0, 0, 0, 0},
      {-1, 1, 1, 0, 0, 0, 0},
      {2024, 0, 1, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0},
      {2024, 1, 32, 0, 0, 0, 0},
      {2023, 2, 29, 0, 0, 0, 0},
      {1900, 2, 29, 0, 0, 0, 0},
      {2024, 2, 30, 0, 0, 0, 0},
      {2024, 4, 31, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},
      {2024, 1, 1, -1, 0, 0, 0},
      {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0},
      {2024, 1, 1, 0, 0, 0, -1},
      {2024, 1, 1, 0, 0, 0, DateTime::kTicksPerSecond},
      {2024, 1, 300, 0, 0, 0, 0},
      {2024, 1, -5, 0, 0, 0, 0},
  };
  for (const DateTime::Parts& parts : invalid) {
    SCOPED_TRACE(testing::Message()
                 << parts.year << "-" << parts.month << "-" << parts.day << " " << parts.hour << ":"
                 << parts.minute << ":" << parts.second << "." << parts.fraction);
    EXPECT_THROW(DateTime::FromParts(parts), std::out_of_range);
  }
  EXPECT_NO_THROW(DateTime::FromParts(2000, 2, 29));
}

TEST(DateTimeTicks, OnlyTheRangeIsAccepted) {
  EXPECT_THROW(DateTime(-1), std::out_of_range);
  EXPECT_THROW(DateTime(DateTime::kMaxTicks + 1), std::out_of_range);
  EXPECT_EQ(DateTime(DateTime::kMaxTicks).Ticks(), DateTime::kMaxTicks);
  EXPECT_EQ(DateTime().Ticks(), 0);
  EXPECT_LT(DateTime(5), DateTime(6));
  EXPECT_EQ(DateTime::kTicksPerDay, 86400 * DateTime::kTicksPerSecond);
}

}  // namespace
}  // namespace ORVELNetLib
