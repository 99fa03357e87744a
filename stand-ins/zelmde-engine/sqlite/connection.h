// One SQLite connection of the engine, set up for a session's role: WAL
// journal, the busy timeout, the authorizer that enforces the role, and the
// SQL function RAISE_EVENT. One class over four files, one job each:
// connection.cc the set-up, authorizer.cc the role rules, raise_event.cc
// RAISE_EVENT with its batches, statement_limit.cc the time limit.
//
// RAISE_EVENT(name, field, value, field, value, ...) logs the event `name`
// inside the running transaction, so only committed events are delivered.
// Events are gathered per connection and written to the log in batches (one
// log row per run of up to kEventsPerEntry events of one name and one set of
// field names, numbered by the row's SEQ as its last event's number) before
// the transaction commits, before a post's savepoint and, between
// statements, once full batches hold more than kMostHeldBytes; batches whose
// events the commit's prune would delete anyway are never written (they keep
// their numbers, so readers see them as lost, as after the prune). A failed
// post drops the events it raised.
// Each `field` is a field name, optionally followed by a space and a column
// type that fixes the field's type code ('DT DATETIME', 'VAL DOUBLE'); a
// field without a type takes its value's class. Readers may not raise events.
// It returns the event's sequence number.
//
// Role rules (the authorizer, an allow-list of actions and functions):
// every role reads (but no one reads password hashes, SQLite's page or
// statement tables) and calls the listed SQL functions; writers and admins
// also insert, update and delete rows of data tables and raise events; only
// admins change the schema (virtual tables of the FTS and R*Tree modules
// only), the users or the procedures, and run upkeep pragmas. Transactions
// and savepoints belong to the engine's blocks, and ATTACH is refused to
// everyone. Anything not listed is refused to everyone, so what a later
// SQLite adds stays refused until it is allowed. Statements the engine
// prepares itself run inside an InternalScope and pass the authorizer.
// Event names beginning with ZELMDE_ are the engine's own and cannot be
// raised.
//
// Time limit: with ZELMDE_LOCAL_STATEMENT_MS set, a statement that runs
// longer (from its first step, triggers and the statements its functions run
// included) is stopped with SQLITE_INTERRUPT and the text naming the limit.
//
// Ownership: owns its sqlite3 handle and cached statements.
// Threads: one thread at a time (the owner's lock serialises it).
// Failure: Open throws SqliteError (missing file, not a database of this
// engine, ...).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <span>
#include <vector>

#include "stand-ins/zelmde-engine/core/event_codec.h"
#include "stand-ins/zelmde-engine/sqlite/admin.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {

class EngineConnection {
 public:
  // Opens the existing database `file` for a session of `role`.
  EngineConnection(const std::string& file, Role role);
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  sqlite3* db() const { return db_.get(); }
  Role role() const { return role_; }

  // Lets the engine's own statements pass the authorizer while it lives.
  class InternalScope {
   public:
    explicit InternalScope(EngineConnection& connection) : connection_(connection) {
      ++connection_.internalDepth_;
    }
    ~InternalScope() { --connection_.internalDepth_; }
    InternalScope(const InternalScope&) = delete;
    InternalScope& operator=(const InternalScope&) = delete;

   private:
    EngineConnection& connection_;
  };

  // Why the authorizer refused the last statement it refused ("" if none).
  const std::string& denial() const { return denial_; }
  void ClearDenial() { denial_.clear(); }

  // Events raised since the last call; resets the count.
  std::int64_t TakeRaisedEvents() {
    std::int64_t n = raisedEvents_;
    raisedEvents_ = 0;
    return n;
  }

  // Adds an event to the batch (inside the open transaction); returns the
  // sequence number it will have.
  std::int64_t AddEvent(std::string_view name, std::span<const std::string> fieldNames,
                        std::span<const EventValue> values);
  // An event name and its field names, known to the connection from
  // RegisterEventKind on: events of a kind join the open batch by a number's
  // comparison rather than their names'.
  using EventKind = std::size_t;
  EventKind RegisterEventKind(std::string_view name, std::span<const std::string> fieldNames);
  // AddEvent for an archive event of `kind` (fields ID, DT, VAL, STATE) in
  // its common form (EventBatchWriter::AddArchive), without its number.
  void AddArchiveEvent(EventKind kind, std::int32_t id, std::int32_t dt, double val,
                       std::int32_t state);
  // Writes the gathered events to the log, but for those the commit's prune
  // would delete.
  void FlushEvents();
  // Between statements: drops the full batches whose events the commit's
  // prune would delete (older than the newest eventsKept of the
  // transaction), keeps the rest while they may still be (up to
  // kMostHeldBytes) and writes the oldest beyond that.
  void FlushFullEvents();
  // Drops every gathered event (the transaction ends without them).
  void DropEvents();
  // A point in the gathered events; DropEventsSince drops those added after.
  struct EventMark {
    std::uint64_t flushes = 0;
    std::size_t batches = 0;
    EventBatchWriter::Mark last;
  };
  EventMark MarkEvents() const;
  void DropEventsSince(const EventMark& mark);

