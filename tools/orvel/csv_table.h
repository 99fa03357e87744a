// Turning a CSV file into the table that `orvel write` hands to WriteArch.
//
// The first record names the columns; "NAME:TYPE" gives a column its type
// (int32, double, single, datetime, text, bool, byte, blob). Without a type,
// the archive's own columns have theirs (ID and STATE int32, DT datetime,
// VAL double) and any other column takes the narrowest type that all of its
// values read as (int32, double, datetime, bool), else text. An empty
// unquoted field is null (nothing is written for it); "" is an empty text.
// Date-times are read as on the command line (ISO 8601 local time, with a
// zone, or Unix seconds; with --utc a time without a zone is UTC) and must be
// whole seconds: the writer sends Unix seconds, so a fraction would be lost
// and two values a moment apart would become one. Blobs are hex.
//
// The whole input is checked before anything is written, so a bad line
// leaves the database untouched.
//
// Threads: the calling thread. Failure: CommandError "NAME:LINE: ..." for the
// first bad record (wrong field count, a value that does not read as its
// column's type, text that is not UTF-8 or holds a NUL, a date-time with a
// fraction of a second, a duplicate (in any case) or empty column name, an
// empty ID, DT or VAL of archive values).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/table/data_table.h"
#include "tools/orvel/input_file.h"
#include "tools/orvel/time_text.h"

namespace orvel {

struct CsvInput {
  const InputSource& source;  // read as often as needed
  std::string name;           // for messages: the file's name or "standard input"
  char delimiter = ',';
  bool utc = false;  // times without a zone are UTC
  // Archive values (WRITE_ARCH): the header names ID, DT and VAL, and no line
  // leaves one of them empty, since the archive keeps no row without its
  // key or its value.
  bool archiveValues = false;
};

// The input line of each row, kept as runs of rows on consecutive lines: a
// file of one record a line costs one entry, not one a row.
// Intentionally copyable.
class RowLines {
 public:
  // Appends the next row, which starts on `line`.
  void Add(std::size_t line) {
    if (runs_.empty() || runs_.back().line + (rows_ - runs_.back().row) != line) {
      runs_.push_back(Run{rows_, line});
    }
    ++rows_;
  }
  std::size_t Count() const { return rows_; }
  // The line of `row` (from 0), from 1. REQUIRES: row < Count().
  std::size_t LineOf(std::size_t row) const;

 private:
  struct Run {
    std::size_t row;   // its first row
    std::size_t line;  // that row's line
  };
  std::vector<Run> runs_;
  std::size_t rows_ = 0;
};

struct CsvTable {
  ORVELNetLib::DataTable table;
  RowLines lines;  // the line of each row
};

// `seasons` notes every local date-time read.
CsvTable LoadCsvTable(const CsvInput& input, std::u16string tableName,
                      const ORVELNetLib::ORVELNet& client, SeasonCheck& seasons);

// The index of the column `name` in `table`, its letters compared ignoring
// case as the header's names are (ASCII); -1 when there is none.
int FindColumn(const ORVELNetLib::DataTable& table, std::u16string_view name);

}  // namespace orvel
