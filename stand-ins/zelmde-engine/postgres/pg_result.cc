// Binary PostgreSQL results into the engine's result arrays.
#include "stand-ins/zelmde-engine/postgres/pg_result.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvelnet/text/ansi_utf8.h"

namespace zelmde_engine::postgres {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// A binary numeric (base-10000 digits) as its decimal text.
std::string NumericText(const char* bytes, int length) {
  // The header is four 16-bit words (digit count, weight, sign, display scale), so nothing can be
  // read from fewer than 8 bytes.
  if (length < 8) return "NaN";
  // Reads a big-endian word. The bytes go through unsigned char because a plain char may be
  // signed, and 0x80 and above would then smear ones over the high byte.
  auto u16 = [&](int at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
  };
  int ndigits = u16(0);
  // The weight is the power of 10000 of the first digit group and is signed: 12345 has weight 1,
  // 0.5 has weight -1.
  int weight = static_cast<std::int16_t>(u16(2));
  std::uint16_t sign = u16(4);
  int dscale = u16(6);
  if (sign == 0xC000) return "NaN";
  if (sign == 0xD000) return "Infinity";
  if (sign == 0xF000) return "-Infinity";
  // Checked before any group is read, so both loops below stay inside the value for every d <
  // ndigits.
  if (length < 8 + 2 * ndigits) return "NaN";
  std::string out;
  // Example for the rest: -12345.678 has the groups 1, 2345, 6780, weight 1 and scale 3. The
  // integer part is "1" then "2345", the fraction "6780" cut to "678", giving "-12345.678".
  if (sign == 0x4000) out.push_back('-');
  // Integer part: digit groups 0..weight.
  if (weight < 0) {
    out.push_back('0');
  } else {
    for (int d = 0; d <= weight; ++d) {
      // Trailing zero groups are not sent, so missing ones count as 0: 10000 is the single group 1
      // with weight 1 and becomes "1" then "0000".
      int value = d < ndigits ? u16(8 + 2 * d) : 0;
      char group[8];
      // Only the leading group goes unpadded. The later ones need all four digits, or 10005 would
      // come out as "15".
      std::snprintf(group, sizeof group, d == 0 ? "%d" : "%04d", value);
      out += group;
    }
  }
  if (dscale > 0) {
    out.push_back('.');
    std::string fraction;
    // With a weight below -1, d starts negative and those groups are zeros. 0.00001234 has weight
    // -2, so d = -1 gives "0000" and d = 0 gives "1234". The loop ends once dscale digits are
    // there, even past the last group sent.
    for (int d = weight + 1; static_cast<int>(fraction.size()) < dscale; ++d) {
      int value = (d >= 0 && d < ndigits) ? u16(8 + 2 * d) : 0;
      char group[8];
      std::snprintf(group, sizeof group, "%04d", value);
      fraction += group;
    }
    // Groups add four digits at a time, so up to three surplus ones are cut here.
    fraction.resize(static_cast<std::size_t>(dscale));
    out += fraction;
  }
  return out;
}

// A numeric cell: a whole number that fits 64 bits is an integer, a value a
// double holds exactly (its text round-trips) a real, anything else its text.
std::uint8_t NumericCell(const char* bytes, int length, Slot& slot, std::string& text) {
  text = NumericText(bytes, length);
  if (text.find_first_of(".NI") == std::string::npos) {
    // strtoll reports overflow only by setting errno and never clears it, so an old ERANGE would
    // otherwise turn a good value into text.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') {
      slot.integer = value;
      return kIntegerClass;
    }
    return kTextClass;
  }
  double value = std::strtod(text.c_str(), nullptr);
  // Catches NaN, the infinities and fractions too large for a double; they stay text.
  if (!std::isfinite(value)) return kTextClass;
  std::size_t dot = text.find('.');
  int scale = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
  char again[400];
  // Prints the double with as many decimals as the text has. 0.1 comes back as "0.1" and is a
  // real; 12345678901234567.89 comes back as 12345678901234568.00 and stays text. A text longer
  // than the buffer cannot match either.
  std::snprintf(again, sizeof again, "%.*f", scale, value);
  if (text == again) {
    slot.real = value;
    return kRealClass;
  }
  return kTextClass;
}

