#include "stand-ins/zelmde-engine/sqlite/connection.h"

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/core/result_array.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"

namespace zelmde_engine {
namespace {

constexpr std::size_t kMaxEventFieldName = 63;

// Event names of this prefix (ASCII case folded) are the engine's own, such
// as the lost-events notice: no statement may raise them.
constexpr std::string_view kReservedEventPrefix = "ZELMDE_";

bool Is(const char* text, const char* expected) { return text && SameIdentifier(text, expected); }

bool IsSystemTable(const char* table) {
  return Is(table, kUsersTable) || Is(table, kProceduresTable) || Is(table, kEventsTable) ||
         Is(table, kSubscribersTable);
}

bool OneOf(const char* name, std::initializer_list<const char*> allowed) {
  for (const char* candidate : allowed) {
    if (Is(name, candidate)) return true;
  }
  return false;
}

// Pragmas that only report and so are open to every role.
bool IsReportingPragma(const char* name, const char* argument) {
  if (OneOf(name,
            {"table_info", "table_xinfo", "index_list", "index_info", "index_xinfo",
             "foreign_key_list", "table_list", "collation_list", "function_list", "database_list",
             "compile_options", "data_version", "page_count", "page_size", "freelist_count"})) {
    return true;
  }
  return OneOf(name, {"user_version", "application_id", "schema_version"}) && argument == nullptr;
}

// Pragmas an admin may run besides: checks and upkeep. Nothing that changes
// the journal, the locking, the schema's bytes or the engine's marks.
bool IsUpkeepPragma(const char* name) {
  return OneOf(name, {"integrity_check", "quick_check", "foreign_key_check", "optimize",
                      "wal_checkpoint", "incremental_vacuum", "analysis_limit", "cache_size",
                      "max_page_count", "cell_size_check"});
}

// The SQL functions statements may call: SQLite's core, date and time,
// aggregate, window, math and JSON functions and the FTS auxiliaries. What a
// later SQLite adds is refused until it is listed here; fts3_tokenizer,
// load_extension and the sqlite_* introspection functions never are.
bool IsAllowedFunction(const char* name) {
  return OneOf(
      name,
      {// core
       "abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex",
       "ifnull", "iif", "instr", "last_insert_rowid", "length", "like", "likelihood", "likely",
       "lower", "ltrim", "max", "min", "nullif", "octet_length", "printf", "quote", "random",
       "randomblob", "replace", "round", "rtrim", "sign", "soundex", "substr", "substring",
       "total_changes", "trim", "typeof", "unhex", "unicode", "unlikely", "upper", "zeroblob",
       "sqlite_version",
       // date and time
       "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "current_date",
       "current_time", "current_timestamp",
       // aggregates and windows
       "avg", "count", "group_concat", "string_agg", "sum", "total", "row_number", "rank",
       "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value",
       "last_value", "nth_value",
       // math
       "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh",
       "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power",
       "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
       // JSON
       "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
       "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
       "json_valid", "json_group_array", "json_group_object", "->", "->>",
       // full-text search
       "match", "snippet", "highlight", "offsets", "matchinfo", "bm25"});
}

// Virtual table modules an admin may create tables of.
bool IsAllowedModule(const char* name) {
  return OneOf(name, {"fts3", "fts4", "fts5", "rtree", "rtree_i32"});
}

// Tables of SQLite's own that statements may read: the schema and the
// planner's statistics, never the pages, the statements or the storage
// layout of other tables.
bool IsReadableTable(const char* table) {
  if (!table) return true;
  std::string_view name(table);
  bool sqlite_own = name.size() >= 7 && SameIdentifier(name.substr(0, 7), "sqlite_");
  if (sqlite_own) {
    return OneOf(table, {"sqlite_master", "sqlite_schema", "sqlite_temp_master",
                         "sqlite_temp_schema", "sqlite_sequence", "sqlite_stat1", "sqlite_stat4"});
  }
  return !Is(table, "dbstat");
}

bool IsEngineTable(const char* table) {
  std::string_view name(table ? table : "");
  return IsSystemTable(table) || (name.size() >= 7 && SameIdentifier(name.substr(0, 7), "sqlite_"));
}

std::string RoleText(Role role) { return std::string(RoleName(role)); }

}  // namespace

bool IsFatal(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ||
         primary == SQLITE_CANTOPEN;
}

EngineConnection::EngineConnection(const std::string& file, Role role)
    : db_(OpenConnection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)), role_(role) {
  sqlite3* db = db_.get();
  CheckDatabaseHeader(db, file);
  Settings settings = CurrentSettings();
  sqlite3_busy_timeout(db, static_cast<int>(settings.busyTimeout.count()));
  if (!IsEngineDatabase(db)) {
    throw SqliteError(SQLITE_NOTADB, file + " is not a zelmde-engine database");
  }
  Exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  // Innocuous: the archive triggers call it, and the schema is not trusted
  // with anything else. Its own role check stays.
  Check(db, sqlite3_create_function_v2(db, "RAISE_EVENT", -1, SQLITE_UTF8 | SQLITE_INNOCUOUS, this,
                                       &EngineConnection::RaiseEvent, nullptr, nullptr, nullptr));
  Check(db, sqlite3_set_authorizer(db, &EngineConnection::Authorize, this));
  statementLimit_ = settings.statementLimit;
  if (statementLimit_.count() > 0) {
    Check(db, sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE,
                               &EngineConnection::Trace, this));
    sqlite3_progress_handler(db, kProgressSteps, &EngineConnection::Progress, this);
  }
  InternalScope internal(*this);
  insertEvent_ = Prepare(db,
                         "INSERT INTO ZELMDE_EVENTS (SEQ, NAME, FIELDS, RAISED)"
                         " VALUES (?1, ?2, ?3, unixepoch())");
  // The log's numbers never go back, also when its newest rows were deleted.
  readLogEnd_ = Prepare(db,
                        "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence"
                        " WHERE name = 'ZELMDE_EVENTS'), 0),"
                        " COALESCE((SELECT MAX(SEQ) FROM ZELMDE_EVENTS), 0))");
  pruneEvents_ = Prepare(db, "DELETE FROM ZELMDE_EVENTS WHERE SEQ <= ?1");
  oldestKept_ =
      Prepare(db, "SELECT SEQ, FIELDS FROM ZELMDE_EVENTS WHERE SEQ > ?1 ORDER BY SEQ LIMIT 1");
  rewriteEntry_ = Prepare(db, "UPDATE ZELMDE_EVENTS SET FIELDS = ?2 WHERE SEQ = ?1");
}

