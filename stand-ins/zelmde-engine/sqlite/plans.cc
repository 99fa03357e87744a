#include "stand-ins/zelmde-engine/sqlite/plans.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/sqlite/client_connection.h"
#include "stand-ins/zelmde-engine/sqlite/result_collector.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"

namespace zelmde_engine {
namespace {

using Kind = FieldValue::Kind;

// The result fields of both archive reads: ID (4), DT (10), VAL (6), STATE (4).
constexpr int kArchiveCodes[] = {MDT_INT, MDT_UNIXDT, MDT_DOUBLE, MDT_INT};

// SQLite stores NaN as NULL; a value that would change on its way is refused.
double Storable(const FieldValue& field, double value, std::string_view what) {
  if (std::isnan(value)) {
    throw ClientError(ErrorCode::kBadValue, "field " + field.name +
                                                (what.empty() ? "" : " of " + std::string(what)) +
                                                " is NaN, which the database cannot store");
  }
  return value;
}

// Binds a number the way it came: whole kinds as integers, floating ones as
// doubles (the column's affinity stores whole doubles as integers).
void BindNumber(sqlite3_stmt* stmt, int index, const FieldValue& field, std::string_view what) {
  if (IsIntegerKind(field.kind)) {
    sqlite3_bind_int64(stmt, index, field.integer);
  } else {
    sqlite3_bind_double(stmt, index, Storable(field, AsDouble(field, what), what));
  }
}

// One parameter bound by BindNumber, remembering what it holds so that
// binding the same value again is skipped. Valid while nothing else changes
// the statement's bindings (a reset keeps them).
class BoundNumber {
 public:
  void Bind(sqlite3_stmt* stmt, int index, const FieldValue& field, std::string_view what) {
    if (IsIntegerKind(field.kind)) {
      BindInteger(stmt, index, field.integer);
      return;
    }
    double value = Storable(field, AsDouble(field, what), what);
    BindReal(stmt, index, value);
  }
  void BindInteger(sqlite3_stmt* stmt, int index, std::int64_t value) {
    if (state_ == State::kInteger && integer_ == value) return;
    sqlite3_bind_int64(stmt, index, value);
    state_ = State::kInteger;
    integer_ = value;
  }

 private:
  void BindReal(sqlite3_stmt* stmt, int index, double value) {
    // By bits: 0.0 and -0.0 are bound as they came.
    auto bits = std::bit_cast<std::uint64_t>(value);
    if (state_ == State::kReal && realBits_ == bits) return;
    sqlite3_bind_double(stmt, index, value);
    state_ = State::kReal;
    realBits_ = bits;
  }