// The archive's column types in a loop of their own: most results are these.
bool FillFastColumn(const PgResult& result, int c, Oid type, ResultColumn& column) {
  // False means the column is untouched and the caller must fill it. On the other path the slots
  // and classes must already have one entry per row, as they are written by index.
  if (type != oid::kInt4 && type != oid::kFloat8 && type != oid::kTimestamptz) return false;
  PGresult* raw = result.get();
  const int rows = PQntuples(raw);
  for (int row = 0; row < rows; ++row) {
    auto r = static_cast<std::size_t>(row);
    Slot& slot = column.slots[r];
    // A null cell keeps this zeroed slot; only its class tells it from a real 0.
    slot = Slot{};
    std::uint8_t valueClass = kNullClass;
    if (!PQgetisnull(raw, row, c)) {
      const char* bytes = PQgetvalue(raw, row, c);
      if (type == oid::kInt4) {
        slot.integer = static_cast<std::int32_t>(GetBigEndian32(bytes));
        valueClass = kIntegerClass;
      } else if (type == oid::kFloat8) {
        slot.real = std::bit_cast<double>(GetBigEndian64(bytes));
        valueClass = kRealClass;
      } else {
        auto micros = static_cast<std::int64_t>(GetBigEndian64(bytes));
        // Whole seconds stay integers, others become reals. The largest 64-bit value, which stands
        // for infinity, leaves a remainder of 775807 and so falls through to the test below.
        if (micros % kMicrosPerSecond == 0 && micros != std::numeric_limits<std::int64_t>::min()) {
          // PostgreSQL counts from 2000-01-01, so the epoch's Unix seconds are added: 1000000
          // microseconds become 1 + 946684800 = 946684801.
          slot.integer = micros / kMicrosPerSecond + kPgEpochUnixMicros / kMicrosPerSecond;
          valueClass = kIntegerClass;
        } else if (micros == std::numeric_limits<std::int64_t>::max() ||
                   micros == std::numeric_limits<std::int64_t>::min()) {
          slot.real = micros > 0 ? INFINITY : -INFINITY;  // 'infinity'
          valueClass = kRealClass;
        } else {
          slot.real = PgMicrosToUnixSeconds(micros);
          valueClass = kRealClass;
        }
      }
    }
    column.classes[r] = valueClass;
    column.stats.Add(valueClass, slot);
  }
  return true;
}

bool IsTimeType(Oid type) {
  return type == oid::kTimestamptz || type == oid::kTimestamp || type == oid::kDate;
}

// A time column is code 10 where every value is a whole Unix second within
// 32 bits; a column with a fraction, a later or an earlier time (or
// 'infinity') is Unix seconds in doubles, code 11, so that no time is cut and
// none fails the read.
void SettleTimeColumn(ResultColumn& column, std::string& arena) {
  const ColumnStats& s = column.stats;
  if (!s.hasReal && (!s.hasInteger || (s.low >= kFirstDateTime && s.high <= kLastDateTime))) {
    SettleColumn(column, arena);
    return;
  }
  for (std::size_t r = 0; r < column.classes.size(); ++r) {
    if (column.classes[r] != kIntegerClass) continue;
    column.slots[r].real = static_cast<double>(column.slots[r].integer);
    column.classes[r] = kRealClass;
  }
  column.code = MDT_UNIXMDT;
}

// The server's own text of each value (the binary form of `type`, as the
// result gave it), by the type's output function: one statement per
// kTextBatch values. An anonymous record, which the server does not take back
// in binary, is made of its fields' texts as the server writes a record.
// Throws PgError; a malformed record throws std::invalid_argument.
constexpr std::size_t kTextBatch = 1000;  // parameters and columns of one statement
constexpr Oid kRecord = 2249, kRecordArray = 2287;

std::vector<std::string> TextsOf(PgConnection& server, Oid type,
                                 const std::vector<std::string_view>& values);

