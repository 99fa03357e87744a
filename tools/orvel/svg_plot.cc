#include "tools/orvel/svg_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/orvel/command_error.h"
#include "tools/orvel/time_text.h"

namespace orvel {
namespace {

constexpr double kWidth = 900;
constexpr double kHeight = 420;
constexpr double kLeft = 80;
constexpr double kRight = 30;
constexpr double kTop = 40;
constexpr double kBottom = 60;
constexpr int kTicks = 5;

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

std::string Coordinate(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

std::string SvgPlot(const std::vector<PlotPoint>& points, const std::string& title) {
  const double plotWidth = kWidth - kLeft - kRight;
  const double plotHeight = kHeight - kTop - kBottom;
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kWidth / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">"
      << Escape(title) << "</text>\n"
      << "<g stroke=\"black\" stroke-width=\"1\">"
      << "<line x1=\"" << kLeft << "\" y1=\"" << kTop + plotHeight << "\" x2=\""
      << kLeft + plotWidth << "\" y2=\"" << kTop + plotHeight << "\"/>"
      << "<line x1=\"" << kLeft << "\" y1=\"" << kTop << "\" x2=\"" << kLeft << "\" y2=\""
      << kTop + plotHeight << "\"/></g>\n";

  if (points.empty()) {
    svg << "<text x=\"" << kLeft + plotWidth / 2 << "\" y=\"" << kTop + plotHeight / 2
        << "\" text-anchor=\"middle\">no values</text>\n</svg>\n";
    return svg.str();
  }

  const auto [minIt, maxIt] =
      std::minmax_element(points.begin(), points.end(),
                          [](const PlotPoint& a, const PlotPoint& b) { return a.value < b.value; });
  double low = minIt->value;
  double high = maxIt->value;
  if (high == low) {  // a flat series still gets a visible band
    low -= 1;
    high += 1;
  }
  const double first = static_cast<double>(points.front().time.Ticks());
  double last = static_cast<double>(points.back().time.Ticks());
  const double span = last > first ? last - first : 1;

  auto x = [&](ORVELNetLib::DateTime t) {
    return kLeft + (static_cast<double>(t.Ticks()) - first) / span * plotWidth;
  };
  auto y = [&](double v) { return kTop + (high - v) / (high - low) * plotHeight; };

  // Ticks and labels.
  svg << "<g stroke=\"#ddd\">";
  for (int i = 0; i <= kTicks; ++i) {
    const double yy = kTop + plotHeight * i / kTicks;
    svg << "<line x1=\"" << kLeft << "\" y1=\"" << Coordinate(yy) << "\" x2=\"" << kLeft + plotWidth
        << "\" y2=\"" << Coordinate(yy) << "\"/>";
  }
  svg << "</g>\n<g text-anchor=\"end\">";
  for (int i = 0; i <= kTicks; ++i) {
    const double value = high - (high - low) * i / kTicks;
    svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << Coordinate(kTop + plotHeight * i / kTicks + 4)
        << "\">" << Number(value) << "</text>";
  }
  svg << "</g>\n<g text-anchor=\"middle\">";
  for (int i = 0; i <= kTicks; ++i) {
    const double ticks = first + span * i / kTicks;
    const auto when = ORVELNetLib::DateTime(static_cast<std::int64_t>(std::llround(ticks)));
    const std::string label = FormatDateTime(when);
    const double xx = kLeft + plotWidth * i / kTicks;
    svg << "<text x=\"" << Coordinate(xx) << "\" y=\"" << kTop + plotHeight + 18 << "\">"
        << label.substr(0, 10) << "</text><text x=\"" << Coordinate(xx) << "\" y=\""
        << kTop + plotHeight + 34 << "\">" << label.substr(11, 8) << "</text>";
  }
  svg << "</g>\n";

  svg << "<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" points=\"";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) svg << ' ';
    svg << Coordinate(x(points[i].time)) << ',' << Coordinate(y(points[i].value));
  }
  svg << "\"/>\n</svg>\n";
  return svg.str();
}

void WriteSvgPlot(const std::filesystem::path& file, const std::vector<PlotPoint>& points,
                  const std::string& title) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw CommandError("cannot write " + file.string() + ": " + std::strerror(errno));
  out << SvgPlot(points, title);
  out.close();
  if (!out) throw CommandError("cannot write " + file.string());
}

}  // namespace orvel
