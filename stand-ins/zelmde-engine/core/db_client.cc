#include "stand-ins/zelmde-engine/core/db_client.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "stand-ins/zelmde-engine/core/commit_signal.h"
#include "stand-ins/zelmde-engine/sqlite/result_collector.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "orvelnet/text/ansi_utf8.h"

namespace zelmde_engine {
namespace {

using Kind = FieldValue::Kind;

// A failure the engine detects itself, with the code it reports.
class ClientError : public std::runtime_error {
 public:
  ClientError(ErrorCode code, std::string text)
      : std::runtime_error(std::move(text)), code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

constexpr const char* kWriteArch = "WRITE_ARCH";
constexpr const char* kReadArch = "READ_ARCH";
constexpr const char* kReadArchRange = "READ_ARCH_RANGE";

// The result fields of both archive reads: ID (4), DT (10), VAL (6), STATE (4).
constexpr int kArchiveCodes[] = {MDT_INT, MDT_UNIXDT, MDT_DOUBLE, MDT_INT};

// Procedures the engine knows, as tags of DbClient::procedure_.
enum ProcedureTag : std::int8_t { kDefined = 0, kWriteArchTag, kReadArchTag, kReadArchRangeTag };

ProcedureTag ProcedureOf(std::string_view name) {
  if (SameIdentifier(name, kWriteArch)) return kWriteArchTag;
  if (SameIdentifier(name, kReadArch)) return kReadArchTag;
  if (SameIdentifier(name, kReadArchRange)) return kReadArchRangeTag;
  return kDefined;
}

// Sets `utf8` from `ansi` unless `raw` shows the same bytes came last time
// (names and parameter texts repeat row after row); true when it changed.
bool Refresh(std::string& raw, std::string& utf8, const char* ansi) {
  std::string_view in(ansi);
  if (raw == in) return false;
  raw.assign(in);
  ORVELNetLib::AssignAnsiAsUtf8(utf8, in);
  return true;
}

// The position of `name` in `names`, or -1.
template <std::size_t N>
std::int8_t TagOf(std::string_view name, const char* const (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (SameIdentifier(name, names[i])) return static_cast<std::int8_t>(i);
  }
  return -1;
}

// The field's position among `names`, computed once per field slot.
template <std::size_t N>
std::int8_t FieldTag(FieldValue& field, std::int8_t procedure, const char* const (&names)[N]) {
  if (field.tagFor != procedure) {
    field.tag = TagOf(field.name, names);
    field.tagFor = procedure;
  }
  return field.tag;
}

constexpr const char* kWriteArchFields[] = {"ID", "DT", "VAL", "STATE"};
constexpr const char* kReadArchFields[] = {"ID", "DT"};
constexpr const char* kReadArchRangeFields[] = {"ID", "DT_BEG", "DT_END", "LIM"};

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// The value of KEY in a parameter text of KEY=VALUE lines (CR LF or LF).
// A text that gives KEY twice names two things at once: with `strict` that is
// an error, else (for error texts) the first counts.
std::optional<std::string> ParameterValue(std::string_view text, std::string_view key,
                                          bool strict = true) {
  std::optional<std::string> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos && SameIdentifier(line.substr(0, equals), key)) {
      if (!found) {
        found = std::string(line.substr(equals + 1));
        if (!strict) return found;
      } else {
        throw ClientError(ErrorCode::kBadValue,
                          "the parameter text names " + std::string(key) + " twice");
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

bool IsNumber(Kind kind) { return kind != Kind::kText && kind != Kind::kBlob; }
bool IsIntegerKind(Kind kind) {
  return kind == Kind::kBool || kind == Kind::kByte || kind == Kind::kInt || kind == Kind::kUnixDT;
}

double AsDouble(const FieldValue& field, std::string_view what) {
  if (!IsNumber(field.kind)) {
    throw ClientError(ErrorCode::kBadValue,
                      "field " + field.name + " of " + std::string(what) + " must be a number");
  }
  return IsIntegerKind(field.kind) ? static_cast<double>(field.integer) : field.real;
}

std::int64_t AsWhole(const FieldValue& field, std::string_view what) {
  if (IsIntegerKind(field.kind)) return field.integer;
  double value = AsDouble(field, what);
  if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) {
    throw ClientError(ErrorCode::kBadValue, "field " + field.name + " of " + std::string(what) +
                                                " must be a whole number");
  }
  return static_cast<std::int64_t>(value);
}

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

}  // namespace

struct DbClient::ArchiveTable {
  std::string name;  // the schema's spelling
  std::string quoted;
  bool hasState = false;
  Statement write, readAt, readRange;
};

struct DbClient::Procedure {
  std::string sql;
  Statement stmt;
  std::int64_t checkedInBlock = -1;
};

struct DbClient::RowTable {
  std::string name;
  std::vector<ColumnInfo> columns;
  std::unordered_map<std::string, Statement> inserts;  // by the column numbers set
  std::vector<int> lastOrder;
  sqlite3_stmt* lastInsert = nullptr;
};

DbClient::DbClient(std::uint32_t id, std::uint32_t sesid, const std::string& file, Role role,
                   std::int32_t objdata)
    : id_(id),
      sesid_(sesid),
      objdata_(objdata),
      connection_(std::make_unique<EngineConnection>(file, role)) {
  EngineConnection::InternalScope internal(*connection_);
  schemaVersionStmt_ = Prepare(connection_->db(), "PRAGMA schema_version");
  procedureLookup_ =
      Prepare(connection_->db(), "SELECT SQL FROM ZELMDE_PROCEDURES WHERE NAME = ?1");
}

DbClient::~DbClient() {
  // Statements first: the connection closes once they are finalized.
  archiveTables_.clear();
  procedures_.clear();
  rowTables_.clear();
  schemaVersionStmt_.reset();
  procedureLookup_.reset();
}

void DbClient::Fail(Outcome& out, ErrorCode code, std::string text) {
  if (inBlock_) blockFailed_ = true;
  out.notes.push_back({Notification::Kind::kError, code, ORVELNetLib::Utf8ToAnsi(text), false});
}

std::string DbClient::PostContext() const {
  std::string context = "row " + std::to_string(posts_) + " of the block";
  switch (kind_) {
    case StatementKind::kSql:
      return context + ", SQL statement";
    case StatementKind::kProc: {
      std::string what = context + ", procedure " + target_;
      if (auto table = ParameterValue(prm_, "TABLE_NAME", false)) what += " on table " + *table;
      return what;
    }
    case StatementKind::kRowNew:
      return context + ", new row of table " + target_;
    default:
      return context;
  }
}

void DbClient::FailPost(Outcome& out, const std::exception& error) {
  std::string context = PostContext() + ": ";
  if (const auto* client = dynamic_cast<const ClientError*>(&error)) {
    Fail(out, client->code(), context + client->what());
  } else if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error)) {
    int primary = sqlite->primary();
    ErrorCode code = ErrorCode::kSql;
    std::string text = sqlite->what();
    if (primary == SQLITE_AUTH) {
      code = ErrorCode::kDenied;
      if (!connection_->denial().empty()) text = connection_->denial();
    } else if (primary == SQLITE_CONSTRAINT) {
      code = ErrorCode::kConstraint;
    } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      code = ErrorCode::kBusy;
    } else if (IsFatal(sqlite->code())) {
      code = ErrorCode::kIo;
      out.fatal = true;
    }
    Fail(out, code, context + text);
  } else if (dynamic_cast<const std::bad_alloc*>(&error)) {
    Fail(out, ErrorCode::kInternal, context + "out of memory");
  } else {
    Fail(out, ErrorCode::kInternal, context + error.what());
  }
}

