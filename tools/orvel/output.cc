/*
 * Turns cell values and whole results into an aligned table, CSV or JSON, written through an
 * OutputSink's buffer. AppendCell gives a value its plain text, to which the table and CSV paths
 * add their own quoting, while CellJson keeps JSON's types. An aligned table needs its widths
 * before its first line, so PrintAligned reads a table held whole twice, and ResultPrinter, which
 * gets its rows in slices, keeps formatted cells in a temporary file until Finish. CSV and JSON
 * rows go to the sink's buffer as they come. A ResultPrinter takes its Add calls first, then one
 * Finish.
 */
#include "tools/orvel/output.h"

#include <csv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "tools/orvel/command_error.h"
#include "tools/orvel/display_width.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

using ORVELNetLib::ByteArray;
using ORVELNetLib::CellType;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

// to_chars without a precision writes the shortest text that reads back as the same value of that
// type. Float stays a template parameter for this reason: 0.1f gives 0.1, but widened to double it
// would give 0.10000000149011612. If to_chars fails, nothing is appended.
template <typename Float>
void AppendFloat(std::string& out, Float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters with its sign, so the buffer has room to spare.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

// The bytes 0A FF become 0x0aff. An empty array becomes a bare 0x, which keeps it apart from a
// null.
void AppendHex(std::string& out, const ByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + 2 + bytes.size() * 2);
  out += "0x";
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

// `value` in exactly `width` decimal digits (it fits).
void AppendDigits(std::string& out, std::int64_t value, int width) {
  // Filled from the last digit backwards, so 7 in width 2 gives 07. The width may be at most 8 and
  // the value must not be negative; a value with more digits than the width would lose its leading
  // ones.
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// FormatDateTime's text without its snprintf calls, which cost more than
// the rest of a range's CSV: "2024-03-01T12:30:00", ".25" when there is a
// fraction.
void AppendDateTime(std::string& out, DateTime time) {
  const DateTime::Parts p = time.ToParts();
  // AppendDigits can write neither a sign nor a fifth digit of a year, so years outside 0 to 9999
  // take the slower path.
  if (p.year < 0 || p.year > 9999) {
    out += FormatDateTime(time);
    return;
  }
  AppendDigits(out, p.year, 4);
  out += '-';
  AppendDigits(out, p.month, 2);
  out += '-';
  AppendDigits(out, p.day, 2);
  out += 'T';
  AppendDigits(out, p.hour, 2);
  out += ':';
  AppendDigits(out, p.minute, 2);
  out += ':';
  AppendDigits(out, p.second, 2);
  // The fraction counts seven decimal places. Trailing zeros go, and the width shrinks with them
  // so that leading zeros stay: 2500000 becomes 25 in width 2, ".25", and 500 becomes 5 in width
  // 5, ".00005". Zero must not get here, since it would divide by ten forever.
  if (p.fraction != 0) {
    std::int64_t fraction = p.fraction;
    int width = 7;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out += '.';
    AppendDigits(out, fraction, width);
  }
}

// The sign comes from the whole offset and the digits from its magnitude, so -12600 gives -03:30
// and -1800 still gives -00:30. Zero gives +00:00, and seconds beyond a whole minute are dropped.
// Offsets of 100 hours or more do not fit two digits and go to FormatOffset.
void AppendOffset(std::string& out, std::int64_t seconds) {
  const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
  if (magnitude / 3600 > 99) {
    out += FormatOffset(seconds);
    return;
  }
  out += seconds < 0 ? '-' : '+';
  AppendDigits(out, magnitude / 3600, 2);
  out += ':';
  AppendDigits(out, magnitude % 3600 / 60, 2);
}

}  // namespace

void AppendMoment(std::string& out, DateTime time, const TimeStyle& style) {
  switch (style.kind) {
    case TimeStyle::Kind::Local:
      AppendDateTime(out, time);
      return;
    case TimeStyle::Kind::LocalOffset:
      AppendDateTime(out, time);
      AppendOffset(out, style.offset.seconds);
      return;
    case TimeStyle::Kind::Utc: {
      // The value holds local time, so UTC is the local ticks less the offset: 12:30 at +02:00
      // prints as 10:30 with a Z. The range is checked on the plain integer, before a DateTime is
      // made from it.
      const std::int64_t ticks = time.Ticks() - style.offset.seconds * DateTime::kTicksPerSecond;
      // A moment so near the ends of the range that UTC leaves it prints as it is.
      if (ticks < DateTime::kMinTicks || ticks > DateTime::kMaxTicks) {
        AppendDateTime(out, time);
        AppendOffset(out, style.offset.seconds);
        return;
      }
      AppendDateTime(out, DateTime(ticks));
      out += 'Z';
      return;
    }
  }
  AppendDateTime(out, time);
}

namespace {

void AppendCell(std::string& out, const CellValue& value, std::string_view nullText,
                const TimeStyle& style) {
  // A value's plain text, with no quoting or escaping; the callers add what their format needs.
  // The bool branch has to come before is_integral_v, which is true for bool as well and would
  // send it to to_chars, which does not take one.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += nullText;
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          AppendFloat(out, v);
        } else if constexpr (std::is_integral_v<T>) {
          AppendInteger(out, v);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          out += Utf8(v);
        } else if constexpr (std::is_same_v<T, ByteArray>) {
          AppendHex(out, v);
        } else {
          // A type newly added to CellValue stops the build here until it has a branch of its own.
          static_assert(std::is_same_v<T, DateTime>);
          AppendMoment(out, v, style);
        }
      },
      value);
}

