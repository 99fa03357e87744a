// orvel range: one id's archive over a period, with a limit (READ_ARCH_RANGE);
// optionally drawn as a chart (SVG or PNG).
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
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

// Streams the archive rows of one id between two times to a printer, a list of chart points, or
// both. AddRangeCommand binds the command line to a shared options object, which RunRange reads
// once parsing is done. RunRange checks the chart arguments, connects, converts both ends to Unix
// seconds, then hands StreamArchiveRange a callback that feeds each slice to the printer and to
// AppendSeries. The chart is drawn after the last slice, then the printer is finished and any
// warning about the limit goes to stderr.
struct RangeOptions {
  ConnectionOptions connection;
  std::int32_t id = 0;
  // Both ends stay as text because converting them needs the --utc flag and an open connection;
  // the default chart title also quotes them as typed.
  std::string from;
  std::string to;
  std::int64_t limit = 100000;  // 0: every value
  bool all = false;
  std::string tableName = "ARCH";
  std::optional<std::filesystem::path> plot;
  std::optional<std::string> title;
  std::string size = "900x420";
  OutputOptions output;
  bool quiet = false;
};

// Appends rows [first, first + count) of `slice` to the chart's series.
void AppendSeries(const ORVELNetLib::DataTable& slice, std::size_t first, std::size_t count,
                  std::vector<PlotPoint>& points) {
  // Leaves before the column lookup, so an empty slice never raises the missing-column error.
  if (count == 0) return;
  const int dt = slice.Columns().IndexOf(u"DT");
  const int val = slice.Columns().IndexOf(u"VAL");
  if (dt < 0 || val < 0) throw CommandError("the answer has no DT and VAL columns to plot");
  for (std::size_t r = first; r < first + count; ++r) {
    const auto row = slice.Rows()[r];
    const auto time = row.Value(dt);
    const auto value = row.Value(val);
    // Null when the DT cell holds no DateTime. Such a row is dropped below, whereas a row with a
    // time but no numeric value is kept as NaN.
    const auto* when = std::get_if<ORVELNetLib::DateTime>(&time);
    // Any number plots; a null (or a text) breaks the line there.
    const double number = std::visit(
        [](const auto& cell) -> double {
          using Cell = std::decay_t<decltype(cell)>;
          // bool counts as arithmetic in C++, so it is excluded by name and becomes NaN like text.
          if constexpr (std::is_arithmetic_v<Cell> && !std::is_same_v<Cell, bool>) {
            return static_cast<double>(cell);
          } else {
            return std::nan("");
          }
        },
        value);
    if (when) points.push_back({*when, number});
  }
}

// The library's local DateTime (today's offset applied) as UTC wall-clock
// time, so the chart's ticks fall on UTC hours and midnights. Kept within
// DateTime's range at its two ends.
ORVELNetLib::DateTime AsUtc(ORVELNetLib::DateTime local, const TodayOffset& offset) {
  using ORVELNetLib::DateTime;
  // With an offset of 3600 s, local 01:00 becomes 00:00 UTC: the shift is one hour of ticks and is
  // subtracted.
  const std::int64_t shift = offset.seconds * DateTime::kTicksPerSecond;
  const std::int64_t ticks = local.Ticks();
  // Both range tests run before the subtraction and move the bound instead of the time. A positive
  // shift can only pass the lower end, a negative one only the upper.
  if (shift > 0 && ticks < DateTime::kMinTicks + shift) return DateTime(DateTime::kMinTicks);
  if (shift < 0 && ticks > DateTime::kMaxTicks + shift) return DateTime(DateTime::kMaxTicks);
  return DateTime(ticks - shift);
}

