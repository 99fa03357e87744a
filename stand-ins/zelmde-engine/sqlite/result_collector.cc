#include "stand-ins/zelmde-engine/sqlite/result_collector.h"

#include <sys/mman.h>

#include <cctype>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {
namespace {

// The result array speaks of SQLite's value classes by number.
static_assert(SQLITE_INTEGER == kIntegerClass && SQLITE_FLOAT == kRealClass &&
              SQLITE_TEXT == kTextClass && SQLITE_BLOB == kBlobClass && SQLITE_NULL == kNullClass);

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         (static_cast<unsigned char>(c) & 0x80);
}

bool SameWord(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
  }
  return true;
}

// Where the quoted text, identifier or comment starting at `i` ends (`i`
// itself when nothing quoted starts there).
std::size_t SkipQuoted(std::string_view sql, std::size_t i) {
  char c = sql[i];
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    char close = c == '[' ? ']' : c;
    std::size_t end = sql.find(close, i + 1);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (sql.compare(i, 2, "--") == 0) {
    std::size_t end = sql.find('\n', i);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (sql.compare(i, 2, "/*") == 0) {
    std::size_t end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return i;
}

std::size_t SkipBlanks(std::string_view sql, std::size_t i) {
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  return i;
}

// `sql` with every one-argument MIN(x) or MAX(x) (any case, also with
// DISTINCT) turned into (x); empty when there is none. SQLite types a
// result column by its expression only, so a column that is a bare column
// in this text, and was MIN or MAX of it in `sql`, holds values of that
// column, and takes its declared type from SQLite's own parse.
std::string WithoutMinMax(std::string_view sql) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    std::size_t quoted = SkipQuoted(sql, i);
    if (quoted != i) {
      i = quoted;
      continue;
    }
    if (!IsWordChar(sql[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < sql.size() && IsWordChar(sql[i])) ++i;
    std::string_view word = sql.substr(start, i - start);
    if (!SameWord(word, "MIN") && !SameWord(word, "MAX")) continue;
    std::size_t open = SkipBlanks(sql, i);
    if (open >= sql.size() || sql[open] != '(') continue;
    // One argument only: min(a, b) is the scalar function, typed by neither.
    std::size_t j = open + 1;
    int depth = 1;
    bool oneArgument = true;
    while (j < sql.size() && depth > 0) {
      std::size_t q = SkipQuoted(sql, j);
      if (q != j) {
        j = q;
        continue;
      }
      if (sql[j] == '(') ++depth;
      if (sql[j] == ')') --depth;
      if (sql[j] == ',' && depth == 1) oneArgument = false;
      ++j;
    }
    if (depth != 0 || !oneArgument) continue;
    out.append(sql.substr(copied, start - copied));
    out += '(';
    std::size_t argument = SkipBlanks(sql, open + 1);
    std::size_t after = argument;
    while (after < sql.size() && IsWordChar(sql[after])) ++after;
    if (SameWord(sql.substr(argument, after - argument), "DISTINCT")) argument = after;
    copied = argument;
    i = argument;
    changed = true;
  }
  if (!changed) return {};
  out.append(sql.substr(copied));
  return out;
}

// MIN or MAX of a date-time column is a date-time, though SQLite declares
// no type for it: such columns get the date-time code. Decided once per
// statement, from a probe that is prepared and never run.
void TypeMinMaxOfDateTimes(sqlite3_stmt* stmt, std::vector<ResultColumn>& columns) {
  bool untyped = false;
  for (const ResultColumn& column : columns) untyped = untyped || column.declaredCode == 0;
  const char* sql = sqlite3_sql(stmt);
  if (!untyped || !sql) return;
  std::string probeSql = WithoutMinMax(sql);
  if (probeSql.empty()) return;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(sqlite3_db_handle(stmt), probeSql.c_str(),
                              static_cast<int>(probeSql.size()), &raw, nullptr);
  Statement probe(raw);
  if (rc != SQLITE_OK || !probe) return;
  if (sqlite3_column_count(probe.get()) != static_cast<int>(columns.size())) return;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].declaredCode != 0) continue;
    const char* declared = sqlite3_column_decltype(probe.get(), static_cast<int>(i));
    if (declared && CodeOfDeclaredType(declared) == MDT_UNIXDT)
      columns[i].declaredCode = MDT_UNIXDT;
  }
}

}  // namespace

std::vector<ResultColumn> ResultCollector::Describe(sqlite3_stmt* stmt, const int* codes) {
  std::vector<ResultColumn> columns(static_cast<std::size_t>(sqlite3_column_count(stmt)));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ResultColumn& column = columns[i];
    int n = static_cast<int>(i);
    column.name = FieldName(sqlite3_column_name(stmt, n));
    if (codes) {
      column.declaredCode = codes[i];
    } else {
      const char* declared = sqlite3_column_decltype(stmt, n);
      column.declaredCode = declared ? CodeOfDeclaredType(declared) : 0;
    }
  }
  if (!codes) TypeMinMaxOfDateTimes(stmt, columns);
  return columns;
}

