// Writing tables and values: aligned tables for a person, CSV and JSON for
// programs.
//
// Nulls: NULL in aligned tables, an empty field in CSV, null in JSON (a
// number column's null too: it never reads as a number). Date-times: ISO
// 8601 as the TimeStyle says (local for a person, with today's offset or in
// UTC for programs). Byte arrays: hex ("0x00ff"). Floating values: the
// shortest text that reads back as the same number; in JSON, infinity and
// NaN are null, so that a column has one JSON type in every row.
//
// A table is rendered whole into memory before anything is written, so a
// result that does not fit ends in std::bad_alloc with nothing printed.
//
// Threads: any thread, one stream at a time. Failure: std::bad_alloc and
// stream errors only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvelnet/table/data_table.h"
#include "tools/orvel/time_text.h"

namespace orvel {

enum class OutputFormat { Table, Csv, Json };

// How one command prints: its --format and its --utc. Intentionally copyable.
struct OutputOptions {
  OutputFormat format = OutputFormat::Table;
  bool utc = false;
  // The time style for this format: local for tables, today's offset for
  // CSV and JSON, UTC with --utc.
  TimeStyle Style(const ORVELNetLib::ORVELNet& client) const;
};

// The value as text; a null cell gives `nullText`.
std::string CellText(const ORVELNetLib::CellValue& value, std::string_view nullText,
                     const TimeStyle& style = {});
nlohmann::ordered_json CellJson(const ORVELNetLib::CellValue& value, const TimeStyle& style = {});

// One CSV field, quoted only when it must be (RFC 4180 quoting; orvel ends
// its CSV lines with LF).
std::string CsvField(std::string_view text);

// Table: a header, a rule, one line per row and "(N rows)". Csv: a header
// line of column names, then the rows. Json: an array with one object per
// row, keyed by column name in column order. `seasons`, when given, notes
// every date-time printed without an offset.
std::string RenderTable(const ORVELNetLib::DataTable& table, OutputFormat format,
                        const TimeStyle& style, SeasonCheck* seasons = nullptr);

// The exit status of a command whose reader closed its end of the pipe
// (`orvel ... | head`): 128 + SIGPIPE, what the shell sees when the signal
// ends orvel; orvel says nothing then, as a pipeline's other tools do.
inline constexpr int kExitOutputClosed = 141;

// Thrown by WriteOut when stdout's reader has gone (EPIPE, with SIGPIPE
// ignored): the command stops quietly with kExitOutputClosed.
struct OutputClosed {};

// Writes `text` to stdout in one piece and flushes it. A write that fails
// throws CommandError ("cannot write standard output: no space left on
// device"), or OutputClosed for a closed pipe.
void WriteOut(std::string_view text);

// Flushes stdout once a command is done, for what was printed another way
// than WriteOut (std::cout, printf): returns `status` when every byte went
// out, else says why on stderr and returns kExitFailure (kExitOutputClosed,
// quietly, for a closed pipe). `last` is written first.
int FinishOutput(int status, std::string_view last = {});

// "1 row", "2 rows": `count` and the noun, singular for one.
std::string Counted(std::size_t count, std::string_view singular, std::string_view plural);

}  // namespace orvel
