/*
 * Keeps a limit in days per archive table, in a table of the same database, and deletes the values
 * older than it. Each entry point opens its own connection, does its work under Guard, which turns
 * SQLite failures into AdminError, and leaves the rollback of an unfinished transaction to the
 * connection's destructor. An expiry run first reads the limits as a whole, then walks one archive
 * table after another, id by id. A cursor carries the walk from one short write transaction to the
 * next, with a pause between them so that other writers get their turn.
 */
#include "stand-ins/zelmde-engine/sqlite/retention.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "stand-ins/zelmde-engine/core/names.h"
#include "stand-ins/zelmde-engine/core/settings.h"
#include "stand-ins/zelmde-engine/sqlite/connection.h"
#include "stand-ins/zelmde-engine/sqlite/schema.h"
#include "stand-ins/zelmde-engine/sqlite/sqlite_handle.h"

namespace zelmde_engine {
namespace {

// In seconds, so `now` and the DT column must count seconds too.
constexpr std::int64_t kDay = 86'400;

// Made on first use: databases made before retention lack it.
constexpr const char* kRetentionTable =
    "CREATE TABLE IF NOT EXISTS ZELMDE_RETENTION ("
    " TABLE_NAME TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,"
    " KEEP_DAYS INTEGER NOT NULL CHECK (KEEP_DAYS > 0))";

// The admin API's connection to the file: the engine's own (its settings and
// checks), with the engine's internal rights.
class RetentionConnection {
 public:
  explicit RetentionConnection(const std::filesystem::path& file) : file_(file.string()) {
    ReloadSettings();
    try {
      CheckDatabaseFile(file_);
      connection_ = std::make_unique<EngineConnection>(file_, Role::Admin);
      internal_ = std::make_unique<EngineConnection::InternalScope>(*connection_);
    } catch (const SqliteError& error) {
      throw AdminError("cannot open database " + file_ + ": " + error.what());
    }
  }
  ~RetentionConnection() {
    // Autocommit is off only while a BEGIN lacks its COMMIT, as when an exception left a
    // transaction halfway. This body runs before the members go, so the connection and its
    // internal rights still stand for the ROLLBACK.
    if (connection_ && sqlite3_get_autocommit(db()) == 0) {
      sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  RetentionConnection(const RetentionConnection&) = delete;
  RetentionConnection& operator=(const RetentionConnection&) = delete;

  sqlite3* db() const { return connection_->db(); }

 private:
  std::string file_;
  std::unique_ptr<EngineConnection> connection_;
  // Declared after connection_, which it refers to, so it is destroyed first.
  std::unique_ptr<EngineConnection::InternalScope> internal_;
};

// Returns whatever `work` returns, void included; exceptions other than SqliteError pass
// unchanged.
template <typename Work>
auto Guard(const std::string& what, Work work) {
  try {
    return work();
  } catch (const SqliteError& error) {
    throw AdminError(what + ": " + error.what());
  }
}

bool HasRetentionTable(sqlite3* db) { return FindTable(db, "ZELMDE_RETENTION").has_value(); }

// The schema's spelling of archive table `name`; AdminError when there is no
// such table or it lacks an archive's columns.
std::string ArchiveTable(sqlite3* db, std::string_view name) {
  std::optional<std::string> table = FindTable(db, name);
  if (!table) throw AdminError("there is no archive table named " + std::string(name));
  int found = 0;
  for (const ColumnInfo& column : TableColumns(db, *table)) {
    for (const char* needed : {"ID", "DT", "VAL"}) {
      if (SameIdentifier(column.name, needed)) ++found;
    }
  }
  // SQLite refuses two columns whose names differ only in case, so each needed name counts at most
  // once and 3 means that all are there.
  if (found != 3) {
    throw AdminError("table " + *table + " is not an archive table (it lacks ID, DT or VAL)");
  }
  return *table;
}

std::vector<RetentionSetting> ReadSettings(sqlite3* db) {
  std::vector<RetentionSetting> settings;
  // The table appears with the first limit set; without it there are no limits, which is no error.
  if (!HasRetentionTable(db)) return settings;
  Statement stmt = Prepare(db,
                           "SELECT TABLE_NAME, KEEP_DAYS FROM ZELMDE_RETENTION"
                           " ORDER BY TABLE_NAME COLLATE NOCASE");
  for (int rc = sqlite3_step(stmt.get()); rc != SQLITE_DONE; rc = sqlite3_step(stmt.get())) {
    Check(db, rc);
    settings.push_back({ColumnText(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1)});
  }
  return settings;
}

using Value = std::unique_ptr<sqlite3_value, decltype(&sqlite3_value_free)>;

// One table's expiry: batches of short transactions walking the key.
class Expiry {
 public:
  Expiry(sqlite3* db, const std::string& table, std::int64_t cutoff, ExpiryLimits limits)
      : db_(db), cutoff_(cutoff), limits_(limits) {
    const std::string t = QuoteIdentifier(table);
    first_ = Prepare(db, "SELECT ID, DT FROM " + t + " ORDER BY ID, DT LIMIT 1");
    after_ = Prepare(db, "SELECT ID, DT FROM " + t + " WHERE ID > ?1 ORDER BY ID, DT LIMIT 1");
    from_ = Prepare(db, "SELECT ID, DT FROM " + t + " WHERE ID >= ?1 ORDER BY ID, DT LIMIT 1");
    // The moment after the first `room` expired values of one id.
    bound_ = Prepare(
        db, "SELECT DT FROM " + t + " WHERE ID = ?1 AND DT < ?2 ORDER BY DT LIMIT 1 OFFSET ?3");
    // The comparison is strict: a value exactly at the bound stays.
    delete_ = Prepare(db, "DELETE FROM " + t + " WHERE ID = ?1 AND DT < ?2");
    report_.table = table;
    report_.cutoff = cutoff;
  }

  ExpiryReport Run() {
    while (!done_) {
      Batch();
      // Sleeps after the COMMIT, while no write lock is held, and not after the last batch.
      if (!done_) std::this_thread::sleep_for(limits_.pause);
    }
    return report_;
  }

 private:
  // One transaction: ids from the cursor on, until the batch is full.
  void Batch() {
    // Takes the write lock before the first read, so no other connection can write between finding
    // the expired values and deleting them. The clock starts afterwards: waiting for the lock does
    // not use up batchTime.
    Exec(db_, "BEGIN IMMEDIATE");
    const auto started = std::chrono::steady_clock::now();
    std::int64_t rows = 0;
    std::int64_t ids = 0;
    // Ids count even when nothing of theirs is deleted, so a long run of ids without expired
    // values still ends the batch. The time is looked at between ids only. With batchRows 1000, an
    // id that loses 700 values leaves the next one a room of 300.
    while (!done_ && rows < limits_.batchRows && ids < limits_.batchIds &&
           std::chrono::steady_clock::now() - started < limits_.batchTime) {
      ++ids;
      rows += NextId(limits_.batchRows - rows);
    }
    Exec(db_, "COMMIT");
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    report_.longestBatch = std::max(report_.longestBatch, held);
    ++report_.batches;
    report_.deleted += rows;
  }

  // Deletes at most `room` expired values of the id at the cursor; moves the
  // cursor past the id when none of its expired values are left.
  std::int64_t NextId(std::int64_t room) {
    // No cursor yet: the smallest id. An unfinished id is looked up with >=, which finds it again,
    // or the next id if its rows have gone since the last batch. Otherwise the walk goes on
    // strictly after the cursor.
    sqlite3_stmt* next = !cursor_ ? first_.get() : sameId_ ? from_.get() : after_.get();
    ResetOnExit resetNext(next);
    if (cursor_) sqlite3_bind_value(next, 1, cursor_.get());
    int rc = sqlite3_step(next);
    Check(db_, rc);
    if (rc != SQLITE_ROW) {
      done_ = true;
      return 0;
    }
    // A column's value is valid only until its statement steps or resets, while the cursor must
    // outlast both, hence the copy. It keeps the id's own SQLite type for the comparisons.
    cursor_ = Value(sqlite3_value_dup(sqlite3_column_value(next, 0)), &sqlite3_value_free);
    // A null cursor would look like a walk not yet begun and start it again from the first id.
    if (!cursor_) throw SqliteError(SQLITE_NOMEM, "out of memory");
    sameId_ = false;
    // Its oldest value is kept: so are all the others.
    sqlite3_value* oldest = sqlite3_column_value(next, 1);
    // Only an integer allows the shortcut: a NULL sorts before all numbers, so expired values may
    // still follow it.
    if (sqlite3_value_type(oldest) == SQLITE_INTEGER && sqlite3_value_int64(oldest) >= cutoff_) {
      return 0;
    }

    sqlite3_stmt* bound = bound_.get();
    ResetOnExit resetBound(bound);
    sqlite3_bind_value(bound, 1, cursor_.get());
    sqlite3_bind_int64(bound, 2, cutoff_);
    // Skips `room` expired values and yields the next one's DT. With room 3, cutoff 60 and DTs 10,
    // 20, 30, 40, 50 it yields 40, and deleting DT < 40 removes three. With only 10, 20, 30 there
    // is no row, and the cutoff itself serves as the bound.
    sqlite3_bind_int64(bound, 3, room);
    rc = sqlite3_step(bound);
    Check(db_, rc);
    sqlite3_stmt* remove = delete_.get();
    ResetOnExit resetRemove(remove);
    sqlite3_bind_value(remove, 1, cursor_.get());
    if (rc == SQLITE_ROW) {
      // More than `room` expired: this batch takes `room`, the next goes on.
      sqlite3_bind_value(remove, 2, sqlite3_column_value(bound, 0));
      sameId_ = true;
    } else {
      sqlite3_bind_int64(remove, 2, cutoff_);
    }
    Check(db_, sqlite3_step(remove));
    // Counts the rows this DELETE removed itself, not those removed by triggers.
    return sqlite3_changes64(db_);
  }

  // Borrowed: the connection must outlive this object and its prepared statements.
  sqlite3* db_;
  std::int64_t cutoff_;
  ExpiryLimits limits_;
  Statement first_, after_, from_, bound_, delete_;
  Value cursor_{nullptr, &sqlite3_value_free};  // the last id visited
  bool sameId_ = false;                         // the cursor's id has expired values left
  bool done_ = false;
  ExpiryReport report_;
};

}  // namespace

void SetArchiveRetention(const std::filesystem::path& file, std::string_view table,
                         std::optional<std::int32_t> keepDays) {
  // Checked before the file is opened, so a bad limit touches nothing.
  if (keepDays && (*keepDays < 1 || *keepDays > kMaxKeepDays)) {
    throw AdminError("a retention is 1 to " + std::to_string(kMaxKeepDays) + " days");
  }
  RetentionConnection connection(file);
  sqlite3* db = connection.db();
  Guard("cannot set the retention of " + std::string(table), [&] {
    // The lock comes before the look-up, so the table cannot be dropped or renamed between its
    // check and the write.
    Exec(db, "BEGIN IMMEDIATE");
    const std::string name = ArchiveTable(db, table);
    if (keepDays) {
      Exec(db, kRetentionTable);
      // The key ignores case, so a new limit replaces the table's old one however its name was
      // spelled then.
      Statement stmt = Prepare(db, "INSERT OR REPLACE INTO ZELMDE_RETENTION VALUES (?1, ?2)");
      sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()),
                        SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt.get(), 2, *keepDays);
      StepDone(db, stmt.get());
    } else if (HasRetentionTable(db)) {
      Statement stmt = Prepare(db, "DELETE FROM ZELMDE_RETENTION WHERE TABLE_NAME = ?1");
      sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()),
                        SQLITE_TRANSIENT);
      StepDone(db, stmt.get());
    }
    Exec(db, "COMMIT");
  });
}