int RunRange(const RangeOptions& options) {
  if (options.plot) {
    // Refuse a bad file name or size before reading anything.
    PlotFormatOf(*options.plot);
  }
  // Parsed even without --plot, so the size text must be well formed on every run.
  const PlotSize size = ParsePlotSize(options.size);
  const TimePoint from = ParseCommandLineTime(options.from, options.output.utc);
  const TimePoint to = ParseCommandLineTime(options.to, options.output.utc);
  Connection connection(options.connection);
  auto& client = connection.Client();
  const TimeStyle style = options.output.Style(client);
  // Checks the times typed by the user; a second SeasonCheck further down belongs to the printed
  // rows. Only ends given as local time are noted.
  SeasonCheck inputs(style.offset);
  if (from.kind == TimePoint::Kind::LocalTime) inputs.Note(from.local, "--from");
  if (to.kind == TimePoint::Kind::LocalTime) inputs.Note(to.local, "--to");
  inputs.Warn(true);
  const std::int64_t begin = ToUnixSeconds(from, client);
  const std::int64_t end = ToUnixSeconds(to, client);
  // Equal ends pass, because --to is included in the period.
  if (end < begin) throw UsageError("--to lies before --from");
  const std::int64_t limit = options.all ? 0 : options.limit;
  // The values go out slice by slice as they are read: memory stays that of
  // one slice whatever the period holds (the chart keeps its points).
  OutputSink sink;
  // Declared before the printer, which receives its address: locals are destroyed in reverse
  // order, so it outlives the printer.
  SeasonCheck printed(style.offset);
  std::optional<ResultPrinter> printer;
  // With --quiet the optional stays empty, so every later use tests it first.
  if (!options.quiet) printer.emplace(options.output, style, sink, &printed);
  std::vector<PlotPoint> points;
  ORVELNetLib::CellValue lastTime;
  // CSV and JSON rows reach a terminal as they are read; an aligned table
  // waits for its widths, so the progress line is gone before it prints.
  const bool rowsOnTerminal =
      printer && options.output.format != OutputFormat::Table && ::isatty(STDOUT_FILENO) == 1;
  const RangeStream range = StreamArchiveRange(
      connection, options.id, begin, end, Utf16(options.tableName), limit,
      [&](const ORVELNetLib::DataTable& slice, std::size_t first, std::size_t count) {
        if (printer) printer->Add(slice, first, count);
        if (options.plot) AppendSeries(slice, first, count, points);
        const int dt = slice.Columns().IndexOf(u"DT");
        // The last delivered row: first 2 and count 3 give index 4. The count test matters because
        // 0 + 0 - 1 would wrap around in unsigned arithmetic.
        if (count > 0 && dt >= 0) lastTime = slice.Rows()[first + count - 1].Value(dt);
      },
      kRangeSliceRows, !rowsOnTerminal);
  if (options.plot) {
    ChartRequest chart;
    chart.points = std::move(points);
    // The axis spans the requested period, not just the stretch that has values.
    chart.begin = client.UnixTimeToDateTime(begin);
    chart.end = client.UnixTimeToDateTime(end);
    // Without --title this reads, for example, "id 101, 2024-03-01 to 2024-03-02".
    chart.title = options.title.value_or("id " + std::to_string(options.id) + ", " + options.from +
                                         " to " + options.to);
    chart.valueTitle = "VAL of id " + std::to_string(options.id);
    chart.timeTitle = LocalTimeAxisTitle();
    if (options.output.utc) {
      // Both ends and every point must shift by the same offset, or the curve would slide against
      // its axis.
      chart.begin = AsUtc(chart.begin, style.offset);
      chart.end = AsUtc(chart.end, style.offset);
      for (PlotPoint& point : chart.points) point.time = AsUtc(point.time, style.offset);
      chart.timeTitle = "UTC";
    }
    chart.size = size;
    WritePlot(*options.plot, LayoutChart(chart));
  }
  if (printer) printer->Finish();
  printed.Warn(false);
  if (range.more) {
    std::string after;
    // With no rows, or no time in the last one, the warning leaves out its "after" part.
    if (range.rows > 0 && !std::holds_alternative<std::monostate>(lastTime)) {
      after = " after " + CellText(lastTime, "", style);
    }
    std::fprintf(stderr,
                 "orvel: warning: stopped at the limit of %s; id %d has more values in the "
                 "period%s (--limit N for more, --all for every value)\n",
                 Counted(static_cast<std::size_t>(limit), "value", "values").c_str(), options.id,
                 after.c_str());
  }
  return kExitOk;
}

}  // namespace

Subcommand AddRangeCommand(CLI::App& app) {
  // Shared ownership keeps the fields alive after this function returns: the parser writes into
  // them later, and the returned handler reads them.
  auto options = std::make_shared<RangeOptions>();
  CLI::App* command =
      app.add_subcommand("range", "the archived values of one id over a period, in time order");
  command->add_option("id", options->id, "parameter id")->required();
  command->add_option("--from", options->from, "start: ISO 8601 time, Unix seconds or now")
      ->required();
  command->add_option("--to", options->to, "end (included): ISO 8601 time, Unix seconds or now")
      ->required();
  // The option pointer is kept so that --all can exclude it. The default of 100000 does not count
  // as given, so --all alone is accepted.
  auto* limit = command
                    ->add_option("--limit", options->limit,
                                 "at most this many values (0: all); more are said on stderr")
                    ->check(WholeNumberIn(0, std::numeric_limits<std::int64_t>::max()))
                    ->capture_default_str();
  command->add_flag("--all", options->all, "every value of the period (as --limit 0)")
      ->excludes(limit);
  command->add_option("--table", options->tableName, "archive table")->capture_default_str();
  command->add_option("--plot", options->plot,
                      "also draw the values as a chart into this file (.svg or .png)");
  command->add_option("--title", options->title, "the chart's title (with --plot)");
  command->add_option("--size", options->size, "the chart's size in pixels, WIDTHxHEIGHT")
      ->capture_default_str();
  command->add_flag("--quiet", options->quiet, "print no table (with --plot)");
  AddOutputOptions(*command, options->output);
  AddConnectionOptions(*command, options->connection);
  command->footer(R"(The period is read in slices of rows, so a long empty stretch costs one query.
When the limit stops the output, stderr says so and the exit status stays 0.

Examples:
  orvel range 101 --from 2024-03-01 --to 2024-03-02 --db plant.db
  orvel range 101 --from 2024-01-01 --to 2024-12-31T23:59:59 --all --format csv --db plant.db
  orvel range 101 --from 2024-03-01T00:00Z --to 2024-03-01T06:00Z --utc --db plant.db
  orvel range 101 --from 2024-03-01 --to 2024-03-02 --plot day.svg --quiet --db plant.db)");
  return {command, [options] { return RunRange(*options); }};
}

}  // namespace orvel