std::int64_t EngineConnection::LogEnd() {
  if (logEnd_ >= 0) return logEnd_;
  InternalScope internal(*this);
  sqlite3_stmt* stmt = readLogEnd_.get();
  ResetOnExit reset(stmt);
  int rc = sqlite3_step(stmt);
  Check(db(), rc);
  logEnd_ = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  return logEnd_;
}

std::int64_t EngineConnection::AddEvent(std::string_view name,
                                        std::span<const std::string> fieldNames,
                                        std::span<const EventValue> values) {
  if (batches_.empty() || batches_.back().writer.count() >= kEventsPerEntry ||
      batches_.back().name != name || !batches_.back().writer.SameNames(fieldNames)) {
    Batch& batch = batches_.emplace_back();
    batch.name.assign(name);
    batch.writer.Begin(fieldNames);
  }
  batches_.back().writer.Add(values);
  ++pendingEvents_;
  ++raisedEvents_;
  return LogEnd() + pendingEvents_;
}

void EngineConnection::FlushBatches(std::size_t count) {
  if (count == 0) return;
  InternalScope internal(*this);
  sqlite3_stmt* insert = insertEvent_.get();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      Batch& batch = batches_[i];
      std::int64_t events = batch.writer.count();
      if (events == 0) continue;
      std::int64_t seq = LogEnd() + events;
      std::string entry = batch.writer.Take();
      sqlite3_bind_int64(insert, 1, seq);
      sqlite3_bind_text(insert, 2, batch.name.data(), static_cast<int>(batch.name.size()),
                        SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, entry.data(), static_cast<int>(entry.size()), SQLITE_STATIC);
      StepDone(db(), insert);
      logEnd_ = seq;
      pendingEvents_ -= events;
    }
  } catch (...) {
    // The transaction cannot commit these events now: it fails as a whole.
    DropEvents();
    throw;
  }
  batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(count));
  ++flushes_;
}

void EngineConnection::FlushEvents() { FlushBatches(batches_.size()); }

void EngineConnection::FlushFullEvents() {
  std::size_t full = batches_.size();
  if (full > 0 && batches_.back().writer.count() < kEventsPerEntry) --full;
  if (full == 0) return;
  // Events older than the newest `keep` of this transaction would be pruned
  // at its commit before anyone could read them: they take their numbers
  // (a reader sees them as lost, as it would after the prune) but are never
  // written.
  std::int64_t keep = CurrentSettings().eventsKept;
  std::size_t skipped = 0;
  while (skipped < full && pendingEvents_ - batches_[skipped].writer.count() >= keep) {
    std::int64_t events = batches_[skipped].writer.count();
    logEnd_ = LogEnd() + events;
    pendingEvents_ -= events;
    ++skipped;
  }
  if (skipped > 0) {
    batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(skipped));
    ++flushes_;
  }
  FlushBatches(full - skipped);
}

