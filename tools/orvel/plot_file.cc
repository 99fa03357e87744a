/*
 * Checks the options that shape a chart file and writes the finished chart to disk. The ending of
 * the file name picks the format: PNG goes to WritePngPlot, while SVG text is built in memory and
 * written here through stdio. Bad names and sizes end in UsageError, a failed open, write or close
 * in CommandError.
 */
#include "tools/orvel/plot_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "tools/orvel/command_error.h"
#include "tools/orvel/png_plot.h"
#include "tools/orvel/svg_plot.h"

namespace orvel {
namespace {

// The length check has to come first: a text shorter than the ending would otherwise put the start
// iterator before text.begin().
bool EndsWithNoCase(const std::string& text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(),
                    text.end() - static_cast<std::ptrdiff_t>(ending.size()), [](char a, char b) {
                      // tolower is undefined for negative values other than EOF, which a plain
                      // char may hold for bytes above 0x7F.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

bool ReadPixels(std::string_view text, int low, int high, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number in range: "900" passes, "900px" stops before the end, " 900"
  // and "+900" do not parse, and a number too large for int sets ec.
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

PlotFormat PlotFormatOf(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (EndsWithNoCase(name, ".png")) return PlotFormat::Png;
  if (EndsWithNoCase(name, ".svg")) return PlotFormat::Svg;
  throw UsageError("--plot " + file.string() + ": the file name must end in .svg or .png");
}

PlotSize ParsePlotSize(std::string_view text) {
  const std::size_t cross = text.find('x');
  PlotSize size;
  if (cross == std::string_view::npos ||
      !ReadPixels(text.substr(0, cross), kMinPlotSize.width, kMaxPlotSize.width, size.width) ||
      !ReadPixels(text.substr(cross + 1), kMinPlotSize.height, kMaxPlotSize.height, size.height)) {
    throw UsageError(
        "--size " + std::string(text) + ": expected WIDTHxHEIGHT in pixels, from " +
        std::to_string(kMinPlotSize.width) + "x" + std::to_string(kMinPlotSize.height) + " to " +
        std::to_string(kMaxPlotSize.width) + "x" + std::to_string(kMaxPlotSize.height));
  }
  return size;
}

std::string LocalTimeAxisTitle() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (localtime_r(&now, &parts) == nullptr) return "local time";
  const long offset = parts.tm_gmtoff;
  const std::string zone = parts.tm_zone != nullptr ? parts.tm_zone : "";
  if (offset == 0 && (zone.empty() || zone == "UTC" || zone == "GMT")) return "local time (UTC)";
  char text[48];
  // The sign is printed apart from the size: -12600 seconds gives 210 minutes and so "UTC-03:30".
  const long minutes = std::labs(offset) / 60;
  std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return "local time (" + (zone.empty() ? std::string() : zone + ", ") + text + ")";
}

void WritePlot(const std::filesystem::path& file, const Chart& chart) {
  if (PlotFormatOf(file) == PlotFormat::Png) {
    WritePngPlot(file, chart);
    return;
  }
  // The text is complete before fopen, whose "wb" empties an existing file.
  const std::string text = SvgText(chart);
  // stdio, not a stream: a failed write or close leaves its reason in errno.
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) throw CommandError(CannotText("write", file, errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fclose may overwrite errno, so the reason for a failed write is kept first.
  const int writeError = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed)
    throw CommandError(CannotText("write", file, written ? errno : writeError));
}

}  // namespace orvel
