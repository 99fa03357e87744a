// Unix time conversions under real zones (TZ set per case) and, with the same
// offsets given directly, through the split helpers: both must agree.
#include "orvelnet/client/unix_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/win32.h"
#include "tests/support/scoped_zone.h"
#include "tests/unit/client/client_fixture.h"

namespace client_test {
namespace {

using ORVELNetLib::DateTime;
namespace unix_time = ORVELNetLib::unix_time;

constexpr std::int64_t kTicks = DateTime::kTicksPerSecond;
constexpr std::int64_t kHour = 3600;

// The zones of the worked examples, POSIX-style (the sign is inverted there).
struct Zone {
  const char* tz;
  std::int64_t offsetSeconds;
};
constexpr Zone kUtc{"UTC", 0};
constexpr Zone kPlus3{"<+03>-3", 3 * kHour};
constexpr Zone kMinus5{"<-05>5", -5 * kHour};

DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::int64_t fraction = 0) {
  return DateTime::FromParts(y, mo, d, h, mi, s, fraction);
}

// POSIX switches zones inside the process (TZ + tzset). On Windows the zone
// is fixed for the process, so only the cases of the zone it runs in go
// through ORVELNet there; the helpers take every case's offset directly.
constexpr bool kCanSwitchZones = test_support::ScopedZone::kCanSwitchZones;

class UnixTimeTest : public FakeTest {
 protected:
  void SetUp() override {
    FakeTest::SetUp();
    client_.emplace(1);
  }
  void TearDown() override {
    zone_.reset();
    client_.reset();
    FakeTest::TearDown();
  }
  // Makes `zone` the local zone where that is possible; true when the process
  // now runs in it.
  bool UseZone(const Zone& zone) {
    if (!kCanSwitchZones) return OffsetNowSeconds() == zone.offsetSeconds;
    zone_.reset();  // the zone the test started in comes back at the end
    zone_.emplace(zone.tz);
    return true;
  }
  // The zone's offset now, read independently of the library.
  static std::int64_t OffsetNowSeconds(bool* isDst = nullptr) {
#if defined(_WIN32)
    TIME_ZONE_INFORMATION info;
    DWORD kind = GetTimeZoneInformation(&info);
    bool daylight = kind == TIME_ZONE_ID_DAYLIGHT;
    if (isDst != nullptr) *isDst = daylight;
    return -60 * static_cast<std::int64_t>(info.Bias + (daylight ? info.DaylightBias : 0));
#else
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (isDst != nullptr) *isDst = local.tm_isdst > 0;
    return local.tm_gmtoff;
#endif
  }
  ORVELNetLib::ORVELNet& client() { return *client_; }

 private:
  std::optional<test_support::ScopedZone> zone_;
  std::optional<ORVELNetLib::ORVELNet> client_;
};

TEST_F(UnixTimeTest, DateTimeToUnixTimeTruncatesTowardZeroWithTheOffsetOfNow) {
  struct Case {
    Zone zone;
    DateTime dt;
    std::int64_t expected;
  } cases[] = {
      {kUtc, At(2010, 6, 15, 12, 30, 45), 1276605045},
      {kUtc, At(1969, 12, 31, 23, 59, 59), -1},
      {kUtc, At(1970, 1, 1, 0, 0, 0, 9000000), 0},
      {kUtc, At(1969, 12, 31, 23, 59, 59, 5000000), 0},          // -0.5 goes to 0, not -1
      {kUtc, At(2010, 6, 15, 12, 30, 45, 9999999), 1276605046},  // span beyond 2^53 ticks
      {kUtc, DateTime(0), -62135596800},
      {kPlus3, At(2010, 6, 15, 15, 30, 45), 1276605045},
      {kPlus3, At(1970, 1, 1), -10800},
      {kPlus3, At(1970, 1, 1, 2, 59, 59, 5000000), 0},
      {kMinus5, At(1970, 1, 1), 18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone.tz) + " ticks " + std::to_string(c.dt.Ticks()));
    if (UseZone(c.zone)) {
      EXPECT_EQ(client().DateTimeToUnixTime(c.dt), c.expected);
    }
    EXPECT_EQ(unix_time::DateTimeToUnixTime(c.dt, c.zone.offsetSeconds * kTicks), c.expected);
  }
}

