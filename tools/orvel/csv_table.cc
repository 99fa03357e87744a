#include "tools/orvel/csv_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "tools/orvel/command_error.h"
#include "tools/orvel/csv_reader.h"
#include "tools/orvel/output.h"
#include "tools/orvel/progress.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

using ORVELNetLib::CellType;
using ORVELNetLib::DataTable;

// Counted in records, while the progress itself is measured in bytes read.
constexpr std::size_t kProgressEvery = 4096;

struct TypeName {
  std::string_view name;
  CellType type;
};
// Names are in lower case because ReadHeader lowers the header's text before it compares. "real"
// means Double here and "float" means Single.
constexpr TypeName kTypeNames[] = {
    {"int32", CellType::Int32},   {"int", CellType::Int32},         {"integer", CellType::Int32},
    {"double", CellType::Double}, {"real", CellType::Double},       {"single", CellType::Single},
    {"float", CellType::Single},  {"datetime", CellType::DateTime}, {"text", CellType::String},
    {"string", CellType::String}, {"bool", CellType::Boolean},      {"boolean", CellType::Boolean},
    {"byte", CellType::Byte},     {"blob", CellType::ByteArray},    {"bytes", CellType::ByteArray},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Default types for columns declared without one, whatever the case of the name: "dt" is a
// DateTime. Other names give nullopt and leave the type to inference.
std::optional<CellType> ArchiveColumnType(std::string_view name) {
  const std::string upper = [&] {
    std::string s(name);
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }();
  if (upper == "ID" || upper == "STATE") return CellType::Int32;
  if (upper == "DT") return CellType::DateTime;
  if (upper == "VAL") return CellType::Double;
  return std::nullopt;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts a value only if the whole trimmed text is one number in the type's range: " 12 " reads
// as 12, while "12x", an empty text and 300 for a byte give nullopt. from_chars ignores the
// locale, so the decimal sign is a point on each system.
template <typename Number>
std::optional<Number> ReadNumber(std::string_view text) {
  text = Trim(text);
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    // from_chars also reads "inf" and "nan", which are refused here.
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// 1 and 0 count as booleans too, which matters for declared columns and for undeclared ones that
// mix them with true and false.
std::optional<bool> ReadBool(std::string_view text) {
  const std::string lower = Lower(Trim(text));
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  return std::nullopt;
}

// Two digits make one byte, with an optional 0x in front: "0x0AFF" gives the bytes 10 and 255. An
// odd number of digits is refused, and no digits at all give an empty array.
std::optional<ORVELNetLib::ByteArray> ReadHex(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // An odd digit would be cut off or read past the end: refused.
  if (text.size() % 2 != 0) return std::nullopt;
  ORVELNetLib::ByteArray bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
    // For a pair such as "1g" from_chars succeeds after one digit, so the end position has to be
    // checked as well.
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return bytes;
}

// What a cell is read with.
struct CellContext {
  const ORVELNetLib::ORVELNet& client;
  bool utc = false;
  SeasonCheck* seasons = nullptr;  // notes local date-times, when given
  std::string_view name;           // of the input, for the notes
  std::size_t line = 0;            // of the record, for the notes
  std::string problem;             // why the value was refused, beyond its type
};

// Where a cell read goes: one row of one column, through the column's
// unchecked writer (the table made the column of this very type).
struct CellTarget {
  ORVELNetLib::DataTable& table;
  ORVELNetLib::ColumnWriter writer;
  std::size_t row;
  int column;
};

// Whether the value reads as the type; sets the cell when `target` is given.
bool ConvertCell(std::string_view text, CellType type, CellContext& context, CellTarget* target) {
  switch (type) {
    case CellType::Int32: {
      auto v = ReadNumber<std::int32_t>(text);
      if (v && target) target->writer.Put(target->row, *v);
      return v.has_value();
    }
    case CellType::Int16: {
      auto v = ReadNumber<std::int16_t>(text);
      if (v && target) target->writer.Put(target->row, *v);
      return v.has_value();
    }
    case CellType::Byte: {
      auto v = ReadNumber<std::uint8_t>(text);
      if (v && target) target->writer.Put(target->row, *v);
      return v.has_value();
    }
    case CellType::Double: {
      auto v = ReadNumber<double>(text);
      if (v && target) target->writer.Put(target->row, *v);
      return v.has_value();
    }
    case CellType::Single: {
      auto v = ReadNumber<float>(text);
      if (v && target) target->writer.Put(target->row, *v);
      return v.has_value();
    }
    case CellType::Boolean: {
      auto v = ReadBool(text);
      if (v && target) target->writer.Put(target->row, *v);
      return v.has_value();
    }
    case CellType::ByteArray: {
      auto v = ReadHex(text);
      if (v && target) target->writer.PutBytes(target->row, *v);
      if (!v && target && Trim(text).size() % 2 != 0) {
        context.problem = "is not hex bytes: it has an odd number of hex digits";
      }
      return v.has_value();
    }
    case CellType::DateTime: {
      try {
        const TimePoint point = ParseTimePoint(Trim(text), context.utc);
        const ORVELNetLib::DateTime dt = ToDateTime(point, context.client);
        if (target) {
          if (FractionTicks(point) != 0) {
            context.problem =
                "has a fraction of a second, and the writer sends whole seconds (it would be "
                "lost, and values less than a second apart would become one)";
            return false;
          }
          if (point.kind == TimePoint::Kind::LocalTime && context.seasons != nullptr) {
            context.seasons->Note(dt, context.name, context.line);
          }
          target->writer.Put(target->row, dt);
        }
        return true;
      } catch (const UsageError&) {
        return false;
      } catch (const std::out_of_range&) {
        return false;
      } catch (const std::overflow_error&) {
        return false;
      }
    }
    case CellType::String: {
      // The engine takes texts up to a NUL: what follows would be lost.
      if (text.find('\0') != std::string_view::npos) {
        context.problem = "holds a NUL byte, which a text cannot carry to the engine";
        return false;
      }
      std::u16string value = Utf16(text);  // throws for bytes that are not UTF-8
      if (target) {
        ORVELNetLib::DataRow(&target->table, target->row)
            .Set(target->column, std::u16string_view(value));
      }
      return true;
    }
  }
  return false;
}

// Completes the phrase "is not ..." in BadValue, so each text has to fit after those words.
std::string_view Describe(CellType type) {
  switch (type) {
    case CellType::Int32:
      return "a 32-bit integer";
    case CellType::Int16:
      return "a 16-bit integer";
    case CellType::Byte:
      return "a byte (0 to 255)";
    case CellType::Double:
    case CellType::Single:
      return "a finite number";
    case CellType::Boolean:
      return "true or false";
    case CellType::ByteArray:
      return "hex bytes";
    case CellType::DateTime:
      return "a date-time (ISO 8601 local time or Unix seconds)";
    case CellType::String:
      return "UTF-8 text";
  }
  return "a value";
}

struct Column {
  std::string name;
  std::optional<CellType> type;  // nullopt: inferred from the values
};

// Whether a header field reads as a value rather than a name: a number or a
// moment, as the first line of a file without a header holds.
bool LooksLikeValue(std::string_view text) {
  text = Trim(text);
  if (ReadNumber<double>(text)) return true;
  try {
    ParseTimePoint(text);
    return true;
  } catch (const UsageError&) {
    return false;
  }
}

std::string DelimiterName(char delimiter) {
  return delimiter == '\t' ? std::string("tab") : "'" + std::string(1, delimiter) + "'";
}

// The header record: names and declared types.
std::vector<Column> ReadHeader(CsvReader& reader, char delimiter) {
  CsvRecord header;
  if (!reader.Next(header)) {
    throw CommandError(reader.Name() + ": the input is empty (it needs a header line)");
  }
  auto fail = [&](const std::string& what) {
    throw CommandError(reader.Name() + ":" + std::to_string(header.line) + ": " + what);
  };
  // One name holding another separator: the file is split by that one.
  if (header.fields.size() == 1 && header.fields[0]) {
    for (const char other : {';', '\t', '|', ','}) {
      if (other != delimiter && header.fields[0]->find(other) != std::string_view::npos) {
        std::string shown(*header.fields[0]);
        if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
        for (char& c : shown) {
          if (c == '\t') c = ' ';
        }
        fail("the header is one column, \"" + shown + "\", which holds " + DelimiterName(other) +
             ": the file seems to be separated by " + DelimiterName(other) + " (give --delimiter " +
             (other == '\t' ? std::string("tab") : DelimiterName(other)) + ")");
      }
    }
  }
  std::vector<Column> columns;
  for (const auto& field : header.fields) {
    std::string_view text = field ? std::string_view(*field) : std::string_view();
    if (LooksLikeValue(text)) {
      fail("the first line is taken as the header of column names, but \"" +
           std::string(Trim(text)) +
           "\" is a value: give the file a header line first (ID,DT,VAL for the archive)");
    }
    Column column;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
      const std::string typeName = Lower(Trim(text.substr(colon + 1)));
      const auto* known = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                       [&](const TypeName& t) { return t.name == typeName; });
      if (known == std::end(kTypeNames)) {
        fail("unknown column type \"" + typeName +
             "\" (int32, double, single, datetime, text, bool, byte, blob)");
      }
      column.type = known->type;
      text = text.substr(0, colon);
    }
    column.name = std::string(Trim(text));
    if (column.name.empty()) fail("a column without a name in the header");
    if (column.name.find('\0') != std::string::npos) fail("a column name holds a NUL byte");
    if (!column.type) column.type = ArchiveColumnType(column.name);
    // SQL names ignore case, so ID and id are one column.
    for (const auto& other : columns) {
      if (Lower(other.name) == Lower(column.name)) {
        fail("the column name " + column.name + " appears twice" +
             (other.name == column.name ? "" : " (as " + other.name + ")"));
      }
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// The bad lines of an input: each line once, the first kShown of them in
// full, then how many more. Nothing is written while there is one.
class BadLines {
 public:
  static constexpr std::size_t kShown = 10;

  explicit BadLines(std::string name) : name_(std::move(name)) {}

  // Notes the first fault of `line`; a line already noted keeps its first.
  void Add(std::size_t line, const std::string& what) {
    if (!lines_.insert(line).second) return;
    if (shown_.size() < kShown) shown_.push_back(name_ + ":" + std::to_string(line) + ": " + what);
  }
  // A fault after which the input cannot be read on (malformed CSV); its
  // text names its line already.
  void Stop(const std::string& message) {
    stopped_ = true;
    stop_ = message;
  }
  bool Has(std::size_t line) const { return lines_.count(line) > 0; }

  // One line as before when one line is bad; else the first ones and a
  // count. Throws nothing when every line is good.
  void ThrowIfAny() const {
    const std::size_t bad = lines_.size() + (stopped_ ? 1 : 0);
    if (bad == 0) return;
    if (bad == 1) throw CommandError(shown_.empty() ? stop_ : shown_.front());
    std::vector<std::string> lines = shown_;
    std::string total = name_ + ": " + Counted(bad, "bad line", "bad lines");
    if (bad > shown_.size() + (stopped_ ? 1 : 0)) {
      total += ", the first " + std::to_string(shown_.size()) + " shown";
    }
    if (stopped_) {
      lines.push_back(stop_);
      total += ", reading stopped at the malformed one";
    }
    lines.push_back(total + "; nothing was written");
    throw CommandErrors(std::move(lines));
  }

 private:
  std::string name_;
  std::set<std::size_t> lines_;
  std::vector<std::string> shown_;
  std::string stop_;  // the malformed record's message, shown always
  bool stopped_ = false;
};

// Whether the record has the header's number of fields; notes it when not.
bool CheckFieldCount(const CsvRecord& record, std::size_t expected, BadLines& bad) {
  if (record.fields.size() == expected) return true;
  bad.Add(record.line, Counted(record.fields.size(), "field", "fields") + " where the header has " +
                           std::to_string(expected));
  return false;
}

void BadValue(const CsvRecord& record, const Column& column, CellType type, std::string_view text,
              const std::string& problem, BadLines& bad) {
  std::string shown(text.substr(0, 40));
  for (char& c : shown) {
    if (c == '\0') c = '?';
  }
  if (text.size() > 40) shown += "...";
  bad.Add(record.line, "column " + column.name + ": \"" + shown + "\" " +
                           (problem.empty() ? "is not " + std::string(Describe(type)) : problem));
}

// The next record, or false at the end of the input or where it cannot be
// read on (noted in `bad`).
bool NextRecord(CsvReader& reader, CsvRecord& record, BadLines& bad) {
  try {
    return reader.Next(record);
  } catch (const CommandError& e) {
    bad.Stop(e.what());
    return false;
  }
}

// Candidate types of an undeclared column, narrowest first; a column of 0
// and 1 is a number, only true and false make it a boolean.
constexpr CellType kInferOrder[] = {CellType::Int32, CellType::Double, CellType::DateTime,
                                    CellType::Boolean};

// First pass for inputs with undeclared columns: checks the shape of every
// record and finds each undeclared column's type.
void InferTypes(const CsvInput& input, std::vector<Column>& columns, CellContext& context,
                BadLines& bad) {
  CsvReader reader(input.source, input.delimiter);
  ReadHeader(reader, input.delimiter);
  std::vector<std::vector<bool>> candidates(columns.size(),
                                            std::vector<bool>(std::size(kInferOrder), true));
  ProgressLine progress("checking " + std::filesystem::path(input.name).filename().string(),
                        reader.FileSize(), "bytes");
  CsvRecord record;
  std::size_t count = 0;
  while (NextRecord(reader, record, bad)) {
    if (!CheckFieldCount(record, columns.size(), bad)) continue;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].type || !record.fields[c]) continue;
      for (std::size_t k = 0; k < std::size(kInferOrder); ++k) {
        if (candidates[c][k] && !ConvertCell(*record.fields[c], kInferOrder[k], context, nullptr)) {
          candidates[c][k] = false;
        }
      }
    }
    if (++count % kProgressEvery == 0) progress.Update(reader.BytesRead());
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].type) continue;
    columns[c].type = CellType::String;
    for (std::size_t k = 0; k < std::size(kInferOrder); ++k) {
      if (candidates[c][k]) {
        columns[c].type = kInferOrder[k];
        break;
      }
    }
  }
}

}  // namespace