  enum class State : std::uint8_t { kNone, kInteger, kReal };
  State state_ = State::kNone;
  std::int64_t integer_ = 0;
  std::uint64_t realBits_ = 0;
};

void BindValue(sqlite3_stmt* stmt, int index, const FieldValue& field) {
  switch (field.kind) {
    case Kind::kText:
      sqlite3_bind_text(stmt, index, field.bytes.data(), static_cast<int>(field.bytes.size()),
                        SQLITE_STATIC);
      break;
    case Kind::kBlob:
      sqlite3_bind_blob(stmt, index, field.bytes.data(), static_cast<int>(field.bytes.size()),
                        SQLITE_STATIC);
      break;
    default:
      BindNumber(stmt, index, field, "");
  }
}

// The index of the parameter :NAME, @NAME or $NAME of `stmt`, or 0.
int ParameterIndex(sqlite3_stmt* stmt, std::string_view name) {
  std::string key;
  for (char prefix : {':', '@', '$'}) {
    key.assign(1, prefix);
    key += name;
    if (int index = sqlite3_bind_parameter_index(stmt, key.c_str())) return index;
  }
  return 0;
}

// Binds each field to the parameter of its name. `strict`: a field without
// a parameter is an error, else it is skipped. With `parameters`, parameters
// no field set take the value of their name from the parameter text.
void BindFieldsByName(sqlite3_stmt* stmt, std::span<const FieldValue> fields, std::string_view what,
                      const Parameters* parameters, bool strict) {
  sqlite3_clear_bindings(stmt);
  int count = sqlite3_bind_parameter_count(stmt);
  std::vector<bool> bound(static_cast<std::size_t>(count) + 1, false);
  for (const FieldValue& field : fields) {
    int index = ParameterIndex(stmt, field.name);
    if (index == 0) {
      if (!strict) continue;
      throw ClientError(ErrorCode::kUnknownName,
                        std::string(what) + " has no parameter " + field.name);
    }
    BindValue(stmt, index, field);
    bound[static_cast<std::size_t>(index)] = true;
  }
  if (!parameters) return;
  for (const Parameters::Entry& entry : parameters->entries()) {
    int index = ParameterIndex(stmt, entry.key);
    if (index != 0 && !bound[static_cast<std::size_t>(index)]) {
      sqlite3_bind_text(stmt, index, entry.value.data(), static_cast<int>(entry.value.size()),
                        SQLITE_TRANSIENT);
    }
  }
}

// An archive table as the schema spells it: ID, DT and VAL, maybe STATE.
struct ArchiveTable {
  std::string quoted;
  bool hasState = false;
  std::optional<std::string> event;  // raised by the engine's own writes
  bool numericDt = false;            // DT has INTEGER or NUMERIC affinity
};

// Whether `field` is a floating number with a whole value that an int64
// holds (into `whole`): bound as that integer, it is stored as the column's
// affinity would store the double, without SQLite converting it per row.
bool WholeDouble(const FieldValue& field, std::int64_t& whole) {
  if (IsIntegerKind(field.kind) || !IsNumber(field.kind)) return false;
  const double value = field.real;
  if (!(value >= -9.2e18 && value <= 9.2e18)) return false;
  whole = static_cast<std::int64_t>(value);
  return static_cast<double>(whole) == value;
}

// Whether a column declared `type` has INTEGER or NUMERIC affinity (SQLite's
// rules by the declared type's words): it stores a whole double as the same
// integer, converting it first. (REAL columns keep doubles as they are.)
bool IntegerAffinity(std::string_view type) {
  std::string upper = Fold(type);
  auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
  if (has("INT")) return true;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return false;
  if (has("BLOB") || upper.empty()) return false;
  return !(has("REAL") || has("FLOA") || has("DOUB"));
}

// Whether `table` (the schema's spelling) is a virtual table, which SQLite
// hands its values without applying any affinity.
bool IsVirtualTable(sqlite3* db, const std::string& table) {
  Statement stmt = Prepare(db,
                           "SELECT sql LIKE 'CREATE VIRTUAL%' FROM sqlite_schema"
                           " WHERE type = 'table' AND name = ?1");
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt.get());
  Check(db, rc);
  return rc == SQLITE_ROW && sqlite3_column_int(stmt.get(), 0) != 0;
}

ArchiveTable ResolveArchiveTable(SqliteClientConnection& connection, std::string_view name) {
  sqlite3* db = connection.db();
  std::optional<std::string> schema_name;
  std::optional<std::string> event;
  std::vector<ColumnInfo> columns;
  bool isVirtual = false;
  {
    EngineConnection::InternalScope internal(connection.connection());
    schema_name = FindTable(db, name);
    if (schema_name) {
      columns = TableColumns(db, *schema_name);
      event = ArchiveEventOf(db, *schema_name);
      isVirtual = IsVirtualTable(db, *schema_name);
    }
  }
  if (!schema_name) {
    throw ClientError(ErrorCode::kUnknownName,
                      "there is no archive table named " + std::string(name));
  }
  auto has = [&](const char* column) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const ColumnInfo& info) { return SameIdentifier(info.name, column); });
  };
  for (const char* required : {"ID", "DT", "VAL"}) {
    if (!has(required)) {
      throw ClientError(
          ErrorCode::kUnknownName,
          "table " + *schema_name + " is not an archive table: it has no column " + required);
    }
  }
  bool numericDt = false;  // a virtual table takes its values as they come
  for (const ColumnInfo& info : columns) {
    if (SameIdentifier(info.name, "DT")) {
      numericDt = !isVirtual && IntegerAffinity(info.declaredType);
    }
  }
  return {QuoteIdentifier(*schema_name), has("STATE"), std::move(event), numericDt};
}