TEST_F(UnixTimeTest, UnixTimeToDateTimeWithinAndAtTheBoundsOfTheRange) {
  const DateTime lastSecondPlus128 = DateTime(At(9999, 12, 31, 23, 59, 59).Ticks() + 128);
  struct Case {
    Zone zone;
    std::int64_t unixtime;
    DateTime expected;
  } cases[] = {
      {kUtc, 0, DateTime(621355968000000000)},
      {kUtc, 1276605045, At(2010, 6, 15, 12, 30, 45)},
      {kUtc, -62135596800, DateTime(0)},
      {kUtc, 253402300799, lastSecondPlus128},  // the double product is 128 ticks off
      {kPlus3, 0, DateTime(621356076000000000)},
      {kPlus3, 1276605045, At(2010, 6, 15, 15, 30, 45)},
      {kPlus3, -62135607600, DateTime(0)},
      {kPlus3, 253402289999, lastSecondPlus128},
      {kMinus5, 0, At(1969, 12, 31, 19)},
      {kMinus5, -62135578800, DateTime(0)},
      {kMinus5, 253402318799, lastSecondPlus128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone.tz) + " unixtime " + std::to_string(c.unixtime));
    if (UseZone(c.zone)) {
      EXPECT_EQ(client().UnixTimeToDateTime(c.unixtime).Ticks(), c.expected.Ticks());
    }
    EXPECT_EQ(unix_time::UnixTimeToDateTime(c.unixtime, c.zone.offsetSeconds * kTicks).Ticks(),
              c.expected.Ticks());
  }
}

TEST_F(UnixTimeTest, UnixTimeToDateTimeRefusesResultsOutsideTheRange) {
  enum class Error { OutOfRange, Overflow };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Zone zone;
    std::int64_t unixtime;
    Error error;
  } cases[] = {
      {kUtc, -62135596801, Error::OutOfRange},
      {kUtc, 253402300800, Error::OutOfRange},
      {kPlus3, -62135607601, Error::OutOfRange},
      {kPlus3, 253402290000, Error::OutOfRange},
      {kMinus5, -62135578801, Error::OutOfRange},
      {kMinus5, 253402318800, Error::OutOfRange},
      {kUtc, 1'000'000'000'000'000, Error::OutOfRange},   // product beyond 64 bits
      {kUtc, kMax - 2 * 62135596800, Error::OutOfRange},  // the sum still fits
      {kUtc, kMax - 62135596800, Error::Overflow},        // the sum rounds up to 2^63
      {kUtc, kMin, Error::OutOfRange},
      {kUtc, kMax, Error::Overflow},
      {kPlus3, kMax, Error::Overflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone.tz) + " unixtime " + std::to_string(c.unixtime));
    const bool inZone = UseZone(c.zone);
    std::int64_t offset = c.zone.offsetSeconds * kTicks;
    if (c.error == Error::Overflow) {
      if (inZone) {
        EXPECT_THROW(client().UnixTimeToDateTime(c.unixtime), std::overflow_error);
      }
      EXPECT_THROW(unix_time::UnixTimeToDateTime(c.unixtime, offset), std::overflow_error);
    } else {
      if (inZone) {
        EXPECT_THROW(client().UnixTimeToDateTime(c.unixtime), std::out_of_range);
      }
      EXPECT_THROW(unix_time::UnixTimeToDateTime(c.unixtime, offset), std::out_of_range);
    }
  }
}

