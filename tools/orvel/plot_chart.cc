#include "tools/orvel/plot_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tools/orvel/plot_ticks.h"

namespace orvel {
namespace {

using ORVELNetLib::DateTime;

constexpr std::int64_t kTicksPerMinute = 60 * DateTime::kTicksPerSecond;
// Room between the frame and the line.
constexpr double kMargin = 10;
// Between tick labels on the time axis, as a label width.
constexpr double kTimeLabelPitch = 84;
constexpr double kValueLabelPitch = 40;
// A hole wider than this many median intervals is a gap.
constexpr double kGapIntervals = 5;
// ... and wider than this many pixel columns.
constexpr double kGapColumns = 2;
// An average advance per character that DejaVu Sans, Liberation Sans and
// Arial all stay below for digits and most letters.
constexpr double kAdvancePerEm = 0.64;

std::size_t CodePoints(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// `text` cut at a character boundary with "..." so that it fits `width`.
std::string Fit(const std::string& text, double fontSize, double width) {
  if (EstimatedTextWidth(text, fontSize) <= width) return text;
  std::string cut = text;
  while (!cut.empty() && EstimatedTextWidth(cut + "...", fontSize) > width) {
    // One whole character: its continuation bytes, then its first byte.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty()) cut.pop_back();
  }
  return cut + "...";
}

// Collects one run of the line while thinning it column by column.
class RunBuilder {
 public:
  RunBuilder(Chart& chart, double columnTicks) : chart_(chart), columnTicks_(columnTicks) {}

  void Add(double ticksFromBegin, Pixel at) {
    const auto column = static_cast<std::int64_t>(std::floor(ticksFromBegin / columnTicks_));
    if (!hasColumn_ || column != column_) {
      FlushColumn();
      hasColumn_ = true;
      column_ = column;
      low_ = high_ = at;
      lowFirst_ = true;
      ++columns_;
      return;
    }
    // Screen y grows downward: the highest value has the smallest y.
    if (at.y > low_.y) {
      low_ = at;
      lowFirst_ = false;
    }
    if (at.y < high_.y) {
      high_ = at;
      lowFirst_ = true;
    }
  }

  void EndRun() {
    FlushColumn();
    if (columns_ == 1) {
      // Nothing to draw a line along: mark the values instead.
      chart_.markers.insert(chart_.markers.end(), run_.begin(), run_.end());
    } else if (run_.size() >= 2) {
      chart_.runs.push_back(std::move(run_));
    }
    run_.clear();
    columns_ = 0;
  }

 private:
  void FlushColumn() {
    if (!hasColumn_) return;
    hasColumn_ = false;
    const bool same = low_.x == high_.x && low_.y == high_.y;
    if (same) {
      run_.push_back(low_);
    } else if (lowFirst_) {
      run_.push_back(low_);
      run_.push_back(high_);
    } else {
      run_.push_back(high_);
      run_.push_back(low_);
    }
  }

  Chart& chart_;
  double columnTicks_;
  std::vector<Pixel> run_;
  std::size_t columns_ = 0;
  bool hasColumn_ = false;
  std::int64_t column_ = 0;
  Pixel low_;
  Pixel high_;
  bool lowFirst_ = true;  // whether low_ came before high_
};

// Where the chart's times and values go in the picture.
struct Scale {
  std::int64_t begin = 0;  // ticks of the period's ends
  std::int64_t end = 0;
  double low = 0;  // the values' range
  double high = 0;
  double dataLeft = 0;  // the data's box inside the frame's margin
  double dataRight = 0;
  double dataTop = 0;
  double dataBottom = 0;

  double Span() const { return static_cast<double>(end - begin); }
  double X(std::int64_t ticks) const {
    return dataLeft + static_cast<double>(ticks - begin) / Span() * (dataRight - dataLeft);
  }
  double Y(double value) const {
    return dataBottom - (value - low) / (high - low) * (dataBottom - dataTop);
  }
};

// The request's period, widened by a minute each way when it is a moment.
void SetPeriod(const ChartRequest& request, Scale& scale) {
  scale.begin = request.begin.Ticks();
  scale.end = request.end.Ticks();
  if (scale.end <= scale.begin) {
    scale.begin = std::max(DateTime::kMinTicks, scale.begin - kTicksPerMinute);
    scale.end = std::min(DateTime::kMaxTicks, scale.end + kTicksPerMinute);
  }
}

// The points inside the period, in time order.
std::vector<PlotPoint> PointsInPeriod(const ChartRequest& request, const Scale& scale) {
  std::vector<PlotPoint> points;
  points.reserve(request.points.size());
  for (const PlotPoint& point : request.points) {
    if (point.time.Ticks() >= scale.begin && point.time.Ticks() <= scale.end) {
      points.push_back(point);
    }
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const PlotPoint& a, const PlotPoint& b) { return a.time < b.time; });
  return points;
}

// The range of the finite values, counted into the chart.
void SetValueRange(const std::vector<PlotPoint>& points, Chart& chart, Scale& scale) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const PlotPoint& point : points) {
    if (!std::isfinite(point.value)) continue;
    low = std::min(low, point.value);
    high = std::max(high, point.value);
    ++chart.valueCount;
  }
  if (chart.valueCount > 0 && high == low) {
    // A flat line sits in the middle of a band around its value.
    const double pad = low != 0 ? std::fabs(low) * 0.1 : 1;
    low -= pad;
    high += pad;
  }
  scale.low = low;
  scale.high = high;
}

