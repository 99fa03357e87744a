// What a storage backend gives the storage-neutral core: logins, one
// connection per database client object, the plans that run its statements,
// the mapping of its failures to engine codes, and a reader of its event log.
//
// The core (engine.cc, db_client.cc, event_client.cc) owns the ZelMDE
// semantics: sessions and their objects, the block state machine (mode 0 and
// 1, onError and onBlockEnd), staging statements and their fields, the
// parameter texts, the result arrays and event delivery. A backend owns how
// these are stored. SQLite (sqlite/) is one; a server backend implements the
// same classes.
//
// Contract, for every class below:
// - Failures are thrown: ClientError (field.h) for what the client sent
//   wrong, the backend's own exception type for the store's refusals; the
//   core turns each into an engine code with DbConnection::Describe. Nothing
//   escapes a noexcept member.
// - Texts arriving here are UTF-8 (the core converts from ANSI); names are
//   compared as SQL compares them (names.h) and are checked against the
//   catalog and quoted before they reach SQL; values are always bound.
// - Threads: a Backend and a Database may be used from any thread. A
//   DbConnection, its plans and an EventLog are used by one thread at a time
//   (their owner's lock serialises them).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stand-ins/zelmde-engine/core/errors.h"
#include "stand-ins/zelmde-engine/core/field.h"
#include "stand-ins/zelmde-engine/core/parameters.h"
#include "stand-ins/zelmde-engine/core/role.h"

namespace zelmde_engine {

class ResultArray;

// ---- Plans -------------------------------------------------------------------
//
// A plan runs one kind of statement against one target. It resolves its
// target once when it is made (a table, a procedure), holds its prepared
// statements and the bind slot of each field (FieldValue::slot, keyed by
// FieldValue::slotOf == the plan), and lives in the client object's one plan
// cache until the schema changes (DbConnection::SchemaVersion). A plan that
// fills `out` replaces the array's contents; `out` may be null (the client
// gave no array): the statement still runs.

class Plan {
 public:
  virtual ~Plan() = default;
};

// WRITE_ARCH: one value into an archive table, replacing the value of the
// same (ID, DT). `dt` is whole seconds or fractional (kind kUnixMDT,
// kDouble, ...) and `val` any field, as the client set them: the plan reads
// both with AsDouble (a text is a kBadValue ClientError); `state` is 0 when
// not given.
struct ArchiveValue {
  std::int64_t id;
  const FieldValue& dt;
  const FieldValue& val;
  std::int64_t state;
};
class ArchiveWritePlan : public Plan {
 public:
  virtual void Write(const ArchiveValue& value) = 0;
};

// READ_ARCH: for each (ID, DT) the latest value at or before DT; rows in the
// order of the look-ups, fields ID (4), DT (10), VAL (6), STATE (4).
struct ArchiveLookup {
  std::int64_t id;
  const FieldValue* dt;
};
class ArchiveReadPlan : public Plan {
 public:
  virtual void Read(std::span<const ArchiveLookup> lookups, ResultArray* out) = 0;
};

// READ_ARCH_RANGE: the values of one ID with begin <= DT <= end in time
// order, at most `limit` of them (negative: no limit); fields as READ_ARCH.
struct ArchiveRange {
  std::int64_t id;
  const FieldValue& begin;
  const FieldValue& end;
  std::int64_t limit;
};
class ArchiveRangePlan : public Plan {
 public:
  virtual void Read(const ArchiveRange& range, ResultArray* out) = 0;
};

// A named procedure: every field binds the parameter of its name (an unknown
// name is a kUnknownName ClientError); parameters no field set take the
// parameter text's value of their name. The plan re-reads the procedure's
// definition once per block (`block` counts the client's blocks). `name` is
// the client's spelling, for error texts.
class ProcedurePlan : public Plan {
 public:
  virtual void Run(std::int64_t block, std::string_view name, std::span<FieldValue> fields,
                   const Parameters& parameters, ResultArray* out) = 0;
};

// mMDBCliRowNew: one row of the fields into a table; each field names a
// column (kUnknownName when the table has none of that name).
class RowPlan : public Plan {
 public:
  virtual void Insert(std::span<FieldValue> fields) = 0;
};

// mMDBCliSql: every statement of `sql` in turn, fields bound by name where
// the statement has a parameter of that name (others are ignored); the last
// statement that returns rows fills `out`, which is emptied when none does.
class SqlPlan : public Plan {
 public:
  virtual void Run(std::string_view sql, std::span<const FieldValue> fields, ResultArray* out) = 0;
  // The rows that the INSERT, UPDATE and DELETE statements of the last Run
  // changed themselves (not what triggers or the engine wrote beside them);
  // -1 when it ran none or the backend cannot tell.
  virtual std::int64_t Changes() const { return -1; }
};

// ---- Connections -------------------------------------------------------------

// What a failure means to the client: its code, its text (UTF-8, naming what
// failed, never a password or a value the client did not send), and whether
// the connection is unusable so that the session aborts.
struct Failure {
  ErrorCode code = ErrorCode::kInternal;
  std::string text;
  bool fatal = false;
};

// One connection of a database client object: one block at a time, a block
// being one transaction.
class DbConnection {
 public:
  virtual ~DbConnection() = default;

  Role role() const { return role_; }

