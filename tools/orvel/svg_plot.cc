/*
 * Turns a chart whose positions are already worked out into one SVG string. SvgText fixes the
 * paint order: ground and title, grid and frame, labels, then data; SVG draws later elements over
 * earlier ones, so the data lies on top. The helpers append to the same string and close what they
 * open, except the root element, which AddHeader opens and SvgText closes. Titles, labels and the
 * note pass through Escape, and coordinates through Number.
 */
#include "tools/orvel/svg_plot.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace orvel {
namespace {

constexpr std::string_view kLineColour = "#1f77b4";

// Reads the input once, so the ampersand of an entity just written is not escaped again: "a<b & c"
// gives "a&lt;b &amp; c". Bytes of multi-byte UTF-8 characters match no case and pass unchanged. A
// single quote passes too, so the result fits element content and double-quoted attributes only.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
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

// One decimal: a tenth of a pixel is finer than any screen shows.
std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  std::string text = buffer;
  // 12.0 is written as "12" and 12.5 stays. A value such as -0.04 prints as "-0.0", is cut to "-0"
  // here and loses its sign on the next line.
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  if (text == "-0") text = "0";
  return text;
}

// The middle of a pixel, so a one-pixel line covers one pixel.
double Crisp(double value) { return std::floor(value) + 0.5; }

// `attributes` goes in unescaped, so it must be well-formed markup with its own quotes. No line
// break is added; callers that want one append it.
void Text(std::string& svg, Pixel at, const std::string& text, std::string_view attributes = {}) {
  svg += "<text x=\"" + Number(at.x) + "\" y=\"" + Number(at.y) + '"';
  if (!attributes.empty()) {
    svg += ' ';
    svg += attributes;
  }
  svg += '>' + Escape(text) + "</text>";
}

// The document's start: the picture's size, its font, a white ground and
// the title.
void AddHeader(const Chart& chart, std::string& svg) {
  const std::string width = std::to_string(chart.size.width);
  const std::string height = std::to_string(chart.size.height);
  // An XML declaration may stand only at the very start of a document, so this must be the first
  // text appended.
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + ' ' + height +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"" + Number(kFontSize) +
         "\">\n";
  // SVG has no ground of its own; without this rectangle the page behind would show through.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  if (!chart.title.empty()) {
    Text(svg, chart.titleAnchor, chart.title,
         "class=\"title\" text-anchor=\"middle\" font-size=\"" + Number(kTitleFontSize) + '"');
    svg += '\n';
  }
}

// The grid, then the frame and the tick marks over it.
void AddAxes(const Chart& chart, std::string& svg) {
  const Box& frame = chart.frame;
  // One path holds the whole grid, each line starting with its own M. A time tick at 100.3 in a
  // frame from 20 to 300 gives "M100.5,20V300".
  svg += "<path class=\"grid\" fill=\"none\" stroke=\"#e4e4e4\" d=\"";
  for (const AxisTick& tick : chart.timeTicks) {
    svg +=
        'M' + Number(Crisp(tick.position)) + ',' + Number(frame.top) + 'V' + Number(frame.bottom);
  }
  for (const AxisTick& tick : chart.valueTicks) {
    svg +=
        'M' + Number(frame.left) + ',' + Number(Crisp(tick.position)) + 'H' + Number(frame.right);
  }
  svg += "\"/>\n";
  svg += "<rect class=\"frame\" x=\"" + Number(frame.left) + "\" y=\"" + Number(frame.top) +
         "\" width=\"" + Number(frame.right - frame.left) + "\" height=\"" +
         Number(frame.bottom - frame.top) + "\" fill=\"none\" stroke=\"#444\"/>\n";
  svg += "<path class=\"tick-marks\" fill=\"none\" stroke=\"#444\" d=\"";
  for (const AxisTick& tick : chart.timeTicks) {
    // Lower-case commands are relative and y grows downwards, so v5 leaves the frame at its foot
    // and h-5 below leaves it at the left.
    svg += 'M' + Number(Crisp(tick.position)) + ',' + Number(frame.bottom) + "v5";
  }
  for (const AxisTick& tick : chart.valueTicks) {
    svg += 'M' + Number(frame.left) + ',' + Number(Crisp(tick.position)) + "h-5";
  }
  svg += "\"/>\n";
}

// The ticks' labels and the axes' titles.
void AddLabels(const Chart& chart, std::string& svg) {
  svg += "<g class=\"value-labels\" text-anchor=\"end\">";
  for (const AxisTick& tick : chart.valueTicks) {
    for (const std::string& line : tick.lines) Text(svg, tick.anchor, line);
  }
  svg += "</g>\n<g class=\"time-labels\" text-anchor=\"middle\">";
  for (const AxisTick& tick : chart.timeTicks) {
    // A copy, moved down by kLineHeight after each line, so the chart's own anchor stays put.
    Pixel at = tick.anchor;
    for (const std::string& line : tick.lines) {
      Text(svg, at, line);
      at.y += kLineHeight;
    }
  }
  svg += "</g>\n";
  if (!chart.valueTitle.empty()) {
    // The text has no x or y and so sits at the origin, which is first turned and then moved to
    // the anchor. The title thus turns about its own anchor and reads upwards.
    svg += "<text class=\"value-title\" text-anchor=\"middle\" transform=\"translate(" +
           Number(chart.valueTitleAnchor.x) + ',' + Number(chart.valueTitleAnchor.y) +
           ") rotate(-90)\">" + Escape(chart.valueTitle) + "</text>\n";
  }
  if (!chart.timeTitle.empty()) {
    Text(svg, chart.timeTitleAnchor, chart.timeTitle,
         "class=\"time-title\" text-anchor=\"middle\"");
    svg += '\n';
  }
}

// The line, the lone values' markers and the note.
void AddData(const Chart& chart, std::string& svg) {
  const Box& frame = chart.frame;
  if (!chart.runs.empty()) {
    svg += "<path class=\"series\" fill=\"none\" stroke=\"";
    svg += kLineColour;
    // Round joins keep a sharp spike from growing a mitred tip beyond its value.
    svg += "\" stroke-width=\"1.25\" stroke-linejoin=\"round\" d=\"";
    for (const std::vector<Pixel>& run : chart.runs) {
      // Each run starts with M, so the gap before it is not bridged: points (1,2) and (3,4) give
      // "M1,2L3,4". A run of one point would be a bare M, which paints nothing.
      char command = 'M';
      for (const Pixel& point : run) {
        svg += command + Number(point.x) + ',' + Number(point.y);
        command = 'L';
      }
    }
    svg += "\"/>\n";
  }
  if (!chart.markers.empty()) {
    svg += "<g class=\"markers\" fill=\"";
    svg += kLineColour;
    svg += "\">";
    for (const Pixel& marker : chart.markers) {
      svg += "<circle cx=\"" + Number(marker.x) + "\" cy=\"" + Number(marker.y) + "\" r=\"3\"/>";
    }
    svg += "</g>\n";
  }
  if (!chart.note.empty()) {
    Text(svg, {(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2}, chart.note,
         "class=\"note\" text-anchor=\"middle\" fill=\"#666\"");
    svg += '\n';
  }
}

}  // namespace

std::string SvgText(const Chart& chart) {
  std::string svg;
  // Only a starting capacity; the string grows past it when needed.
  svg.reserve(4096 + 16 * chart.markers.size());
  AddHeader(chart, svg);
  AddAxes(chart, svg);
  AddLabels(chart, svg);
  AddData(chart, svg);
  svg += "</svg>\n";
  return svg;
}

}  // namespace orvel
