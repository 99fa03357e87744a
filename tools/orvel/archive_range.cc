#include "tools/orvel/archive_range.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "tools/orvel/command_error.h"
#include "tools/orvel/progress.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The whole Unix second of a row's time: a date-time, or Unix seconds as a
// number (the engine widens times it cannot carry as a date-time).
std::optional<std::int64_t> SecondOf(const CellValue& value, TodayOffset offset) {
  return UnixSecondOf(value, offset);
}

}  // namespace

std::int64_t UnixSecondOf(DateTime time, TodayOffset offset) {
  return FloorDiv(time.Ticks() - DateTime::kUnixEpochTicks, DateTime::kTicksPerSecond) -
         offset.seconds;
}

std::optional<std::int64_t> UnixSecondOf(const CellValue& value, TodayOffset offset) {
  if (const auto* when = std::get_if<DateTime>(&value)) return UnixSecondOf(*when, offset);
  if (const auto* seconds = std::get_if<double>(&value); seconds && std::isfinite(*seconds)) {
    return static_cast<std::int64_t>(std::floor(*seconds));
  }
  return std::nullopt;
}

namespace {

// A cell of one slice in the column type of the joined table: slices may
// differ in how the engine delivers a time (date-time or Unix seconds).
CellValue InColumnType(const CellValue& value, CellType type, const ORVELNetLib::ORVELNet& client) {
  if (type == CellType::DateTime) {
    if (const auto* seconds = std::get_if<double>(&value); seconds && std::isfinite(*seconds)) {
      const double whole = std::floor(*seconds);
      const auto fraction =
          static_cast<std::int64_t>(std::llround((*seconds - whole) * DateTime::kTicksPerSecond));
      return DateTime(client.UnixTimeToDateTime(static_cast<std::int64_t>(whole)).Ticks() +
                      fraction);
    }
  } else if (type == CellType::Double) {
    if (const auto* when = std::get_if<DateTime>(&value)) {
      const std::int64_t sinceEpoch = when->Ticks() - DateTime::kUnixEpochTicks;
      return static_cast<double>(sinceEpoch) / DateTime::kTicksPerSecond -
             static_cast<double>(TodayOffset::Of(client).seconds);
    }
  }
  return value;
}

void AppendRows(DataTable& into, const DataTable& slice, std::size_t first, std::size_t count) {
  const int columns = std::min(slice.Columns().Count(), into.Columns().Count());
  for (std::size_t r = first; r < first + count; ++r) {
    const auto from = slice.Rows()[r];
    auto to = into.NewRow();
    for (int c = 0; c < columns; ++c) to.Set(c, from.Value(c));
  }
}

// A table with the columns of `slice` and no rows. DT is a date-time also
// where the engine delivers Unix seconds in a double (a server's times with
// a fraction of a second): the fraction is kept.
DataTable EmptyLike(const DataTable& slice, const std::u16string& name) {
  DataTable table(name);
  for (int c = 0; c < slice.Columns().Count(); ++c) {
    const auto& column = slice.Columns()[c];
    const bool seconds = column.Type() == CellType::Double && column.ColumnName() == u"DT";
    table.Columns().Add(column.ColumnName(), seconds ? CellType::DateTime : column.Type());
  }
  return table;
}

// Rows [first, first + count) of `slice` in the column types of `like`.
DataTable Converted(const DataTable& slice, std::size_t first, std::size_t count,
                    const DataTable& like, const ORVELNetLib::ORVELNet& client) {
  DataTable table = EmptyLike(like, like.TableName());
  const int columns = std::min(slice.Columns().Count(), like.Columns().Count());
  for (std::size_t r = first; r < first + count; ++r) {
    const auto from = slice.Rows()[r];
    auto to = table.NewRow();
    for (int c = 0; c < columns; ++c) {
      const CellType type = like.Columns()[c].Type();
      const CellValue value = from.Value(c);
      try {
        to.Set(c, slice.Columns()[c].Type() == type ? value : InColumnType(value, type, client));
      } catch (const std::exception&) {
        throw CommandError("the engine answered column " + Utf8(like.Columns()[c].ColumnName()) +
                           " in two types within one period");
      }
    }
  }
  return table;
}

bool SameColumnTypes(const DataTable& a, const DataTable& b) {
  if (a.Columns().Count() != b.Columns().Count()) return false;
  for (int c = 0; c < a.Columns().Count(); ++c) {
    if (a.Columns()[c].Type() != b.Columns()[c].Type()) return false;
  }
  return true;
}

}  // namespace

