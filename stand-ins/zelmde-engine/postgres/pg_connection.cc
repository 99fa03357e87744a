// Blocks, posts and failures of a server connection.
#include "stand-ins/zelmde-engine/postgres/pg_connection.h"

#include <cstring>

namespace zelmde_engine::postgres {

// Called on each fresh connection by the login and by PgDatabase::Open. Readers and writers keep
// acting as their own login.
void PrepareSession(PgConnection& connection, Role role, const RoleNames& roles) {
  if (role == Role::Admin) {
    connection.Exec(("SET ROLE " + QuoteIdentifier(roles.admin)).c_str());
  }
}

Failure DescribePgError(const PgError& error, bool connectionBroken) {
  Failure failure;
  const std::string& state = error.sqlstate();
  auto starts = [&](const char* prefix) { return state.rfind(prefix, 0) == 0; };
  // Tested before the SQLSTATE, since a dead connection outweighs whatever state the error
  // carries. This is the only branch that sets `fatal`.
  if (error.ConnectionLost() || connectionBroken) {
    failure.code = ErrorCode::kIo;
    failure.fatal = true;
  } else if (state == "42501") {
    failure.code = ErrorCode::kDenied;
  } else if (starts("23")) {
    failure.code = ErrorCode::kConstraint;
  } else if (starts("22")) {
    failure.code = ErrorCode::kBadValue;
  } else if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014") {
    // Serialization failure, deadlock, lock not available and cancelled statement: the same work
    // may succeed when run again.
    failure.code = ErrorCode::kBusy;
  } else if (starts("53") || starts("XX")) {
    failure.code = ErrorCode::kInternal;
  } else {
    failure.code = ErrorCode::kSql;
  }
  failure.text = error.what();
  if (!error.table().empty()) {
    failure.text += " (table " + error.table();
    if (!error.column().empty()) failure.text += ", column " + error.column();
    failure.text += ")";
  }
  return failure;
}

PgDbConnection::PgDbConnection(Role role, RoleNames roles, PgConnection connection)
    : DbConnection(role), connection_(std::move(connection)), roles_(std::move(roles)) {}

PgDbConnection::~PgDbConnection() {
  if (pending_) pending_->Drop();
}

void PgDbConnection::Begin(bool /*immediate*/) {
  // Row locks are taken as rows are written; there is no database-wide
  // write lock to take up front.
  if (pending_) pending_->Drop();
  pending_.reset();
  connection_.Exec("BEGIN");
  inTransaction_ = true;
  savepoints_ = false;
}

bool PgDbConnection::InTransaction() {
  if (!connection_) return false;
  PGTransactionStatusType status = PQtransactionStatus(connection_.get());
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

// At most one buffer is pending. Rows of another buffer are sent before the new one takes its
// place, which keeps the writes in order; holding the same buffer again sends nothing.
void PgDbConnection::Hold(const std::shared_ptr<PendingRows>& rows) {
  if (pending_ && pending_ != rows) FlushPending();
  pending_ = rows;
}

void PgDbConnection::FlushPending() {
  if (!pending_) return;
  // Taken out of the member before Flush, so a Flush that throws leaves nothing pending to be sent
  // twice.
  std::shared_ptr<PendingRows> rows = std::move(pending_);
  pending_.reset();
  rows->Flush(connection_);
}

void PgDbConnection::Commit() {
  FlushPending();
  PgResult result = connection_.Exec("COMMIT");
  inTransaction_ = false;
  // COMMIT of a transaction that failed answers ROLLBACK.
  const char* tag = PQcmdStatus(result.get());
  // The server reports this case as a success with another tag, so without the check lost writes
  // would pass for committed.
  if (tag && std::strcmp(tag, "ROLLBACK") == 0) {
    throw PgError("40000", "the transaction was rolled back");
  }
}

// `fatal` is only ever set, not cleared, and only for a lost connection.
void PgDbConnection::Rollback(bool& fatal) noexcept {
  if (pending_) pending_->Drop();
  pending_.reset();
  inTransaction_ = false;
  savepoints_ = false;
  if (connection_.Broken()) {
    fatal = true;
    return;
  }
  if (PQtransactionStatus(connection_.get()) == PQTRANS_IDLE) return;
  try {
    connection_.Exec("ROLLBACK");
  } catch (const PgError& error) {
    if (error.ConnectionLost() || connection_.Broken()) fatal = true;
  } catch (...) {
  }
}

void PgDbConnection::StartPost(bool savepoint) {
  savepoints_ = savepoint;
  if (savepoint) {
    // Earlier rows must reach the server before the savepoint, or undoing this post would take
    // them along.
    FlushPending();
    connection_.Exec("SAVEPOINT zelmde_post");
  }
}

void PgDbConnection::FinishPost(bool ok, bool savepoint) {
  if (!savepoint) return;
  if (ok) {
    connection_.Exec("RELEASE SAVEPOINT zelmde_post");
  } else {
    // What is pending now was written within the post, as StartPost flushed the rest. ROLLBACK TO
    // leaves the savepoint defined, hence the RELEASE after it.
    if (pending_) pending_->Drop();
    pending_.reset();
    connection_.Exec("ROLLBACK TO SAVEPOINT zelmde_post; RELEASE SAVEPOINT zelmde_post");
  }
}

Failure PgDbConnection::Describe(const std::exception& error) noexcept {
  try {
    if (auto pg = dynamic_cast<const PgError*>(&error)) {
      const std::string& state = pg->sqlstate();
      // A name that went missing: plans made before are stale.
      if (state == "42P01" || state == "42703" || state == "42883" || state == "26000" ||
          state == "0A000") {
        SchemaChanged();
      }
      return DescribePgError(*pg, connection_.Broken());
    }
    return {ErrorCode::kInternal, error.what(), connection_.Broken()};
  } catch (...) {
    return {ErrorCode::kInternal, "engine fault", false};
  }
}

}  // namespace zelmde_engine::postgres
