#include "tools/orvel/output.h"

#include <csv.h>

#include <cerrno>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <type_traits>
#include <variant>
#include <vector>

#include "tools/orvel/command_error.h"
#include "tools/orvel/time_text.h"
#include "tools/orvel/utf8.h"

namespace orvel {
namespace {

using ORVELNetLib::ByteArray;
using ORVELNetLib::CellType;
using ORVELNetLib::CellValue;
using ORVELNetLib::DataTable;
using ORVELNetLib::DateTime;

template <typename Float>
std::string FloatText(Float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

std::string HexText(const ByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  text.reserve(2 + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Characters counted as the terminal shows them: UTF-8 lead bytes only.
std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Keeps one row on one line in an aligned table.
std::string EscapeControls(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Numbers line up on the right, as people read them.
bool RightAligned(CellType type) { return ORVELNetLib::IsNumeric(type); }

void Pad(std::ostream& out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out << ' ';
}

void PrintAligned(const DataTable& table, const TimeStyle& style, SeasonCheck* seasons,
                  std::ostream& out) {
  const int columns = table.Columns().Count();
  const std::size_t rows = table.Rows().Count();
  std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(columns));
  std::vector<std::string> header(columns);
  std::vector<std::size_t> widths(columns);
  for (int c = 0; c < columns; ++c) {
    header[c] = EscapeControls(Utf8(table.Columns()[c].ColumnName()));
    widths[c] = DisplayWidth(header[c]);
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const auto row = table.Rows()[r];
    for (int c = 0; c < columns; ++c) {
      const auto value = row.Value(c);
      if (seasons != nullptr && style.kind == TimeStyle::Kind::Local) {
        if (const auto* when = std::get_if<DateTime>(&value)) seasons->Note(*when, "");
      }
      cells[r][c] = EscapeControls(CellText(value, "NULL", style));
      widths[c] = std::max(widths[c], DisplayWidth(cells[r][c]));
    }
  }
  auto printLine = [&](const std::vector<std::string>& line, bool isHeader) {
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out << " | ";
      const std::size_t pad = widths[c] - DisplayWidth(line[c]);
      const bool right = !isHeader && RightAligned(table.Columns()[c].Type());
      if (right) Pad(out, pad);
      out << line[c];
      if (!right && c + 1 < columns) Pad(out, pad);
    }
    out << '\n';
  };
  if (columns > 0) {
    printLine(header, true);
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out << "-+-";
      out << std::string(widths[c], '-');
    }
    out << '\n';
    for (const auto& line : cells) printLine(line, false);
  }
  out << '(' << Counted(rows, "row", "rows") << ")\n";
}

void PrintCsv(const DataTable& table, const TimeStyle& style, std::ostream& out) {
  const int columns = table.Columns().Count();
  for (int c = 0; c < columns; ++c) {
    if (c > 0) out << ',';
    out << CsvField(Utf8(table.Columns()[c].ColumnName()));
  }
  out << '\n';
  for (std::size_t r = 0; r < table.Rows().Count(); ++r) {
    const auto row = table.Rows()[r];
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out << ',';
      out << CsvField(CellText(row.Value(c), "", style));
    }
    out << '\n';
  }
}

void PrintJson(const DataTable& table, const TimeStyle& style, std::ostream& out) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  const int columns = table.Columns().Count();
  std::vector<std::string> names(columns);
  for (int c = 0; c < columns; ++c) names[c] = Utf8(table.Columns()[c].ColumnName());
  for (std::size_t r = 0; r < table.Rows().Count(); ++r) {
    const auto row = table.Rows()[r];
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int c = 0; c < columns; ++c) object[names[c]] = CellJson(row.Value(c), style);
    rows.push_back(std::move(object));
  }
  out << rows.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace

TimeStyle OutputOptions::Style(const ORVELNetLib::ORVELNet& client) const {
  TimeStyle style;
  style.offset = TodayOffset::Of(client);
  if (utc) {
    style.kind = TimeStyle::Kind::Utc;
  } else if (format != OutputFormat::Table) {
    style.kind = TimeStyle::Kind::LocalOffset;
  }
  return style;
}

std::string CellText(const CellValue& value, std::string_view nullText, const TimeStyle& style) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string(nullText);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return FloatText(v);
        } else if constexpr (std::is_integral_v<T>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return Utf8(v);
        } else if constexpr (std::is_same_v<T, ByteArray>) {
          return HexText(v);
        } else {
          static_assert(std::is_same_v<T, DateTime>);
          return FormatMoment(v, style);
        }
      },
      value);
}

nlohmann::ordered_json CellJson(const CellValue& value, const TimeStyle& style) {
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
          if constexpr (std::is_same_v<T, float>) return std::stod(FloatText(v));
          return v;
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          return Utf8(v);
        } else if constexpr (std::is_same_v<T, ByteArray>) {
          return HexText(v);
        } else {
          return FormatMoment(v, style);
        }
      },
      value);
}

std::string CsvField(std::string_view text) {
  bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string field(text.size() * 2 + 2, '\0');
  field.resize(csv_write(field.data(), field.size(), text.data(), text.size()));
  return field;
}

std::string RenderTable(const DataTable& table, OutputFormat format, const TimeStyle& style,
                        SeasonCheck* seasons) {
  std::ostringstream out;
  switch (format) {
    case OutputFormat::Table:
      PrintAligned(table, style, seasons, out);
      break;
    case OutputFormat::Csv:
      PrintCsv(table, style, out);
      break;
    case OutputFormat::Json:
      PrintJson(table, style, out);
      break;
  }
  return std::move(out).str();
}

namespace {

// The one text of every failed write to stdout, in orvel's lower case.
std::string CannotWriteText(int errnum) {
  return CannotText("write", "standard output",
                    errnum != 0 ? errnum : EIO);  // a stream error without errno
}

}  // namespace

void WriteOut(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return;
  }
  const int errnum = errno;
  if (errnum == EPIPE) throw OutputClosed{};
  throw CommandError(CannotWriteText(errnum));
}

int FinishOutput(int status, std::string_view last) {
  errno = 0;
  if (std::fwrite(last.data(), 1, last.size(), stdout) == last.size() && std::fflush(stdout) == 0 &&
      std::ferror(stdout) == 0) {
    return status;
  }
  const int errnum = errno;
  if (errnum == EPIPE) return kExitOutputClosed;
  std::fprintf(stderr, "orvel: %s\n", CannotWriteText(errnum).c_str());
  return kExitFailure;
}

std::string Counted(std::size_t count, std::string_view singular, std::string_view plural) {
  std::string text = std::to_string(count);
  // Thousands apart, as people read counts.
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
  text += ' ';
  text += count == 1 ? singular : plural;
  return text;
}

}  // namespace orvel