std::string ArchiveColumns(const ArchiveTable& table) {
  return std::string("SELECT ID, DT, VAL, ") + (table.hasState ? "STATE" : "0 AS STATE") +
         " FROM " + table.quoted;
}

// Whether SQLite gives the double `r`, stored in a column of NUMERIC or REAL
// affinity (DT, VAL), the integer form: a whole value within 2^51, as its
// own check has it.
bool StoredAsInteger(double r) {
  constexpr double kLimit = 2251799813685248.0;  // 2^51
  return r == 0.0 || (r >= -kLimit && r < kLimit && std::trunc(r) == r);
}

// The archive event's fields as the table's trigger would give them: each
// value with the class the column stored it in, settled like a result cell.
class ArchiveEvent {
 public:
  const std::vector<std::string>& names() const { return names_; }
  std::span<const EventValue> Values(std::int64_t id, const FieldValue& dt, double val,
                                     std::int64_t state) {
    arena_.clear();
    Settle(0, MDT_INT, SQLITE_INTEGER, Slot{.integer = id});
    if (IsIntegerKind(dt.kind)) {
      Settle(1, MDT_UNIXDT, SQLITE_INTEGER, Slot{.integer = dt.integer});
    } else if (StoredAsInteger(dt.real)) {
      Settle(1, MDT_UNIXDT, SQLITE_INTEGER, Slot{.integer = static_cast<std::int64_t>(dt.real)});
    } else {
      Slot slot{};
      slot.real = dt.real;
      Settle(1, MDT_UNIXDT, SQLITE_FLOAT, slot);
    }
    // REAL columns keep whole values in integer form too (-0.0 becomes 0).
    if (StoredAsInteger(val)) {
      Settle(2, MDT_DOUBLE, SQLITE_INTEGER, Slot{.integer = static_cast<std::int64_t>(val)});
    } else {
      Slot real{};
      real.real = val;
      Settle(2, MDT_DOUBLE, SQLITE_FLOAT, real);
    }
    Settle(3, MDT_INT, SQLITE_INTEGER, Slot{.integer = state});
    for (std::size_t i = 0; i < 4; ++i) {
      if (textAt_[i] >= 0) {
        values_[i].bytes =
            std::string_view(arena_).substr(static_cast<std::size_t>(textAt_[i]), textLength_[i]);
      }
    }
    return values_;
  }

 private:
  void Settle(std::size_t i, int declared, int valueClass, Slot slot) {
    EventValue& v = values_[i];
    // The common cases, as SettleValue decides them: an integer within 32
    // bits keeps an integer code, a double in a DOUBLE column stays one.
    if (valueClass == SQLITE_INTEGER && declared != MDT_DOUBLE && slot.integer >= INT32_MIN &&
        slot.integer <= INT32_MAX) {
      v.code = declared;
      v.integer = slot.integer;
      textAt_[i] = -1;
      return;
    }
    if (declared == MDT_DOUBLE &&
        (valueClass == SQLITE_FLOAT ||
         (valueClass == SQLITE_INTEGER && slot.integer >= -(std::int64_t{1} << 53) &&
          slot.integer <= (std::int64_t{1} << 53)))) {
      v.code = MDT_DOUBLE;
      v.real = valueClass == SQLITE_FLOAT ? slot.real : static_cast<double>(slot.integer);
      textAt_[i] = -1;
      return;
    }
    std::size_t before = arena_.size();
    v.code = SettleValue(declared, valueClass, slot, arena_);
    v.bytes = {};
    textAt_[i] = -1;
    if (arena_.size() != before) {
      textAt_[i] = static_cast<std::int64_t>(slot.bytes.offset);
      textLength_[i] = slot.bytes.length;
    } else if (v.code == MDT_DOUBLE || v.code == MDT_UNIXMDT || v.code == MDT_FLOAT) {
      v.real = slot.real;
    } else {
      v.integer = slot.integer;
    }
  }

