// The chart of `orvel range --plot`: its ticks, its layout, the line split at
// gaps and thinned per pixel column, and the SVG and PNG files, checked on
// the plot model and through the binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/plot_chart.h"
#include "tools/orvel/plot_file.h"
#include "tools/orvel/plot_ticks.h"
#include "tools/orvel/svg_plot.h"

namespace orvel_test {
namespace {

using orvel::Chart;
using orvel::ChartRequest;
using orvel::PlotPoint;
using ORVELNetLib::DateTime;

// Because this is 64-bit, a product such as i * kMinute in Minutes is computed in 64 bits although
// i is an int.
constexpr std::int64_t kMinute = 60 * DateTime::kTicksPerSecond;

DateTime At(int year, int month, int day, int hour = 0, int minute = 0) {
  return DateTime::FromParts(year, month, day, hour, minute);
}

// Minute values from `begin`, `count` of them, following `value(i)`.
template <typename Value>
std::vector<PlotPoint> Minutes(DateTime begin, int count, Value value) {
  // The points come out in time order, exactly one minute apart, so an index doubles as the minute
  // of the period: index 600 from midnight is 10:00. A count of 0 gives an empty list.
  std::vector<PlotPoint> points;
  for (int i = 0; i < count; ++i) {
    points.push_back({DateTime(begin.Ticks() + i * kMinute), static_cast<double>(value(i))});
  }
  return points;
}

// The size stays at the ChartRequest default; a test that depends on the size sets it afterwards.
// The three texts are fixed because the layout tests care about positions, not wording.
ChartRequest Request(std::vector<PlotPoint> points, DateTime begin, DateTime end) {
  ChartRequest request;
  request.points = std::move(points);
  request.begin = begin;
  request.end = end;
  request.title = "a title";
  request.valueTitle = "VAL of id 1";
  request.timeTitle = "local time (UTC)";
  return request;
}

// Counts the points on lines only. Values drawn as markers are not in runs, so this total can be
// compared with the M and L commands of the series path.
std::size_t PointCount(const Chart& chart) {
  std::size_t count = 0;
  for (const auto& run : chart.runs) count += run.size();
  return count;
}

// The d attribute of the SVG's series path, or "" without one.
std::string SeriesPath(const std::string& svg) {
  const auto path = svg.find("<path class=\"series\"");
  if (path == std::string::npos) return "";
  // The 4 skips the four characters of the search text itself, leaving the index of the first
  // character of the value. The leading space keeps an attribute that merely ends in d, such as
  // id, from matching. The path must have a d attribute.
  const auto d = svg.find(" d=\"", path) + 4;
  return svg.substr(d, svg.find('"', d) - d);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// --- ticks ---

struct ValueTickCase {
  double low, high;
  // A target rather than a hard limit for value ticks: the range 0.1 to 0.9 asks for 2 and expects
  // 4, because a step of 0.5 would leave a single tick.
  int maxTicks;
  std::vector<std::string> labels;
};

// The labels of one axis share the decimals that the step needs, so zero reads "0.000" beside a
// step of 0.002, and "0" beside a step of 500.
TEST(PlotTicks, ValueTicksSitOnRoundNumbersWithinTheRange) {
  const ValueTickCase cases[] = {
      {0.13, 9.7, 5, {"2", "4", "6", "8"}},
      {14.6, 25.4, 8, {"16", "18", "20", "22", "24"}},
      {-0.003, 0.0041, 6, {"-0.002", "0.000", "0.002", "0.004"}},
      {-47, 1203, 6, {"0", "500", "1000"}},
      // A round step too coarse for two ticks gives way to a finer one.
      {0.1, 0.9, 2, {"0.2", "0.4", "0.6", "0.8"}},
      {19.5, 21.5, 5, {"19.5", "20.0", "20.5", "21.0", "21.5"}},
      {1e12, 1e12 + 4e10, 4, {"1e+12", "1.01e+12", "1.02e+12", "1.03e+12", "1.04e+12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
    const orvel::ValueTicks ticks = orvel::RoundValueTicks(c.low, c.high, c.maxTicks);
    EXPECT_EQ(ticks.labels, c.labels);
    ASSERT_EQ(ticks.values.size(), ticks.labels.size());
    for (std::size_t i = 0; i < ticks.values.size(); ++i) {
      // The bounds are compared without a tolerance. In the 19.5 to 21.5 case both ends are ticks
      // themselves, so a tick that rounding pushed past an end would fail here.
      EXPECT_GE(ticks.values[i], c.low);
      EXPECT_LE(ticks.values[i], c.high);
      if (i == 0) continue;
      // The tolerance scales with the step because the cases run from steps of 0.002 to steps of
      // 1e10; no fixed tolerance would suit both.
      EXPECT_NEAR(ticks.values[i] - ticks.values[i - 1], ticks.step, ticks.step * 1e-9);
    }
  }
}

struct TimeTickCase {
  const char* name;
  DateTime begin, end;
  // A hard limit here, unlike for value ticks. From 10:17 to 12:00 with 8 allowed, ten-minute
  // steps would need 11 ticks, so quarter hours with 7 are expected.
  int maxTicks;
  std::vector<std::vector<std::string>> lines;  // of the first ticks
  // The total over the whole period, with both ends included when they fall on a boundary: March 4
  // to March 11 has 8 midnights, not 7.
  std::size_t count;
};

// Each expected tick lists its label lines from top to bottom. The second line, a date or a year,
// appears on the first tick and again only where it changes, as at midnight on New Year's Eve.
TEST(PlotTicks, TimeTicksFallOnCalendarBoundaries) {
  const TimeTickCase cases[] = {
      {"a week: midnights",
       At(2024, 3, 4),
       At(2024, 3, 11),
       10,
       {{"Mar 4", "2024"}, {"Mar 5"}, {"Mar 6"}},
       8},
      {"a day: every three hours, the date where it changes",
       At(2024, 3, 5),
       At(2024, 3, 6),
       9,
       {{"00:00", "2024-03-05"}, {"03:00"}, {"06:00"}},
       9},
      {"an odd start: the first whole quarter hour",
       At(2024, 3, 5, 10, 17),
       At(2024, 3, 5, 12),
       8,
       {{"10:30", "2024-03-05"}, {"10:45"}, {"11:00"}},
       7},
      {"over midnight",
       At(2024, 12, 31, 22),
       At(2025, 1, 1, 2),
       5,
       {{"22:00", "2024-12-31"}, {"23:00"}, {"00:00", "2025-01-01"}},
       5},
      {"a year: every other month, the year where it changes",
       At(2024, 1, 1),
       At(2025, 1, 1),
       10,
       {{"Jan", "2024"}, {"Mar"}, {"May"}},
       7},
      {"two months: Mondays",
       At(2024, 3, 1),
       At(2024, 5, 1),
       10,
       {{"Mar 4", "2024"}, {"Mar 11"}, {"Mar 18"}},
       9},
      {"decades: years divisible by five",
       At(1993, 6, 1),
       At(2024, 1, 1),
       8,
       {{"1995"}, {"2000"}, {"2005"}},
       6},
      {"seconds",
       At(2024, 3, 5, 12, 0),
       At(2024, 3, 5, 12, 1),
       7,
       {{"12:00:00", "2024-03-05"}, {"12:00:10"}, {"12:00:20"}},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ticks = orvel::CalendarTicks(c.begin, c.end, c.maxTicks);
    EXPECT_EQ(ticks.size(), c.count);
    EXPECT_LE(ticks.size(), static_cast<std::size_t>(c.maxTicks));
    // The count check above does not stop the test, so the loop also guards against a result
    // shorter than the expected lines.
    for (std::size_t i = 0; i < c.lines.size() && i < ticks.size(); ++i) {
      EXPECT_EQ(ticks[i].lines, c.lines[i]) << "tick " << i;
    }
    // This covers the whole result, including the later ticks whose labels are not listed in the
    // case.
    for (const auto& tick : ticks) {
      EXPECT_GE(tick.at, c.begin);
      EXPECT_LE(tick.at, c.end);
    }
  }
}

// --- layout ---

TEST(PlotChart, TheTimeAxisSpansTheRequestedPeriodNotTheData) {
  // Values from 06:00 to 08:00 in a chart of the whole day.
  const Chart chart =
      LayoutChart(Request(Minutes(At(2024, 3, 5, 6), 121, [](int i) { return i % 7; }),
                          At(2024, 3, 5), At(2024, 3, 6)));
  ASSERT_EQ(chart.runs.size(), 1u);
  const double left = chart.frame.left;
  const double width = chart.frame.right - chart.frame.left;
  // 06:00 is 6/24 of the day, and the last of the 121 values falls at 08:00, which is 8/24. The
  // tolerance of 0.02 leaves room for the margin between the frame and the line.
  EXPECT_NEAR((chart.runs[0].front().x - left) / width, 0.25, 0.02);
  EXPECT_NEAR((chart.runs[0].back().x - left) / width, 1 / 3.0, 0.02);
  ASSERT_FALSE(chart.timeTicks.empty());
  EXPECT_EQ(chart.timeTicks.front().lines.front(), "00:00");
  EXPECT_EQ(chart.timeTicks.back().lines.front(), "00:00");
  // The last tick is the midnight that ends the period, long after the last value, and it carries
  // the new date as its second line.
  EXPECT_EQ(chart.timeTicks.back().lines.back(), "2024-03-06");
}

TEST(PlotChart, TheLineKeepsAMarginInsideTheFrameAndLabelsStayInThePicture) {
  // Over a week i / 500.0 runs from 0 to about 20 radians, a little over three waves, so the line
  // reaches both extremes and the margins are tested at top and bottom. Values near a million also
  // make the value labels wide.
  ChartRequest request =
      Request(Minutes(At(2024, 3, 4), 7 * 1440, [](int i) { return 1e6 * std::sin(i / 500.0); }),
              At(2024, 3, 4), At(2024, 3, 11));
  request.title = std::string(300, 'T');  // far too long: cut to fit
  // The same request is laid out at a roomy size and a cramped one, where the labels have far less
  // space at the edges.
  for (const orvel::PlotSize size : {orvel::PlotSize{900, 420}, orvel::PlotSize{240, 160}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    request.size = size;
    const Chart chart = LayoutChart(request);
    const auto& frame = chart.frame;
    for (const auto& run : chart.runs) {
      for (const auto& p : run) {
        EXPECT_GE(p.x, frame.left + 5);
        EXPECT_LE(p.x, frame.right - 5);
        EXPECT_GE(p.y, frame.top + 5);
        EXPECT_LE(p.y, frame.bottom - 5);
      }
    }
    for (const auto& tick : chart.timeTicks) {
      for (const auto& line : tick.lines) {
        // Time labels are centred on their anchor, so half of the estimated width lies on each
        // side and both picture edges need checking.
        const double half = orvel::EstimatedTextWidth(line, orvel::kFontSize) / 2;
        EXPECT_GE(tick.anchor.x - half, 0) << line;
        EXPECT_LE(tick.anchor.x + half, size.width) << line;
      }
    }
    EXPECT_FALSE(chart.valueTicks.empty());
    for (const auto& tick : chart.valueTicks) {
      // Value labels end at their anchor, so the full width extends to the left and only the left
      // edge matters.
      EXPECT_GE(tick.anchor.x - orvel::EstimatedTextWidth(tick.lines[0], orvel::kFontSize), 0);
    }
    EXPECT_LE(orvel::EstimatedTextWidth(chart.title, orvel::kTitleFontSize), size.width);
    // The ending shows that the 300 letters were shortened visibly; the width check alone would
    // also accept an empty title.
    EXPECT_EQ(chart.title.substr(chart.title.size() - 3), "...");
  }
}

// Each case names the number of unbroken runs expected over one day. The cases separate the
// reasons for a break, a wide hole or an unusable value, from irregularities that must not break
// the line.
TEST(PlotChart, GapsAreLeftOpenButClockJitterIsNot) {
  const DateTime day = At(2024, 3, 5);
  const DateTime next = At(2024, 3, 6);
  struct Case {
    const char* name;
    std::vector<PlotPoint> points;
    std::size_t runs;
  };
  std::vector<Case> cases;
  {
    auto points = Minutes(day, 1440, [](int i) { return i % 13; });
    // Indexes are minutes since midnight, so 600 to 779 go and the neighbours that remain are
    // 09:59 and 13:00.
    points.erase(points.begin() + 600, points.begin() + 780);  // 10:00 to 13:00 missing
    cases.push_back({"three hours missing", points, 2});
  }
  {
    auto points = Minutes(day, 1440, [](int i) { return i % 13; });
    // Values 299 and 303 remain, four minutes apart instead of one. At the scale of a whole day
    // that must still be one run.
    points.erase(points.begin() + 300, points.begin() + 303);  // three minutes: narrower
    cases.push_back({"a hole narrower than two pixel columns", points, 1});
  }
  {
    auto points = Minutes(day, 1440, [](int i) { return i % 13; });
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Intervals inside the series become 25, 60 or 95 seconds: the step from +20 to -15 shortens
      // a minute by 35 seconds and the reverse lengthens it. None is negative, so the points stay
      // in time order.
      const std::int64_t jitter = (i % 3 == 0 ? 20 : -15) * DateTime::kTicksPerSecond;
      // The first and last values keep their exact times, so the series still starts at 00:00 and
      // ends at 23:59.
      points[i].time = DateTime(points[i].time.Ticks() + (i > 0 && i < 1439 ? jitter : 0));
    }
    cases.push_back({"a logger clock off by seconds", points, 1});
  }
  {
    auto points = Minutes(day, 1440, [](int i) { return i % 13; });
    points[700].value = std::numeric_limits<double>::quiet_NaN();  // a null value
    // Two unusable values cut the day into three runs, 0 to 699, 701 to 899 and 901 to 1439. The
    // interval left around each is only two minutes, less than the hole that stays closed above,
    // so the value itself must cause the break.
    points[900].value = std::numeric_limits<double>::infinity();
    cases.push_back({"missing values", points, 3});
  }
  {
    // Hourly values with two six-hour holes: five times the median interval.
    std::vector<PlotPoint> points;
    // The runs are hours 0 to 3, 9 to 11 and 17 to 23. Most neighbours are an hour apart, which
    // must not count as a gap although it spans many pixels.
    for (int h : {0, 1, 2, 3, 9, 10, 11, 17, 18, 19, 20, 21, 22, 23}) {
      points.push_back({At(2024, 3, 5, h), static_cast<double>(h)});
    }
    cases.push_back({"sparse values with holes", points, 3});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Chart chart = LayoutChart(Request(c.points, day, next));
    EXPECT_EQ(chart.runs.size(), c.runs);
    EXPECT_TRUE(chart.markers.empty());
    const std::string path = SeriesPath(orvel::SvgText(chart));
    EXPECT_EQ(CountOf(path, "M"), c.runs);
    // Every point gives exactly one command: M for the first of a run, L for the rest.
    EXPECT_EQ(CountOf(path, "M") + CountOf(path, "L"), PointCount(chart));
    // A run never bridges a gap: neighbours in a run lie closer than the hole.
    for (const auto& run : chart.runs) {
      for (std::size_t i = 1; i < run.size(); ++i) {
        // A fifth of the frame is about 4.8 hours of this day, well above the hourly spacing and
        // below the six-hour holes, which take about a quarter.
        EXPECT_LT(run[i].x - run[i - 1].x, 0.2 * (chart.frame.right - chart.frame.left));
      }
    }
  }
}

TEST(PlotChart, ALoneValueGetsAMarker) {
  const DateTime day = At(2024, 3, 5);
  // Noon is the middle of the day. One value has no range of its own, so the layout has to widen
  // the value axis around 7.5, which puts the marker at mid-height.
  const Chart one = LayoutChart(Request({{At(2024, 3, 5, 12), 7.5}}, day, At(2024, 3, 6)));
  EXPECT_TRUE(one.runs.empty());
  ASSERT_EQ(one.markers.size(), 1u);
  const double middleX = (one.frame.left + one.frame.right) / 2;
  const double middleY = (one.frame.top + one.frame.bottom) / 2;
  EXPECT_NEAR(one.markers[0].x, middleX, 1);
  EXPECT_NEAR(one.markers[0].y, middleY, 1);
  EXPECT_FALSE(one.valueTicks.empty());
  const std::string svg = orvel::SvgText(one);
  EXPECT_EQ(CountOf(svg, "<circle"), 1u);
  // No run means no series path at all, which SeriesPath reports as an empty string.
  EXPECT_EQ(SeriesPath(svg), "");

  // A value alone between two gaps, beside two runs.
  auto points = Minutes(day, 600, [](int) { return 1.0; });
  // The first stretch ends at 09:59 and the next starts at 18:00, so the value at 14:00 has about
  // four hours of nothing on either side and can join neither run.
  points.push_back({At(2024, 3, 5, 14), 2.0});
  const auto evening = Minutes(At(2024, 3, 5, 18), 300, [](int) { return 3.0; });
  points.insert(points.end(), evening.begin(), evening.end());
  const Chart three = LayoutChart(Request(points, day, At(2024, 3, 6)));
  EXPECT_EQ(three.runs.size(), 2u);
  EXPECT_EQ(three.markers.size(), 1u);

  // A period of no length still draws its one value.
  const Chart instant =
      LayoutChart(Request({{At(2024, 3, 5, 12), 7.5}}, At(2024, 3, 5, 12), At(2024, 3, 5, 12)));
  ASSERT_EQ(instant.markers.size(), 1u);
  // With begin equal to end there is no time span to scale by, so the value is expected in the
  // middle of the frame.
  EXPECT_NEAR(instant.markers[0].x, (instant.frame.left + instant.frame.right) / 2, 1);
}

TEST(PlotChart, AFlatLineRunsThroughTheMiddleBetweenTicks) {
  const Chart chart = LayoutChart(Request(Minutes(At(2024, 3, 5), 1440, [](int) { return 20.5; }),
                                          At(2024, 3, 5), At(2024, 3, 6)));
  ASSERT_EQ(chart.runs.size(), 1u);
  const double middle = (chart.frame.top + chart.frame.bottom) / 2;
  for (const auto& p : chart.runs[0]) EXPECT_NEAR(p.y, middle, 1);
  ASSERT_GE(chart.valueTicks.size(), 2u);
  // Pixel positions grow downwards while value ticks are ordered from low to high, so the last
  // tick, the highest value, has the smaller position.
  EXPECT_LT(chart.valueTicks.back().position, middle);  // a tick above the line
  EXPECT_GT(chart.valueTicks.front().position, middle);
  // One point per column at most: a flat column has no second point.
  EXPECT_LE(PointCount(chart), static_cast<std::size_t>(chart.frame.right - chart.frame.left));
}

TEST(PlotChart, AQuarterMillionValuesMakeASmallFileThatKeepsEverySpike) {
  const DateTime begin = At(2024, 1, 1);
  const int count = 250'000;
  // The period ends exactly on the last value, so the value at index i lies at the fraction i /
  // (count - 1) of the line's width. The spike search below relies on this.
  const DateTime end(begin.Ticks() + (count - 1) * kMinute);
  // Odd indexes become spikes down to -30 and even ones spikes up to 30, so both directions are
  // covered. 249,998 is the last value but one, which tests the final pixel column.
  const std::vector<int> spikes = {12'345, 62'345, 112'345, 162'346, 212'347, 249'998};
  auto points = Minutes(begin, count, [](int i) { return std::sin(i * 0.37) + std::cos(i * 1.1); });
  // The base curve stays between -2 and 2, so the spikes alone set the value range and must land
  // on the top and bottom edges of the plotted area.
  for (int at : spikes) points[at].value = at % 2 == 0 ? 30 : -30;

  const Chart chart = LayoutChart(Request(points, begin, end));
  EXPECT_EQ(chart.valueCount, static_cast<std::size_t>(count));
  const double columns = chart.frame.right - chart.frame.left;
  // Thinning may keep two points per pixel column, enough for its lowest and highest value, so the
  // number of points depends on the width and not on the 250,000 values.
  EXPECT_LE(PointCount(chart), static_cast<std::size_t>(2 * columns + 2));
  ASSERT_EQ(chart.runs.size(), 1u);
  // Each spike is a point of the line, at the spike's value.
  const double top = chart.frame.top + 10;
  // The line's extremes are expected 10 pixels inside the frame; a changed margin in the layout
  // has to be followed here and in the line above.
  const double bottom = chart.frame.bottom - 10;
  for (int at : spikes) {
    const double wanted = at % 2 == 0 ? top : bottom;
    const auto& run = chart.runs[0];
    // A spike counts as found when a point has its height to a hundredth of a pixel and lies
    // within 2 pixels of its place in time. The looser x allows for the point being placed by
    // column.
    const bool found = std::any_of(run.begin(), run.end(), [&](const orvel::Pixel& p) {
      return std::fabs(p.y - wanted) < 0.01 &&
             std::fabs(p.x - run.front().x - (run.back().x - run.front().x) * at / (count - 1)) < 2;
    });
    EXPECT_TRUE(found) << "spike at value " << at;
  }
  EXPECT_LT(orvel::SvgText(chart).size(), 64u * 1024);
}

TEST(PlotChart, AnEmptyPeriodSaysSo) {
  const Chart chart = LayoutChart(Request({}, At(2024, 3, 5), At(2024, 3, 6)));
  EXPECT_EQ(chart.note, "no values in this period");
  EXPECT_TRUE(chart.runs.empty());
  // The axis is still drawn without values, so the reader can see which period was empty.
  EXPECT_FALSE(chart.timeTicks.empty());
  EXPECT_NE(orvel::SvgText(chart).find("no values in this period"), std::string::npos);
}

TEST(PlotFile, SizesAndFileNamesAreCheckedBeforeAnythingIsRead) {
  EXPECT_EQ(orvel::ParsePlotSize("640x300").width, 640);
  EXPECT_EQ(orvel::ParsePlotSize("640x300").height, 300);
  // "64x300" and "640x99999" are well formed and fail on their range; the others fail on their
  // form, or, like "0x0", on having no area.
  for (const char* bad : {"640", "640x", "x300", "640x300x2", "64x300", "640x99999", "-640x300",
                          "640 x 300", "0x0"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(orvel::ParsePlotSize(bad), orvel::UsageError);
  }
  EXPECT_EQ(orvel::PlotFormatOf("day.PNG"), orvel::PlotFormat::Png);
  // Only the extension of the last path component decides, so the directory named dir.png does not
  // make this a PNG. The case above shows that upper and lower case are equal.
  EXPECT_EQ(orvel::PlotFormatOf("dir.png/day.svg"), orvel::PlotFormat::Svg);
  EXPECT_THROW(orvel::PlotFormatOf("day.pdf"), orvel::UsageError);
  // A bare "png" has no dot and therefore no extension.
  EXPECT_THROW(orvel::PlotFormatOf("png"), orvel::UsageError);
}

// --- through the binary ---

std::string ReadAll(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string, which the callers' size and content
  // checks then report.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the cast a byte above 0x7f could be negative and fill the upper bits with ones. The
    // width 640 is stored as 00 00 02 80, giving 2 * 256 + 128.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

class OrvelPlot : public OrvelCli {};

TEST_F(OrvelPlot, WritesAPngOfTheAskedSize) {
  std::string csv = "ID,DT,VAL\n";
  for (int i = 0; i < 1440; ++i) {
    // 1709596800 is 2024-03-05T00:00:00Z, so the 1440 values fill exactly the day that is plotted.
    csv += "3," + std::to_string(1709596800 + i * 60) + "," + std::to_string(i % 17) + "\n";
  }
  Ok({"write", WriteFile("day.csv", csv).string()});
  const auto png = dir_ / "day.png";
  Ok({"range", "3", "--from", "2024-03-05", "--to", "2024-03-06", "--plot", png.string(), "--size",
      "640x300", "--quiet"});
  const std::string bytes = ReadAll(png);
  // The PNG signature takes 8 bytes and the IHDR chunk 25, so a longer file is safe to index below
  // and holds more than its header.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  // After the signature come the chunk's 4 length bytes and its type at 12. The width follows at
  // 16 and the height at 20, both big-endian.
  EXPECT_EQ(BigEndian32(bytes, 16), 640u);
  EXPECT_EQ(BigEndian32(bytes, 20), 300u);
}

TEST_F(OrvelPlot, TheSvgCarriesTheTitleAxisTitlesAndCalendarTicks) {
  std::string csv = "ID,DT,VAL\n";
  for (int i = 0; i < 48; ++i) {
    // Hours 0 to 19 and 30 to 47 remain, 20 and 18 values. Two runs give 2 M commands and 18 + 18
    // - ... = 36 L commands.
    if (i >= 20 && i < 30) continue;  // ten hours missing
    csv += "4," + std::to_string(1709596800 + i * 3600) + "," + std::to_string(i) + "\n";
  }
  Ok({"write", WriteFile("hours.csv", csv).string()});
  const auto svg = dir_ / "hours.svg";
  // The title holds characters with a meaning in XML, so it has to arrive escaped in the file.
  Ok({"range", "4", "--from", "2024-03-05", "--to", "2024-03-07", "--plot", svg.string(), "--title",
      "Boiler <4> & co", "--quiet"});
  const std::string text = ReadAll(svg);
  EXPECT_NE(text.find(">Boiler &lt;4&gt; &amp; co</text>"), std::string::npos);
  EXPECT_NE(text.find(">VAL of id 4</text>"), std::string::npos);
  EXPECT_NE(text.find(">local time (UTC)</text>"), std::string::npos);  // the fixture's zone
  EXPECT_NE(text.find(">2024-03-05</text>"), std::string::npos);
  EXPECT_NE(text.find(">2024-03-07</text>"),
            std::string::npos);  // the period's end, not the data's
  EXPECT_NE(text.find(">12:00</text>"), std::string::npos);
  EXPECT_EQ(CountOf(SeriesPath(text), "M"), 2u);
  EXPECT_EQ(CountOf(SeriesPath(text), "L"), 36u);  // 38 values in two runs
}

// With --utc the time axis is UTC: its title and its ticks. A zone half an
// hour off UTC (no tzdata needed) puts local ticks on other labels and the
// evening in UTC on the next local day.
TEST_F(OrvelPlot, WithUtcTheTimeAxisIsUtc) {
  // The POSIX TZ notation counts west of UTC as positive, so -5:30 means five and a half hours
  // ahead of UTC.
  tz_ = "IST-5:30";
  std::string csv = "ID,DT,VAL\n";
  // The end is included: 61 values from 20:00 to 21:00 UTC, which is 01:30 to 02:30 on March 6 in
  // the local zone.
  for (int i = 0; i <= 60; ++i) {
    // From 2024-03-05T20:00:00Z, a value a minute.
    csv += "6," + std::to_string(1709668800 + i * 60) + "," + std::to_string(i % 7) + "\n";
  }
  Ok({"write", WriteFile("hour.csv", csv).string()});
  struct Case {
    std::vector<std::string> extra;
    std::string title;
    std::vector<std::string> shown;
    // These are searched for anywhere in the file, while the shown labels must be a whole text
    // element. That is why the local case excludes ">UTC<" in brackets: its own title contains
    // "UTC+05:30".
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {{"--utc"},
       "UTC",
       {"2024-03-05", "20:00", "20:30", "21:00"},
       {"2024-03-06", "02:00", "local"}},
      {{},
       "local time (IST, UTC+05:30)",
       {"2024-03-06", "01:30", "02:00", "02:30"},
       {"20:30", ">UTC<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto svg = dir_ / "hour.svg";
    std::vector<std::string> args = {
        "range",  "6",          "--from", "2024-03-05T20:00:00Z", "--to", "2024-03-05T21:00:00Z",
        "--plot", svg.string(), "--quiet"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Ok(args);
    const std::string text = ReadAll(svg);
    EXPECT_NE(text.find(">" + c.title + "</text>"), std::string::npos) << text;
    for (const auto& label : c.shown) {
      EXPECT_NE(text.find(">" + label + "</text>"), std::string::npos) << label;
    }
    for (const auto& label : c.absent) EXPECT_EQ(text.find(label), std::string::npos) << label;
    EXPECT_EQ(CountOf(SeriesPath(text), "M"), 1u);
  }
}

TEST_F(OrvelPlot, RefusesABadSizeOrFileNameWithoutReadingTheArchive) {
  // Nothing is written to the archive first, and each command line is valid except for one plot
  // argument. Status 2 with empty output therefore comes from checking the arguments, and no
  // picture file may be left behind.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--plot", (dir_ / "a.pdf").string()},
        std::vector<std::string>{"--plot", (dir_ / "a.svg").string(), "--size", "big"}}) {
    std::vector<std::string> args = {"range", "4", "--from", "2024-03-05", "--to", "2024-03-07"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult result = Orvel(args);
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.svg"));
  }
}

}  // namespace
}  // namespace orvel_test