// `text` as the server writes it inside a record or an array: as it stands,
// or in double quotes where `quote` is set or it holds one of `specials` or
// a blank, with each quote and backslash inside doubled (`doubled`) or
// preceded by a backslash.
void AppendQuotable(std::string& out, const std::string& text, bool quote,
                    std::string_view specials, bool doubled) {
  for (char c : text) {
    if (specials.find(c) != std::string_view::npos || std::isspace(static_cast<unsigned char>(c))) {
      quote = true;
    }
  }
  if (!quote) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back(doubled ? c : '\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// A field of a record as the server writes it: quoted where it is empty or
// holds a quote, a backslash, a parenthesis, a comma or a blank, with quotes
// and backslashes doubled inside.
void AppendRecordField(std::string& out, const std::string& text) {
  AppendQuotable(out, text, text.empty(), "\"\\(),", true);
}

// The bytes of one binary value, taken from the front; `what` names the
// value in the error where it is cut short.
struct BinaryReader {
  std::string_view bytes;
  const char* what;
  std::string_view Take(std::size_t n) {
    if (bytes.size() < n) throw std::invalid_argument(what);
    std::string_view taken = bytes.substr(0, n);
    bytes.remove_prefix(n);
    return taken;
  }
  std::uint32_t Uint32() { return GetBigEndian32(Take(4).data()); }
  std::int32_t Int32() { return static_cast<std::int32_t>(Uint32()); }
};

std::vector<std::string> RecordTexts(PgConnection& server,
                                     const std::vector<std::string_view>& values) {
  struct Field {
    Oid type;
    std::optional<std::string_view> value;  // nullopt: NULL
    std::size_t text = 0;                   // index into its type's texts
  };
  std::vector<std::vector<Field>> records(values.size());
  std::vector<std::pair<Oid, std::vector<std::string_view>>> byType;
  for (std::size_t r = 0; r < values.size(); ++r) {
    BinaryReader bytes{values[r], "a record cut short"};
    const std::int32_t count = bytes.Int32();
    for (std::int32_t f = 0; f < count; ++f) {
      Field field{bytes.Uint32(), std::nullopt};
      const std::int32_t length = bytes.Int32();
      if (length >= 0) {
        field.value = bytes.Take(static_cast<std::size_t>(length));
        auto group = std::find_if(byType.begin(), byType.end(),
                                  [&](const auto& g) { return g.first == field.type; });
        if (group == byType.end()) group = byType.insert(byType.end(), {field.type, {}});
        field.text = group->second.size();
        group->second.push_back(*field.value);
      }
      records[r].push_back(field);
    }
  }
  std::vector<std::pair<Oid, std::vector<std::string>>> texts;
  for (const auto& [type, group] : byType) texts.emplace_back(type, TextsOf(server, type, group));
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    std::string text = "(";
    for (std::size_t f = 0; f < record.size(); ++f) {
      if (f > 0) text.push_back(',');
      if (!record[f].value) continue;
      auto group = std::find_if(texts.begin(), texts.end(),
                                [&](const auto& g) { return g.first == record[f].type; });
      AppendRecordField(text, group->second[record[f].text]);
    }
    text.push_back(')');
    out.push_back(std::move(text));
  }
  return out;
}

// An element of an array as the server writes it: quoted where it is empty,
// reads NULL or holds a brace, a quote, a backslash, a comma or a blank, with
// quotes and backslashes escaped by a backslash inside.
void AppendArrayElement(std::string& out, const std::string& text) {
  bool null = text.size() == 4 && (text[0] == 'N' || text[0] == 'n') &&
              (text[1] == 'U' || text[1] == 'u') && (text[2] == 'L' || text[2] == 'l') &&
              (text[3] == 'L' || text[3] == 'l');
  AppendQuotable(out, text, text.empty() || null, "{}\"\\,", false);
}

// Arrays of anonymous records, which the server does not take back in
// binary: made of their records' texts as the server writes an array
// ({"(1,2)","(3,4)"}, with its bounds where one is not 1).
std::vector<std::string> RecordArrayTexts(PgConnection& server,
                                          const std::vector<std::string_view>& values) {
  struct Array {
    std::vector<std::int32_t> sizes, lowers;
    std::vector<std::optional<std::size_t>> elements;  // index into the texts; nullopt: NULL
  };
  std::vector<Array> arrays(values.size());
  std::vector<std::string_view> records;
  for (std::size_t a = 0; a < values.size(); ++a) {
    BinaryReader bytes{values[a], "an array cut short"};
    const std::int32_t dims = bytes.Int32();
    bytes.Int32();  // whether it holds a NULL
    if (bytes.Uint32() != kRecord || dims < 0 || dims > 6) {
      throw std::invalid_argument("not an array of records");
    }
    std::int64_t count = dims > 0 ? 1 : 0;
    for (std::int32_t d = 0; d < dims; ++d) {
      arrays[a].sizes.push_back(bytes.Int32());
      arrays[a].lowers.push_back(bytes.Int32());
      if (arrays[a].sizes.back() < 0) throw std::invalid_argument("a negative dimension");
      count *= arrays[a].sizes.back();
      if (count > static_cast<std::int64_t>(values[a].size())) {
        throw std::invalid_argument("more elements than bytes");
      }
    }
    for (std::int64_t e = 0; e < count; ++e) {
      const std::int32_t length = bytes.Int32();
      if (length < 0) {
        arrays[a].elements.emplace_back();
      } else {
        arrays[a].elements.emplace_back(records.size());
        records.push_back(bytes.Take(static_cast<std::size_t>(length)));
      }
    }
  }
  const std::vector<std::string> texts = RecordTexts(server, records);
  std::vector<std::string> out;
  out.reserve(arrays.size());
  for (const Array& array : arrays) {
    std::string text;
    const std::size_t dims = array.sizes.size();
    if (std::any_of(array.lowers.begin(), array.lowers.end(),
                    [](std::int32_t l) { return l != 1; })) {
      for (std::size_t d = 0; d < dims; ++d) {
        text += "[" + std::to_string(array.lowers[d]) + ":" +
                std::to_string(std::int64_t{array.lowers[d]} + array.sizes[d] - 1) + "]";
      }
      text += "=";
    }
    if (dims == 0) {
      out.push_back("{}");
      continue;
    }
    // Braces open and close where the indexes of the inner dimensions wrap.
    std::vector<std::int32_t> index(dims, 0);
    text.append(dims, '{');
    for (std::size_t e = 0; e < array.elements.size(); ++e) {
      if (e > 0) {
        std::size_t d = dims - 1;
        while (d > 0 && index[d] == 0) --d;
        text.append(dims - 1 - d, '}');
        text.push_back(',');
        text.append(dims - 1 - d, '{');
      }
      if (array.elements[e]) {
        AppendArrayElement(text, texts[*array.elements[e]]);
      } else {
        text += "NULL";
      }
      for (std::size_t d = dims; d-- > 0;) {  // the next element's index
        if (++index[d] < array.sizes[d]) break;
        index[d] = 0;
      }
    }
    text.append(dims, '}');
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> TextsOf(PgConnection& server, Oid type,
                                 const std::vector<std::string_view>& values) {
  if (type == kRecord) return RecordTexts(server, values);
  if (type == kRecordArray) return RecordArrayTexts(server, values);
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (std::size_t at = 0; at < values.size(); at += kTextBatch) {
    const std::size_t count = std::min(kTextBatch, values.size() - at);
    std::string sql = "SELECT ";
    PgParams params;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) sql += ", ";
      sql += "$" + std::to_string(i + 1) + "::pg_catalog.text";
      params.Binary(type, values[at + i]);
    }
    PgResult result = server.Exec(sql.c_str(), params, true);
    for (std::size_t i = 0; i < count; ++i) texts.push_back(result.Text(0, static_cast<int>(i)));
  }
  return texts;
}

// TextsOf, inside a block in a savepoint, so that a value the server does
// not take back in binary (pg_node_tree) leaves the
// transaction as it was; nullopt then.
std::optional<std::vector<std::string>> ServerTexts(PgConnection& server, Oid type,
                                                    const std::vector<std::string_view>& values) {
  const bool inBlock = PQtransactionStatus(server.get()) == PQTRANS_INTRANS;
  if (inBlock) server.Exec("SAVEPOINT zelmde_server_text");
  std::vector<std::string> texts;
  try {
    texts = TextsOf(server, type, values);
  } catch (const std::invalid_argument&) {
    if (inBlock) server.Exec("RELEASE SAVEPOINT zelmde_server_text");
    return std::nullopt;
  } catch (const PgError& error) {
    if (error.ConnectionLost()) throw;
    if (inBlock) {
      server.Exec("ROLLBACK TO SAVEPOINT zelmde_server_text; RELEASE SAVEPOINT zelmde_server_text");
    }
    return std::nullopt;
  }
  if (inBlock) server.Exec("RELEASE SAVEPOINT zelmde_server_text");
  return texts;
}

// The texts and blobs of a result, one arena; texts in the ANSI code page.
class ResultArena {
 public:
  ResultArena() : ansiIsUtf8_(ORVELNetLib::AnsiIsUtf8()) {}

  // Puts `length` bytes (a text when `text`) in the arena as `slot`'s bytes.
  void Append(Slot& slot, const char* data, std::size_t length, bool text) {
    slot.bytes.offset = static_cast<std::uint32_t>(bytes_.size());
    if (text && !ansiIsUtf8_) {
      ORVELNetLib::AppendUtf8AsAnsi(std::string_view(data, length), bytes_);
    } else {
      bytes_.append(data, length);
    }
    slot.bytes.length = static_cast<std::uint32_t>(bytes_.size() - slot.bytes.offset);
    bytes_.push_back('\0');
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("the result's texts and blobs exceed 4 GiB");
    }
  }
  std::string& Bytes() { return bytes_; }

 private:
  bool ansiIsUtf8_;
  std::string bytes_;
};