RangeStream StreamArchiveRange(Connection& connection, std::int32_t id, std::int64_t begin,
                               std::int64_t end, const std::u16string& tableName,
                               std::int64_t limit, const RangeRows& deliver, std::int32_t sliceRows,
                               bool showProgress) {
  auto& client = connection.Client();
  const TodayOffset offset = TodayOffset::Of(client);
  RangeStream range;
  if (end < begin) {
    deliver(DataTable(tableName), 0, 0);
    return range;
  }
  std::optional<ProgressLine> progress;
  if (showProgress) {
    progress.emplace("reading id " + std::to_string(id),
                     static_cast<std::uint64_t>(end - begin) + 1, "");
  }
  const std::int64_t limitRows = limit > 0 ? limit : std::numeric_limits<std::int64_t>::max();
  const DateTime to = client.UnixTimeToDateTime(end);
  std::int64_t cursor = begin;
  std::int64_t skip = 0;             // rows at second `cursor` delivered already
  std::optional<DataTable> columns;  // the first slice's columns, no rows
  for (;;) {
    const std::int64_t need = limitRows - static_cast<std::int64_t>(range.rows);
    // One row past the limit tells whether more exist.
    const std::int64_t request = std::min<std::int64_t>(
        std::min<std::int64_t>(sliceRows,
                               need == std::numeric_limits<std::int64_t>::max() ? need : need + 1) +
            skip,
        std::numeric_limits<std::int32_t>::max());
    const auto answer = connection.Run("reading the archive", [&](auto& c) {
      return c.ProcQueryPeriod(id, c.UnixTimeToDateTime(cursor), to, tableName,
                               static_cast<std::int32_t>(request));
    });
    ++range.slices;
    const auto rows = static_cast<std::int64_t>(answer.Rows().Count());
    if (!columns && answer.Columns().Count() > 0) columns.emplace(EmptyLike(answer, tableName));
    const std::int64_t first = std::min(skip, rows);
    const std::int64_t take = std::min(rows - first, need);
    if (!columns) {
      deliver(answer, 0, 0);  // no columns yet: an empty result
    } else if (SameColumnTypes(answer, *columns)) {
      deliver(answer, static_cast<std::size_t>(first), static_cast<std::size_t>(take));
    } else {
      deliver(Converted(answer, static_cast<std::size_t>(first), static_cast<std::size_t>(take),
                        *columns, client),
              0, static_cast<std::size_t>(take));
    }
    range.rows += static_cast<std::size_t>(std::max<std::int64_t>(take, 0));
    if (rows - first > need) {
      range.more = true;
      break;
    }
    if (rows < request) break;  // the period holds no more
    // The next slice starts at the last row's second, skipping the rows of
    // that second read already (the answer starts at `cursor`, so it holds
    // all of them).
    const int dt = answer.Columns().IndexOf(u"DT");
    const auto last =
        dt < 0 ? std::nullopt
               : SecondOf(answer.Rows()[static_cast<std::size_t>(rows - 1)].Value(dt), offset);
    if (!last) throw CommandError("the range answer has no DT column to go on from");
    skip = 0;
    for (std::int64_t r = rows; r > 0; --r) {
      if (SecondOf(answer.Rows()[static_cast<std::size_t>(r - 1)].Value(dt), offset) != last) break;
      ++skip;
    }
    cursor = *last;
    if (progress) progress->Update(static_cast<std::uint64_t>(cursor - begin) + 1);
  }
  return range;
}

ArchiveRange ReadArchiveRange(Connection& connection, std::int32_t id, std::int64_t begin,
                              std::int64_t end, const std::u16string& tableName, std::int64_t limit,
                              std::int32_t sliceRows) {
  ArchiveRange range{DataTable(tableName), false, 0};
  bool columns = false;
  const RangeStream stream = StreamArchiveRange(
      connection, id, begin, end, tableName, limit,
      [&](const DataTable& slice, std::size_t first, std::size_t count) {
        if (!columns && slice.Columns().Count() > 0) {
          range.table = EmptyLike(slice, tableName);
          columns = true;
        }
        if (columns) AppendRows(range.table, slice, first, count);
      },
      sliceRows);
  range.more = stream.more;
  range.slices = stream.slices;
  return range;
}

}  // namespace orvel