  std::vector<std::string> names_{"ID", "DT", "VAL", "STATE"};
  std::array<EventValue, 4> values_{};
  std::array<std::int64_t, 4> textAt_{};
  std::array<std::size_t, 4> textLength_{};
  std::string arena_;
};

class SqliteArchiveWrite final : public ArchiveWritePlan {
 public:
  SqliteArchiveWrite(SqliteClientConnection& connection, const ArchiveTable& table)
      : connection_(connection.connection()),
        db_(connection.db()),
        hasState_(table.hasState),
        numericDt_(table.numericDt),
        event_(table.event) {
    if (event_) eventKind_ = connection_.RegisterEventKind(*event_, fields_.names());
    write_ = Prepare(db_, "INSERT OR REPLACE INTO " + table.quoted +
                              (table.hasState ? " (ID, DT, VAL, STATE) VALUES (?1, ?2, ?3, ?4)"
                                              : " (ID, DT, VAL) VALUES (?1, ?2, ?3)"));
  }

  void Write(const ArchiveValue& value) override {
    sqlite3_stmt* stmt = write_.get();
    sqlite3_bind_int64(stmt, 1, value.id);
    // A whole time goes in as the integer the column's affinity would make
    // of it (the library sends times as doubles); anything else as it came.
    // Rows come moment by moment, so a time (and a state) is often the one
    // still bound from the row before.
    if (std::int64_t whole = 0; numericDt_ && WholeDouble(value.dt, whole)) {
      dt_.BindInteger(stmt, 2, whole);
    } else {
      dt_.Bind(stmt, 2, value.dt, kWriteArchProc);
    }
    double val = Storable(value.val, AsDouble(value.val, kWriteArchProc), kWriteArchProc);
    sqlite3_bind_double(stmt, 3, val);
    if (hasState_) state_.BindInteger(stmt, 4, value.state);
    // The table's trigger would raise the event; the write raises it
    // itself, with the triggers off (see EngineConnection::SetTriggers).
    connection_.SetTriggers(!event_);
    StepDone(db_, stmt);
    if (event_) RaiseEvent(value, val);
  }

 private:
  EngineConnection& connection_;
  sqlite3* db_;
  bool hasState_;
  bool numericDt_;
  // The archive's event as the trigger would raise it for the row just
  // written (`val` as bound). The usual row (numbers within 32 bits, a whole
  // time) is encoded at once; the fields of any other are settled first.
  void RaiseEvent(const ArchiveValue& value, double val) {
    const std::int64_t state = hasState_ ? value.state : 0;
    std::int64_t dt = 0;
    bool wholeDt = IsIntegerKind(value.dt.kind);
    if (wholeDt) {
      dt = value.dt.integer;
    } else if (StoredAsInteger(value.dt.real)) {
      dt = static_cast<std::int64_t>(value.dt.real);
      wholeDt = true;
    }
    auto fits = [](std::int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
    if (wholeDt && fits(value.id) && fits(dt) && fits(state)) {
      // A whole VAL is stored as an integer and read back as a double: the
      // same one, but for -0.0, which comes back as 0.
      connection_.AddArchiveEvent(eventKind_, static_cast<std::int32_t>(value.id),
                                  static_cast<std::int32_t>(dt), val == 0.0 ? 0.0 : val,
                                  static_cast<std::int32_t>(state));
      return;
    }
    connection_.AddEvent(*event_, fields_.names(), fields_.Values(value.id, value.dt, val, state));
  }

  std::optional<std::string> event_;
  ArchiveEvent fields_;
  EngineConnection::EventKind eventKind_ = 0;
  Statement write_;
  // What write_ has bound, kept over its resets (only Write binds it).
  BoundNumber dt_;
  BoundNumber state_;
};

class SqliteArchiveRead final : public ArchiveReadPlan {
 public:
  SqliteArchiveRead(SqliteClientConnection& connection, const ArchiveTable& table)
      : db_(connection.db()) {
    read_ = Prepare(db_,
                    ArchiveColumns(table) + " WHERE ID = ?1 AND DT <= ?2 ORDER BY DT DESC LIMIT 1");
    columns_ = ResultCollector::Describe(read_.get(), kArchiveCodes);
  }