void EngineConnection::DropEvents() {
  batches_.clear();
  pendingEvents_ = 0;
  logEnd_ = -1;
}

EngineConnection::EventMark EngineConnection::MarkEvents() const {
  EventMark mark;
  mark.flushes = flushes_;
  mark.batches = batches_.size();
  if (!batches_.empty()) mark.last = batches_.back().writer.mark();
  return mark;
}

void EngineConnection::DropEventsSince(const EventMark& mark) {
  // Nothing writes the log between a post's mark and its end; if something
  // did, the batches no longer line up with the mark.
  if (mark.flushes != flushes_) {
    DropEvents();
    return;
  }
  batches_.resize(mark.batches);
  if (!batches_.empty()) batches_.back().writer.Truncate(mark.last);
  pendingEvents_ = 0;
  for (const Batch& batch : batches_) pendingEvents_ += batch.writer.count();
  logEnd_ = -1;
}

void EngineConnection::PruneEvents(std::int64_t keep) {
  InternalScope internal(*this);
  std::int64_t cutoff = LogEnd() - keep;
  if (cutoff <= 0) return;
  sqlite3_bind_int64(pruneEvents_.get(), 1, cutoff);
  StepDone(db(), pruneEvents_.get());
  // The oldest entry kept may hold events older than the cut: it loses them,
  // so that the log keeps exactly the newest `keep`.
  sqlite3_stmt* oldest = oldestKept_.get();
  std::int64_t seq = 0;
  std::string entry;
  {
    ResetOnExit reset(oldest);
    sqlite3_bind_int64(oldest, 1, cutoff);
    int rc = sqlite3_step(oldest);
    Check(db(), rc);
    if (rc != SQLITE_ROW) return;
    seq = sqlite3_column_int64(oldest, 0);
    const void* blob = sqlite3_column_blob(oldest, 1);
    entry.assign(static_cast<const char*>(blob),
                 static_cast<std::size_t>(sqlite3_column_bytes(oldest, 1)));
  }
  std::int64_t first = seq - EventCount(entry) + 1;
  if (first > cutoff) return;
  std::string trimmed = DropFirstEvents(entry, cutoff - first + 1);
  sqlite3_stmt* rewrite = rewriteEntry_.get();
  sqlite3_bind_int64(rewrite, 1, seq);
  sqlite3_bind_blob(rewrite, 2, trimmed.data(), static_cast<int>(trimmed.size()), SQLITE_STATIC);
  StepDone(db(), rewrite);
}

bool EngineConnection::IsLiveStatement(sqlite3_stmt* stmt) const {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db(), nullptr); s; s = sqlite3_next_stmt(db(), s)) {
    if (s == stmt) return sqlite3_stmt_busy(s) != 0;
  }
  return false;
}

int EngineConnection::Trace(unsigned mask, void* self, void* statement, void* text) noexcept {
  auto* connection = static_cast<EngineConnection*>(self);
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  if (mask == SQLITE_TRACE_STMT) {
    // Triggers report themselves as "-- TRIGGER name" inside their
    // statement; statements run by functions (the event log's insert) start
    // while the timed one is still running. Neither restarts the clock.
    const char* sql = static_cast<const char*>(text);
    if (sql && sql[0] == '-' && sql[1] == '-') return 0;
    if (connection->timed_ && connection->timed_ != stmt &&
        connection->IsLiveStatement(connection->timed_)) {
      return 0;
    }
    connection->timed_ = stmt;
    connection->started_ = std::chrono::steady_clock::now();
  } else if (mask == SQLITE_TRACE_PROFILE && stmt == connection->timed_) {
    connection->timed_ = nullptr;
  }
  return 0;
}

int EngineConnection::Progress(void* self) noexcept {
  auto* connection = static_cast<EngineConnection*>(self);
  if (!connection->timed_) return 0;
  if (std::chrono::steady_clock::now() - connection->started_ < connection->statementLimit_) {
    return 0;
  }
  try {
    SetInterruptReason("the statement ran longer than its time limit of " +
                       std::to_string(connection->statementLimit_.count()) +
                       " ms (ZELMDE_LOCAL_STATEMENT_MS) and was stopped");
  } catch (...) {
    // Stopped all the same, with SQLite's own word for it.
  }
  return 1;
}