void DbClient::ResetStatement() {
  kind_ = StatementKind::kNone;
  fieldCount_ = 0;
  array_.reset();
}

MDError DbClient::BlockBeg(std::int32_t mode, Outcome& out) {
  std::lock_guard lock(mutex_);
  if (!connection_) {
    Fail(out, ErrorCode::kUsage, "block begin: the object is closed");
    return MDE_FAILED;
  }
  if (inBlock_) {
    out.notes.push_back({Notification::Kind::kError, ErrorCode::kUsage,
                         "block begin: a block is already open on this object", false});
    return MDE_FAILED;
  }
  if (mode != 0 && mode != 1) {
    Fail(out, ErrorCode::kUsage,
         "block begin: the mode must be 0 or 1, not " + std::to_string(mode));
    return MDE_FAILED;
  }
  inBlock_ = true;
  ++blockSerial_;
  mode_ = mode;
  blockFailed_ = false;
  posts_ = 0;
  schemaChecked_ = false;
  ResetStatement();
  connection_->TakeRaisedEvents();
  try {
    EngineConnection::InternalScope internal(*connection_);
    // A writer's all-or-nothing block takes the write lock at once, so it
    // never fails half way for want of it; everything else waits until it
    // writes (a reader never does).
    bool immediate = mode == 1 && connection_->role() != Role::Reader;
    Exec(connection_->db(), immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    transactionOpen_ = true;
    return MDE_OK;
  } catch (const SqliteError& error) {
    ErrorCode code = (error.primary() == SQLITE_BUSY || error.primary() == SQLITE_LOCKED)
                         ? ErrorCode::kBusy
                         : ErrorCode::kSql;
    if (IsFatal(error.code())) {
      code = ErrorCode::kIo;
      out.fatal = true;
    }
    Fail(out, code, std::string("block begin: ") + error.what());
    return MDE_FAILED;
  }
}

MDError DbClient::BlockEnd(bool finish, Outcome& out) {
  std::lock_guard lock(mutex_);
  if (!inBlock_ || !connection_) {
    out.notes.push_back({Notification::Kind::kError, ErrorCode::kUsage,
                         "block end: no block is open on this object", false});
    return MDE_FAILED;
  }
  sqlite3* db = connection_->db();
  bool committed = false;
  if (transactionOpen_) {
    bool alive = sqlite3_get_autocommit(db) == 0;  // SQLite may have rolled back on its own
    if (finish && alive && !(mode_ == 1 && blockFailed_)) {
      try {
        EngineConnection::InternalScope internal(*connection_);
        std::int64_t events = connection_->TakeRaisedEvents();
        if (events > 0) connection_->PruneEvents(CurrentSettings().eventsKept);
        Exec(db, "COMMIT");
        committed = true;
        if (events > 0) SignalCommit();
      } catch (const SqliteError& error) {
        if (IsFatal(error.code())) out.fatal = true;
        Fail(out, out.fatal ? ErrorCode::kIo : ErrorCode::kSql,
             std::string("block commit: ") + error.what());
      }
    }
    if (!committed && sqlite3_get_autocommit(db) == 0) {
      try {
        EngineConnection::InternalScope internal(*connection_);
        Exec(db, "ROLLBACK");
      } catch (const SqliteError& error) {
        if (IsFatal(error.code())) out.fatal = true;
      }
    }
  }
  inBlock_ = false;
  transactionOpen_ = false;
  ResetStatement();
  out.notes.push_back({Notification::Kind::kBlockEnd, ErrorCode::kUsage, {}, committed});
  return (committed || !finish) ? MDE_OK : MDE_FAILED;
}

bool DbClient::OpenStatement(StatementKind kind, const char* target, const char* prm, MDArray* arr,
                             Outcome& out) {
  const char* call = kind == StatementKind::kSql    ? "mMDBCliSql"
                     : kind == StatementKind::kProc ? "mMDBCliProc"
                                                    : "mMDBCliRowNew";
  if (!connection_) {
    Fail(out, ErrorCode::kUsage, std::string(call) + ": the object is closed");
    return false;
  }
  if (!inBlock_) {
    Fail(out, ErrorCode::kUsage,
         std::string(call) + " outside a block: call mMDBCliBlockBeg first");
    return false;
  }
  if (kind_ != StatementKind::kNone) {
    ResetStatement();
    ++posts_;
    Fail(out, ErrorCode::kUsage,
         "row " + std::to_string(posts_) + " of the block was never posted (" + call +
             " came first); it is dropped");
  }
  if (!target) {
    Fail(out, ErrorCode::kUsage,
         std::string(call) + ": the " +
             (kind == StatementKind::kSql    ? "statement"
              : kind == StatementKind::kProc ? "procedure name"
                                             : "table name") +
             " is missing");
    return false;
  }
  std::shared_ptr<ResultArray> array;
  if (arr) {
    array = FindArray(arr);
    if (!array) {
      Fail(out, ErrorCode::kUsage,
           std::string(call) + ": the result array is not one of MDACreate's");
      return false;
    }
  }
  kind_ = kind;
  if (Refresh(targetAnsi_, target_, target) || targetAnsi_.empty()) {
    procedure_ = ProcedureOf(target_);
  }
  Refresh(prmAnsi_, prm_, prm ? prm : "");
  array_ = std::move(array);
  fieldCount_ = 0;
  return true;
}

MDError DbClient::Sql(const char* sql, const char* prm, MDArray* arr, Outcome& out) {
  std::lock_guard lock(mutex_);
  return OpenStatement(StatementKind::kSql, sql, prm, arr, out) ? MDE_OK : MDE_FAILED;
}

MDError DbClient::Proc(const char* proc, const char* prm, MDArray* arr, Outcome& out) {
  std::lock_guard lock(mutex_);
  return OpenStatement(StatementKind::kProc, proc, prm, arr, out) ? MDE_OK : MDE_FAILED;
}

MDError DbClient::RowNew(const char* table, Outcome& out) {
  std::lock_guard lock(mutex_);
  return OpenStatement(StatementKind::kRowNew, table, nullptr, nullptr, out) ? MDE_OK : MDE_FAILED;
}

FieldValue* DbClient::NextField(const char* name, FieldValue::Kind kind, Outcome& out) {
  if (kind_ == StatementKind::kNone) {
    Fail(out, ErrorCode::kUsage,
         std::string("field ") + (name ? ORVELNetLib::AnsiToUtf8(name) : "") +
             " set with no open statement: call mMDBCliSql, mMDBCliProc or mMDBCliRowNew first");
    return nullptr;
  }
  if (!name || !*name) {
    Fail(out, ErrorCode::kUsage, "a field without a name");
    return nullptr;
  }
  if (fieldCount_ == fields_.size()) fields_.emplace_back();
  FieldValue& field = fields_[fieldCount_++];
  if (Refresh(field.nameAnsi, field.name, name)) {
    field.tagFor = -1;
    field.columnOf = nullptr;
  }
  field.kind = kind;
  return &field;
}

MDError DbClient::Post(Outcome& out) {
  std::lock_guard lock(mutex_);
  if (!connection_ || !inBlock_) {
    Fail(out, ErrorCode::kUsage, "mMDBCliPost outside a block: call mMDBCliBlockBeg first");
    return MDE_FAILED;
  }
  if (kind_ == StatementKind::kNone) {
    Fail(out, ErrorCode::kUsage,
         "mMDBCliPost without a statement: call mMDBCliSql, mMDBCliProc or mMDBCliRowNew first");
    return MDE_FAILED;
  }
  ++posts_;
  // A failed all-or-nothing block runs nothing more; its first error stands.
  if (!transactionOpen_ || (mode_ == 1 && blockFailed_)) {
    ResetStatement();
    return MDE_FAILED;
  }
  sqlite3* db = connection_->db();
  bool savepoint = mode_ == 0 && kind_ == StatementKind::kSql;
  connection_->ClearDenial();
  try {
    if (savepoint) {
      EngineConnection::InternalScope internal(*connection_);
      Exec(db, "SAVEPOINT zelmde_post");
    }
    RunPost();
    if (savepoint) {
      EngineConnection::InternalScope internal(*connection_);
      Exec(db, "RELEASE zelmde_post");
    }
    ResetStatement();
    return MDE_OK;
  } catch (const std::exception& error) {
    if (savepoint && sqlite3_get_autocommit(db) == 0) {
      EngineConnection::InternalScope internal(*connection_);
      sqlite3_exec(db, "ROLLBACK TO zelmde_post; RELEASE zelmde_post", nullptr, nullptr, nullptr);
    }
    FailPost(out, error);
    ResetStatement();
    return MDE_FAILED;
  }
}

void DbClient::CheckSchemaVersion() {
  if (schemaChecked_) return;
  schemaChecked_ = true;
  sqlite3_stmt* stmt = schemaVersionStmt_.get();
  std::int64_t version = -1;
  {
    EngineConnection::InternalScope internal(*connection_);
    ResetOnExit reset(stmt);
    int rc = sqlite3_step(stmt);
    Check(connection_->db(), rc);
    if (rc == SQLITE_ROW) version = sqlite3_column_int64(stmt, 0);
  }
  if (version != schemaVersion_) {
    schemaVersion_ = version;
    lastArchive_ = nullptr;
    lastArchiveKey_.clear();
    lastRowTable_ = nullptr;
    for (FieldValue& field : fields_) field.columnOf = nullptr;
    archiveTables_.clear();
    procedures_.clear();
    rowTables_.clear();
  }
}

void DbClient::RunPost() {
  switch (kind_) {
    case StatementKind::kSql:
      RunSql();
      return;
    case StatementKind::kRowNew:
      CheckSchemaVersion();
      RunRowNew();
      return;
    case StatementKind::kProc:
      CheckSchemaVersion();
      switch (procedure_) {
        case kWriteArchTag:
          RunWriteArch(ResolveArchiveTable());
          break;
        case kReadArchTag:
          RunReadArch(ResolveArchiveTable());
          break;
        case kReadArchRangeTag:
          RunReadArchRange(ResolveArchiveTable());
          break;
        default:
          RunProcedure(ResolveProcedure());
      }
      return;
    default:
      return;
  }
}

void DbClient::BindFieldsByName(sqlite3_stmt* stmt, std::string_view what, bool bindParameterText,
                                bool strict) {
  sqlite3_clear_bindings(stmt);
  int parameters = sqlite3_bind_parameter_count(stmt);
  std::vector<bool> bound(static_cast<std::size_t>(parameters) + 1, false);
  auto find = [&](const std::string& name) {
    for (char prefix : {':', '@', '$'}) {
      std::string key = prefix + name;
      if (int index = sqlite3_bind_parameter_index(stmt, key.c_str())) return index;
    }
    return 0;
  };
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    const FieldValue& field = fields_[i];
    int index = find(field.name);
    if (index == 0) {
      if (!strict) continue;
      throw ClientError(ErrorCode::kUnknownName,
                        std::string(what) + " has no parameter " + field.name);
    }
    BindValue(stmt, index, field);
    bound[static_cast<std::size_t>(index)] = true;
  }
  if (!bindParameterText) return;
  std::string_view text = prm_;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      int index = find(std::string(line.substr(0, equals)));
      if (index != 0 && !bound[static_cast<std::size_t>(index)]) {
        std::string_view value = line.substr(equals + 1);
        sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void DbClient::RunSql() {
  sqlite3* db = connection_->db();
  const char* tail = target_.c_str();
  const char* end = tail + target_.size();
  ResultCollector collector;
  bool anyResult = false;
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &next);
    Statement stmt(raw);
    Check(db, rc);
    tail = next;
    if (!stmt) continue;  // only blanks or comments were left
    BindFieldsByName(stmt.get(), "the SQL statement", false, false);
    if (sqlite3_column_count(stmt.get()) > 0) {
      collector.Begin(stmt.get());
      collector.AddRows(db, stmt.get());
      anyResult = true;
    } else {
      StepDone(db, stmt.get());
    }
  }
  if (!array_) return;
  if (anyResult) {
    collector.Finish(*array_);
  } else {
    array_->Clear();
  }
}

