// Blocks, posts and failures of a server connection.
#include "stand-ins/zelmde-engine/postgres/pg_connection.h"

#include <cstring>

namespace zelmde_engine::postgres {

const char kCommitUnknown[] =
    "the outcome of the commit is unknown: the connection was lost after COMMIT was sent, so the "
    "block may or may not be stored";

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
  // write lock to take up front. BEGIN goes with the block's first
  // statement, in its exchange.
  if (pending_) pending_->Drop();
  pending_.reset();
  connection_.DropQueued();
  connection_.Queue("BEGIN");
  connection_.TrackWrites(true);
  begunAt_ = connection_.Exchanges();
  inTransaction_ = true;
  savepoints_ = false;
  confirmCommit_ = false;
  newArchiveValues_ = 0;
  newArchiveUncounted_ = false;
}

bool PgDbConnection::Sent() const { return connection_.Exchanges() != begunAt_; }

bool PgDbConnection::InTransaction() {
  if (!connection_) return false;
  if (inTransaction_ && !Sent()) return true;  // BEGIN waits for the first statement
  PGTransactionStatusType status = PQtransactionStatus(connection_.get());
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

void PgDbConnection::Hold(const std::shared_ptr<PendingRows>& rows) {
  // Every value of a bulk write passes here: the same rows again cost a
  // comparison, not a reference count's two atomic updates.
  if (pending_ == rows) return;
  if (pending_) FlushPending();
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
  const std::size_t queued = connection_.Queued();
  FlushPending();
  const bool writesQueued = connection_.Queued() != queued;
  inTransaction_ = false;
  if (!Sent() && connection_.Queued() == 1) {
    // Nothing of the block reached the server: there is nothing to commit.
    connection_.DropQueued();
    connection_.TrackWrites(false);
    return;
  }
  if (!writesQueued && !connection_.MayHaveWritten() && !confirmCommit_) {
    // The transaction took no transaction id: it wrote nothing, holds no row
    // lock and fires no deferred trigger, so its COMMIT cannot fail and
    // changes nothing stored (what is queued is the release of savepoints).
    // It goes without waiting for the answer (the next exchange reads it);
    // its locks go as soon as it arrives.
    connection_.TrackWrites(false);
    connection_.Queue("COMMIT");
    connection_.SendQueued();
    return;
  }
  connection_.TrackWrites(false);
  PgResult result;
  try {
    result = connection_.Exec("COMMIT");
  } catch (const PgError& error) {
    if (CommitOutcomeUnknown(error)) {
      throw PgError("08007", std::string(kCommitUnknown) + " (" + error.what() + ")");
    }
    throw;
  }
  // COMMIT of a transaction that failed answers ROLLBACK.
  const char* tag = PQcmdStatus(result.get());
  if (tag && std::strcmp(tag, "ROLLBACK") == 0) {
    throw PgError("40000", "the transaction was rolled back");
  }
}

bool PgDbConnection::CommitOutcomeUnknown(const PgError& error) const {
  if (!error.ConnectionLost() && !connection_.Broken()) return false;
  const ExchangeReport& report = connection_.LastExchange();
  const int commit = report.commands - 1;
  // A statement before COMMIT that the server refused ended the exchange
  // there: COMMIT never ran. An exchange that never left did not either.
  if (!report.sent) return false;
  if (report.failedAt >= 0 && report.failedAt < commit) return false;
  if (report.failedAt == commit) {
    // The server's answer to COMMIT itself: a refusal is certain, but being
    // terminated while committing (a synchronous standby's wait) is not.
    const std::string& state = report.failedState;
    return state.rfind("08", 0) == 0 || state.rfind("57P0", 0) == 0;
  }
  return true;
}

void PgDbConnection::Rollback(bool& fatal) noexcept {
  if (pending_) pending_->Drop();
  pending_.reset();
  connection_.DropQueued();
  connection_.TrackWrites(false);
  inTransaction_ = false;
  savepoints_ = false;
  if (connection_.Broken()) {
    fatal = true;
    return;
  }
  // Idle when BEGIN never went out (the server's last word says so).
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
  postSavepoint_ = false;
  postAt_ = connection_.Exchanges();
  if (!savepoint) return;
  FlushPending();
  // The block's first statement needs no savepoint: undoing it is undoing
  // the transaction, which holds nothing else yet.
  if (!Sent()) return;
  connection_.Queue("SAVEPOINT zelmde_post");
  postSavepoint_ = true;
}

void PgDbConnection::FinishPost(bool ok, bool savepoint) {
  if (!savepoint) return;
  if (ok) {
    if (postSavepoint_) connection_.Queue("RELEASE SAVEPOINT zelmde_post");
    return;
  }
  if (pending_) pending_->Drop();
  pending_.reset();
  if (connection_.Exchanges() == postAt_) {
    // The post failed before anything of it was sent.
    if (postSavepoint_) connection_.Queue("RELEASE SAVEPOINT zelmde_post");
    return;
  }
  if (postSavepoint_) {
    connection_.Queue("ROLLBACK TO SAVEPOINT zelmde_post");
    connection_.Queue("RELEASE SAVEPOINT zelmde_post");
  } else {
    // It was the first: the transaction starts again with the next one.
    connection_.Queue("ROLLBACK");
    connection_.Queue("BEGIN");
    connection_.TrackWrites(true);
    begunAt_ = connection_.Exchanges();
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
