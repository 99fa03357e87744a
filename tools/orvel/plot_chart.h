// The chart of one archive series, laid out in pixels and ready for a writer
// (svg_plot, png_plot): where the frame, the ticks, the labels and the titles
// go, and the line itself, split at gaps and thinned to at most two points
// per pixel column.
//
// Gaps: the line is broken between two neighbouring values that lie further
// apart than both five times the median interval of the series and two pixel
// columns of the chart, and at every value that is missing (NaN or infinite).
// So a week of minute values with an hour missing shows a hole, jitter in a
// logger's clock does not, and no hole narrower than the eye can see is drawn.
// A run of a single value has no line to draw; it gets a marker.
//
// Thinning: within a run, the values that fall into one pixel column become
// that column's lowest and highest value, in time order. Every spike stays
// visible and 250,000 values make about as many points as the chart is wide.
//
// Threads: any thread; no state. Failure: std::bad_alloc only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orvelnet/table/date_time.h"

namespace orvel {

struct PlotPoint {
  ORVELNetLib::DateTime time;
  double value = 0;  // NaN: no value at this moment (breaks the line)
};

struct PlotSize {
  int width = 900;
  int height = 420;
};

inline constexpr PlotSize kMinPlotSize{240, 160};
inline constexpr PlotSize kMaxPlotSize{10000, 10000};

// What to draw. Intentionally copyable.
struct ChartRequest {
  std::vector<PlotPoint> points;  // in time order
  // The period of the time axis: the requested one, not the data's.
  ORVELNetLib::DateTime begin;
  ORVELNetLib::DateTime end;
  std::string title;       // above the chart; empty: none
  std::string valueTitle;  // beside the value axis, e.g. "VAL of id 101"
  std::string timeTitle;   // under the time axis, e.g. "local time (UTC+01:00)"
  PlotSize size;
};

struct Pixel {
  double x = 0;
  double y = 0;
};

struct Box {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

// A tick on one axis: where it sits along the axis (x for the time axis, y
// for the value axis), and its label lines with the anchor of their middle
// (time axis) or right end (value axis), already moved inside the picture.
struct AxisTick {
  double position = 0;
  std::vector<std::string> lines;
  Pixel anchor;  // of the first line; further lines go below it
};

inline constexpr double kFontSize = 12;
inline constexpr double kTitleFontSize = 15;
inline constexpr double kLineHeight = 14;

// Intentionally copyable.
struct Chart {
  PlotSize size;
  Box frame;  // the axes' box; the line keeps a margin inside it
  std::string title;
  Pixel titleAnchor;  // middle of the baseline
  std::string valueTitle;
  Pixel valueTitleAnchor;  // middle of the baseline, turned 90 degrees to the left
  std::string timeTitle;
  Pixel timeTitleAnchor;  // middle of the baseline
  std::vector<AxisTick> timeTicks;
  std::vector<AxisTick> valueTicks;
  std::vector<std::vector<Pixel>> runs;  // each at least two points, in time order
  std::vector<Pixel> markers;            // values alone between gaps
  std::string note;                      // e.g. "no values in this period"; empty: none
  std::size_t valueCount = 0;            // values drawn, before thinning
};

// Lays out the chart. A period of zero length is widened to a minute either
// side. Values outside the period are left out. The size is clamped to
// kMinPlotSize..kMaxPlotSize.
Chart LayoutChart(const ChartRequest& request);

// The width of `text` at `fontSize` as the layout assumes it (a generous
// average advance, so that labels kept inside by the layout stay inside in
// the fonts a viewer picks).
double EstimatedTextWidth(const std::string& text, double fontSize);

}  // namespace orvel
