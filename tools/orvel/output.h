// Writing tables and values: aligned tables for a person, CSV and JSON for
// programs.
//
// Nulls: in aligned tables the null marker (NULL unless --null says
// otherwise), and a text that could be read as something else is shown in
// double quotes with C escapes: a text equal to the marker ("NULL"), one
// that starts with a double quote, or one holding a control character
// ("a\nb"); so no text looks like a null, and every row stays one line. CSV:
// an empty field (an empty text is ""); JSON: null (a number column's null
// too: it never reads as a number). Date-times: ISO 8601 as the TimeStyle
// says (local for a person, with today's offset or in UTC for programs).
// Byte arrays: hex ("0x00ff"). Floating values: the shortest text that
// reads back as the same number; in JSON, infinity and NaN are null, so that
// a column has one JSON type in every row. Aligned columns are as wide as
// their widest cell in terminal columns (display_width.h: CJK counts two).
//
// Memory: PrintResult formats a table the caller holds without a second
// copy of it (the aligned format passes over it twice: widths, then lines);
// ResultPrinter takes a result slice by slice and keeps none of it (CSV and
// JSON go out as they come; the aligned format spools its cells to a
// temporary file until its widths are known).
//
// Threads: the main thread (stdout). Failure: std::bad_alloc, CommandError
// and OutputClosed from the sink (output_sink.h), CommandError for a spool
// file that cannot be written.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvelnet/table/data_table.h"
#include "tools/orvel/output_sink.h"
#include "tools/orvel/time_text.h"

namespace orvel {

enum class OutputFormat { Table, Csv, Json };

inline constexpr char kDefaultNullText[] = "NULL";

// How one command prints: its --format, --utc and --null. Intentionally
// copyable.
struct OutputOptions {
  OutputFormat format = OutputFormat::Table;
  bool utc = false;
  std::string nullText = kDefaultNullText;  // aligned tables only
  // The time style for this format: local for tables, today's offset for
  // CSV and JSON, UTC with --utc.
  TimeStyle Style(const ORVELNetLib::ORVELNet& client) const;
};

// The value as text; a null cell gives `nullText`.
std::string CellText(const ORVELNetLib::CellValue& value, std::string_view nullText,
                     const TimeStyle& style = {});
// The value as an aligned table shows it: texts quoted where they could be
// read as a null or hold a control character (see above).
std::string TableCellText(const ORVELNetLib::CellValue& value, std::string_view nullText,
                          const TimeStyle& style = {});
// FormatMoment's text appended to `out`, without a text of its own.
void AppendMoment(std::string& out, ORVELNetLib::DateTime time, const TimeStyle& style);
nlohmann::ordered_json CellJson(const ORVELNetLib::CellValue& value, const TimeStyle& style = {});

// One CSV field, quoted only when it must be (RFC 4180 quoting; orvel ends
// its CSV lines with LF).
std::string CsvField(std::string_view text);

// Table: a header, a rule, one line per row and "(N rows)". Csv: a header
// line of column names, then the rows. Json: an array with one object per
// row, keyed by column name in column order. `seasons`, when given, notes
// every date-time printed without an offset.
void PrintResult(const ORVELNetLib::DataTable& table, const OutputOptions& options,
                 const TimeStyle& style, OutputSink& sink, SeasonCheck* seasons = nullptr);
// The same into a text, for small tables (the demo's, the user list).
std::string RenderTable(const ORVELNetLib::DataTable& table, OutputFormat format,
                        const TimeStyle& style, SeasonCheck* seasons = nullptr);

// A result printed as it arrives, slice by slice, in the format of
// PrintResult. The columns are those of the first slice; later slices must
// have the same. Not copyable.
class ResultPrinter {
 public:
  ResultPrinter(const OutputOptions& options, const TimeStyle& style, OutputSink& sink,
                SeasonCheck* seasons = nullptr);
  ~ResultPrinter();
  ResultPrinter(const ResultPrinter&) = delete;
  ResultPrinter& operator=(const ResultPrinter&) = delete;

  // Rows [first, first + count) of `slice`; a slice with no rows still
  // gives the columns.
  void Add(const ORVELNetLib::DataTable& slice, std::size_t first, std::size_t count);
  // Ends the result (a result that never had columns prints as one with
  // none) and flushes the sink.
  void Finish();

 private:
  struct Spool;
  void Begin(const ORVELNetLib::DataTable& slice);

  OutputOptions options_;
  TimeStyle style_;
  OutputSink& sink_;
  SeasonCheck* seasons_;
  bool begun_ = false;
  std::size_t rows_ = 0;
  std::vector<std::string> names_;
  std::vector<bool> right_;          // aligned: numbers on the right
  std::vector<std::size_t> widths_;  // aligned: widest cell of each column
  std::unique_ptr<Spool> spool_;     // aligned: the cells until Finish
  std::string cell_;                 // reused for each cell's text
};

// "1 row", "2 rows": `count` and the noun, singular for one.
std::string Counted(std::size_t count, std::string_view singular, std::string_view plural);

}  // namespace orvel