std::vector<RetentionSetting> ListArchiveRetention(const std::filesystem::path& file) {
  RetentionConnection connection(file);
  return Guard("cannot read the retention settings", [&] { return ReadSettings(connection.db()); });
}

std::vector<ExpiryReport> ExpireArchives(const std::filesystem::path& file, std::int64_t now,
                                         ExpiryLimits limits) {
  // With either limit below one the loop in Batch would never visit an id, and Run would never
  // finish.
  if (limits.batchRows < 1 || limits.batchIds < 1) {
    throw AdminError("an expiry batch holds at least one value and one id");
  }
  RetentionConnection connection(file);
  sqlite3* db = connection.db();
  std::vector<ExpiryReport> reports;
  for (const RetentionSetting& setting :
       Guard("cannot read the retention settings", [&] { return ReadSettings(db); })) {
    // A failure ends the whole call without reports, but batches already committed stay deleted.
    Guard("cannot expire values of " + setting.table, [&] {
      // A table dropped since its limit was set has nothing to expire.
      std::optional<std::string> table = FindTable(db, setting.table);
      if (!table) return;
      // With now = 1,700,000,000 and 30 days the cutoff is 1,700,000,000 - 2,592,000 =
      // 1,697,408,000: a value of that second stays, one a second older goes.
      Expiry expiry(db, *table, now - std::int64_t{setting.keepDays} * kDay, limits);
      reports.push_back(expiry.Run());
    });
  }
  return reports;
}

}  // namespace zelmde_engine

namespace zelmde_engine {
namespace {

// Holds just the path, so no connection or lock stays open between calls.
class FileRetention : public Retention {
 public:
  explicit FileRetention(std::filesystem::path file) : file_(std::move(file)) {}
  void SetLimit(std::string_view table, std::optional<std::int32_t> keepDays) override {
    SetArchiveRetention(file_, table, keepDays);
  }
  std::vector<RetentionSetting> Limits() override { return ListArchiveRetention(file_); }
  std::vector<ExpiryReport> Expire(std::int64_t now, ExpiryLimits limits) override {
    return ExpireArchives(file_, now, limits);
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<Retention> SqliteRetention(std::filesystem::path file) {
  return std::make_unique<FileRetention>(std::move(file));
}

}  // namespace zelmde_engine
