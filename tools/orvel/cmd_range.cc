// orvel range: one id's archive over a period, with a limit (READ_ARCH_RANGE);
// optionally drawn as a chart (SVG or PNG).
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <variant>

#include "tools/orvel/archive_range.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/plot_chart.h"
#include "tools/orvel/plot_file.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct RangeOptions {
  ConnectionOptions connection;
  std::int32_t id = 0;
  std::string from;
  std::string to;
  std::int32_t limit = 100000;
  std::string tableName = "ARCH";
  std::optional<std::filesystem::path> plot;
  std::optional<std::string> title;
  std::string size = "900x420";
  OutputFormat format = OutputFormat::Table;
  bool quiet = false;
};

std::vector<PlotPoint> SeriesOf(const ORVELNetLib::DataTable& table) {
  const int dt = table.Columns().IndexOf(u"DT");
  const int val = table.Columns().IndexOf(u"VAL");
  std::vector<PlotPoint> points;
  if (table.Rows().Count() == 0) return points;
  if (dt < 0 || val < 0) throw CommandError("the answer has no DT and VAL columns to plot");
  for (std::size_t r = 0; r < table.Rows().Count(); ++r) {
    const auto row = table.Rows()[r];
    const auto time = row.Value(dt);
    const auto value = row.Value(val);
    const auto* when = std::get_if<ORVELNetLib::DateTime>(&time);
    const auto* number = std::get_if<double>(&value);
    // A value that is null breaks the line there.
    if (when) points.push_back({*when, number ? *number : std::nan("")});
  }
  return points;
}

}  // namespace

Subcommand AddRangeCommand(CLI::App& app) {
  auto options = std::make_shared<RangeOptions>();
  CLI::App* command =
      app.add_subcommand("range", "the archived values of one id over a period, in time order");
  command->add_option("id", options->id, "parameter id")->required();
  command->add_option("--from", options->from, "start: ISO 8601 local time or Unix seconds")
      ->required();
  command->add_option("--to", options->to, "end (included): ISO 8601 local time or Unix seconds")
      ->required();
  command->add_option("--limit", options->limit, "at most this many values")
      ->check(PositiveValue())
      ->capture_default_str();
  command->add_option("--table", options->tableName, "archive table")->capture_default_str();
  command->add_option("--plot", options->plot,
                      "also draw the values as a chart into this file (.svg or .png)");
  command->add_option("--title", options->title, "the chart's title (with --plot)");
  command->add_option("--size", options->size, "the chart's size in pixels, WIDTHxHEIGHT")
      ->capture_default_str();
  command->add_flag("--quiet", options->quiet, "print no table (with --plot)");
  AddFormatOption(*command, options->format);
  AddConnectionOptions(*command, options->connection);
  return {command, [options] {
            if (options->plot) {
              // Refuse a bad file name or size before reading anything.
              PlotFormatOf(*options->plot);
            }
            const PlotSize size = ParsePlotSize(options->size);
            const TimePoint from = ParseTimePoint(options->from);
            const TimePoint to = ParseTimePoint(options->to);
            Connection connection(options->connection);
            const std::int64_t begin = ToUnixSeconds(from, connection.Client());
            const std::int64_t end = ToUnixSeconds(to, connection.Client());
            if (end < begin) throw UsageError("--to lies before --from");
            const auto table = ReadArchiveRange(connection, options->id, begin, end,
                                                Utf16(options->tableName), options->limit);
            if (options->plot) {
              ChartRequest chart;
              chart.points = SeriesOf(table);
              chart.begin = connection.Client().UnixTimeToDateTime(begin);
              chart.end = connection.Client().UnixTimeToDateTime(end);
              chart.title = options->title.value_or("id " + std::to_string(options->id) + ", " +
                                                    options->from + " to " + options->to);
              chart.valueTitle = "VAL of id " + std::to_string(options->id);
              chart.timeTitle = LocalTimeAxisTitle();
              chart.size = size;
              WritePlot(*options->plot, LayoutChart(chart));
            }
            if (!options->quiet) PrintTable(table, options->format, std::cout);
            return kExitOk;
          }};
}

}  // namespace orvel