// The frame, the titles and the value axis's ticks.
void LayoutFrame(const ChartRequest& request, Chart& chart, Scale& scale) {
  const double width = chart.size.width;
  const double height = chart.size.height;
  // Vertical layout: title, frame, two lines of time labels, time title.
  chart.title = Fit(request.title, kTitleFontSize, width - 20);
  chart.titleAnchor = {width / 2, 26};
  // Frame edges in the middle of a pixel, so that a one-pixel stroke is sharp.
  chart.frame.top = chart.title.empty() ? 16.5 : 44.5;
  chart.frame.bottom = height - 61.5;
  scale.dataTop = chart.frame.top + kMargin;
  scale.dataBottom = chart.frame.bottom - kMargin;

  ValueTicks valueTicks;
  double labelWidth = 0;
  if (chart.valueCount > 0) {
    const int maxTicks = static_cast<int>((scale.dataBottom - scale.dataTop) / kValueLabelPitch);
    valueTicks = RoundValueTicks(scale.low, scale.high, maxTicks);
    for (const std::string& label : valueTicks.labels) {
      labelWidth = std::max(labelWidth, EstimatedTextWidth(label, kFontSize));
    }
  }
  // Horizontal layout: value title, value labels, frame.
  chart.frame.left = std::floor(std::min(width / 2, 30 + labelWidth + 10)) + 0.5;
  chart.frame.right = width - 19.5;
  scale.dataLeft = chart.frame.left + kMargin;
  scale.dataRight = chart.frame.right - kMargin;

  const double middleY = (chart.frame.top + chart.frame.bottom) / 2;
  chart.valueTitle = Fit(request.valueTitle, kFontSize, chart.frame.bottom - chart.frame.top);
  chart.valueTitleAnchor = {18, middleY};
  chart.timeTitle = Fit(request.timeTitle, kFontSize, width - 20);
  chart.timeTitleAnchor = {(chart.frame.left + chart.frame.right) / 2, height - 10};

  for (std::size_t i = 0; i < valueTicks.values.size(); ++i) {
    const double at = scale.Y(valueTicks.values[i]);
    chart.valueTicks.push_back({at, {valueTicks.labels[i]}, {chart.frame.left - 8, at + 4}});
  }
}

// The time axis's ticks, each label clear of the one before it.
void AddTimeTicks(const Scale& scale, Chart& chart) {
  const double width = chart.size.width;
  const int maxTimeTicks =
      static_cast<int>((scale.dataRight - scale.dataLeft) / kTimeLabelPitch) + 1;
  double lastRight = -std::numeric_limits<double>::infinity();
  for (TimeTick& tick : CalendarTicks(DateTime(scale.begin), DateTime(scale.end), maxTimeTicks)) {
    const double at = scale.X(tick.at.Ticks());
    double labelSpan = 0;
    for (const std::string& line : tick.lines) {
      labelSpan = std::max(labelSpan, EstimatedTextWidth(line, kFontSize));
    }
    // Inside the picture, and clear of the label before it.
    const double middle = std::clamp(at, labelSpan / 2 + 2, width - labelSpan / 2 - 2);
    AxisTick axisTick{at, std::move(tick.lines), {middle, chart.frame.bottom + 18}};
    if (middle - labelSpan / 2 < lastRight + 6) {
      axisTick.lines.clear();
    } else {
      lastRight = middle + labelSpan / 2;
    }
    chart.timeTicks.push_back(std::move(axisTick));
  }
}

// The line through the points, broken at gaps (see the header) and at
// values that are not finite.
void AddLine(const std::vector<PlotPoint>& points, const Scale& scale, Chart& chart) {
  std::vector<std::int64_t> intervals;
  intervals.reserve(points.size());
  for (std::size_t i = 1; i < points.size(); ++i) {
    intervals.push_back(points[i].time.Ticks() - points[i - 1].time.Ticks());
  }
  const double columnTicks = scale.Span() / (scale.dataRight - scale.dataLeft);
  double gapTicks = kGapColumns * columnTicks;
  if (!intervals.empty()) {
    const auto median = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), median, intervals.end());
    gapTicks = std::max(gapTicks, kGapIntervals * static_cast<double>(*median));
  }

  RunBuilder builder(chart, columnTicks);
  bool havePrevious = false;
  std::int64_t previous = 0;
  for (const PlotPoint& point : points) {
    const std::int64_t at = point.time.Ticks();
    if (!std::isfinite(point.value)) {
      builder.EndRun();
      havePrevious = false;
      continue;
    }
    if (havePrevious && static_cast<double>(at - previous) > gapTicks) builder.EndRun();
    builder.Add(static_cast<double>(at - scale.begin), {scale.X(at), scale.Y(point.value)});
    previous = at;
    havePrevious = true;
  }
  builder.EndRun();
}

}  // namespace

double EstimatedTextWidth(const std::string& text, double fontSize) {
  return static_cast<double>(CodePoints(text)) * fontSize * kAdvancePerEm;
}

Chart LayoutChart(const ChartRequest& request) {
  Chart chart;
  chart.size.width = std::clamp(request.size.width, kMinPlotSize.width, kMaxPlotSize.width);
  chart.size.height = std::clamp(request.size.height, kMinPlotSize.height, kMaxPlotSize.height);
  Scale scale;
  SetPeriod(request, scale);
  const std::vector<PlotPoint> points = PointsInPeriod(request, scale);
  SetValueRange(points, chart, scale);
  LayoutFrame(request, chart, scale);
  AddTimeTicks(scale, chart);
  if (chart.valueCount == 0) {
    chart.note = "no values in this period";
    return chart;
  }
  AddLine(points, scale, chart);
  return chart;
}

}  // namespace orvel