DbClient::ArchiveTable& DbClient::ResolveArchiveTable() {
  if (lastArchive_ && prm_ == lastArchiveKey_) return *lastArchive_;
  std::string name = ParameterValue(prm_, "TABLE_NAME").value_or("ARCH");
  if (name.empty()) {
    throw ClientError(ErrorCode::kUnknownName, "TABLE_NAME is empty");
  }
  std::string folded = Fold(name);
  auto found = archiveTables_.find(folded);
  if (found == archiveTables_.end()) {
    sqlite3* db = connection_->db();
    std::optional<std::string> schema_name;
    std::vector<ColumnInfo> columns;
    {
      EngineConnection::InternalScope internal(*connection_);
      schema_name = FindTable(db, name);
      if (schema_name) columns = TableColumns(db, *schema_name);
    }
    if (!schema_name) {
      throw ClientError(ErrorCode::kUnknownName, "there is no archive table named " + name);
    }
    auto has = [&](const char* column) {
      for (const ColumnInfo& info : columns) {
        if (SameIdentifier(info.name, column)) return true;
      }
      return false;
    };
    for (const char* required : {"ID", "DT", "VAL"}) {
      if (!has(required)) {
        throw ClientError(
            ErrorCode::kUnknownName,
            "table " + *schema_name + " is not an archive table: it has no column " + required);
      }
    }
    auto table = std::make_unique<ArchiveTable>();
    table->name = *schema_name;
    table->quoted = QuoteIdentifier(*schema_name);
    table->hasState = has("STATE");
    found = archiveTables_.emplace(folded, std::move(table)).first;
  }
  lastArchiveKey_ = prm_;
  lastArchive_ = found->second.get();
  return *lastArchive_;
}

