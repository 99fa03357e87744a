// The connection's set-up: opening the file, the pragmas, the busy timeout,
// and installing RAISE_EVENT, the authorizer and the time limit's hooks
// (their bodies live in raise_event.cc, authorizer.cc and
// statement_limit.cc).
#include "stand-ins/zelmde-engine/sqlite/connection.h"

#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/arch_time.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"

namespace zelmde_engine {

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
  RegisterArchTime(db);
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

void EngineConnection::SetTriggers(bool enabled) {
  if (triggers_ == enabled) return;
  int now = 0;
  Check(db(), sqlite3_db_config(db(), SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled ? 1 : 0, &now));
  triggers_ = now != 0;
}

}  // namespace zelmde_engine
