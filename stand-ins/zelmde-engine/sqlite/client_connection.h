// The SQLite backend's connection of a database client object: the block's
// transaction on an EngineConnection, the plans of its statements, and the
// mapping of SQLite's result codes to engine codes.
//
// Ownership: owns its EngineConnection; the plans it makes refer to it and
// must go before it (the client's plan cache is cleared first).
// Threads: one thread at a time (the client object's lock).
#pragma once

#include <memory>
#include <string>

#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/sqlite/connection.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {

class SqliteClientConnection : public DbConnection {
 public:
  // Opens `file` for a session of `role`. Throws SqliteError.
  SqliteClientConnection(const std::string& file, Role role);
  ~SqliteClientConnection() override;

  void Begin(bool immediate) override;
  bool InTransaction() override;
  void Commit() override;
  void Rollback(bool& fatal) noexcept override;
  void StartPost(bool savepoint) override;
  void FinishPost(bool ok, bool savepoint) override;
  std::int64_t SchemaVersion() override;

  std::unique_ptr<ArchiveWritePlan> PlanArchiveWrite(std::string_view table) override;
  std::unique_ptr<ArchiveReadPlan> PlanArchiveRead(std::string_view table) override;
  std::unique_ptr<ArchiveRangePlan> PlanArchiveRange(std::string_view table) override;
  std::unique_ptr<ProcedurePlan> PlanProcedure(std::string_view name) override;
  std::unique_ptr<RowPlan> PlanRow(std::string_view table) override;
  std::unique_ptr<SqlPlan> PlanSql() override;

  Failure Describe(const std::exception& error) noexcept override;

  EngineConnection& connection() { return connection_; }
  sqlite3* db() { return connection_.db(); }
  // The current definition of procedure `name`, or none.
  std::optional<std::string> ProcedureSql(const std::string& name);

 private:
  EngineConnection connection_;
  Statement schemaVersion_;
  Statement procedureLookup_;
  Statement begin_;
  Statement beginImmediate_;
  Statement commit_;
  EngineConnection::EventMark postMark_;
};

}  // namespace zelmde_engine
