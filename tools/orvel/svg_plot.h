// Writing a laid-out chart (plot_chart.h) as SVG 1.1 text: plain elements a
// browser, an editor or rsvg shows alike, one path for the line (a subpath per
// run between gaps) and a circle per lone value.
//
// Threads: any thread. Failure: std::bad_alloc only.
#pragma once

#include <string>

#include "tools/orvel/plot_chart.h"

namespace orvel {

std::string SvgText(const Chart& chart);

}  // namespace orvel