  // Deletes all but the newest `keep` events of the log (inside the open
  // transaction).
  void PruneEvents(std::int64_t keep);

  static constexpr std::int64_t kEventsPerEntry = 1024;
  // How many bytes of full batches FlushFullEvents keeps in memory.
  static constexpr std::size_t kMostHeldBytes = std::size_t{16} << 20;

  // Turns the connection's triggers on or off. The engine's own archive
  // writes run without them and raise the archive's event themselves, which
  // spares SQLite a trigger program and a statement journal per row; every
  // other statement runs with them. A change makes SQLite prepare the
  // connection's statements again at their next step.
  void SetTriggers(bool enabled);

 private:
  static int Authorize(void* self, int action, const char* a, const char* b, const char* database,
                       const char* trigger) noexcept;
  static void RaiseEvent(sqlite3_context* context, int argc, sqlite3_value** argv) noexcept;
  // RAISE_EVENT's steps; each false after it set the function's error:
  // whether this call may raise (role, arguments, name), its field names
  // and types (parsed again only when they change), its values as cells.
  bool MayRaise(sqlite3_context* context, int argc, sqlite3_value** argv);
  bool ParseRaiseFields(sqlite3_context* context, std::string_view name, std::size_t count,
                        sqlite3_value** argv);
  bool SettleRaiseValues(sqlite3_context* context, std::string_view name, std::size_t count,
                         sqlite3_value** argv);
  int Decide(int action, const char* a, const char* b);
  static int Trace(unsigned mask, void* self, void* statement, void* text) noexcept;
  static int Progress(void* self) noexcept;
  bool IsLiveStatement(sqlite3_stmt* stmt) const;

  // How many virtual machine steps pass between two looks at the clock.
  static constexpr int kProgressSteps = 1000;

  Connection db_;
  Role role_;
  int internalDepth_ = 0;
  std::string denial_;
  std::int64_t raisedEvents_ = 0;
  std::chrono::milliseconds statementLimit_{0};
  sqlite3_stmt* timed_ = nullptr;  // the statement the limit runs for
  std::chrono::steady_clock::time_point started_;
  Statement insertEvent_;
  Statement pruneEvents_;
  Statement readLogEnd_;
  Statement oldestKept_;
  Statement rewriteEntry_;

  // The events of the open transaction not yet in the log, oldest first.
  struct Batch {
    std::string name;
    EventBatchWriter writer;
    EventKind kind = kNoKind;  // a registered kind of the same names, if known
  };
  static constexpr EventKind kNoKind = static_cast<EventKind>(-1);
  struct Kind {
    std::string name;
    std::vector<std::string> fieldNames;
  };
  std::vector<Kind> kinds_;
  // The batch an event goes into: the newest one if it takes events named
  // so and has room, else a new one.
  Batch& BatchFor(std::string_view name, std::span<const std::string> fieldNames);
  std::vector<Batch> batches_;
  std::int64_t pendingEvents_ = 0;
  // The last number in the log as this transaction sees it; -1 unknown.
  std::int64_t logEnd_ = -1;
  // RAISE_EVENT's field arguments ("NAME [TYPE]") as last parsed, kept while
  // they repeat.
  std::vector<std::string> raiseDeclarations_;
  std::vector<std::string> raiseNames_;
  std::vector<int> raiseCodes_;
  std::vector<EventValue> raiseValues_;
  std::string raiseArena_;

  std::int64_t LogEnd();
  // Writes the first `count` batches to the log.
  void FlushBatches(std::size_t count);
  // Drops those of the first `count` batches whose events the commit's
  // prune would delete (see FlushFullEvents); returns how many are left of
  // the `count`.
  std::size_t SkipTrimmedBatches(std::size_t count);
  // How many full batches the last FlushFullEvents left in memory.
  std::size_t heldFull_ = 0;
  std::uint64_t flushes_ = 0;
  bool triggers_ = true;
};

// True for result codes after which the database file cannot be trusted
// (I/O errors, corruption, a file that is no database): the session aborts.
bool IsFatal(int rc);

}  // namespace zelmde_engine