int EngineConnection::Authorize(void* self, int action, const char* a, const char* b,
                                const char* /*database*/, const char* /*trigger*/) noexcept {
  try {
    return static_cast<EngineConnection*>(self)->Decide(action, a, b);
  } catch (...) {
    return SQLITE_DENY;
  }
}

// An allow-list: every action and function a role may use is named here, and
// everything else is refused, including what a later SQLite adds.
int EngineConnection::Decide(int action, const char* a, const char* b) {
  if (internalDepth_ > 0) return SQLITE_OK;
  bool admin = role_ == Role::Admin;
  bool writer = role_ != Role::Reader;
  auto deny = [&](std::string why) {
    denial_ = std::move(why);
    return SQLITE_DENY;
  };
  auto schema = [&]() {
    if (admin) return SQLITE_OK;
    return deny("the " + RoleText(role_) + " role may not change the schema");
  };
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION: {
      if (Is(b, "RAISE_EVENT") ? writer : IsAllowedFunction(b)) return SQLITE_OK;
      std::string why = Is(b, "RAISE_EVENT")
                            ? std::string("the reader role may not raise events")
                            : std::string("the function ") + (b ? b : "") + " is not allowed";
      NoteFunctionDenial(db(), why);
      return deny(std::move(why));
    }
    case SQLITE_READ:
      if (Is(a, kUsersTable) && Is(b, "PWHASH")) return deny("password hashes cannot be read");
      if (!IsReadableTable(a)) {
        return deny(std::string("table ") + (a ? a : "") + " cannot be read");
      }
      return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
      std::string table = a ? a : "";
      // SQLite asks for this when it connects a virtual table; the write
      // itself is refused by SQLite to everyone (no writable_schema).
      if (action == SQLITE_UPDATE && (Is(a, "sqlite_master") || Is(a, "sqlite_schema"))) {
        return SQLITE_OK;
      }
      if ((Is(a, "sqlite_master") || Is(a, "sqlite_schema") || Is(a, "sqlite_temp_master") ||
           Is(a, "sqlite_temp_schema")) &&
          !admin) {
        return deny("the " + RoleText(role_) + " role may not change the schema");
      }
      // SQLite's own tables (sequences, planner statistics) and the engine's
      // are the engine's and the admin's: a writer could slow every query
      // down, forge events or users.
      if (IsEngineTable(a) && !admin) {
        return deny("the " + RoleText(role_) + " role may not change table " + table);
      }
      if (!writer) return deny("the reader role may not write table " + table);
      return SQLITE_OK;
    }
    case SQLITE_PRAGMA:
      if (IsReportingPragma(a, b)) return SQLITE_OK;
      if (admin && IsUpkeepPragma(a)) return SQLITE_OK;
      return deny("the " + RoleText(role_) + " role may not run PRAGMA " + (a ? a : ""));
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return deny("transactions are the blocks of the client; SQL may not begin or end them");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return deny("ATTACH and DETACH are not allowed");
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_DROP_VTABLE:
      return schema();
    case SQLITE_CREATE_VTABLE:
      if (admin && !IsAllowedModule(b)) {
        return deny(std::string("virtual tables of module ") + (b ? b : "") + " are not allowed");
      }
      return schema();
    default:
      return deny("the statement asks for an action the engine does not allow (" +
                  std::to_string(action) + ")");
  }
}

void EngineConnection::SetTriggers(bool enabled) {
  if (triggers_ == enabled) return;
  int now = 0;
  Check(db(), sqlite3_db_config(db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled ? 1 : 0, &now));
  triggers_ = now != 0;
}