// One non-null cell of a column of `type` into `slot`, and its value class;
// none when the cell waits for the server's own text of it (`askServer`).
std::optional<std::uint8_t> ReadCell(const PgResult& result, int row, int c, Oid type, Slot& slot,
                                     ResultArena& arena, std::string& numeric, bool askServer) {
  const char* bytes = result.Value(row, c);
  int length = result.Length(row, c);
  std::uint8_t valueClass = kNullClass;
  switch (type) {
    case oid::kBool:
    case oid::kInt2:
    case oid::kInt4:
    case oid::kInt8:
      slot.integer = result.Int(row, c);
      valueClass = kIntegerClass;
      break;
    case oid::kOid:
      slot.integer = static_cast<std::int64_t>(GetBigEndian32(bytes));
      valueClass = kIntegerClass;
      break;
    case oid::kFloat4:
    case oid::kFloat8:
      slot.real = result.Double(row, c);
      valueClass = kRealClass;
      break;
    case oid::kMoney:
      slot.real = static_cast<double>(static_cast<std::int64_t>(GetBigEndian64(bytes))) / 100;
      valueClass = kRealClass;
      break;
    case oid::kNumeric:
      valueClass = NumericCell(bytes, length, slot, numeric);
      if (valueClass == kTextClass) arena.Append(slot, numeric.data(), numeric.size(), true);
      break;
    case oid::kTimestamptz:
    case oid::kTimestamp: {
      auto micros = static_cast<std::int64_t>(GetBigEndian64(bytes));
      if (micros == std::numeric_limits<std::int64_t>::max() ||
          micros == std::numeric_limits<std::int64_t>::min()) {
        slot.real = micros > 0 ? INFINITY : -INFINITY;  // 'infinity'
        valueClass = kRealClass;
      } else if (micros % kMicrosPerSecond == 0) {
        slot.integer = micros / kMicrosPerSecond + kPgEpochUnixMicros / kMicrosPerSecond;
        valueClass = kIntegerClass;
      } else {
        slot.real = PgMicrosToUnixSeconds(micros);
        valueClass = kRealClass;
      }
      break;
    }
    case oid::kDate: {
      auto days = static_cast<std::int32_t>(GetBigEndian32(bytes));
      if (days == std::numeric_limits<std::int32_t>::max() ||
          days == std::numeric_limits<std::int32_t>::min()) {
        slot.real = days > 0 ? INFINITY : -INFINITY;  // 'infinity'
        valueClass = kRealClass;
        break;
      }
      slot.integer = std::int64_t{days} * kSecondsPerDay + kPgEpochUnixMicros / kMicrosPerSecond;
      valueClass = kIntegerClass;
      break;
    }
    case oid::kBytea:
      arena.Append(slot, bytes, static_cast<std::size_t>(length), false);
      valueClass = kBlobClass;
      break;
    default: {
      // Types whose binary form is their text; every other type
      // takes the server's own text of it (below), or stays its
      // binary bytes where the server cannot give one. The declared
      // code is 0 (from the value).
      int code = CodeOfType(type);
      bool text =
          code == 7 || type == 114 /* json */ || type == 142 /* xml */ || type == oid::kUnknown;
      if (type == 3802 /* jsonb: a version byte, then the text */ && length > 0) {
        arena.Append(slot, bytes + 1, static_cast<std::size_t>(length - 1), true);
        valueClass = kTextClass;
      } else if (text) {
        arena.Append(slot, bytes, static_cast<std::size_t>(length), true);
        valueClass = kTextClass;
      } else if (askServer) {
        return std::nullopt;  // classed once the server's text is in
      } else {
        arena.Append(slot, bytes, static_cast<std::size_t>(length), false);
        valueClass = kBlobClass;
      }
      break;
    }
  }
  return valueClass;
}