// The parameter is unsigned so that the bytes of a multi-byte UTF-8 character, all 0x80 or above,
// do not count as controls where char is signed.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The C escape of a line break or a tab, or nullptr for another character.
const char* LineEscape(char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Keeps a name on one line in an aligned table.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (const char* escape = LineEscape(c)) {
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// A text in an aligned table: as it is, unless it could be read as the null
// marker or as a quoted text, or would break its line; then in double
// quotes with C escapes, so that every shown text means one text.
void AppendTableText(std::string& out, std::string_view text, std::string_view nullText) {
  // With the null marker NULL, the text NULL is shown as "NULL" in quotes, and a real null without
  // them. With an empty marker, an empty text is shown as a pair of quotes.
  bool quote = text == nullText || (!text.empty() && text.front() == '"');
  for (std::size_t i = 0; !quote && i < text.size(); ++i) {
    quote = IsControl(static_cast<unsigned char>(text[i]));
  }
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      // Backslashes are doubled only inside quotes, where they start an escape. An unquoted text
      // such as C:\temp is shown as it is, and its lack of an opening quote tells the reader to
      // take it literally.
      out += "\\\\";
    } else if (const char* escape = LineEscape(c)) {
      out += escape;
    } else if (IsControl(static_cast<unsigned char>(c))) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendTableCell(std::string& out, const CellValue& value, std::string_view nullText,
                     const TimeStyle& style) {
  if (const auto* text = std::get_if<std::u16string>(&value)) {
    AppendTableText(out, Utf8(*text), nullText);
  } else if (std::holds_alternative<std::monostate>(value)) {
    // The marker is escaped but never quoted here, because missing quotes are what tells a null
    // from a text that spells the same.
    out += EscapeControls(nullText);
  } else {
    AppendCell(out, value, nullText, style);
  }
}

void AppendCsvField(std::string& out, std::string_view text) {
  // One pass over the text (find_first_of searches the set once per byte).
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (std::size_t i = 0; !quote && i < text.size(); ++i) {
    const char c = text[i];
    quote = c == ',' || c == '"' || c == '\r' || c == '\n';
  }
  if (!quote) {
    out += text;
    return;
  }
  // The worst case is a text of nothing but quotes, each doubled, plus the two around it: 2n + 2
  // bytes. The buffer grows to that, csv_write fills it, and the second resize cuts it to the
  // length returned. For a"b, 8 bytes are made ready and 6 are used. The text must not point into
  // out, whose storage may move when it grows.
  const std::size_t at = out.size();
  out.resize(at + text.size() * 2 + 2);
  out.resize(at + csv_write(out.data() + at, text.size() * 2 + 2, text.data(), text.size()));
}

// Numbers line up on the right, as people read them.
bool RightAligned(CellType type) { return ORVELNetLib::IsNumeric(type); }

void NoteSeason(SeasonCheck* seasons, const TimeStyle& style, const CellValue& value) {
  // Local is the one style that prints a moment with neither an offset nor a Z, so only its
  // moments are passed on. A null seasons turns the check off.
  if (seasons != nullptr && style.kind == TimeStyle::Kind::Local) {
    if (const auto* when = std::get_if<DateTime>(&value)) seasons->Note(*when, "");
  }
}

// One aligned line from its cells, padded to `widths`.
template <typename CellAt>
void AppendAlignedLine(std::string& out, std::size_t columns,
                       const std::vector<std::size_t>& widths, const std::vector<bool>& right,
                       CellAt cellAt) {
  for (std::size_t c = 0; c < columns; ++c) {
    if (c > 0) out += " | ";
    const std::string_view cell = cellAt(c);
    // DisplayWidth counts columns on the screen, not bytes, so names and texts beyond ASCII still
    // line up. The min keeps the unsigned subtraction from wrapping when a cell is wider than its
    // column.
    const std::size_t pad = widths[c] - std::min(widths[c], DisplayWidth(cell));
    if (right[c]) out.append(pad, ' ');
    out += cell;
    // The last column gets no padding on its right, so lines do not end in spaces that padding
    // added.
    if (!right[c] && c + 1 < columns) out.append(pad, ' ');
  }
  out += '\n';
}

void AppendHeaderAndRule(std::string& out, const std::vector<std::string>& names,
                         const std::vector<std::size_t>& widths) {
  if (names.empty()) return;
  // Headers are aligned left even above numbers, which are aligned right.
  const std::vector<bool> left(names.size(), false);
  AppendAlignedLine(out, names.size(), widths, left,
                    [&](std::size_t c) -> std::string_view { return names[c]; });
  // The rule's joint is as wide as the " | " between cells, which puts each + under a bar: widths
  // 2 and 4 give ---+-----.
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (c > 0) out += "-+-";
    out.append(widths[c], '-');
  }
  out += '\n';
}

void AppendFooter(std::string& out, std::size_t rows) {
  out += '(';
  out += Counted(rows, "row", "rows");
  out += ")\n";
}

std::vector<std::string> NamesOf(const DataTable& table) {
  std::vector<std::string> names;
  for (int c = 0; c < table.Columns().Count(); ++c) {
    names.push_back(Utf8(table.Columns()[c].ColumnName()));
  }
  return names;
}

// The aligned table of a table held whole: widths first, then the lines,
// each cell formatted again rather than kept.
void PrintAligned(const DataTable& table, std::string_view nullText, const TimeStyle& style,
                  SeasonCheck* seasons, OutputSink& sink) {
  const auto columns = static_cast<std::size_t>(table.Columns().Count());
  const std::size_t rows = table.Rows().Count();
  std::vector<std::string> header = NamesOf(table);
  std::vector<std::size_t> widths(columns);
  std::vector<bool> right(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    header[c] = EscapeControls(header[c]);
    widths[c] = DisplayWidth(header[c]);
    right[c] = RightAligned(table.Columns()[static_cast<int>(c)].Type());
  }
  // The first pass only measures. Moments are noted here and not in the second pass, so each is
  // noted once although each cell is formatted twice.
  std::string cell;
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = table.Rows()[r];
    for (std::size_t c = 0; c < columns; ++c) {
      const CellValue value = row.Value(static_cast<int>(c));
      NoteSeason(seasons, style, value);
      cell.clear();
      AppendTableCell(cell, value, nullText, style);
      widths[c] = std::max(widths[c], DisplayWidth(cell));
    }
  }
  AppendHeaderAndRule(sink.Buffer(), header, widths);
  std::vector<std::string> cells(columns);
  // Without columns there are no lines to print, but the footer still counts the rows.
  for (std::size_t r = 0; r < rows && columns > 0; ++r) {
    const auto row = table.Rows()[r];
    for (std::size_t c = 0; c < columns; ++c) {
      cells[c].clear();
      AppendTableCell(cells[c], row.Value(static_cast<int>(c)), nullText, style);
    }
    AppendAlignedLine(sink.Buffer(), columns, widths, right,
                      [&](std::size_t c) -> std::string_view { return cells[c]; });
    sink.Spill();
  }
  AppendFooter(sink.Buffer(), rows);
  sink.Flush();
}

}  // namespace