void DbClient::RunWriteArch(ArchiveTable& table) {
  sqlite3* db = connection_->db();
  if (!table.write) {
    std::string sql = "INSERT OR REPLACE INTO " + table.quoted +
                      (table.hasState ? " (ID, DT, VAL, STATE) VALUES (?1, ?2, ?3, ?4)"
                                      : " (ID, DT, VAL) VALUES (?1, ?2, ?3)");
    table.write = Prepare(db, sql);
  }
  const FieldValue* id = nullptr;
  const FieldValue* dt = nullptr;
  const FieldValue* val = nullptr;
  const FieldValue* state = nullptr;
  const FieldValue** slots[] = {&id, &dt, &val, &state};
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    FieldValue& field = fields_[i];
    std::int8_t tag = FieldTag(field, kWriteArchTag, kWriteArchFields);
    if (tag < 0) {
      throw ClientError(ErrorCode::kUnknownName,
                        "WRITE_ARCH has no field " + field.name + " (it takes ID, DT, VAL, STATE)");
    }
    *slots[tag] = &field;
  }
  for (auto [field, name] : {std::pair{id, "ID"}, std::pair{dt, "DT"}, std::pair{val, "VAL"}}) {
    if (!field)
      throw ClientError(ErrorCode::kBadValue, std::string("WRITE_ARCH needs the field ") + name);
  }
  sqlite3_stmt* stmt = table.write.get();
  sqlite3_bind_int64(stmt, 1, AsWhole(*id, kWriteArch));
  BindNumber(stmt, 2, *dt, kWriteArch);
  sqlite3_bind_double(stmt, 3, Storable(*val, AsDouble(*val, kWriteArch), kWriteArch));
  if (table.hasState) sqlite3_bind_int64(stmt, 4, state ? AsWhole(*state, kWriteArch) : 0);
  StepDone(db, stmt);
}

