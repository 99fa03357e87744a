// orvel write: rows of a CSV input into the archive or a table, in one block:
// as calls of a procedure (WRITE_ARCH unless --proc names another) or, with
// --rows, as new rows of the table.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "stand-ins/zelmde-engine/core/diagnostics.h"
#include "tools/orvel/archive_range.h"
#include "tools/orvel/command_error.h"
#include "tools/orvel/commands.h"
#include "tools/orvel/connection.h"
#include "tools/orvel/csv_table.h"
#include "tools/orvel/input_file.h"
#include "tools/orvel/progress.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

struct WriteOptions {
  ConnectionOptions connection;
  std::filesystem::path file;
  std::string tableName = "ARCH";
  std::string procedure = "WRITE_ARCH";
  bool rows = false;
  char delimiter = ',';
  bool utc = false;
};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// What WRITE_ARCH will do with the rows: each (ID, DT) is one archive value,
// new or replacing the one stored; a line whose ID and DT a later line
// repeats is overwritten by it within the block.
struct ArchiveCounts {
  std::size_t values = 0;
  std::size_t replaced = 0;
  std::size_t overwritten = 0;  // lines a later line of the input replaced
};

using ArchiveKey = std::pair<std::int32_t, std::int64_t>;  // (ID, Unix second)

// Counts the values and repeats among `count` keys in order, `keyAt(i)` the
// i-th; with `readStored`, also the replaced ones, by reading what the
// archive holds over the keys' span of each id.
template <typename KeyAt>
void CountSortedKeys(Connection& connection, const std::u16string& tableName, TodayOffset offset,
                     bool readStored, std::size_t count, const KeyAt& keyAt,
                     ArchiveCounts& counts) {
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || keyAt(i) != keyAt(i - 1)) ++distinct;
  }
  counts.values = distinct;
  counts.overwritten = count - distinct;
  for (std::size_t group = 0; readStored && group < count;) {
    const std::int32_t key = keyAt(group).first;
    std::size_t end = group + 1;
    while (end < count && keyAt(end).first == key) ++end;
    const auto stored =
        ReadArchiveRange(connection, key, keyAt(group).second, keyAt(end - 1).second, tableName, 0);
    const int storedDt = stored.table.Columns().IndexOf(u"DT");
    for (std::size_t r = 0; storedDt >= 0 && r < stored.table.Rows().Count(); ++r) {
      const auto second = UnixSecondOf(stored.table.Rows()[r].Value(storedDt), offset);
      if (!second) continue;
      std::size_t low = group;
      std::size_t high = end;
      while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (keyAt(middle).second < *second) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      if (low < end && keyAt(low).second == *second) ++counts.replaced;
    }
    group = end;
  }
}

// Counts the values and repeats of the input; with `readStored`, also the
// replaced ones, by reading what the archive holds over the input's span of
// each id just before the block (a writer working at the same moment can
// shift the split between new and replaced, never the number of values).
// A server says instead, from the write itself (zelmde_engine::LastArchiveNewValues after the
// block): reading there costs round trips per id.
ArchiveCounts CountArchiveValues(Connection& connection, const ORVELNetLib::DataTable& table,
                                 const std::u16string& tableName, bool readStored) {
  ArchiveCounts counts;
  // The header's names ignore case (id,dt,val), as the engine's do.
  const int id = FindColumn(table, u"ID");
  const int dt = FindColumn(table, u"DT");
  const TodayOffset offset = TodayOffset::Of(connection.Client());
  const std::size_t rows = table.Rows().Count();
  using ORVELNetLib::CellType;
  const bool typed = id >= 0 && dt >= 0 && table.Columns()[id].Type() == CellType::Int32 &&
                     table.Columns()[dt].Type() == CellType::DateTime;
  if (typed) {
    // The columns as the CSV reader makes them, read without a cell value
    // per row; a file in key order (most are) is counted where it lies.
    const ORVELNetLib::ColumnReader ids = table.Reader(id);
    const ORVELNetLib::ColumnReader times = table.Reader(dt);
    const auto keyAt = [&](std::size_t r) {
      return ArchiveKey(ids.Get<std::int32_t>(r),
                        UnixSecondOf(times.Get<ORVELNetLib::DateTime>(r), offset));
    };
    bool inOrder = !ids.HasNulls() && !times.HasNulls();
    for (std::size_t r = 1; inOrder && r < rows; ++r) inOrder = !(keyAt(r) < keyAt(r - 1));
    if (inOrder) {
      CountSortedKeys(connection, tableName, offset, readStored, rows, keyAt, counts);
      return counts;
    }
  }
  // (ID, second) of every row, sorted: a flat list costs a sixth of a set.
  std::vector<ArchiveKey> keys;
  keys.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = table.Rows()[r];
    const auto idValue = id < 0 ? ORVELNetLib::CellValue() : row.Value(id);
    const auto* idNumber = std::get_if<std::int32_t>(&idValue);
    const auto second = dt < 0 ? std::nullopt : UnixSecondOf(row.Value(dt), offset);
    if (idNumber && second) keys.emplace_back(*idNumber, *second);  // else the engine refuses it
  }
  std::sort(keys.begin(), keys.end());
  CountSortedKeys(
      connection, tableName, offset, readStored, keys.size(),
      [&](std::size_t i) -> const ArchiveKey& { return keys[i]; }, counts);
  return counts;
}

