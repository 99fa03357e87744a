// Writing a laid-out chart (plot_chart.h) as a PNG picture through cairo:
// the same frame, ticks, labels, line and markers as the SVG, antialiased,
// text in DejaVu Sans (Debian's default sans-serif font).
//
// Threads: any thread (each call has its own cairo surface). Failure:
// CommandError naming the file when it cannot be written or cairo fails.
#pragma once

#include <filesystem>

#include "tools/orvel/plot_chart.h"

namespace orvel {

void WritePngPlot(const std::filesystem::path& file, const Chart& chart);

}  // namespace orvel