TimeStyle OutputOptions::Style(const ORVELNetLib::ORVELNet& client) const {
  TimeStyle style;
  // The offset is needed for UTC as well, since AppendMoment subtracts it from the local time. Utc
  // takes precedence over the format; a table without it keeps the kind that TimeStyle starts
  // with.
  style.offset = TodayOffset::Of(client);
  if (utc) {
    style.kind = TimeStyle::Kind::Utc;
  } else if (format != OutputFormat::Table) {
    style.kind = TimeStyle::Kind::LocalOffset;
  }
  return style;
}

std::string CellText(const CellValue& value, std::string_view nullText, const TimeStyle& style) {
  std::string text;
  AppendCell(text, value, nullText, style);
  return text;
}

std::string TableCellText(const CellValue& value, std::string_view nullText,
                          const TimeStyle& style) {
  std::string text;
  AppendTableCell(text, value, nullText, style);
  return text;
}

nlohmann::ordered_json CellJson(const CellValue& value, const TimeStyle& style) {
  // std::visit needs one return type for all alternatives, hence the explicit JSON type on the
  // lambda. Byte arrays and moments have no JSON type and become strings.
  return std::visit(
      [&](const auto& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
          return v;
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          // JSON has no NaN or infinity; null keeps the column's one type.
          if (!std::isfinite(v)) return nullptr;
          // A float goes through its shortest text so that 0.1f stays 0.1.
          if constexpr (std::is_same_v<T, float>) return std::stod(CellText(v, ""));
          return v;
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return Utf8(v);
        } else if constexpr (std::is_same_v<T, ByteArray>) {
          return CellText(v, "");
        } else {
          std::string text;
          AppendMoment(text, v, style);
          return text;
        }
      },
      value);
}