  // Opens the block's transaction. `immediate`: take the write lock now (a
  // writer's all-or-nothing block), so it never fails half way for want of it.
  virtual void Begin(bool immediate) = 0;
  // Whether the transaction is still open (a store may end it on its own
  // after some failures).
  virtual bool InTransaction() = 0;
  // Commits, after trimming the event log when the block raised events, and
  // wakes this process's subscribers.
  virtual void Commit() = 0;
  // Rolls back if a transaction is open; errors are ignored, except that a
  // fatal one sets `fatal`.
  virtual void Rollback(bool& fatal) noexcept = 0;

  // Brackets one post. FinishPost(false, ...) drops what the failed post
  // left (its events); with `savepoint` (mode 0 SQL) it also rolls back to
  // the savepoint, so the post is undone alone.
  virtual void StartPost(bool savepoint) = 0;
  virtual void FinishPost(bool ok, bool savepoint) = 0;

  // A number that changes whenever tables or columns change; plans made
  // before a change are dropped.
  virtual std::int64_t SchemaVersion() = 0;

  // Of the values WRITE_ARCH wrote in the last block, how many stored no
  // value at their ID and DT before (learnt from the write itself); -1 when
  // the backend cannot tell.
  virtual std::int64_t NewArchiveValues() const { return -1; }
  // Whether the blocks from the next on must count them even where that
  // costs the store work (a server's largest writes); set before Begin.
  virtual void CountNewArchiveValues(bool /*on*/) {}

  // Plans; each throws ClientError (kUnknownName) when the target is missing
  // or not of the right shape (an archive table needs ID, DT and VAL).
  virtual std::unique_ptr<ArchiveWritePlan> PlanArchiveWrite(std::string_view table) = 0;
  virtual std::unique_ptr<ArchiveReadPlan> PlanArchiveRead(std::string_view table) = 0;
  virtual std::unique_ptr<ArchiveRangePlan> PlanArchiveRange(std::string_view table) = 0;
  virtual std::unique_ptr<ProcedurePlan> PlanProcedure(std::string_view name) = 0;
  virtual std::unique_ptr<RowPlan> PlanRow(std::string_view table) = 0;
  virtual std::unique_ptr<SqlPlan> PlanSql() = 0;

  // The meaning of a failure thrown by this backend (anything not a
  // ClientError or std::bad_alloc, which the core maps itself).
  virtual Failure Describe(const std::exception& error) noexcept = 0;

 protected:
  explicit DbConnection(Role role) : role_(role) {}

 private:
  Role role_;
};

// ---- Events ------------------------------------------------------------------

// One entry of the log: one or more committed events of one name (UTF-8),
// encoded by event_codec.h. Events are numbered without gaps in commit
// order; `seq` is the number of the entry's last event, the others have the
// numbers just before it. Entries are read in the order of `seq`.
struct LoggedEvent {
  std::int64_t seq;
  std::string name;
  std::string fields;
};

// A reader of the event log, for one event client object.
class EventLog {
 public:
  virtual ~EventLog() = default;
  // The sequence number of the last committed event (0 for none).
  virtual std::int64_t End() = 0;
  // Up to `most` entries whose `seq` is beyond `after`, in order.
  virtual std::vector<LoggedEvent> Read(std::int64_t after, int most) = 0;
  // Waits until events may have been committed since generation `seen`, for
  // at most `timeout` or until `stop`; returns the new generation. The
  // default waits for this process's commits (commit_signal.h).
  virtual std::uint64_t Wait(std::uint64_t seen, std::chrono::milliseconds timeout,
                             const std::atomic<bool>& stop);
  // The generation now, to pass to the first Wait.
  virtual std::uint64_t Generation();
  // Ends a Wait of this log early (the object is stopping); called from
  // another thread than the one reading.
  virtual void WakeUp();
  // Durable subscribers: the cursor (the last event number handled) kept
  // under `subscriber`, or none; and storing it. Stored in the database, so
  // that a subscriber of any process or machine goes on where it stopped.
  // Without `mayWait`, a store that would wait for a writer's lock throws
  // at once (the next round stores it), so delivery never waits behind a
  // long write.
  virtual std::optional<std::int64_t> LoadCursor(std::string_view subscriber) = 0;
  virtual void SaveCursor(std::string_view subscriber, std::int64_t cursor, bool mayWait) = 0;
  // Whether a failure this log threw makes it unusable (the session aborts).
  virtual bool IsFatal(const std::exception& error) noexcept = 0;
};

// ---- Databases and backends ----------------------------------------------------

// A database a session logged in to.
class Database {
 public:
  virtual ~Database() = default;
  Role role() const { return role_; }
  // A connection for a database client object. Throws when the store cannot
  // be reached.
  virtual std::unique_ptr<DbConnection> Connect() = 0;
  // A reader of the event log, for an event client object.
  virtual std::unique_ptr<EventLog> OpenEventLog() = 0;
  // Names the store the same for every session of this process that logs in
  // to it; empty when the backend cannot tell.
  virtual std::string Identity() const { return {}; }

 protected:
  explicit Database(Role role) : role_(role) {}

 private:
  Role role_;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Checks `user` and `password` (UTF-8) at `host` (the host's own bytes:
  // a file or a server's name). Null when the login is refused or the store
  // is unusable; the caller learns nothing more (no user enumeration).
  virtual std::shared_ptr<Database> Login(const std::string& host, std::uint32_t port,
                                          std::string_view user, std::string_view password) = 0;
};

// The backend that serves `port`: 0 is the SQLite file named by the host;
// null when no backend serves it (backends.cc).
Backend* BackendForPort(std::uint32_t port);

}  // namespace zelmde_engine
