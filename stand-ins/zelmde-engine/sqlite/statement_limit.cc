// The statement time limit (ZELMDE_LOCAL_STATEMENT_MS): the trace hook
// starts the clock when a statement begins, the progress handler stops the
// statement once it has run too long.
#include "stand-ins/zelmde-engine/sqlite/connection.h"

#include <chrono>
#include <string>

namespace zelmde_engine {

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

}  // namespace zelmde_engine