void DbClient::RunReadArch(ArchiveTable& table) {
  sqlite3* db = connection_->db();
  if (!table.readAt) {
    table.readAt = Prepare(
        db, "SELECT ID, DT, VAL, " + std::string(table.hasState ? "STATE" : "0 AS STATE") +
                " FROM " + table.quoted + " WHERE ID = ?1 AND DT <= ?2 ORDER BY DT DESC LIMIT 1");
  }
  sqlite3_stmt* stmt = table.readAt.get();
  // The fields come as pairs: each ID opens one look-up, its DT completes it.
  struct Lookup {
    std::int64_t id;
    const FieldValue* dt;
  };
  std::vector<Lookup> lookups;
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    FieldValue& field = fields_[i];
    std::int8_t tag = FieldTag(field, kReadArchTag, kReadArchFields);
    if (tag == 0) {
      lookups.push_back({AsWhole(field, kReadArch), nullptr});
    } else if (tag == 1) {
      if (lookups.empty() || lookups.back().dt) {
        throw ClientError(
            ErrorCode::kBadValue,
            "READ_ARCH: field DT number " + std::to_string(i + 1) + " does not follow an ID");
      }
      AsDouble(field, kReadArch);
      lookups.back().dt = &field;
    } else {
      throw ClientError(ErrorCode::kUnknownName,
                        "READ_ARCH has no field " + field.name + " (it takes ID and DT pairs)");
    }
  }
  if (!lookups.empty() && !lookups.back().dt) {
    throw ClientError(ErrorCode::kBadValue, "READ_ARCH: the last ID has no DT");
  }
  ResultCollector collector;
  collector.Begin(stmt, kArchiveCodes);
  for (const Lookup& lookup : lookups) {
    sqlite3_bind_int64(stmt, 1, lookup.id);
    BindNumber(stmt, 2, *lookup.dt, kReadArch);
    collector.AddRows(db, stmt);
  }
  if (array_) collector.Finish(*array_);
}