void EngineConnection::RaiseEvent(sqlite3_context* context, int argc,
                                  sqlite3_value** argv) noexcept {
  auto* self = static_cast<EngineConnection*>(sqlite3_user_data(context));
  auto fail = [&](const std::string& message) {
    sqlite3_result_error(context, message.c_str(), -1);
  };
  try {
    if (self->role_ == Role::Reader) {
      sqlite3_result_error(context, "the reader role may not raise events", -1);
      sqlite3_result_error_code(context, SQLITE_AUTH);
      return;
    }
    if (argc < 1 || argc % 2 == 0 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      fail("RAISE_EVENT takes an event name, then pairs of field name and value");
      return;
    }
    auto text = [](sqlite3_value* value) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return std::string_view(bytes ? bytes : "",
                              static_cast<std::size_t>(sqlite3_value_bytes(value)));
    };
    std::string_view name = text(argv[0]);
    if (name.size() >= kReservedEventPrefix.size() &&
        SameIdentifier(name.substr(0, kReservedEventPrefix.size()), kReservedEventPrefix)) {
      self->denial_ = "event names beginning with ZELMDE_ are the engine's own";
      sqlite3_result_error(context, self->denial_.c_str(), -1);
      sqlite3_result_error_code(context, SQLITE_AUTH);
      return;
    }
    // Names and texts travel as NUL-terminated copies: one with a NUL inside
    // would arrive as another, shorter one.
    if (name.empty() || name.find('\0') != std::string_view::npos) {
      fail("RAISE_EVENT: the event name is empty or holds a NUL");
      return;
    }
    auto count = static_cast<std::size_t>(argc / 2);
    // The field arguments repeat row after row (a trigger's are constants):
    // parse them only when they change.
    bool same = self->raiseDeclarations_.size() == count;
    for (std::size_t f = 0; f < count; ++f) {
      sqlite3_value* declaration = argv[1 + 2 * f];
      if (sqlite3_value_type(declaration) == SQLITE_NULL) {
        fail("RAISE_EVENT: field name " + std::to_string(f + 1) + " of event " + std::string(name) +
             " is NULL");
        return;
      }
      if (same && self->raiseDeclarations_[f] != text(declaration)) same = false;
    }
    if (!same) {
      self->raiseDeclarations_.clear();
      self->raiseNames_.clear();
      self->raiseCodes_.clear();
      for (std::size_t f = 0; f < count; ++f) {
        std::string_view declaration = text(argv[1 + 2 * f]);
        std::size_t space = declaration.find(' ');
        std::string_view field_name = declaration.substr(0, space);
        if (field_name.empty() || field_name.size() > kMaxEventFieldName ||
            field_name.find('\0') != std::string_view::npos) {
          self->raiseDeclarations_.clear();
          fail("RAISE_EVENT: field name " + std::to_string(f + 1) + " of event " +
               std::string(name) + " must have 1 to 63 bytes and no NUL");
          return;
        }
        self->raiseDeclarations_.emplace_back(declaration);
        self->raiseNames_.emplace_back(field_name);
        self->raiseCodes_.push_back(space == std::string_view::npos
                                        ? 0
                                        : CodeOfDeclaredType(declaration.substr(space + 1)));
      }
    }
    // Values settle like result cells; numbers that become text go to the
    // arena, whose views are taken once it stops growing.
    std::string& arena = self->raiseArena_;
    arena.clear();
    std::vector<EventValue>& values = self->raiseValues_;
    values.assign(count, EventValue{});
    std::vector<std::pair<std::size_t, Slot>> from_arena;
    for (std::size_t f = 0; f < count; ++f) {
      sqlite3_value* value = argv[2 + 2 * f];
      int value_class = sqlite3_value_type(value);
      Slot slot{};
      if (value_class == SQLITE_INTEGER) slot.integer = sqlite3_value_int64(value);
      if (value_class == SQLITE_FLOAT) slot.real = sqlite3_value_double(value);
      std::size_t arena_before = arena.size();
      EventValue& out = values[f];
      out.code = SettleValue(self->raiseCodes_[f], value_class, slot, arena);
      out.null = value_class == SQLITE_NULL;
      if (value_class == SQLITE_TEXT) {
        out.bytes = text(value);
        if (out.code != MDT_BLOB && out.bytes.find('\0') != std::string_view::npos) {
          fail("RAISE_EVENT: the text of field " + self->raiseNames_[f] + " of event " +
               std::string(name) + " holds a NUL");
          return;
        }
      } else if (value_class == SQLITE_BLOB) {
        const void* data = sqlite3_value_blob(value);
        out.bytes = std::string_view(data ? static_cast<const char*>(data) : "",
                                     static_cast<std::size_t>(sqlite3_value_bytes(value)));
      } else if (arena.size() != arena_before) {
        from_arena.emplace_back(f, slot);
      } else if (out.code == MDT_FLOAT || out.code == MDT_DOUBLE || out.code == MDT_UNIXMDT ||
                 out.code == MDT_CURRENCY) {
        out.real = slot.real;
      } else {
        out.integer = slot.integer;
      }
    }
    for (auto& [f, slot] : from_arena) {
      values[f].bytes = std::string_view(arena).substr(slot.bytes.offset, slot.bytes.length);
    }
    sqlite3_result_int64(context, self->AddEvent(name, self->raiseNames_, values));
  } catch (const SqliteError& error) {
    sqlite3_result_error(context, error.what(), -1);
    sqlite3_result_error_code(context, error.code());
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace zelmde_engine