  void Read(std::span<const ArchiveLookup> lookups, ResultArray* out) override {
    sqlite3_stmt* stmt = read_.get();
    ResultCollector collector;
    collector.Begin(columns_);
    collector.Reserve(lookups.size());  // at most one row per look-up
    // A binding outlives the statement's reset: a DT bound as the last one
    // was (the usual case, every id at one moment) is not bound again.
    BoundNumber dt;
    for (const ArchiveLookup& lookup : lookups) {
      sqlite3_bind_int64(stmt, 1, lookup.id);
      dt.Bind(stmt, 2, *lookup.dt, kReadArchProc);
      collector.AddRows(db_, stmt, 1);  // LIMIT 1
    }
    if (out) collector.Finish(*out);
  }

 private:
  sqlite3* db_;
  Statement read_;
  std::vector<ResultColumn> columns_;  // ID, DT, VAL, STATE: ASCII names
};

class SqliteArchiveRange final : public ArchiveRangePlan {
 public:
  SqliteArchiveRange(SqliteClientConnection& connection, const ArchiveTable& table)
      : db_(connection.db()) {
    read_ = Prepare(db_, ArchiveColumns(table) +
                             " WHERE ID = ?1 AND DT >= ?2 AND DT <= ?3 ORDER BY DT LIMIT ?4");
    columns_ = ResultCollector::Describe(read_.get(), kArchiveCodes);
  }

  void Read(const ArchiveRange& range, ResultArray* out) override {
    sqlite3_stmt* stmt = read_.get();
    sqlite3_bind_int64(stmt, 1, range.id);
    BindNumber(stmt, 2, range.begin, kReadArchRangeProc);
    BindNumber(stmt, 3, range.end, kReadArchRangeProc);
    sqlite3_bind_int64(stmt, 4, range.limit);
    ResultCollector collector;
    collector.Begin(columns_);
    // The limit bounds the rows; room for up to a million of them is made at
    // once rather than grown into.
    constexpr std::int64_t kMostReserved = 1 << 20;
    if (range.limit > 0) {
      collector.Reserve(static_cast<std::size_t>(std::min(range.limit, kMostReserved)));
    }
    collector.AddRows(db_, stmt);
    if (out) collector.Finish(*out);
  }

 private:
  sqlite3* db_;
  Statement read_;
  std::vector<ResultColumn> columns_;  // ID, DT, VAL, STATE: ASCII names
};

class SqliteProcedure final : public ProcedurePlan {
 public:
  SqliteProcedure(SqliteClientConnection& connection, std::string_view name)
      : connection_(connection), name_(name) {}

  void Run(std::int64_t block, std::string_view name, std::span<FieldValue> fields,
           const Parameters& parameters, ResultArray* out) override {
    sqlite3* db = connection_.db();
    connection_.connection().SetTriggers(true);
    // The definition is read once per block; inside it, it cannot change.
    if (checkedInBlock_ != block) {
      std::optional<std::string> sql = connection_.ProcedureSql(name_);
      if (!sql) {
        throw ClientError(ErrorCode::kUnknownName,
                          "there is no procedure named " + std::string(name));
      }
      if (!stmt_ || *sql != sql_) {
        stmt_.reset();
        stmt_ = Prepare(db, *sql);
        sql_ = std::move(*sql);
      }
      checkedInBlock_ = block;
    }
    sqlite3_stmt* stmt = stmt_.get();
    BindFieldsByName(stmt, fields, "procedure " + std::string(name), &parameters, true);
    if (sqlite3_column_count(stmt) > 0) {
      ResultCollector collector;
      collector.Begin(stmt);
      collector.AddRows(db, stmt);
      if (out) collector.Finish(*out);
    } else {
      StepDone(db, stmt);
      if (out) out->Clear();
    }
  }