void DbClient::RunReadArchRange(ArchiveTable& table) {
  sqlite3* db = connection_->db();
  if (!table.readRange) {
    table.readRange =
        Prepare(db, "SELECT ID, DT, VAL, " + std::string(table.hasState ? "STATE" : "0 AS STATE") +
                        " FROM " + table.quoted +
                        " WHERE ID = ?1 AND DT >= ?2 AND DT <= ?3 ORDER BY DT LIMIT ?4");
  }
  const FieldValue* id = nullptr;
  const FieldValue* begin = nullptr;
  const FieldValue* end = nullptr;
  const FieldValue* limit = nullptr;
  const FieldValue** slots[] = {&id, &begin, &end, &limit};
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    FieldValue& field = fields_[i];
    std::int8_t tag = FieldTag(field, kReadArchRangeTag, kReadArchRangeFields);
    if (tag >= 0) {
      *slots[tag] = &field;
    } else {
      throw ClientError(ErrorCode::kUnknownName, "READ_ARCH_RANGE has no field " + field.name +
                                                     " (it takes ID, DT_BEG, DT_END, LIM)");
    }
  }
  for (auto [field, name] :
       {std::pair{id, "ID"}, std::pair{begin, "DT_BEG"}, std::pair{end, "DT_END"}}) {
    if (!field) {
      throw ClientError(ErrorCode::kBadValue,
                        std::string("READ_ARCH_RANGE needs the field ") + name);
    }
  }
  sqlite3_stmt* stmt = table.readRange.get();
  sqlite3_bind_int64(stmt, 1, AsWhole(*id, kReadArchRange));
  BindNumber(stmt, 2, *begin, kReadArchRange);
  BindNumber(stmt, 3, *end, kReadArchRange);
  // A negative limit means none, as in SQL.
  std::int64_t most = limit ? AsWhole(*limit, kReadArchRange) : -1;
  sqlite3_bind_int64(stmt, 4, most);
  ResultCollector collector;
  collector.Begin(stmt, kArchiveCodes);
  // The limit bounds the rows; room for up to a million of them is made at
  // once rather than grown into.
  constexpr std::int64_t kMostReserved = 1 << 20;
  if (most > 0) collector.Reserve(static_cast<std::size_t>(std::min(most, kMostReserved)));
  collector.AddRows(db, stmt);
  if (array_) collector.Finish(*array_);
}

