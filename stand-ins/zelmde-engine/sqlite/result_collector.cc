#include "stand-ins/zelmde-engine/sqlite/result_collector.h"

#include <limits>
#include <stdexcept>

#include "orvelnet/text/ansi_utf8.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {
namespace {

// The result array speaks of SQLite's value classes by number.
static_assert(SQLITE_INTEGER == kIntegerClass && SQLITE_FLOAT == kRealClass &&
              SQLITE_TEXT == kTextClass && SQLITE_BLOB == kBlobClass && SQLITE_NULL == kNullClass);

constexpr std::size_t kMaxFieldName = sizeof(MDRField::Name) - 1;

// A field name fits the descriptor: cut at 87 bytes, and never inside a
// UTF-8 sequence.
std::string FieldName(const char* utf8) {
  std::string name = ORVELNetLib::Utf8ToAnsi(utf8 ? utf8 : "");
  if (name.size() > kMaxFieldName) {
    std::size_t cut = kMaxFieldName;
    if (ORVELNetLib::AnsiIsUtf8()) {
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    }
    name.resize(cut);
  }
  return name;
}

}  // namespace

void ResultCollector::Begin(sqlite3_stmt* stmt, const int* codes) {
  started_ = true;
  ansiIsUtf8_ = ORVELNetLib::AnsiIsUtf8();
  columns_.clear();
  rows_ = 0;
  arena_.clear();
  int count = sqlite3_column_count(stmt);
  columns_.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ResultColumn& column = columns_[static_cast<std::size_t>(i)];
    column.name = FieldName(sqlite3_column_name(stmt, i));
    if (codes) {
      column.declaredCode = codes[i];
    } else {
      const char* declared = sqlite3_column_decltype(stmt, i);
      column.declaredCode = declared ? CodeOfDeclaredType(declared) : 0;
    }
  }
}

void ResultCollector::AddRows(sqlite3* db, sqlite3_stmt* stmt) {
  ResetOnExit reset(stmt);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      AddRow(stmt);
      continue;
    }
    if (rc != SQLITE_DONE) Check(db, rc);
    return;
  }
}

void ResultCollector::Reserve(std::size_t rows) {
  for (ResultColumn& column : columns_) {
    column.slots.reserve(rows);
    column.classes.reserve(rows);
  }
}

void ResultCollector::AddRow(sqlite3_stmt* stmt) {
  int count = static_cast<int>(columns_.size());
  for (int i = 0; i < count; ++i) {
    ResultColumn& column = columns_[static_cast<std::size_t>(i)];
    // One look-up of the cell, then the value's own accessors: each
    // sqlite3_column_* call would find the cell again.
    sqlite3_value* value = sqlite3_column_value(stmt, i);
    int value_class = sqlite3_value_type(value);
    Slot slot{};
    switch (value_class) {
      case SQLITE_INTEGER:
        slot.integer = sqlite3_value_int64(value);
        break;
      case SQLITE_FLOAT:
        slot.real = sqlite3_value_double(value);
        break;
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
        slot.bytes.offset = static_cast<std::uint32_t>(arena_.size());
        if (ansiIsUtf8_) {
          arena_.append(text, length);
        } else {
          ORVELNetLib::AppendUtf8AsAnsi(std::string_view(text, length), arena_);
        }
        slot.bytes.length = static_cast<std::uint32_t>(arena_.size() - slot.bytes.offset);
        arena_.push_back('\0');
        break;
      }
      case SQLITE_BLOB: {
        const void* data = sqlite3_value_blob(value);
        auto length = static_cast<std::size_t>(sqlite3_value_bytes(value));
        slot.bytes.offset = static_cast<std::uint32_t>(arena_.size());
        slot.bytes.length = static_cast<std::uint32_t>(length);
        if (length > 0) arena_.append(static_cast<const char*>(data), length);
        arena_.push_back('\0');
        break;
      }
      default:
        break;
    }
    if (arena_.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("the result's texts and blobs exceed 4 GiB");
    }
    column.slots.push_back(slot);
    column.classes.push_back(static_cast<std::uint8_t>(value_class));
    column.stats.Add(static_cast<std::uint8_t>(value_class), slot);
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