void ResultCollector::Begin(sqlite3_stmt* stmt, const int* codes) { Begin(Describe(stmt, codes)); }

ResultCollector::Shape ResultCollector::ShapeOf(int declaredCode) {
  switch (declaredCode) {
    case MDT_BOOL:
    case MDT_BYTE:
    case MDT_SMALL:
    case MDT_INT:
    case MDT_UNIXDT:
      return Shape::kWhole;
    case MDT_DOUBLE:
    case MDT_CURRENCY:
      return Shape::kDouble;
    default:
      return Shape::kAny;
  }
}

void ResultCollector::Begin(std::vector<ResultColumn> columns) {
  started_ = true;
  ansiIsUtf8_ = ORVELNetLib::AnsiIsUtf8();
  columns_ = std::move(columns);
  shapes_.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) shapes_[i] = ShapeOf(columns_[i].declaredCode);
  rows_ = 0;
  arena_.clear();
}

void ResultCollector::AddRows(sqlite3* db, sqlite3_stmt* stmt, std::int64_t most) {
  ResetOnExit reset(stmt);
  for (std::int64_t added = 0; added != most; ++added) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      AddRow(stmt);
      continue;
    }
    if (rc != SQLITE_DONE) Check(db, rc);
    return;
  }
}

namespace {
// Asks for huge pages for the untouched room of a large buffer beyond its
// first 256 KB: a million rows fault in a few hundred pages rather than
// thousands, and a result that stays small (a limit is only a hint of its
// size; 32,768 rows fill 256 KB of 8-byte slots) touches ordinary pages
// only, never a huge page for a few rows.
template <typename T>
void PreferHugePages(const std::vector<T>& buffer) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t kOrdinary = std::uintptr_t{256} << 10;
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data() + buffer.size()) + kOrdinary;
  auto end = reinterpret_cast<std::uintptr_t>(buffer.data() + buffer.capacity());
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}
}  // namespace

void ResultCollector::Reserve(std::size_t rows) {
  for (ResultColumn& column : columns_) {
    column.slots.reserve(rows);
    column.classes.reserve(rows);
    PreferHugePages(column.slots);
    PreferHugePages(column.classes);
  }
}

Slot ResultCollector::AddBytes(sqlite3_value* value, bool isText) {
  Slot slot{};
  const char* data = isText ? reinterpret_cast<const char*>(sqlite3_value_text(value))
                            : static_cast<const char*>(sqlite3_value_blob(value));
  auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
  slot.bytes.offset = static_cast<std::uint32_t>(arena_.size());
  if (isText && !ansiIsUtf8_) {
    ORVELNetLib::AppendUtf8AsAnsi(std::string_view(data, length), arena_);
  } else if (length > 0) {
    arena_.append(data, length);
  }
  slot.bytes.length = static_cast<std::uint32_t>(arena_.size() - slot.bytes.offset);
  arena_.push_back('\0');
  if (arena_.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("the result's texts and blobs exceed 4 GiB");
  }
  return slot;
}

void ResultCollector::AddRow(sqlite3_stmt* stmt) {
  const Shape* shape = shapes_.data();
  int i = 0;
  for (ResultColumn& column : columns_) {
    // One look-up of the cell, then the value's own accessors: each
    // sqlite3_column_* call would find the cell again.
    sqlite3_value* value = sqlite3_column_value(stmt, i++);
    const int valueClass = sqlite3_value_type(value);
    const Shape columnShape = *shape++;
    Slot slot{};
    switch (valueClass) {
      case SQLITE_INTEGER:
        slot.integer = sqlite3_value_int64(value);
        if (columnShape == Shape::kWhole) {
          column.stats.AddIntegerToWhole(slot.integer);
        } else if (columnShape == Shape::kDouble) {
          column.stats.AddIntegerToDouble(slot.integer);
        } else {
          column.stats.AddInteger(slot.integer);
        }
        break;
      case SQLITE_FLOAT:
        slot.real = sqlite3_value_double(value);
        if (columnShape == Shape::kDouble) {
          column.stats.AddRealToDouble();
        } else {
          column.stats.AddReal(slot.real);
        }
        break;
      case SQLITE_TEXT:
        slot = AddBytes(value, true);
        column.stats.hasText = true;
        break;
      case SQLITE_BLOB:
        slot = AddBytes(value, false);
        column.stats.hasBlob = true;
        break;
      default:
        break;
    }
    column.slots.push_back(slot);
    column.classes.push_back(static_cast<std::uint8_t>(valueClass));
  }
  ++rows_;
}

void ResultCollector::Finish(ResultArray& array) {
  for (ResultColumn& column : columns_) SettleColumn(column, arena_);
  array.Assign(std::move(columns_), rows_, std::move(arena_));
  columns_.clear();
  arena_.clear();
  rows_ = 0;
  started_ = false;
}

}  // namespace zelmde_engine
