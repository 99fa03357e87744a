// Retention by time for the archive tables of a zelmde-local database: how
// long each archive keeps its values (a setting kept in the database, table
// ZELMDE_RETENTION, none by default), and the expiry that deletes what is
// older.
//
// Expiry deletes the values of a table whose DT lies before `now` minus its
// limit, id by id along the table's key, in short transactions (at most
// ExpiryLimits::batchRows values, batchIds ids and about batchTime each) with
// a pause between them, so that a concurrent writer waits about one batch for
// the file's write lock and the log grows by at most one batch's pages before
// its checkpoint. Readers see each batch
// whole or not at all. Deleting raises no events, and leaves the event log
// and the durable subscribers' cursors alone.
//
// Threads: every function opens its own connection to the file, so any thread
// may call any of them at any time, also while sessions of the engine have the
// file open. Failure: AdminError (sqlite/admin.h) naming what failed; a failed
// setting changes nothing, a failed expiry keeps the batches it committed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmde_engine {

struct RetentionSetting {
  std::string table;  // the schema's spelling
  std::int32_t keepDays = 0;
};

// Keeps the values of archive table `table` newer than `keepDays` days (1 to
// 1,000,000); nullopt removes the limit (keep everything). Fails for a table
// that is not an archive (ID, DT and VAL columns).
void SetArchiveRetention(const std::filesystem::path& file, std::string_view table,
                         std::optional<std::int32_t> keepDays);

// Every table's limit, ordered by table name; empty when none is set.
std::vector<RetentionSetting> ListArchiveRetention(const std::filesystem::path& file);

struct ExpiryLimits {
  std::int64_t batchRows = 5'000;  // values deleted in one transaction, at most
  std::int64_t batchIds = 500;     // ids visited in one transaction, at most
  // A local transaction also ends once it has run this long, and the next
  // begins only after the pause: SQLite's lock is not queued, and a writer
  // waiting for it retries after 1, 2, 5, 10 ms, so without a gap the
  // expiry would take the lock again before the writer wakes.
  std::chrono::milliseconds batchTime{5};
  std::chrono::milliseconds pause{5};
};

struct ExpiryReport {
  std::string table;
  std::int64_t cutoff = 0;   // Unix seconds: values before it went
  std::int64_t deleted = 0;  // values deleted in batches
  std::int64_t batches = 0;
  std::int64_t partitionsDropped = 0;         // server only: whole partitions (not in `deleted`)
  std::chrono::microseconds longestBatch{0};  // the longest the write lock was held
};

// Deletes the expired values of every table with a limit, as of `now` (Unix
// seconds). One report per table with a limit, in table order.
std::vector<ExpiryReport> ExpireArchives(const std::filesystem::path& file, std::int64_t now,
                                         ExpiryLimits limits = {});

}  // namespace zelmde_engine