DbClient::Procedure& DbClient::ResolveProcedure() {
  sqlite3* db = connection_->db();
  std::string folded = Fold(target_);
  auto& slot = procedures_[folded];
  if (!slot) slot = std::make_unique<Procedure>();
  Procedure& procedure = *slot;
  // The definition is read once per block; inside it, it cannot change.
  if (procedure.checkedInBlock != blockSerial_) {
    std::optional<std::string> sql;
    {
      EngineConnection::InternalScope internal(*connection_);
      sqlite3_stmt* lookup = procedureLookup_.get();
      ResetOnExit reset(lookup);
      sqlite3_bind_text(lookup, 1, target_.data(), static_cast<int>(target_.size()), SQLITE_STATIC);
      int rc = sqlite3_step(lookup);
      Check(db, rc);
      if (rc == SQLITE_ROW) sql = ColumnText(lookup, 0);
    }
    if (!sql) {
      procedures_.erase(folded);
      throw ClientError(ErrorCode::kUnknownName, "there is no procedure named " + target_);
    }
    if (!procedure.stmt || *sql != procedure.sql) {
      procedure.stmt.reset();
      procedure.stmt = Prepare(db, *sql);
      procedure.sql = *sql;
    }
    procedure.checkedInBlock = blockSerial_;
  }
  return procedure;
}