// In a zone with daylight saving, the offset in force now applies to dates of
// both seasons. The last two zones keep summer time in complementary halves
// of the year, so one of them is in summer time and the other not whenever
// this runs, and both situations are exercised.
TEST_F(UnixTimeTest, DaylightSavingZonesUseTodaysOffsetForEverySeason) {
  if (!kCanSwitchZones) GTEST_SKIP() << "the zone is fixed for the process here";
  const DateTime summer = At(2010, 7, 15, 12);
  const DateTime winter = At(2010, 1, 15, 12);
  std::vector<bool> inSummerTime;
  for (const char* tz :
       {"CET-1CEST,M3.5.0,M10.5.0/3", "AST-1ADT,J1/0,J182/0", "BST-1BDT,J182/0,J1/0"}) {
    SCOPED_TRACE(tz);
    ASSERT_TRUE(UseZone(Zone{tz, 0}));
    bool isDst = false;
    const std::int64_t offset = OffsetNowSeconds(&isDst);
    inSummerTime.push_back(isDst);
    EXPECT_EQ(unix_time::LocalOffsetTicks(), offset * kTicks);
    for (DateTime dt : {summer, winter}) {
      const std::int64_t naive = (dt.Ticks() - DateTime::kUnixEpochTicks) / kTicks;
      EXPECT_EQ(client().DateTimeToUnixTime(dt), naive - offset);
      EXPECT_EQ(client().UnixTimeToDateTime(naive).Ticks(), dt.Ticks() + offset * kTicks);
    }
  }
  EXPECT_NE(inSummerTime[1], inSummerTime[2]);
}

TEST_F(UnixTimeTest, ConversionsNeedNoSessionAndMakeNoNativeCall) {
  fake().ClearCalls();
  EXPECT_EQ(client().UnixTimeToDateTime(client().DateTimeToUnixTime(At(2001, 2, 3, 4, 5, 6))),
            At(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(fake().CallStrings(), std::vector<std::string>{});
}

// The column converter of 32-bit seconds must give what UnixTimeToDateTime
// gives, to the bit and with the same exceptions, under any offset: offsets
// with a fraction of a second (where a shortcut in whole ticks would round
// differently) and offsets that push one end of the 32-bit range outside
// DateTime's range.
TEST(Int32UnixTimes, GiveWhatUnixTimeToDateTimeGivesUnderEveryOffset) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t offsets[] = {
      0,
      3 * kHour * kTicks,
      -5 * kHour * kTicks,
      1,
      -1,
      (5 * kHour + 1800) * kTicks + 1234567,
      -(9 * kHour) * kTicks - 7654321,
      DateTime::kMaxTicks - 62135596800 * kTicks,  // the late end beyond year 9999
      -62135596800 * kTicks,                       // the early end before year 1
  };
  std::vector<std::int32_t> seconds = {kMin,          kMin + 1,      -1,       0,   1,
                                       1'000'000'000, 1'234'567'891, kMax - 1, kMax};
  std::uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    seconds.push_back(static_cast<std::int32_t>(state));
  }
  for (const std::int64_t offset : offsets) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    const unix_time::Int32UnixTimes convert(offset);
    int refused = 0;
    for (const std::int32_t unixtime : seconds) {
      SCOPED_TRACE("unixtime " + std::to_string(unixtime));
      std::optional<DateTime> expected;
      try {
        expected = unix_time::UnixTimeToDateTime(unixtime, offset);
      } catch (const std::out_of_range&) {
        ++refused;
        EXPECT_THROW(convert(unixtime), std::out_of_range);
        continue;
      }
      EXPECT_EQ(convert(unixtime).Ticks(), expected->Ticks());
    }
    // The last two offsets do refuse some values: the checked path is taken.
    if (offset == offsets[7] || offset == offsets[8]) {
      EXPECT_GT(refused, 0);
    } else {
      EXPECT_EQ(refused, 0);
    }
  }
}

}  // namespace
}  // namespace client_test
