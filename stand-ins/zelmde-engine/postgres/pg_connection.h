// One server connection of a database client object: blocks as
// transactions, a savepoint per post in mode 0, the rows that plans buffer
// for one bulk write, and the mapping of the server's failures to engine
// codes.
//
// Bulk writes: in a block of mode 1 (all or nothing) the archive and row
// plans buffer their rows and send them when the block commits or before any
// other statement runs, as statements over binary arrays in the exchange of
// the COMMIT, so a block of a million rows costs one round trip, not one per
// row. In mode 0 every post runs at once, inside its own savepoint (but the
// first, which the transaction itself undoes).
//
// Round trips: BEGIN, savepoints and their release are queued to go with the
// next statement (pg_handle.h); a block that wrote nothing (no transaction
// id) commits without waiting for the answer. A block whose connection is
// lost after its COMMIT was sent, before the answer, fails with SQLSTATE
// 08007 and kCommitUnknown: it may have been stored.
//
// Ownership: owned by the core's client object; owns its PGconn.
// Threads: one thread at a time (the owner's lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stand-ins/zelmde-engine/core/backend.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"
#include "stand-ins/zelmde-engine/postgres/schema.h"

namespace zelmde_engine::postgres {

// Rows a plan holds back for one bulk write.
class PendingRows {
 public:
  virtual ~PendingRows() = default;
  // Sends the rows and forgets them (also when sending fails).
  virtual void Flush(PgConnection& connection) = 0;
  // Forgets the rows unsent.
  virtual void Drop() noexcept = 0;
};

// The text of a commit whose outcome is unknown (the start of the error).
extern const char kCommitUnknown[];

// Makes a fresh connection act as its session's role (an admin as the admin
// group). Throws PgError.
void PrepareSession(PgConnection& connection, Role role, const RoleNames& roles);

// The engine code of a server failure (SQLSTATE classes), and its text:
// the server's message with the table and column it names.
Failure DescribePgError(const PgError& error, bool connectionBroken);

class PgDbConnection : public DbConnection {
 public:
  PgDbConnection(Role role, RoleNames roles, PgConnection connection);
  ~PgDbConnection() override;

  void Begin(bool immediate) override;
  bool InTransaction() override;
  void Commit() override;
  void Rollback(bool& fatal) noexcept override;
  void StartPost(bool savepoint) override;
  void FinishPost(bool ok, bool savepoint) override;
  std::int64_t SchemaVersion() override { return schemaVersion_; }

  std::unique_ptr<ArchiveWritePlan> PlanArchiveWrite(std::string_view table) override;
  std::unique_ptr<ArchiveReadPlan> PlanArchiveRead(std::string_view table) override;
  std::unique_ptr<ArchiveRangePlan> PlanArchiveRange(std::string_view table) override;
  std::unique_ptr<ProcedurePlan> PlanProcedure(std::string_view name) override;
  std::unique_ptr<RowPlan> PlanRow(std::string_view table) override;
  std::unique_ptr<SqlPlan> PlanSql() override;

  Failure Describe(const std::exception& error) noexcept override;

  // For the plans.
  PgConnection& pg() { return connection_; }
  const RoleNames& roles() const { return roles_; }
  // Whether plans may hold rows back (a block of mode 1 is open).
  bool Buffering() const { return inTransaction_ && !savepoints_; }
  // Makes `rows` the rows held back, sending any others first.
  void Hold(const std::shared_ptr<PendingRows>& rows);
  // Sends the rows held back. Every plan calls it before it runs a statement.
  void FlushPending();
  // Tables or columns changed (DDL ran, or a statement met a missing one).
  void SchemaChanged() { ++schemaVersion_; }
  // A number for the names of this connection's prepared statements.
  int NextStatementNumber() { return ++statements_; }
  // The commit must be awaited even if nothing was written (NOTIFY, LISTEN).
  void ConfirmCommit() { confirmCommit_ = true; }
  // WRITE_ARCH values of the block that stored no value before (RETURNING
  // (xmax = 0) of the upserts).
  void AddNewArchiveValues(std::int64_t n) { newArchiveValues_ += n; }
  std::int64_t NewArchiveValues() const override {
    return newArchiveUncounted_ ? -1 : newArchiveValues_;
  }
  void CountNewArchiveValues(bool on) override { countNew_ = on; }
  // Whether a write that pays for counting must count (else it says it did
  // not, NewArchiveValues is then -1).
  bool CountingNew() const { return countNew_; }
  void SkipNewArchiveCount() { newArchiveUncounted_ = true; }

 private:
  // Whether anything of the block went to the server since BEGIN was queued.
  bool Sent() const;
  bool CommitOutcomeUnknown(const PgError& error) const;

  PgConnection connection_;
  RoleNames roles_;
  std::shared_ptr<PendingRows> pending_;
  bool inTransaction_ = false;
  bool savepoints_ = false;
  bool postSavepoint_ = false;  // the running post made a savepoint
  bool confirmCommit_ = false;
  std::uint64_t begunAt_ = 0;  // the connection's exchanges when BEGIN was queued
  std::uint64_t postAt_ = 0;   // and when the running post started
  std::int64_t newArchiveValues_ = 0;
  bool newArchiveUncounted_ = false;
  bool countNew_ = false;
  std::int64_t schemaVersion_ = 0;
  int statements_ = 0;
};

}  // namespace zelmde_engine::postgres