// A column that FillFastColumn does not take, cell by cell; cells of types
// without a cell code take the server's own text, asked once per column.
void FillSlowColumn(const PgResult& result, int c, Oid type, ResultColumn& column,
                    ResultArena& arena, std::string& numeric, PgConnection* server) {
  // The cells that wait for the server's text.
  std::vector<std::size_t> pendingRows;
  std::vector<std::string_view> pendingValues;
  const std::size_t rows = column.slots.size();
  for (std::size_t r = 0; r < rows; ++r) {
    int row = static_cast<int>(r);
    Slot& slot = column.slots[r];
    slot = Slot{};
    std::uint8_t valueClass = kNullClass;
    if (!result.Null(row, c)) {
      std::optional<std::uint8_t> read =
          ReadCell(result, row, c, type, slot, arena, numeric, server != nullptr);
      if (!read) {
        pendingRows.push_back(r);
        pendingValues.emplace_back(result.Value(row, c),
                                   static_cast<std::size_t>(result.Length(row, c)));
        continue;
      }
      valueClass = *read;
    }
    column.classes[r] = valueClass;
    column.stats.Add(valueClass, slot);
  }
  if (pendingRows.empty()) return;
  std::optional<std::vector<std::string>> texts = ServerTexts(*server, type, pendingValues);
  for (std::size_t i = 0; i < pendingRows.size(); ++i) {
    Slot& slot = column.slots[pendingRows[i]];
    std::uint8_t valueClass = texts ? kTextClass : kBlobClass;
    if (texts) {
      arena.Append(slot, (*texts)[i].data(), (*texts)[i].size(), true);
    } else {
      arena.Append(slot, pendingValues[i].data(), pendingValues[i].size(), false);
    }
    column.classes[pendingRows[i]] = valueClass;
    column.stats.Add(valueClass, slot);
  }
}

}  // namespace

