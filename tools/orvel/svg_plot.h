// Drawing one archive series as an SVG line chart: a polyline over time with
// axes, tick labels and a title. Plain SVG 1.1 text, no library needed.
//
// Threads: any thread. Failure: CommandError when the file cannot be written.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "orvelnet/table/date_time.h"

namespace orvel {

struct PlotPoint {
  ORVELNetLib::DateTime time;
  double value = 0;
};

// The chart as SVG text. An empty series gives axes and "no values".
std::string SvgPlot(const std::vector<PlotPoint>& points, const std::string& title);

void WriteSvgPlot(const std::filesystem::path& file, const std::vector<PlotPoint>& points,
                  const std::string& title);

}  // namespace orvel
