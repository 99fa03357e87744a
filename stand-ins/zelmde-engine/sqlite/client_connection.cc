/*
 * Runs a client's block as one transaction on an SQLite connection and keeps the events raised in
 * it in step with its rows. Begin opens the transaction, StartPost and FinishPost bracket a post
 * inside it, and Commit or Rollback ends it. The engine's own statements run inside an
 * InternalScope, since the authorizer otherwise refuses BEGIN, COMMIT and SAVEPOINT. Describe
 * turns an exception into an engine code, with the reason the authorizer left on the same
 * connection.
 */
#include "stand-ins/zelmde-engine/sqlite/client_connection.h"

#include "stand-ins/zelmde-engine/core/commit_signal.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/plans.h"

namespace zelmde_engine {

SqliteClientConnection::SqliteClientConnection(const std::string& file, Role role)
    : DbConnection(role), connection_(file, role) {
  EngineConnection::InternalScope internal(connection_);
  schemaVersion_ = Prepare(db(), "PRAGMA schema_version");
  procedureLookup_ = Prepare(db(), "SELECT SQL FROM ZELMDE_PROCEDURES WHERE NAME = ?1");
  // Prepared once: a block of one look-up would spend more on parsing these
  // than on its query.
  begin_ = Prepare(db(), "BEGIN");
  beginImmediate_ = Prepare(db(), "BEGIN IMMEDIATE");
  commit_ = Prepare(db(), "COMMIT");
}

// Members go in reverse order of declaration, so the cached statements are gone before connection_
// and the handle they were prepared on.
SqliteClientConnection::~SqliteClientConnection() = default;

void SqliteClientConnection::Begin(bool immediate) {
  // A count or events left by an earlier block must not reach this one's log, prune or signal.
  connection_.TakeRaisedEvents();
  connection_.DropEvents();
  EngineConnection::InternalScope internal(connection_);
  StepDone(db(), immediate ? beginImmediate_.get() : begin_.get());
}

bool SqliteClientConnection::InTransaction() {
  // SQLite may have rolled back on its own (a full disk, a busy lock).
  return sqlite3_get_autocommit(db()) == 0;
}

// The events are written and the log is pruned inside the transaction, so both stand or fall with
// the block's rows. The signal comes after COMMIT, because a listener woken earlier would not see
// the events yet.
void SqliteClientConnection::Commit() {
  EngineConnection::InternalScope internal(connection_);
  connection_.FlushEvents();
  std::int64_t events = connection_.TakeRaisedEvents();
  if (events > 0) connection_.PruneEvents(CurrentSettings().eventsKept);
  StepDone(db(), commit_.get());
  if (events > 0) SignalCommit();
}

void SqliteClientConnection::Rollback(bool& fatal) noexcept {
  connection_.DropEvents();
  // Without an open transaction ROLLBACK would be an error. The events are dropped before this
  // test, as they are held in memory, where SQLite's rollback does not reach.
  if (sqlite3_get_autocommit(db()) != 0) return;
  EngineConnection::InternalScope internal(connection_);
  int rc = sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (IsFatal(rc)) fatal = true;
}

void SqliteClientConnection::StartPost(bool savepoint) {
  // Otherwise Describe could give an earlier post's refusal as the reason for this one's.
  connection_.ClearDenial();
  if (savepoint) {
    // Events gathered before the savepoint are written before it, so that
    // undoing the post undoes only its own.
    connection_.FlushEvents();
    EngineConnection::InternalScope internal(connection_);
    Exec(db(), "SAVEPOINT zelmde_post");
  }
  // Taken after the flush, so that it marks the batches as the flush left them.
  postMark_ = connection_.MarkEvents();
}

void SqliteClientConnection::FinishPost(bool ok, bool savepoint) {
  if (!ok) {
    // SQLite undid the failed statement (or the savepoint, the whole post);
    // the events it raised go with it.
    connection_.DropEventsSince(postMark_);
    if (savepoint && sqlite3_get_autocommit(db()) == 0) {
      EngineConnection::InternalScope internal(connection_);
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to remove it.
      // If SQLite has ended the transaction itself, the savepoint went with it, hence the test
      // above.
      sqlite3_exec(db(), "ROLLBACK TO zelmde_post; RELEASE zelmde_post", nullptr, nullptr, nullptr);
    }
    return;
  }
  if (savepoint) {
    EngineConnection::InternalScope internal(connection_);
    Exec(db(), "RELEASE zelmde_post");
  }
  // Between statements: full batches go to the log or, while the commit's
  // prune would still delete them, stay in memory (a bounded amount).
  connection_.FlushFullEvents();
}

std::int64_t SqliteClientConnection::SchemaVersion() {
  sqlite3_stmt* stmt = schemaVersion_.get();
  EngineConnection::InternalScope internal(connection_);
  ResetOnExit reset(stmt);
  int rc = sqlite3_step(stmt);
  Check(db(), rc);
  return rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
}

std::optional<std::string> SqliteClientConnection::ProcedureSql(const std::string& name) {
  EngineConnection::InternalScope internal(connection_);
  sqlite3_stmt* lookup = procedureLookup_.get();
  ResetOnExit reset(lookup);
  // SQLITE_STATIC lets SQLite read the caller's bytes without a copy, so `name` must stay
  // unchanged until the step is done. The next call binds anew before it steps.
  sqlite3_bind_text(lookup, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  int rc = sqlite3_step(lookup);
  Check(db(), rc);
  if (rc != SQLITE_ROW) return std::nullopt;
  return ColumnText(lookup, 0);
}

std::unique_ptr<ArchiveWritePlan> SqliteClientConnection::PlanArchiveWrite(std::string_view table) {
  return MakeArchiveWritePlan(*this, table);
}
std::unique_ptr<ArchiveReadPlan> SqliteClientConnection::PlanArchiveRead(std::string_view table) {
  return MakeArchiveReadPlan(*this, table);
}
std::unique_ptr<ArchiveRangePlan> SqliteClientConnection::PlanArchiveRange(std::string_view table) {
  return MakeArchiveRangePlan(*this, table);
}
std::unique_ptr<ProcedurePlan> SqliteClientConnection::PlanProcedure(std::string_view name) {
  return MakeProcedurePlan(*this, name);
}
std::unique_ptr<RowPlan> SqliteClientConnection::PlanRow(std::string_view table) {
  return MakeRowPlan(*this, table);
}
std::unique_ptr<SqlPlan> SqliteClientConnection::PlanSql() { return MakeSqlPlan(*this); }

Failure SqliteClientConnection::Describe(const std::exception& error) noexcept {
  try {
    const auto* sqlite = dynamic_cast<const SqliteError*>(&error);
    if (!sqlite) return {ErrorCode::kInternal, error.what(), false};
    Failure failure{ErrorCode::kSql, sqlite->what(), false};
    int primary = sqlite->primary();
    if (primary == SQLITE_AUTH) {
      failure.code = ErrorCode::kDenied;
      // The authorizer's reason names the role or the object; SQLite's own text stands when no
      // reason was left.
      if (!connection_.denial().empty()) failure.text = connection_.denial();
    } else if (primary == SQLITE_CONSTRAINT) {
      failure.code = ErrorCode::kConstraint;
    } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      failure.code = ErrorCode::kBusy;
    } else if (IsFatal(sqlite->code())) {
      // IsFatal looks at the low byte: SQLITE_IOERR_READ is 266, which gives 10, SQLITE_IOERR, and
      // so ends here as fatal.
      failure.code = ErrorCode::kIo;
      failure.fatal = true;
    }
    return failure;
  } catch (...) {
    return {ErrorCode::kInternal, "out of memory", false};
  }
}

}  // namespace zelmde_engine
