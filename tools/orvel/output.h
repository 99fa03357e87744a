// Writing tables and values: aligned tables for a person, CSV and JSON for
// programs.
//
// Nulls: NULL in aligned tables, an empty field in CSV, null in JSON.
// Date-times: ISO 8601 local time. Byte arrays: hex ("0x00ff"). Floating
// values: the shortest text that reads back as the same number.
//
// Threads: any thread, one stream at a time. Failure: std::bad_alloc and
// stream errors only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvelnet/table/data_table.h"

namespace orvel {

enum class OutputFormat { Table, Csv, Json };

// The value as text; a null cell gives `nullText`.
std::string CellText(const ORVELNetLib::CellValue& value, std::string_view nullText);
nlohmann::ordered_json CellJson(const ORVELNetLib::CellValue& value);

// One CSV field, quoted only when it must be (RFC 4180 quoting; orvel ends
// its CSV lines with LF).
std::string CsvField(std::string_view text);

// Table: a header, a rule, one line per row and "(N rows)". Csv: a header
// line of column names, then the rows. Json: an array with one object per
// row, keyed by column name in column order.
void PrintTable(const ORVELNetLib::DataTable& table, OutputFormat format, std::ostream& out);

}  // namespace orvel