std::size_t RowLines::LineOf(std::size_t row) const {
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), row,
                                      [](std::size_t r, const Run& run) { return r < run.row; });
  const Run& run = *(after - 1);
  return run.line + (row - run.row);
}

int FindColumn(const ORVELNetLib::DataTable& table, std::u16string_view name) {
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; };
  const auto& columns = table.Columns();
  for (int c = 0; c < columns.Count(); ++c) {
    const std::u16string_view other = columns[c].ColumnName();
    if (other.size() == name.size() &&
        std::equal(other.begin(), other.end(), name.begin(),
                   [&](char16_t x, char16_t y) { return fold(x) == fold(y); })) {
      return c;
    }
  }
  return -1;
}

CsvTable LoadCsvTable(const CsvInput& input, std::u16string tableName,
                      const ORVELNetLib::ORVELNet& client, SeasonCheck& seasons) {
  CellContext context{client, input.utc, nullptr, input.name, 0, {}};
  std::vector<Column> columns;
  {
    CsvReader reader(input.source, input.delimiter);
    columns = ReadHeader(reader, input.delimiter);
  }
  BadLines bad(input.name);
  const bool allDeclared =
      std::all_of(columns.begin(), columns.end(), [](const Column& c) { return c.type; });
  if (!allDeclared) InferTypes(input, columns, context, bad);

  // Archive values need their key and their value in every line.
  std::vector<bool> required(columns.size(), false);
  if (input.archiveValues) {
    for (const char* name : {"ID", "DT", "VAL"}) {
      const auto found = std::find_if(columns.begin(), columns.end(), [&](const Column& c) {
        return Lower(c.name) == Lower(name);
      });
      if (found == columns.end()) {
        throw CommandError(input.name + ":1: the header has no " + name +
                           " column: archive values need ID, DT and VAL (STATE may be left out)");
      }
      required[static_cast<std::size_t>(found - columns.begin())] = true;
    }
  }

  CsvTable result{DataTable(std::move(tableName)), {}};
  DataTable& table = result.table;
  for (const auto& column : columns) {
    table.Columns().Add(Utf16(column.name), *column.type);
  }
  // About a row a line: the columns seldom grow by moving their cells.
  table.Reserve(input.source.EstimateLines());
  std::vector<ORVELNetLib::ColumnWriter> writers;
  writers.reserve(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    writers.push_back(table.Writer(static_cast<int>(c)));
  }

  CsvReader reader(input.source, input.delimiter);
  ReadHeader(reader, input.delimiter);
  ProgressLine progress("reading " + std::filesystem::path(input.name).filename().string(),
                        reader.FileSize(), "bytes");
  context.seasons = &seasons;
  CsvRecord record;
  std::size_t count = 0;
  while (NextRecord(reader, record, bad)) {
    if (!CheckFieldCount(record, columns.size(), bad)) continue;
    // Rows of a file with bad lines are never sent: only checked.
    const std::size_t row = table.NewRow().Index();
    result.lines.Add(record.line);
    context.line = record.line;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!record.fields[c]) {
        if (required[c]) {
          bad.Add(record.line, "column " + columns[c].name +
                                   " is empty: the archive keeps no row without " +
                                   (Lower(columns[c].name) == "val" ? std::string("a value")
                                                                    : "its " + columns[c].name));
        }
        continue;  // null: no field is written for it
      }
      const std::string_view text = *record.fields[c];
      bool ok = false;
      context.problem.clear();
      CellTarget target{table, writers[c], row, static_cast<int>(c)};
      try {
        ok = ConvertCell(text, *columns[c].type, context, &target);
      } catch (const CommandError&) {
        ok = false;  // text that is not UTF-8
      }
      if (!ok) BadValue(record, columns[c], *columns[c].type, text, context.problem, bad);
    }
    if (++count % kProgressEvery == 0) progress.Update(reader.BytesRead());
  }
  bad.ThrowIfAny();
  return result;
}

}  // namespace orvel