std::string CsvField(std::string_view text) {
  std::string field;
  AppendCsvField(field, text);
  return field;
}

void PrintResult(const DataTable& table, const OutputOptions& options, const TimeStyle& style,
                 OutputSink& sink, SeasonCheck* seasons) {
  // A table held whole can be read twice, so the aligned format needs no temporary file here. CSV
  // and JSON use the same code as results that arrive in slices.
  if (options.format == OutputFormat::Table) {
    PrintAligned(table, options.nullText, style, seasons, sink);
    return;
  }
  ResultPrinter printer(options, style, sink, seasons);
  printer.Add(table, 0, table.Rows().Count());
  printer.Finish();
}

std::string RenderTable(const DataTable& table, OutputFormat format, const TimeStyle& style,
                        SeasonCheck* seasons) {
  OutputOptions options;
  options.format = format;
  // The collecting sink still has the whole text in its buffer after PrintResult's final flush,
  // and it is moved out from there. Options other than the format keep their defaults; the null
  // text is one of them.
  OutputSink text(OutputSink::Collect);
  PrintResult(table, options, style, text, seasons);
  return std::move(text.Buffer());
}

// The aligned format's cells between Add and Finish: a temporary file of
// length-prefixed texts, read back once the widths are known.
struct ResultPrinter::Spool {
  std::FILE* file = nullptr;
  // Lent to the stream by setvbuf, so it must outlive the open file. The destructor's body closes
  // the file before the members are destroyed, which keeps that order.
  std::vector<char> buffer = std::vector<char>(1 << 20);