char ParseDelimiter(const std::string& name) {
  if (name == "tab" || name == "\\t" || name == "\t") return '\t';
  if (name.size() == 1 && name[0] != '"' && name[0] != '\n' && name[0] != '\r') return name[0];
  throw CLI::ValidationError(
      "--delimiter", "takes one character such as , ; | or the word tab, not \"" + name + "\"");
}

int RunWrite(const WriteOptions& options) {
  // The input is opened first (a pipe, which has no second reading, is read
  // whole) and checked whole before the first row is sent.
  const InputSource source(options.file);
  Connection connection(options.connection);
  auto& client = connection.Client();
  const bool archive = !options.rows && SameName(options.procedure, "WRITE_ARCH");
  const CsvInput input{source, source.Name(), options.delimiter, options.utc, archive};
  SeasonCheck seasons(TodayOffset::Of(client));
  const std::u16string tableName = Utf16(options.tableName);
  const CsvTable csv = LoadCsvTable(input, tableName, client, seasons);
  seasons.Warn(true);
  const auto& table = csv.table;
  const std::size_t rows = table.Rows().Count();
  // A server tells new from replaced by the write itself; a local file is
  // read first, which costs no network.
  const bool server = options.connection.port > 0;
  ArchiveCounts counts;
  try {
    if (archive) counts = CountArchiveValues(connection, table, tableName, !server);
  } catch (const CommandError& e) {
    // The count reads the archive first, so a table that is not there
    // shows here: say it of the write.
    std::string text = e.what();
    constexpr std::string_view kReading = "reading the archive failed: ";
    if (text.rfind(kReading, 0) == 0) {
      text = "write to " + options.tableName + " failed: " + text.substr(kReading.size());
    }
    throw CommandError(text, e.Status());
  }
  const std::u16string procedure = Utf16(options.procedure);
  {
    ElapsedTicker ticker("writing " + Counted(rows, "row", "rows"));
    // The largest writes count new values only when asked.
    if (archive && server) zelmde_engine::CountNewArchiveValues(client.ObjId);
    connection.Run(
        "write", [&](auto& client) { client.WriteArch(table, !options.rows, procedure); },
        [&](std::size_t row) {
          return row >= 1 && row <= csv.lines.Count()
                     ? input.name + ":" + std::to_string(csv.lines.LineOf(row - 1))
                     : "row " + std::to_string(row);
        });
  }
  // Where the server cannot tell (a partitioned archive), no split is said.
  bool split = true;
  if (archive && server) {
    const std::int64_t fresh = zelmde_engine::LastArchiveNewValues(client.ObjId);
    split = fresh >= 0 && static_cast<std::size_t>(fresh) <= counts.values;
    if (split) counts.replaced = counts.values - static_cast<std::size_t>(fresh);
  }
  std::string said;
  if (archive) {
    said = "wrote " + Counted(counts.values, "value", "values") + " to " + options.tableName +
           " through " + options.procedure;
    if (split) {
      said += ": " + Counted(counts.values - counts.replaced, "new", "new") + ", " +
              Counted(counts.replaced, "replaced", "replaced");
    }
    if (counts.overwritten > 0) {
      said += "; " + Counted(counts.overwritten, "line", "lines") +
              " gave an ID and DT that a later line gave again, which replaced " +
              (counts.overwritten == 1 ? "it" : "them");
    }
  } else if (options.rows) {
    said = "wrote " + Counted(rows, "new row", "new rows") + " to " + options.tableName;
  } else {
    said = "called " + options.procedure + " on " + options.tableName + " for " +
           Counted(rows, "row", "rows");
  }
  WriteOut(said + "\n");
  return kExitOk;
}

}  // namespace

Subcommand AddWriteCommand(CLI::App& app) {
  auto options = std::make_shared<WriteOptions>();
  CLI::App* command = app.add_subcommand(
      "write", "write the rows of a CSV file (a header line of column names first) in one block");
  command->add_option("file", options->file, "CSV file (-: standard input)")->required();
  command->add_option("--table", options->tableName, "the table (TABLE_NAME) to write to")
      ->capture_default_str();
  auto* proc = command->add_option("--proc", options->procedure, "procedure called per row")
                   ->capture_default_str();
  command->add_flag("--rows", options->rows, "write each line as a new row of the table")
      ->excludes(proc);
  command
      ->add_option_function<std::string>(
          "--delimiter",
          [options](const std::string& name) { options->delimiter = ParseDelimiter(name); },
          "field separator: , (default), ; | or tab")
      ->default_str(",");
  command->add_flag("--utc", options->utc, "read times without a zone as UTC");
  AddConnectionOptions(*command, options->connection);
  command->footer(R"(Modes:
  WRITE_ARCH (the default) stores one value per ID and DT: a value already
  stored at that ID and DT is replaced, and the count says how many were new
  and how many replaced. --rows adds new rows: a row whose key exists already
  is refused, and the whole input is rolled back.
The input is checked whole before anything is sent, and written in one block:
all of it or, when the engine refuses a row, nothing. Times must be whole
seconds (the writer sends Unix seconds).

Examples:
  orvel write values.csv --db plant.db
  orvel write calc.csv --rows --table T_CALC --db plant.db
  orvel write export.csv --delimiter ';' --db plant.db
  produce-values | orvel write - --db plant.db)");
  return {command, [options] { return RunWrite(*options); }};
}

}  // namespace orvel