void DbClient::RunProcedure(Procedure& procedure) {
  sqlite3* db = connection_->db();
  sqlite3_stmt* stmt = procedure.stmt.get();
  BindFieldsByName(stmt, "procedure " + target_, true, true);
  if (sqlite3_column_count(stmt) > 0) {
    ResultCollector collector;
    collector.Begin(stmt);
    collector.AddRows(db, stmt);
    if (array_) collector.Finish(*array_);
  } else {
    StepDone(db, stmt);
    if (array_) array_->Clear();
  }
}

void DbClient::RunRowNew() {
  sqlite3* db = connection_->db();
  if (!lastRowTable_ || target_ != lastRowTarget_) {
    std::string folded = Fold(target_);
    auto& slot = rowTables_[folded];
    if (!slot) {
      std::optional<std::string> schema_name;
      std::vector<ColumnInfo> columns;
      {
        EngineConnection::InternalScope internal(*connection_);
        schema_name = FindTable(db, target_);
        if (schema_name) columns = TableColumns(db, *schema_name);
      }
      if (!schema_name) {
        rowTables_.erase(folded);
        throw ClientError(ErrorCode::kUnknownName, "there is no table named " + target_);
      }
      slot = std::make_unique<RowTable>();
      slot->name = *schema_name;
      slot->columns = std::move(columns);
    }
    lastRowTable_ = slot.get();
    lastRowTarget_ = target_;
  }
  RowTable& table = *lastRowTable_;
  // The columns set, by their number in the table; they pick the insert.
  rowOrder_.resize(fieldCount_);
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    FieldValue& field = fields_[i];
    if (field.columnOf != &table) {
      field.column = -1;
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (SameIdentifier(table.columns[c].name, field.name)) {
          field.column = static_cast<int>(c);
          break;
        }
      }
      field.columnOf = &table;
    }
    int column = field.column;
    if (column < 0) {
      throw ClientError(ErrorCode::kUnknownName,
                        "table " + table.name + " has no column " + field.name);
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (rowOrder_[j] == column) {
        throw ClientError(
            ErrorCode::kBadValue,
            "column " + table.columns[static_cast<std::size_t>(column)].name + " is set twice");
      }
    }
    rowOrder_[i] = column;
  }
  const std::vector<int>& order = rowOrder_;
  sqlite3_stmt* insert = nullptr;
  if (table.lastInsert && order == table.lastOrder) {
    insert = table.lastInsert;
  } else {
    std::string key;
    for (int column : order) {
      key += std::to_string(column);
      key += ',';
    }
    Statement& cached = table.inserts[key];
    if (!cached) {
      std::string sql = "INSERT INTO " + QuoteIdentifier(table.name);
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
          names += QuoteIdentifier(table.columns[static_cast<std::size_t>(order[i])].name);
          values += '?';
          values += std::to_string(i + 1);
        }
        sql += " (" + names + ") VALUES (" + values + ")";
      }
      try {
        cached = Prepare(db, sql);
      } catch (...) {
        table.inserts.erase(key);
        throw;
      }
    }
    insert = cached.get();
    table.lastOrder = order;
    table.lastInsert = insert;
  }
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    BindValue(insert, static_cast<int>(i + 1), fields_[i]);
  }
  StepDone(db, insert);
}

void DbClient::Close(Outcome& out) {
  std::lock_guard lock(mutex_);
  if (!connection_) return;
  if (inBlock_) {
    if (transactionOpen_ && sqlite3_get_autocommit(connection_->db()) == 0) {
      EngineConnection::InternalScope internal(*connection_);
      sqlite3_exec(connection_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    inBlock_ = false;
    transactionOpen_ = false;
    out.notes.push_back({Notification::Kind::kBlockEnd, ErrorCode::kUsage, {}, false});
  }
  ResetStatement();
  archiveTables_.clear();
  procedures_.clear();
  rowTables_.clear();
  lastArchive_ = nullptr;
  lastRowTable_ = nullptr;
  schemaVersionStmt_.reset();
  procedureLookup_.reset();
  connection_.reset();
}

}  // namespace zelmde_engine