  Spool() {
    file = std::tmpfile();
    if (file == nullptr) Fail(errno);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  }
  ~Spool() {
    if (file != nullptr) std::fclose(file);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  [[noreturn]] static void Fail(int errnum) {
    // The C library need not set errno when a stream call fails, so zero is reported as a general
    // I/O error.
    throw CommandError(
        CannotText("write", "the table's temporary file", errnum != 0 ? errnum : EIO));
  }
  void Put(std::string_view cell) {
    // The length goes first, so a cell may hold any bytes and needs no separator: "ab" takes 4 + 2
    // bytes. The length is in the machine's own byte order, as the same process reads it back.
    const auto length = static_cast<std::uint32_t>(cell.size());
    if (std::fwrite(&length, sizeof length, 1, file) != 1 ||
        std::fwrite(cell.data(), 1, cell.size(), file) != cell.size()) {
      Fail(errno);
    }
  }
  void Rewind() {
    // rewind reports no failure and clears the stream's error flag, so the buffered cells are
    // flushed first; a full disk would otherwise go unnoticed here.
    if (std::fflush(file) != 0) Fail(errno);
    std::rewind(file);
  }
  // Cells carry no row or column number, so they must be read in the order Put wrote them: row by
  // row, left to right. An empty cell is a length of zero and reads back as an empty text;
  // anything shorter than promised throws.
  void Get(std::string& cell) {
    std::uint32_t length = 0;
    cell.resize(0);
    if (std::fread(&length, sizeof length, 1, file) == 1) {
      cell.resize(length);
      if (std::fread(cell.data(), 1, length, file) == length) return;
    }
    throw CommandError("the table's temporary file was cut short");
  }
};

ResultPrinter::ResultPrinter(const OutputOptions& options, const TimeStyle& style, OutputSink& sink,
                             SeasonCheck* seasons)
    : options_(options), style_(style), sink_(sink), seasons_(seasons) {}

// Defined here, where Spool is a complete type, because destroying spool_ needs its destructor.
ResultPrinter::~ResultPrinter() = default;

// Runs once, from the first Add or from Finish. The first slice's names and types set the columns
// for the whole result, so later slices must have the same ones. What names_ holds afterwards
// depends on the format: escaped headers for a table, plain names for CSV, ready-made keys for
// JSON.
void ResultPrinter::Begin(const DataTable& slice) {
  begun_ = true;
  names_ = NamesOf(slice);
  const std::size_t columns = names_.size();
  std::string& out = sink_.Buffer();
  switch (options_.format) {
    case OutputFormat::Table:
      right_.resize(columns);
      widths_.resize(columns);
      for (std::size_t c = 0; c < columns; ++c) {
        names_[c] = EscapeControls(names_[c]);
        widths_[c] = DisplayWidth(names_[c]);
        right_[c] = RightAligned(slice.Columns()[static_cast<int>(c)].Type());
      }
      spool_ = std::make_unique<Spool>();
      break;
    case OutputFormat::Csv:
      for (std::size_t c = 0; c < columns; ++c) {
        if (c > 0) out += ',';
        AppendCsvField(out, names_[c]);
      }
      out += '\n';
      break;
    case OutputFormat::Json:
      // Each name as a JSON key once, not once per row.
      for (auto& name : names_) {
        // The stored key has its indent, quotes and colon, so a row only appends it before the
        // value. The replace handler puts U+FFFD for invalid UTF-8, where dump would throw by
        // default.
        name = "    " +
               nlohmann::ordered_json(name).dump(-1, ' ', false,
                                                 nlohmann::ordered_json::error_handler_t::replace) +
               ": ";
      }
      break;
  }
}

// Prints the rows from first up to, but not including, first + count, which must lie within the
// slice. It may be called again for further slices; rows_ counts on across them.
void ResultPrinter::Add(const DataTable& slice, std::size_t first, std::size_t count) {
  if (!begun_) Begin(slice);
  const std::size_t columns = names_.size();
  std::string& out = sink_.Buffer();
  for (std::size_t r = first; r < first + count; ++r) {
    const auto row = slice.Rows()[r];
    switch (options_.format) {
      case OutputFormat::Table:
        for (std::size_t c = 0; c < columns; ++c) {
          const CellValue value = row.Value(static_cast<int>(c));
          NoteSeason(seasons_, style_, value);
          cell_.clear();
          AppendTableCell(cell_, value, options_.nullText, style_);
          // Widths grow with each slice and are final only after the last one, which is why the
          // cells wait in the spool.
          widths_[c] = std::max(widths_[c], DisplayWidth(cell_));
          spool_->Put(cell_);
        }
        break;
      case OutputFormat::Csv:
        for (std::size_t c = 0; c < columns; ++c) {
          if (c > 0) out += ',';
          cell_.clear();
          // CSV ignores the null text option: a null becomes an empty field, just like an empty
          // text.
          AppendCell(cell_, row.Value(static_cast<int>(c)), "", style_);
          AppendCsvField(out, cell_);
        }
        out += '\n';
        break;
      case OutputFormat::Json:
        // The separator goes before a row, not after it, so no row has to know whether it is the
        // last. This depends on rows_ being raised only after the row is written.
        out += rows_ == 0 ? "[\n" : ",\n";
        if (columns == 0) {
          out += "  {}";
          // Leaves the switch, not the loop, so a row without columns is still counted and
          // spilled.
          break;
        }
        out += "  {\n";
        for (std::size_t c = 0; c < columns; ++c) {
          if (c > 0) out += ",\n";
          out += names_[c];
          out += CellJson(row.Value(static_cast<int>(c)), style_)
                     .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        }
        out += "\n  }";
        break;
    }
    ++rows_;
    sink_.Spill();
  }
}

void ResultPrinter::Finish() {
  // When no Add came, Begin still has to run, since the table branch below needs the spool it
  // makes. With no rows, JSON ends as [] and a table with (0 rows).
  if (!begun_) Begin(DataTable(u""));
  std::string& out = sink_.Buffer();
  switch (options_.format) {
    case OutputFormat::Table: {
      const std::size_t columns = names_.size();
      AppendHeaderAndRule(out, names_, widths_);
      spool_->Rewind();
      std::vector<std::string> cells(columns);
      for (std::size_t r = 0; r < rows_ && columns > 0; ++r) {
        for (auto& cell : cells) spool_->Get(cell);
        AppendAlignedLine(out, columns, widths_, right_,
                          [&](std::size_t c) -> std::string_view { return cells[c]; });
        sink_.Spill();
      }
      // Closes the temporary file as soon as the cells are read. A second Finish would find no
      // spool, so Finish may be called only once.
      spool_.reset();
      AppendFooter(out, rows_);
      break;
    }
    case OutputFormat::Csv:
      break;
    case OutputFormat::Json:
      // A row leaves its line open for the next separator, so the closing bracket starts with a
      // line break. With no rows the opening bracket was never written, and both come out
      // together.
      out += rows_ == 0 ? "[]\n" : "\n]\n";
      break;
  }
  sink_.Flush();
}

std::string Counted(std::size_t count, std::string_view singular, std::string_view plural) {
  // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
  // 1234,567 and then 1,234,567. The size is made signed first, since for fewer than three digits
  // the subtraction goes below zero and must end the loop.
  std::string text = std::to_string(count);
  // Thousands apart, as people read counts.
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
  text += ' ';
  text += count == 1 ? singular : plural;
  return text;
}

}  // namespace orvel