 private:
  SqliteClientConnection& connection_;
  std::string name_;
  std::string sql_;
  Statement stmt_;
  std::int64_t checkedInBlock_ = -1;
};

class SqliteRow final : public RowPlan {
 public:
  SqliteRow(SqliteClientConnection& connection, std::string name, std::vector<ColumnInfo> columns)
      : connection_(connection.connection()),
        db_(connection.db()),
        name_(std::move(name)),
        columns_(std::move(columns)) {}

  void Insert(std::span<FieldValue> fields) override {
    connection_.SetTriggers(true);
    sqlite3_stmt* insert =
        lastInsert_ && SameColumnsAsLast(fields) ? lastInsert_ : InsertOf(fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      BindValue(insert, static_cast<int>(i + 1), fields[i]);
    }
    StepDone(db_, insert);
  }

 private:
  // Whether the fields name the columns of the last insert, in its order:
  // the usual row, whose fields keep the slots found for the last one. That
  // order was checked then (every column known, none twice).
  bool SameColumnsAsLast(std::span<const FieldValue> fields) const {
    if (fields.size() != lastOrder_.size()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].slotOf != this || fields[i].slot != lastOrder_[i]) return false;
    }
    return true;
  }

  // The insert for the columns the fields name, checked.
  sqlite3_stmt* InsertOf(std::span<FieldValue> fields) {
    // The columns set, by their number in the table; they pick the insert.
    order_.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      FieldValue& field = fields[i];
      if (field.slotOf != this) {
        field.slot = -1;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
          if (SameIdentifier(columns_[c].name, field.name)) {
            field.slot = static_cast<int>(c);
            break;
          }
        }
        field.slotOf = this;
      }
      int column = field.slot;
      if (column < 0) {
        throw ClientError(ErrorCode::kUnknownName,
                          "table " + name_ + " has no column " + field.name);
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (order_[j] == column) {
          throw ClientError(
              ErrorCode::kBadValue,
              "column " + columns_[static_cast<std::size_t>(column)].name + " is set twice");
        }
      }
      order_[i] = column;
    }
    return lastInsert_ && order_ == lastOrder_ ? lastInsert_ : InsertFor(order_);
  }

  [[gnu::noinline]] sqlite3_stmt* InsertFor(const std::vector<int>& order) {
    std::string key;
    for (int column : order) {
      key += std::to_string(column);
      key += ',';
    }
    auto found = inserts_.find(key);
    if (found == inserts_.end()) {
      std::string sql = "INSERT INTO " + QuoteIdentifier(name_);
      if (order.empty()) {
        sql += " DEFAULT VALUES";
      } else {
        std::string names;
        std::string values;
        for (std::size_t i = 0; i < order.size(); ++i) {
          if (i > 0) {
            names += ", ";
            values += ", ";
          }
          names += QuoteIdentifier(columns_[static_cast<std::size_t>(order[i])].name);
          values += '?';
          values += std::to_string(i + 1);
        }
        sql += " (" + names + ") VALUES (" + values + ")";
      }
      found = inserts_.emplace(std::move(key), Prepare(db_, sql)).first;
    }
    lastOrder_ = order;
    lastInsert_ = found->second.get();
    return lastInsert_;
  }

  EngineConnection& connection_;
  sqlite3* db_;
  std::string name_;  // the schema's spelling
  std::vector<ColumnInfo> columns_;
  std::unordered_map<std::string, Statement> inserts_;  // by the column numbers set
  std::vector<int> order_;
  std::vector<int> lastOrder_;
  sqlite3_stmt* lastInsert_ = nullptr;
};

