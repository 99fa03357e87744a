// A chart file as `orvel range --plot FILE` writes it: SVG or PNG by the
// file's name, and the options that shape it (--size WxH) and label it (the
// time zone of the time axis).
//
// Threads: any thread. Failure: UsageError for a bad size or file name,
// CommandError when the file cannot be written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tools/orvel/plot_chart.h"

namespace orvel {

enum class PlotFormat { Svg, Png };

// By the name's ending, ".svg" or ".png" in any case; other names throw
// UsageError (a chart written in a format the name does not say is a trap).
PlotFormat PlotFormatOf(const std::filesystem::path& file);

// "WIDTHxHEIGHT" in pixels, each within kMinPlotSize..kMaxPlotSize.
PlotSize ParsePlotSize(std::string_view text);

// The time axis's title for local times: the zone's name and today's offset,
// which the library applies to every date ("local time (CET, UTC+01:00)").
std::string LocalTimeAxisTitle();

// Writes the chart in the format PlotFormatOf gives.
void WritePlot(const std::filesystem::path& file, const Chart& chart);

}  // namespace orvel