// FillArray also relies on code 7 to recognise text columns in its default branch. A type added
// under 7 must therefore have a binary form that is its plain text.
int CodeOfType(Oid type) {
  switch (type) {
    case oid::kBool:
      return 1;
    case oid::kInt2:
      return 3;
    case oid::kInt4:
    case oid::kInt8:
    case oid::kOid:
      return 4;
    case oid::kFloat4:
      return 5;
    case oid::kFloat8:
    case oid::kNumeric:
      return 6;
    case oid::kText:
    case oid::kVarchar:
    case oid::kBpchar:
    case oid::kName:
    case oid::kChar:
      return 7;
    case oid::kBytea:
      return 9;
    case oid::kTimestamptz:
    case oid::kTimestamp:
    case oid::kDate:
      return 10;
    case oid::kMoney:
      return 12;
    default:
      return 0;
  }
}

void FillArray(const PgResult& result, ResultArray& array, const int* codes, PgConnection* server) {
  int columnCount = result.Columns();
  auto rows = static_cast<std::size_t>(result.Rows());
  std::vector<ResultColumn> columns(static_cast<std::size_t>(columnCount));
  std::vector<bool> timeColumns(static_cast<std::size_t>(columnCount));
  ResultArena arena;
  std::string numeric;
  for (int c = 0; c < columnCount; ++c) {
    ResultColumn& column = columns[static_cast<std::size_t>(c)];
    column.name = FieldName(PQfname(result.get(), c));
    Oid type = result.Type(c);
    column.declaredCode = codes ? codes[c] : CodeOfType(type);
    timeColumns[static_cast<std::size_t>(c)] =
        column.declaredCode == MDT_UNIXDT && IsTimeType(type);
    column.slots.resize(rows);
    column.classes.resize(rows);
    if (FillFastColumn(result, c, type, column)) continue;
    FillSlowColumn(result, c, type, column, arena, numeric, server);
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (timeColumns[c]) {
      SettleTimeColumn(columns[c], arena.Bytes());
    } else {
      SettleColumn(columns[c], arena.Bytes());
    }
  }
  array.Assign(std::move(columns), rows, std::move(arena.Bytes()));
}

}  // namespace zelmde_engine::postgres