// Whether a statement's text begins with INSERT, REPLACE, UPDATE or DELETE
// (after blanks and comments): the statements whose own rows
// sqlite3_changes64 counts. A statement led by WITH is not told apart.
bool ChangesRows(const char* sql) {
  if (!sql) return false;
  const char* at = sql;
  for (;;) {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f') ++at;
    if (at[0] == '-' && at[1] == '-') {
      while (*at && *at != '\n') ++at;
    } else if (at[0] == '/' && at[1] == '*') {
      const char* close = std::strstr(at + 2, "*/");
      if (!close) return false;
      at = close + 2;
    } else {
      break;
    }
  }
  std::size_t length = 0;
  while (std::isalpha(static_cast<unsigned char>(at[length]))) ++length;
  if (at[length] == '_' || std::isdigit(static_cast<unsigned char>(at[length]))) return false;
  for (const char* keyword : {"INSERT", "REPLACE", "UPDATE", "DELETE"}) {
    if (length == std::strlen(keyword) &&
        sqlite3_strnicmp(at, keyword, static_cast<int>(length)) == 0) {
      return true;
    }
  }
  return false;
}

class SqliteSql final : public SqlPlan {
 public:
  explicit SqliteSql(SqliteClientConnection& connection)
      : connection_(connection.connection()), db_(connection.db()) {}

  void Run(std::string_view sql, std::span<const FieldValue> fields, ResultArray* out) override {
    connection_.SetTriggers(true);
    const char* tail = sql.data();
    const char* end = tail + sql.size();
    ResultCollector collector;
    bool anyResult = false;
    changes_ = -1;
    while (tail < end) {
      sqlite3_stmt* raw = nullptr;
      const char* next = nullptr;
      int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
      Statement stmt(raw);
      Check(db_, rc);
      tail = next;
      if (!stmt) continue;  // only blanks or comments were left
      BindFieldsByName(stmt.get(), fields, "the SQL statement", nullptr, false);
      if (sqlite3_column_count(stmt.get()) > 0) {
        collector.Begin(stmt.get());
        collector.AddRows(db_, stmt.get());
        anyResult = true;
      } else {
        StepDone(db_, stmt.get());
        // Read at once: the statement's own rows, before anything else runs.
        if (ChangesRows(sqlite3_sql(stmt.get()))) {
          changes_ = std::max<std::int64_t>(changes_, 0) + sqlite3_changes64(db_);
        }
      }
    }
    if (!out) return;
    if (anyResult) {
      collector.Finish(*out);
    } else {
      out->Clear();
    }
  }

  std::int64_t Changes() const override { return changes_; }

 private:
  EngineConnection& connection_;
  sqlite3* db_;
  std::int64_t changes_ = -1;
};

}  // namespace

std::unique_ptr<ArchiveWritePlan> MakeArchiveWritePlan(SqliteClientConnection& connection,
                                                       std::string_view table) {
  return std::make_unique<SqliteArchiveWrite>(connection, ResolveArchiveTable(connection, table));
}

std::unique_ptr<ArchiveReadPlan> MakeArchiveReadPlan(SqliteClientConnection& connection,
                                                     std::string_view table) {
  return std::make_unique<SqliteArchiveRead>(connection, ResolveArchiveTable(connection, table));
}

std::unique_ptr<ArchiveRangePlan> MakeArchiveRangePlan(SqliteClientConnection& connection,
                                                       std::string_view table) {
  return std::make_unique<SqliteArchiveRange>(connection, ResolveArchiveTable(connection, table));
}

std::unique_ptr<ProcedurePlan> MakeProcedurePlan(SqliteClientConnection& connection,
                                                 std::string_view name) {
  return std::make_unique<SqliteProcedure>(connection, name);
}

std::unique_ptr<RowPlan> MakeRowPlan(SqliteClientConnection& connection, std::string_view table) {
  sqlite3* db = connection.db();
  std::optional<std::string> schema_name;
  std::vector<ColumnInfo> columns;
  {
    EngineConnection::InternalScope internal(connection.connection());
    schema_name = FindTable(db, table);
    if (schema_name) columns = TableColumns(db, *schema_name);
  }
  if (!schema_name) {
    throw ClientError(ErrorCode::kUnknownName, "there is no table named " + std::string(table));
  }
  return std::make_unique<SqliteRow>(connection, std::move(*schema_name), std::move(columns));
}

std::unique_ptr<SqlPlan> MakeSqlPlan(SqliteClientConnection& connection) {
  return std::make_unique<SqliteSql>(connection);
}

}  // namespace zelmde_engine
